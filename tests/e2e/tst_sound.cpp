// The knock: each click's own, at once, at a person's pace and at 20 a second; and when the
// sound server changes under the program: the default output unplugged, the server stopped
// in the middle of a run. The count, the merit text, the reports and the window never wait
// for the sound.
#include "desktop.h"
#include "recordinghttpserver.h"
#include "soundserver.h"

#include <optional>

using namespace e2e;

namespace {

constexpr int loudPeak = 1000; // a knock is far louder; the idle null sink gives zeros
// A report later than this after its click was held up, by the sound or anything else.
constexpr int reportedWithinMs = 1000;
// Qt's PulseAudio client tries to reconnect this long after it lost its server.
constexpr int reconnectMs = 4000;
// Qt's press-and-hold time on X11.
constexpr int longPressMs = 800;
// A knock later than this after its click no longer feels like the click's own sound. (It
// starts within 4 ms of the click on this machine, within 12 ms with both cores busy.)
constexpr int knockWithinMs = 30;

} // namespace

class SoundTest : public QObject
{
    Q_OBJECT

    std::optional<Desktop> desktop;
    std::optional<RecordingHttpServer> server;
    QProcess *fish = nullptr;
    QPoint onFish;

    bool startFish(const QProcessEnvironment &environment);
    bool startFish(SoundServer &soundServer);
    qint64 click(int holdMs = 30);
    bool heard(qint64 fromMs, int timeoutMs = 2000);
    bool reportedAtOnce(int count, qint64 releasedAt);
    void checkLongPressQuits();

private Q_SLOTS:
    void init();
    void cleanup();

    void everyKnockHeardAtOnce_data();
    void everyKnockHeardAtOnce();
    void defaultOutputUnplugged();
    void soundServerStopped_data();
    void soundServerStopped();
};

void SoundTest::init()
{
    desktop.emplace();
    server.emplace();
}

void SoundTest::cleanup()
{
    desktop.reset();
    server.reset();
    fish = nullptr;
}

bool SoundTest::startFish(SoundServer &soundServer)
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PULSE_SERVER"), soundServer.address());
    return startFish(environment);
}

bool SoundTest::startFish(const QProcessEnvironment &sound)
{
    QProcessEnvironment environment = sound;
    environment.insert(QStringLiteral("TOCKWELL_REPORT_ENDPOINT"), server->url().toString());
    environment.insert(QStringLiteral("TOCKWELL_STATS_ENDPOINT"), server->url().toString());
    fish = desktop->startFish({}, environment);
    const XWindow window = desktop->waitForWindow(fish);
    if (!window)
        return false;
    onFish = desktop->waitForFish(window);
    return !onFish.isNull();
}

// Returns the time of the release.
qint64 SoundTest::click(int holdMs)
{
    return desktop->click(onFish, holdMs).released;
}

bool SoundTest::heard(qint64 fromMs, int timeoutMs)
{
    return QTest::qWaitFor([&] { return desktop->sound(fromMs).peak >= loudPeak; }, timeoutMs);
}

bool SoundTest::reportedAtOnce(int count, qint64 releasedAt)
{
    if (QTest::qWaitFor([&] { return server->reportedCounts().contains(count); }, reportedWithinMs))
        return true;
    qWarning("count %d not reported %lld ms after its click", count, desktop->now() - releasedAt);
    return false;
}

void SoundTest::checkLongPressQuits()
{
    desktop->press(onFish);
    const bool ended = QTest::qWaitFor([&] { return fish->state() == QProcess::NotRunning; }, 2000);
    desktop->release();
    QVERIFY2(ended, "still running 2 s after the long press began");
    QCOMPARE(fish->exitStatus(), QProcess::NormalExit);
    QCOMPARE(fish->exitCode(), 0);
}

void SoundTest::everyKnockHeardAtOnce_data()
{
    QTest::addColumn<int>("clicks");
    QTest::addColumn<int>("periodMs");
    QTest::newRow("a person's quick pace") << 6 << 250;
    QTest::newRow("20 a second") << 20 << 50;
}

