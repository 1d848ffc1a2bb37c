#include "audioplayer.h"

#include "assets.h"
#include "installlayout.h"
#include "sound/soundengine.h"

#include <QPluginLoader>

namespace {

// Loaded at the first call; Qt keeps the plugin and its one object for the life of the
// program, and later calls get the same object.
SoundEngine *soundEngine()
{
    return qobject_cast<SoundEngine *>(QPluginLoader(InstallLayout::soundPlugin()).instance());
}

} // namespace

AudioPlayer::AudioPlayer(QObject *parent)
    : QObject(parent)
    , m_engine(soundEngine())
{
}

void AudioPlayer::stop()
{
    if (m_engine)
        m_engine->stop();
}

void AudioPlayer::play(const QString &name)
{
    if (m_engine)
        m_engine->play(Assets::path(name));
}

void AudioPlayer::prepare(const QString &name)
{
    if (SoundEngine *engine = soundEngine())
        engine->prepare(Assets::path(name));
}
