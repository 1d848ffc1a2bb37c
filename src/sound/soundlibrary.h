#pragma once

#include "sound/decodedsound.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <optional>

// Decoded sounds by file, each read and decoded once on a worker, so that no file holds the
// window's thread, and kept for the life of the program: a knock is a fraction of a second.
// A file that cannot be read or decoded is reported once on standard error and stays silent.
class SoundLibrary : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // The decoded sound, or null while it is being decoded or when it cannot be; the first
    // call for a file starts its decoding.
    const DecodedSound *find(const QString &file);

Q_SIGNALS:
    // The file's decoding has ended, whether it gave a sound or not.
    void decoded(const QString &file);

private:
    QHash<QString, std::optional<DecodedSound>> m_sounds;
};
