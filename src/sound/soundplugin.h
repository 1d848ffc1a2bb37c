#pragma once

#include "sound/platformaudio.h"
#include "sound/soundengine.h"

#include <QObject>

class QThread;
class SinkPlayer;

// The plugin's one object, which ends with the application. Its player runs on a thread of
// its own, the sound thread: whatever the sound server does (restarts, answers slowly, loses
// its default output), the program's own thread never waits on it. Each call is handed over
// and returns at once.
class SoundPlugin : public QObject, public SoundEngine
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID TockwellSoundEngine_iid)
    Q_INTERFACES(SoundEngine)
public:
    SoundPlugin();
    ~SoundPlugin() override;

    void prepare(const QString &file) override;
    void stop() override;
    void play(const QString &file) override;

private:
    PlatformAudio::VoiceStarter *m_starter;
    QThread *m_thread;
    SinkPlayer *m_player;
};
