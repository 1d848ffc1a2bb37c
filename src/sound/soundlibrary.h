#pragma once

#include "sound/decodedsound.h"

#include <QHash>
#include <QString>

#include <optional>

// Decoded sounds by file, each decoded once, at its first use, and kept for the life of the
// program: a knock is a fraction of a second and decodes in well under a millisecond. A file
// that cannot be read or decoded is reported once on standard error and stays silent.
class SoundLibrary
{
public:
    // The decoded sound, or null when the file could not be.
    const DecodedSound *find(const QString &file);

private:
    QHash<QString, std::optional<DecodedSound>> m_sounds;
};
