#include "sound/sinkplayer.h"

#include "sound/deviceformat.h"
#include "sound/soundlibrary.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QMediaDevices>
#include <QTimer>

namespace {

// Retry interval for the rest of a sound the sink could not take at once.
constexpr int refillIntervalMs = 5;

} // namespace

SinkPlayer::SinkPlayer(SoundLibrary &library, QObject *parent)
    : QObject(parent)
    , m_library(library)
{
    connect(&m_library, &SoundLibrary::decoded, this, [this](const QString &file) {
        if (file != m_waitingFor)
            return;
        m_waitingFor.clear();
        if (const DecodedSound *sound = m_library.find(file))
            start(file, *sound);
    });
}

SinkPlayer::~SinkPlayer()
{
    stop();
}

void SinkPlayer::stop()
{
    m_waitingFor.clear();
    m_pending.clear();
    m_output = nullptr;
    if (m_sink)
        m_sink->stop();
}

void SinkPlayer::play(const QString &file)
{
    if (const DecodedSound *sound = m_library.find(file)) {
        start(file, *sound);
        return;
    }
    m_waitingFor = file; // played as soon as it is decoded
    m_library.load(file);
}

const DecodedSound &SinkPlayer::inMixFormat(const QString &file, const DecodedSound &decoded)
{
    auto it = m_inMixFormat.find(file);
    if (it == m_inMixFormat.end())
        it = m_inMixFormat.insert(file, inDeviceFormat(decoded, mixFormat(m_device)).value_or(decoded));
    return *it;
}

void SinkPlayer::start(const QString &file, const DecodedSound &decoded)
{
    if (m_device.isNull())
        m_device = QMediaDevices::defaultAudioOutput();
    if (m_device.isNull())
        return;
    const DecodedSound &sound = inMixFormat(file, decoded);
    if (!m_sink || m_sink->format() != sound.format) {
        delete m_sink;
        m_sink = new QAudioSink(m_device, sound.format, this);
        connect(m_sink, &QAudioSink::stateChanged, this, &SinkPlayer::stopWhenPlayed);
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
void SinkPlayer::stopWhenPlayed(QAudio::State state)
{
    if (state == QAudio::IdleState && m_pending.isEmpty())
        stop();
}

void SinkPlayer::writePending()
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
        QTimer::singleShot(refillIntervalMs, this, &SinkPlayer::writePending);
}

