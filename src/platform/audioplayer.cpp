#include "audioplayer.h"

#include "assets.h"
#include "wavefile.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMediaDevices>
#include <QProcess>
#include <QTimer>

#if defined(Q_OS_UNIX)
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <windows.h>
#endif

namespace {

// Retry interval for the rest of a sound the sink could not take at once.
constexpr int refillIntervalMs = 5;
// Far beyond a knock; a decoder that runs past these is stuck or fed something else.
constexpr int decoderDeadlineMs = 10000;
constexpr qint64 decodedSizeLimit = 16 * 1024 * 1024;

// The decoder sits beside the program, or in the libexec directory of an installed Unix layout.
QString decoderProgram()
{
    const QDir programDir(QCoreApplication::applicationDirPath());
    const QString name = QStringLiteral("tockwell-decoder");
    const QString beside = programDir.filePath(name);
    if (QFileInfo(beside).isExecutable() || QFileInfo(beside + QStringLiteral(".exe")).isExecutable())
        return beside;
    return QDir::cleanPath(programDir.filePath(QStringLiteral("../libexec/tockwell/") + name));
}

// The decoder starts just as the window first shows: on a busy machine the window system
// and compositor come first, so the fish is on screen before the sound is ready.
void runInBackground(QProcess &process)
{
#if defined(Q_OS_UNIX)
    process.setChildProcessModifier([] { ::nice(10); });
#elif defined(Q_OS_WIN)
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *arguments) {
        arguments->flags |= BELOW_NORMAL_PRIORITY_CLASS;
    });
#endif
}

// Decoded sounds by name, shared by every player for the life of the program. Each sound is
// decoded once by the decoder program, whose answer is a WAVE file on its standard output.
class SoundLibrary : public QObject
{
    Q_OBJECT
public:
    static SoundLibrary &instance()
    {
        static SoundLibrary library;
        return library;
    }

    const DecodedSound *find(const QString &name) const
    {
        const auto it = m_sounds.constFind(name);
        return it != m_sounds.cend() && it->has_value() ? &**it : nullptr;
    }

    void load(const QString &name)
    {
        if (m_sounds.contains(name))
            return;
        m_sounds.insert(name, std::nullopt);
        auto *decoder = new QProcess(this);
        runInBackground(*decoder);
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
        decoder->start(decoderProgram(), {Assets::path(name)});
    }

Q_SIGNALS:
    void decoded(const QString &name);

private:
    QHash<QString, std::optional<DecodedSound>> m_sounds;
};

} // namespace

AudioPlayer::AudioPlayer(QObject *parent)
    : QObject(parent)
{
    connect(&SoundLibrary::instance(), &SoundLibrary::decoded, this, [this](const QString &name) {
        if (name != m_waitingFor)
            return;
        m_waitingFor.clear();
        if (const DecodedSound *sound = SoundLibrary::instance().find(name))
            start(*sound);
    });
}

AudioPlayer::~AudioPlayer()
{
    stop();
}

void AudioPlayer::prepare(const QString &name)
{
    SoundLibrary::instance().load(name);
}

void AudioPlayer::stop()
{
    m_waitingFor.clear();
    m_pending.clear();
    m_output = nullptr;
    if (m_sink)
        m_sink->stop();
}

void AudioPlayer::play(const QString &name)
{
    if (const DecodedSound *sound = SoundLibrary::instance().find(name)) {
        start(*sound);
        return;
    }
    m_waitingFor = name; // played as soon as it is decoded
    SoundLibrary::instance().load(name);
}

void AudioPlayer::start(const DecodedSound &sound)
{
    if (!m_sink || m_sink->format() != sound.format) {
        const QAudioDevice device = QMediaDevices::defaultAudioOutput();
        if (device.isNull())
            return;
        delete m_sink;
        m_sink = new QAudioSink(device, sound.format, this);
        connect(m_sink, &QAudioSink::stateChanged, this, &AudioPlayer::stopWhenPlayed);
    }
    m_sink->stop();
    // The sink shrinks its buffer at every restart unless told again.
    m_sink->setBufferSize(qMax<qsizetype>(sound.samples.size(), sound.format.bytesForDuration(200000)));
    m_pending = sound.samples;
    m_output = m_sink->start();
    writePending();
}

// A started sink ticks a timer even when it has nothing left to play: stop it once the
// sound server has run out of samples, so an idle program does no work.
void AudioPlayer::stopWhenPlayed(QAudio::State state)
{
    if (state == QAudio::IdleState && m_pending.isEmpty())
        stop();
}

void AudioPlayer::writePending()
{
    if (!m_output || m_pending.isEmpty())
        return;
    const qint64 written = m_output->write(m_pending);
    if (written < 0) {
        m_pending.clear();
        return;
    }
    m_pending.remove(0, written);
    if (!m_pending.isEmpty())
        QTimer::singleShot(refillIntervalMs, this, &AudioPlayer::writePending);
}

#include "audioplayer.moc"
