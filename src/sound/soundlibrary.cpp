#include "sound/soundlibrary.h"

#include "assets.h"
#include "installlayout.h"
#include "platform/processpriority.h"

#include <QProcess>
#include <QTimer>

namespace {

// Far beyond a knock; a decoder that runs past these is stuck or fed something else.
constexpr int decoderDeadlineMs = 10000;
constexpr qint64 decodedSizeLimit = 16 * 1024 * 1024;

} // namespace

SoundLibrary &SoundLibrary::instance()
{
    static SoundLibrary library;
    return library;
}

const DecodedSound *SoundLibrary::find(const QString &name) const
{
    const auto it = m_sounds.constFind(name);
    return it != m_sounds.cend() && it->has_value() ? &**it : nullptr;
}

void SoundLibrary::load(const QString &name)
{
    if (m_sounds.contains(name))
        return;
    m_sounds.insert(name, std::nullopt);
    auto *decoder = new QProcess(this);
    ProcessPriority::runInBackground(*decoder);
    decoder->setStandardErrorFile(QProcess::nullDevice());
    connect(decoder, &QProcess::readyReadStandardOutput, decoder, [decoder] {
        if (decoder->bytesAvailable() > decodedSizeLimit)
            decoder->kill();
    });
    connect(decoder, &QProcess::finished, this, [this, decoder, name](int code, QProcess::ExitStatus status) {
        decoder->deleteLater();
        if (status == QProcess::NormalExit && code == 0)
            m_sounds[name] = WaveFile::decode(decoder->readAllStandardOutput());
        if (m_sounds[name])
            Q_EMIT decoded(name);
    });
    connect(decoder, &QProcess::errorOccurred, this, [decoder](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            decoder->deleteLater();
    });
    // Owned by the process, so that it goes with it: a single-shot timer with the process
    // as context would still wake the program at the deadline.
    auto *deadline = new QTimer(decoder);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, decoder, &QProcess::kill);
    deadline->start(decoderDeadlineMs);
    decoder->start(InstallLayout::decoderProgram(), {Assets::path(name)});
}
