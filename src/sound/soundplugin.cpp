#include "sound/soundplugin.h"

#include <QCoreApplication>

// Ends with the application, before Qt unloads its plugins: on Windows that happens under the
// loader lock, where stopping a decoder that still runs never returns.
SoundPlugin::SoundPlugin()
    : QObject(QCoreApplication::instance())
{
}

void SoundPlugin::prepare(const QString &file)
{
    m_library.load(file);
}

void SoundPlugin::stop()
{
    m_player.stop();
}

void SoundPlugin::play(const QString &file)
{
    m_player.play(file);
}
