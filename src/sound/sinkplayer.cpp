#include "sound/sinkplayer.h"

#include "sound/deviceformat.h"

#include <QAudioFormat>
#include <QAudioSink>
#include <QMediaDevices>
#include <QTimer>

namespace {

// Retry interval for the rest of a sound the sink could not take at once.
constexpr int refillIntervalMs = 5;

} // namespace

SinkPlayer::~SinkPlayer()
{
    stop();
}

void SinkPlayer::prepare(const QString &file)
{
    // The first stream costs several milliseconds more than the later ones: opened and closed
    // here, not at the first click.
    if (const DecodedSound *sound = inMixFormat(file))
        start(*sound, QDeadlineTimer(0));
}

void SinkPlayer::stop()
{
    m_pending.clear();
    m_output = nullptr;
    if (m_sink)
        m_sink->stop();
}

void SinkPlayer::play(const QString &file, QDeadlineTimer late)
{
    if (const DecodedSound *sound = inMixFormat(file))
        start(*sound, late);
}

QAudioDevice SinkPlayer::output()
{
    if (!m_devices) {
        m_devices = new QMediaDevices(this);
        connect(m_devices, &QMediaDevices::audioOutputsChanged, this,
                [this] { useOutput(QMediaDevices::defaultAudioOutput()); });
    }
    // Qt's PulseAudio backend tells of neither a lost output nor a new default: an output that
    // has gone is noticed here, before a sink restarted on it waits for it for ever.
    if (m_device.isNull() || !QMediaDevices::audioOutputs().contains(m_device))
        useOutput(QMediaDevices::defaultAudioOutput());
    return m_device;
}

// A sink keeps the device it was made for: a new output gets a new sink.
void SinkPlayer::useOutput(const QAudioDevice &device)
{
    if (device == m_device)
        return;
    stop();
    delete m_sink;
    m_sink = nullptr;
    m_inMixFormat.clear();
    m_device = device;
}

const DecodedSound *SinkPlayer::inMixFormat(const QString &file)
{
    const QAudioDevice device = output();
    if (device.isNull())
        return nullptr;
    auto it = m_inMixFormat.find(file);
    if (it == m_inMixFormat.end()) {
        const DecodedSound *decoded = m_library.find(file);
        if (!decoded)
            return nullptr;
        it = m_inMixFormat.insert(file, inDeviceFormat(*decoded, mixFormat(device)).value_or(*decoded));
    }
    return &*it;
}

void SinkPlayer::start(const DecodedSound &sound, QDeadlineTimer late)
{
    if (!m_sink || m_sink->format() != sound.format) {
        delete m_sink;
        m_sink = new QAudioSink(m_device, sound.format, this);
        connect(m_sink, &QAudioSink::stateChanged, this, &SinkPlayer::stopWhenPlayed);
    }
    m_sink->stop();
    // The sink shrinks its buffer at every restart unless told again.
    m_sink->setBufferSize(qMax<qsizetype>(sound.samples.size(), sound.format.bytesForDuration(200000)));
    m_pending = sound.samples;  // before the start, whose first state change would stop an empty sink
    m_output = m_sink->start(); // waits for the sound server, however long it takes to answer
    if (late.hasExpired())
        return stop();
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
