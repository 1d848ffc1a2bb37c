#include "soundrecorder.h"

#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace e2e {

namespace {

constexpr int sampleRate = 44100;

} // namespace

SoundRecorder::SoundRecorder(const QElapsedTimer &clock)
    : m_clock(clock)
{
}

SoundRecorder::~SoundRecorder()
{
    stop();
}

void SoundRecorder::stop()
{
    if (m_parec) {
        m_parec->kill();
        m_parec->waitForFinished(5000);
    }
}

bool SoundRecorder::start(const QString &source, const QString &server)
{
    stop();
    m_samples.clear();
    m_firstSampleMs = std::numeric_limits<double>::max();
    m_parec = std::make_unique<QProcess>();
    m_parec->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(m_parec.get(), &QProcess::readyReadStandardOutput, m_parec.get(), [this] {
        m_samples += m_parec->readAllStandardOutput();
        m_firstSampleMs = std::min(m_firstSampleMs, m_clock.elapsed() - m_samples.size() / 2 * 1000.0 / sampleRate);
    });
    QStringList arguments{QStringLiteral("-d"),
                          source,
                          QStringLiteral("--format=s16le"),
                          QStringLiteral("--rate=%1").arg(sampleRate),
                          QStringLiteral("--channels=1"),
                          QStringLiteral("--latency-msec=10")};
    if (!server.isEmpty())
        arguments << QStringLiteral("--server=") + server;
    m_parec->start(QStringLiteral("parec"), arguments);
    // Samples flow once the stream runs; a tenth of a second of them shows it does.
    return QTest::qWaitFor([this] { return m_samples.size() / 2 >= sampleRate / 10; }, 10000);
}

qint64 SoundRecorder::sampleTime(qint64 index) const
{
    return qRound64(m_firstSampleMs + index * 1000.0 / sampleRate);
}

qint64 SoundRecorder::firstSampleAt(qint64 ms) const
{
    return std::clamp(qint64((ms - m_firstSampleMs) * sampleRate / 1000), qint64(0), qint64(m_samples.size() / 2));
}

int SoundRecorder::sampleAt(qint64 index) const
{
    return std::abs(int(qFromLittleEndian<qint16>(m_samples.constData() + 2 * index)));
}

int SoundRecorder::peakFrom(qint64 first) const
{
    int peak = 0;
    for (qint64 i = first; i < m_samples.size() / 2; ++i)
        peak = std::max(peak, sampleAt(i));
    return peak;
}

Sound SoundRecorder::sound(qint64 fromMs)
{
    QTest::qWait(0); // takes what has arrived
    const qint64 first = firstSampleAt(fromMs);
    Sound heard;
    heard.peak = peakFrom(first);
    for (qint64 i = first; heard.peak > 0 && i < m_samples.size() / 2; ++i)
        if (sampleAt(i) * 2 >= heard.peak) {
            heard.onsetMs = sampleTime(i);
            break;
        }
    return heard;
}

QList<qint64> SoundRecorder::onsets(qint64 fromMs, int apartMs)
{
    QTest::qWait(0); // takes what has arrived
    const qint64 first = firstSampleAt(fromMs);
    const int peak = peakFrom(first);
    const qint64 apart = qint64(apartMs) * sampleRate / 1000;
    QList<qint64> found;
    qint64 last = first - apart;
    for (qint64 i = first; peak > 0 && i < m_samples.size() / 2; ++i)
        if (sampleAt(i) * 2 >= peak && i - last >= apart) {
            found.append(sampleTime(i));
            last = i;
        }
    return found;
}

} // namespace e2e
