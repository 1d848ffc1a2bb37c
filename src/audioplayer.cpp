#include "audioplayer.h"

#include "assets.h"
#include "installlayout.h"
#include "lazyplugin.h"
#include "platform/loadingorder.h"
#include "sound/soundengine.h"

#include <QCoreApplication>

namespace {

LazyPlugin<SoundEngine> &plugin()
{
    static LazyPlugin<SoundEngine> sound(InstallLayout::soundPlugin());
    return sound;
}

void loadPlugin()
{
    if constexpr (LoadingOrder::afterFirstFrameOnWorker)
        plugin().load();
    else
        plugin().loadHere();
}

} // namespace

AudioPlayer::AudioPlayer(QObject *parent)
    : QObject(parent)
{
    loadPlugin();
}

void AudioPlayer::stop()
{
    if (SoundEngine *engine = plugin().loaded())
        engine->stop();
}

void AudioPlayer::play(const QString &name)
{
    plugin().whenLoaded(this, [file = Assets::path(name)](SoundEngine *engine) {
        if (engine)
            engine->play(file);
    });
}

void AudioPlayer::prepare(const QString &name)
{
    loadPlugin();
    plugin().whenLoaded(QCoreApplication::instance(), [file = Assets::path(name)](SoundEngine *engine) {
        if (engine)
            engine->prepare(file);
    });
}
