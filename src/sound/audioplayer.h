#pragma once

#include "sound/wavefile.h"

#include <QAudio>
#include <QAudioDevice>
#include <QHash>
#include <QObject>
#include <QString>

class QAudioSink;
class QIODevice;

// Plays short sounds named under the asset prefix "assets/". A sound is decoded once into
// memory and every play restarts an audio sink in push mode, which reaches the sound server
// within a few milliseconds. Without an audio device, or when a sound cannot be decoded,
// plays are silent and nothing else is affected.
class AudioPlayer : public QObject
{
    Q_OBJECT
public:
    explicit AudioPlayer(QObject *parent = nullptr);
    ~AudioPlayer() override;

    void stop();
    void play(const QString &name);

    // Decodes ahead, so that the first play is as quick as the others.
    static void prepare(const QString &name);

private:
    void start(const QString &name, const DecodedSound &decoded);
    const DecodedSound &inMixFormat(const QString &name, const DecodedSound &decoded);
    void writePending();
    void stopWhenPlayed(QAudio::State state);

    QAudioDevice m_device;
    // Each sound in the format the device mixes in, made at its first play: a sink in any
    // other format resamples at every start (on Windows through Media Foundation).
    QHash<QString, DecodedSound> m_inMixFormat;
    QAudioSink *m_sink = nullptr;
    QIODevice *m_output = nullptr;
    QByteArray m_pending;
    QString m_waitingFor;
};
