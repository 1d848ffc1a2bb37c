#include "sound/sinkvoice.h"

#include <QAudioSink>

namespace {

// Retry interval for the rest of a sound the stream could not take at once.
constexpr int refillIntervalMs = 5;
// The least a stream buffers, whatever the sound: a smaller buffer underruns on a busy machine.
constexpr qint64 leastBufferUs = 200000;

} // namespace

SinkVoice::SinkVoice(const QAudioDevice &device, const QAudioFormat &format, QObject *parent)
    : SoundVoice(parent)
    , m_sink(new QAudioSink(device, format, this))
    , m_stalled(this)
{
    m_stalled.setSingleShot(true);
    connect(&m_stalled, &QTimer::timeout, this, &SoundVoice::close);
    connect(m_sink, &QAudioSink::stateChanged, this, &SinkVoice::notePlayedOut);
}

QAudioFormat SinkVoice::format() const
{
    return m_sink->format();
}

bool SinkVoice::isOpen() const
{
    return m_output && m_sink->state() != QAudio::StoppedState;
}

bool SinkVoice::isFree() const
{
    // The sound's own length too: the end of a cut sound may still be reported afterwards.
    return !m_sounding && m_playedOut.hasExpired();
}

bool SinkVoice::isReady() const
{
    return isOpen() && isFree();
}

bool SinkVoice::costsNothingOpen() const
{
    return false;
}

void SinkVoice::open(const QByteArray &sound)
{
    close();
    // The sink shrinks its buffer at every start unless told again; a whole sound fits in it.
    m_sink->setBufferSize(qMax(sound.size(), m_sink->format().bytesForDuration(leastBufferUs)));
    m_output = m_sink->start(); // waits for the sound server, however long it takes to answer
}

void SinkVoice::playSamples(const QByteArray &samples, QDeadlineTimer late)
{
    if (!isReady())
        open(samples);
    if (late.hasExpired() || !isOpen())
        return close();
    m_pending = samples;
    m_sounding = true;
    const qint64 lengthMs = m_sink->format().durationForBytes(samples.size()) / 1000;
    m_playedOut = QDeadlineTimer(lengthMs);
    // A sound server that has stopped answering would play it whenever it comes back.
    m_stalled.start(int(lengthMs + qMax<qint64>(0, late.remainingTime())));
    writePending();
}

void SinkVoice::closeStream()
{
    m_stalled.stop();
    m_pending.clear();
    m_sounding = false;
    m_playedOut = QDeadlineTimer(0);
    m_output = nullptr;
    m_sink->stop();
}

void SinkVoice::writePending()
{
    if (!isOpen() || m_pending.isEmpty())
        return;
    const qint64 written = m_output->write(m_pending);
    if (written < 0) {
        m_pending.clear();
        return;
    }
    m_pending.remove(0, written);
    if (!m_pending.isEmpty())
        QTimer::singleShot(refillIntervalMs, this, &SinkVoice::writePending);
}

// The sink goes idle once the sound server has run out of samples.
void SinkVoice::notePlayedOut(QAudio::State state)
{
    if (state != QAudio::IdleState || !m_pending.isEmpty() || !m_sounding)
        return;
    m_sounding = false;
    m_stalled.stop();
}
