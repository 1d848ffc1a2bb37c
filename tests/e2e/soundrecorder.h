#pragma once

// What a PulseAudio source plays, recorded with parec and read on the test's clock.

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QProcess>
#include <QString>

#include <memory>

namespace e2e {

// Everything between `from` (ms on the test's clock) and the end of the recording.
struct Sound
{
    int peak = 0; // largest |sample|
    // Clock time of the first sample above half the peak: a knock reaches that at once, while
    // the tail of one 50 ms before has fallen below it.
    qint64 onsetMs = -1;
};

class SoundRecorder
{
public:
    // `clock` is the test's, whose times the recording is read in.
    explicit SoundRecorder(const QElapsedTimer &clock);
    ~SoundRecorder();

    // Records `source` of the sound server `server` (PULSE_SERVER's when empty) from now on,
    // dropping what was recorded before; false if no samples flow.
    bool start(const QString &source, const QString &server = {});
    // What was recorded since `fromMs` so far.
    Sound sound(qint64 fromMs);
    // The clock times at which sounds began since `fromMs`: each sample above half the peak
    // that comes at least `apartMs` after the last beginning found.
    QList<qint64> onsets(qint64 fromMs, int apartMs);

private:
    void stop();
    qint64 sampleTime(qint64 index) const;
    qint64 firstSampleAt(qint64 ms) const;
    int sampleAt(qint64 index) const;
    int peakFrom(qint64 first) const;

    const QElapsedTimer &m_clock;
    std::unique_ptr<QProcess> m_parec;
    QByteArray m_samples;
    // The clock time of the first sample. The sink's clock runs with ours, and every chunk
    // arrives some time after its samples were played: the chunk that came soonest after
    // them tells best when they were.
    double m_firstSampleMs = 0;
};

} // namespace e2e
