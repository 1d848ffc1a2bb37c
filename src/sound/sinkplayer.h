#pragma once

#include "sound/wavefile.h"

#include <QAudio>
#include <QAudioDevice>
#include <QHash>
#include <QObject>
#include <QString>

class QAudioSink;
class SoundLibrary;
class QIODevice;

// Plays short sound files. A sound is decoded once into memory and every play restarts an
// audio sink in push mode, which reaches the sound server within a few milliseconds. Without
// an audio device, or when a sound cannot be decoded, plays are silent and nothing else is
// affected.
class SinkPlayer : public QObject
{
    Q_OBJECT
public:
    // Plays what `library` has decoded, and has it decode what it lacks.
    explicit SinkPlayer(SoundLibrary &library, QObject *parent = nullptr);
    ~SinkPlayer() override;

    void stop();
    void play(const QString &file);

private:
    void start(const QString &file, const DecodedSound &decoded);
    const DecodedSound &inMixFormat(const QString &file, const DecodedSound &decoded);
    void writePending();
    void stopWhenPlayed(QAudio::State state);

    SoundLibrary &m_library;
    QAudioDevice m_device;
    // Each sound in the format the device mixes in, made at its first play: a sink in any
    // other format resamples at every start (on Windows through Media Foundation).
    QHash<QString, DecodedSound> m_inMixFormat;
    QAudioSink *m_sink = nullptr;
    QIODevice *m_output = nullptr;
    QByteArray m_pending;
    QString m_waitingFor;
};
