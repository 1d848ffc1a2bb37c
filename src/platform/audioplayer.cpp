#include "audioplayer.h"

#include "assets.h"

#include <QAudioBuffer>
#include <QAudioDecoder>
#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QHash>
#include <QMediaDevices>
#include <QTimer>
#include <QUrl>

struct DecodedSound
{
    QAudioFormat format;
    QByteArray samples;
    bool complete = false;
};

namespace {

// Retry interval for the rest of a sound the sink could not take at once.
constexpr int refillIntervalMs = 5;

// Decoded sounds by name, shared by every player for the life of the program.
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
        return it != m_sounds.cend() && it->complete ? &*it : nullptr;
    }

    void load(const QString &name)
    {
        if (m_sounds.contains(name))
            return;
        m_sounds.insert(name, {});
        auto *decoder = new QAudioDecoder(this);
        connect(decoder, &QAudioDecoder::bufferReady, this, [this, decoder, name] {
            const QAudioBuffer buffer = decoder->read();
            DecodedSound &sound = m_sounds[name];
            sound.format = buffer.format();
            sound.samples.append(buffer.constData<char>(), buffer.byteCount());
        });
        connect(decoder, &QAudioDecoder::finished, this, [this, decoder, name] {
            decoder->deleteLater();
            DecodedSound &sound = m_sounds[name];
            sound.complete = sound.format.isValid() && !sound.samples.isEmpty();
            if (sound.complete)
                Q_EMIT decoded(name);
        });
        connect(decoder, qOverload<QAudioDecoder::Error>(&QAudioDecoder::error), this,
                [this, decoder, name] {
                    decoder->deleteLater();
                    m_sounds[name] = {};
                });
        decoder->setSource(QUrl::fromLocalFile(Assets::path(name)));
        decoder->start();
    }

Q_SIGNALS:
    void decoded(const QString &name);

private:
    QHash<QString, DecodedSound> m_sounds;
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
