#pragma once

#include "sound/decodedsound.h"
#include "sound/soundlibrary.h"

#include <QAudio>
#include <QAudioDevice>
#include <QDeadlineTimer>
#include <QHash>
#include <QObject>
#include <QString>

class QAudioSink;
class QIODevice;
class QMediaDevices;

// Plays short sound files on the default output, following it as it changes (a headset
// unplugged, a new default chosen). A sound is decoded once into memory and every play
// restarts an audio sink in push mode, which reaches the sound server within a few
// milliseconds. Its calls may wait on the sound server, so it belongs on a thread of its
// own; it makes every object of the media library on that thread, at its first call. Without
// an output, or when a sound cannot be decoded, plays are silent and nothing else is
// affected.
class SinkPlayer : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~SinkPlayer() override;

    // Decodes the sound and opens the way to the output ahead, so that its first play is as
    // quick as the others.
    void prepare(const QString &file);
    void stop();
    // Plays the sound from its start, unless the output is ready only once `late` has passed.
    void play(const QString &file, QDeadlineTimer late);

private:
    QAudioDevice output();
    void useOutput(const QAudioDevice &device);
    const DecodedSound *inMixFormat(const QString &file);
    void start(const DecodedSound &sound, QDeadlineTimer late);
    void writePending();
    void stopWhenPlayed(QAudio::State state);

    SoundLibrary m_library;
    QMediaDevices *m_devices = nullptr;
    QAudioDevice m_device;
    // Each sound in the format the device mixes in, made at its first play: a sink in any
    // other format resamples at every start (on Windows through Media Foundation).
    QHash<QString, DecodedSound> m_inMixFormat;
    QAudioSink *m_sink = nullptr;
    QIODevice *m_output = nullptr;
    QByteArray m_pending;
};
