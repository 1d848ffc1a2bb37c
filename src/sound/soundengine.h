#pragma once

#include <QtPlugin>

class QString;

// What the sound plugin offers the program: sounds named by their file, decoded once and
// played on the default output. The media libraries behind it load with the plugin, not
// with the program.
class SoundEngine
{
public:
    virtual ~SoundEngine() = default;

    // Decodes ahead, so that the first play is as quick as the others.
    virtual void prepare(const QString &file) = 0;
    virtual void stop() = 0;
    virtual void play(const QString &file) = 0;
};

#define TockwellSoundEngine_iid "org.tockwell.SoundEngine/1"
Q_DECLARE_INTERFACE(SoundEngine, TockwellSoundEngine_iid)
