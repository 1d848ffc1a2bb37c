#include "sound/soundlibrary.h"

#include "installlayout.h"
#include "platform/processpriority.h"

#include <QProcess>
#include <QTimer>

namespace {

// Far beyond a knock; a decoder that runs past these is stuck or fed something else.
constexpr int decoderDeadlineMs = 10000;
constexpr qint64 decodedSizeLimit = 16 * 1024 * 1024;

} // namespace

const DecodedSound *SoundLibrary::find(const QString &file) const
{
    const auto it = m_sounds.constFind(file);
    return it != m_sounds.cend() && it->has_value() ? &**it : nullptr;
}

void SoundLibrary::load(const QString &file)
{
    if (m_sounds.contains(file))
        return;
    m_sounds.insert(file, std::nullopt);
    auto *decoder = new QProcess(this);
    ProcessPriority::runInBackground(*decoder);
    decoder->setStandardErrorFile(QProcess::nullDevice());
    connect(decoder, &QProcess::readyReadStandardOutput, decoder, [decoder] {
        if (decoder->bytesAvailable() > decodedSizeLimit)
            decoder->kill();
    });
    connect(decoder, &QProcess::finished, this, [this, decoder, file](int code, QProcess::ExitStatus status) {
        decoder->deleteLater();
        if (status == QProcess::NormalExit && code == 0)
            m_sounds[file] = WaveFile::decode(decoder->readAllStandardOutput());
        if (m_sounds[file])
            Q_EMIT decoded(file);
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
    decoder->start(InstallLayout::decoderProgram(), {file});
}
