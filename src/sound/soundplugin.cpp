#include "sound/soundplugin.h"

#include "sound/sinkplayer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace {

// A knock that cannot sound this soon after its click no longer belongs to it.
constexpr int lateKnockMs = 250;
// How long the end waits for the sound thread, which closes its stream there (the window and
// the single-instance guard are gone by then). Closing takes milliseconds, and up to a second
// on a busy machine; the sound server's connection goes with the program's static objects, so
// a thread still using it after them would take the program down. Only one stuck on a sound
// server that never answers is left behind.
constexpr int threadEndMs = 5000;

} // namespace

// Ends with the application, before Qt unloads its plugins: on Windows that happens under the
// loader lock, where waiting for a thread never returns.
SoundPlugin::SoundPlugin()
    : QObject(QCoreApplication::instance())
    , m_starter(new PlatformAudio::VoiceStarter)
    , m_thread(new QThread)
    , m_player(new SinkPlayer(m_starter))
{
    m_thread->setObjectName(QStringLiteral("tockwell sound"));
    m_player->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_player, &QObject::deleteLater);
    m_thread->start();
}

SoundPlugin::~SoundPlugin()
{
    m_thread->quit();
    // A thread left behind keeps what it uses.
    if (m_thread->wait(QDeadlineTimer(threadEndMs))) {
        delete m_thread;
        delete m_starter;
    }
}

void SoundPlugin::prepare(const QString &file)
{
    QMetaObject::invokeMethod(m_player, [player = m_player, file] { player->prepare(file); });
}

void SoundPlugin::stop()
{
    QMetaObject::invokeMethod(m_player, &SinkPlayer::stop);
}

// Where the platform allows, the stream opened ahead starts here and now; the sound thread
// still hears of every play, and plays it itself when nothing was ready. A play that waited
// too long for the sound thread is dropped: a stalled sound server never lets a burst of old
// knocks out when it comes back.
void SoundPlugin::play(const QString &file)
{
    const QDeadlineTimer late(lateKnockMs);
    const bool started = m_starter->fire(late);
    QMetaObject::invokeMethod(m_player, [player = m_player, file, late, started] {
        if (started || !late.hasExpired())
            player->play(file, late);
    });
}
