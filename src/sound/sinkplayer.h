#pragma once

#include "sound/decodedsound.h"
#include "sound/platformaudio.h"
#include "sound/soundlibrary.h"

#include <QAudioDevice>
#include <QDeadlineTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

class QMediaDevices;
class SoundVoice;

// Plays short sound files on the default output, following it as it changes (a headset
// unplugged, a new default chosen). A sound is decoded once into memory. While sounds keep
// coming, a stream is kept open and free ahead of the next play, so that a play is only a
// write and never waits for the sound server to open a stream; the streams are closed a
// moment after the last play, so that an idle program does no work (but for one that costs
// nothing while it waits, kept for the next play). Its calls may wait on the sound server, so
// it belongs on a thread of its own; it makes every object of the media library on that
// thread, at its first call. Without an output, or when a sound cannot be decoded, plays are
// silent and nothing else is affected.
class SinkPlayer : public QObject
{
    Q_OBJECT
public:
    // The starter, where the platform has one, starts the stream opened ahead from another
    // thread; it outlives the player.
    explicit SinkPlayer(PlatformAudio::VoiceStarter *starter, QObject *parent = nullptr);
    ~SinkPlayer() override;

    // Decodes the sound and opens a stream for it ahead, so that its first play is as quick as
    // the others.
    void prepare(const QString &file);
    // Cuts whatever is playing, once the plays already asked for have started.
    void stop();
    // Plays the sound from its start, unless the output is ready only once `late` has passed.
    void play(const QString &file, QDeadlineTimer late);

private:
    QAudioDevice output();
    void useOutput(const QAudioDevice &device);
    const DecodedSound *inMixFormat(const QString &file);
    SoundVoice *voiceFor(const QAudioFormat &format);
    void keepFreeVoice(const QAudioFormat &format, const QByteArray &sound);
    void closeIdleVoices();
    void closeVoices();
    void dropVoices();

    PlatformAudio::VoiceStarter *const m_starter;
    SoundLibrary m_library;
    QMediaDevices *m_devices = nullptr;
    QAudioDevice m_device;
    // Each sound in the format the device mixes in, made at its first play: a sink in any
    // other format resamples at every start (on Windows through Media Foundation).
    QHash<QString, DecodedSound> m_inMixFormat;
    QList<SoundVoice *> m_voices;
    QTimer m_closeWhenQuiet;
};
