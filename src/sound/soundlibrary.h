#pragma once

#include "sound/wavefile.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <optional>

// Decoded sounds by name, shared for the life of the program. Each sound is decoded once by
// the decoder program, in a process of its own at low priority, whose answer is a WAVE file
// on its standard output. A decoder that fails, hangs or floods leaves its sound silent.
class SoundLibrary : public QObject
{
    Q_OBJECT
public:
    static SoundLibrary &instance();

    // The decoded sound, or null while it is being decoded or when it could not be.
    const DecodedSound *find(const QString &name) const;
    // Starts decoding the sound named under the assets folder, once.
    void load(const QString &name);

Q_SIGNALS:
    void decoded(const QString &name);

private:
    QHash<QString, std::optional<DecodedSound>> m_sounds;
};