// Each click's knock, the first after the fish appears included, found by its own onset.
void SoundTest::everyKnockHeardAtOnce()
{
    QFETCH(int, clicks);
    QFETCH(int, periodMs);
    QVERIFY2(startFish(QProcessEnvironment()), "no fish shown");
    QVERIFY2(desktop->startRecording(), "parec records nothing");
    QTest::qWait(reactionMs);

    QList<qint64> releases;
    for (int i = 0; i < clicks; ++i) {
        const Desktop::Click click = desktop->click(onFish, 10);
        releases.append(click.released);
        QTest::qWait(int(click.pressed + periodMs - desktop->now()));
    }
    QTRY_COMPARE(server->reportedCounts().size(), clicks);
    QTest::qWait(400); // the last knock has rung out

    // A knock's tail stays above half its peak for less than 30 ms.
    const QList<qint64> onsets = desktop->onsets(releases.first(), 30);
    QStringList delays;
    int late = 0;
    for (int i = 0; i < std::min(clicks, int(onsets.size())); ++i) {
        const qint64 delay = onsets[i] - releases[i];
        delays.append(QString::number(delay));
        if (delay > knockWithinMs)
            ++late;
    }
    qInfo("knocks heard %lld of %d; each after its click, ms: %s", qint64(onsets.size()), clicks,
          qPrintable(delays.join(QLatin1Char(' '))));
    QCOMPARE(onsets.size(), clicks);
    QVERIFY2(late == 0, qPrintable(QStringLiteral("%1 of %2 knocks came more than %3 ms after their click")
                                       .arg(late)
                                       .arg(clicks)
                                       .arg(knockWithinMs)));
}

// A USB headset, the default output, is unplugged between two knocks: the next knocks sound
// on the output that is the default now, and nothing else of them waits.
void SoundTest::defaultOutputUnplugged()
{
    SoundServer soundServer;
    QVERIFY2(soundServer.start({QStringLiteral("speakers"), QStringLiteral("headset")}),
             "the private sound server did not start");
    QVERIFY(soundServer.setDefaultSink(QStringLiteral("headset")));
    QVERIFY2(startFish(soundServer), "no fish shown");

    QVERIFY2(desktop->startRecording(QStringLiteral("headset.monitor"), soundServer.address()), "no recording");
    const qint64 first = desktop->now();
    QVERIFY(reportedAtOnce(1, click()));
    QVERIFY2(heard(first), "the first knock was not heard on the headset");

    QVERIFY(soundServer.removeSink(QStringLiteral("headset")));
    QVERIFY2(desktop->startRecording(QStringLiteral("speakers.monitor"), soundServer.address()), "no recording");
    for (int count = 2; count <= 3; ++count) {
        const qint64 pressed = desktop->now();
        QVERIFY(reportedAtOnce(count, click()));
        QVERIFY2(heard(pressed), qPrintable(QStringLiteral("knock %1 not heard on the speakers").arg(count)));
        QTest::qWait(400); // the knock has faded
    }

    // The single-instance guard answers too: a later start hands over and ends.
    QProcess *later = desktop->startFish();
    QTRY_COMPARE_WITH_TIMEOUT(later->state(), QProcess::NotRunning, 3000);
    QCOMPARE(later->exitCode(), 0);
    QCOMPARE(fish->state(), QProcess::Running);
    checkLongPressQuits();
}

void SoundTest::soundServerStopped_data()
{
    QTest::addColumn<bool>("restarted");
    QTest::newRow("stopped mid-run") << false;
    // The program reconnects about 3 s after it lost the server, then waits for its answer.
    QTest::newRow("killed, then back but not answering yet") << true;
}

// The sound server stops answering, mid-run or as a server still starting does: every
// click is counted and reported at once, a click held a little longer is still a click, and
// once the server answers again no stale knock sounds, only new ones.
void SoundTest::soundServerStopped()
{
    QFETCH(bool, restarted);
    SoundServer soundServer;
    QVERIFY2(soundServer.start({QStringLiteral("speakers")}), "the private sound server did not start");
    QVERIFY2(startFish(soundServer), "no fish shown");
    QVERIFY2(desktop->startRecording(QStringLiteral("speakers.monitor"), soundServer.address()), "no recording");
    const qint64 first = desktop->now();
    QVERIFY(reportedAtOnce(1, click()));
    QVERIFY2(heard(first), "the first knock was not heard");
    QTest::qWait(400);

    if (restarted) {
        soundServer.kill();
        QVERIFY2(soundServer.start({QStringLiteral("speakers")}), "the private sound server did not restart");
        soundServer.pause();
        QTest::qWait(reconnectMs);
    } else {
        soundServer.pause();
    }
    for (int count = 2; count <= 4; ++count)
        QVERIFY(reportedAtOnce(count, click()));
    QVERIFY(reportedAtOnce(5, click(300)));
    // A long press would have ended the program by now.
    QTest::qWait(2 * longPressMs);
    QCOMPARE(fish->state(), QProcess::Running);

    soundServer.resume();
    QVERIFY2(desktop->startRecording(QStringLiteral("speakers.monitor"), soundServer.address()), "no recording");
    const qint64 resumed = desktop->now();
    QVERIFY2(!heard(resumed, 1000), "a knock from the stop sounded late");
    const qint64 pressed = desktop->now();
    QVERIFY(reportedAtOnce(6, click()));
    QVERIFY2(heard(pressed), "no knock once the server answers again");
    checkLongPressQuits();
}

TOCKWELL_E2E_MAIN(SoundTest)
#include "tst_sound.moc"
