#pragma once

#include "sound/wavefile.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <optional>

// Decoded sounds by file, kept for the life of the program. Each sound is decoded once by
// the decoder program, in a process of its own at low priority, whose answer is a WAVE file
// on its standard output. A decoder that fails, hangs or floods leaves its sound silent.
class SoundLibrary : public QObject
{
    Q_OBJECT
public:
    // The decoded sound, or null while it is being decoded or when it could not be.
    const DecodedSound *find(const QString &file) const;
    // Starts decoding the sound file, once.
    void load(const QString &file);

Q_SIGNALS:
    void decoded(const QString &file);

private:
    QHash<QString, std::optional<DecodedSound>> m_sounds;
};
