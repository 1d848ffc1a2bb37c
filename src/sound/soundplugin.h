#pragma once

#include "sound/sinkplayer.h"
#include "sound/soundengine.h"
#include "sound/soundlibrary.h"

#include <QObject>

// The plugin's one object, which ends with the application: the decoded sounds and a sink
// player for them.
class SoundPlugin : public QObject, public SoundEngine
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID TockwellSoundEngine_iid)
    Q_INTERFACES(SoundEngine)
public:
    SoundPlugin();

    void prepare(const QString &file) override;
    void stop() override;
    void play(const QString &file) override;

private:
    SoundLibrary m_library;
    SinkPlayer m_player{m_library};
};
