// The knock, on each of the two sound servers Linux desktops ship (PulseAudio, and PipeWire
// through its pulse server): each click's own, at once and whole, at a person's pace and at 20
// a second; and when the server changes under the program: the default output unplugged, or
// removed just as a knock starts, the server stopped, killed, or gone for seconds. The count,
// the merit text, the reports, the window and the end never wait for the sound.
#include "desktop.h"
#include "recordinghttpserver.h"
#include "soundserver.h"

#include <cmath>
#include <optional>

using namespace e2e;

namespace {

constexpr int loudPeak = 1000; // a knock is far louder; the idle null sink gives zeros
// A report later than this after its click was held up, by the sound or anything else.
constexpr int reportedWithinMs = 1000;
// Qt's press-and-hold time on X11.
constexpr int longPressMs = 800;
// A knock later than this after its click no longer feels like the click's own sound. (It
// starts within 4 ms of the click on this machine, within 12 ms with both cores busy.)
constexpr int knockWithinMs = 30;
// A knock quieter than this against one after a long quiet is heard as a weaker one.
constexpr double fullLevelDb = 3.0;
// A knock has rung out by then (60 dB down after 0.26 s).
constexpr int rungOutMs = 400;

double decibels(int peak, int reference)
{
    return 20.0 * std::log10(double(std::max(peak, 1)) / double(std::max(reference, 1)));
}

} // namespace

class SoundTest : public QObject
{
    Q_OBJECT

    std::optional<Desktop> desktop;
    std::optional<RecordingHttpServer> server;
    std::optional<SoundServer> sound;
    QProcess *fish = nullptr;
    QPoint onFish;

    static void addServerColumn();
    // The column and a row for each sound server, named after it.
    static void addServerRows();
    bool startSound(const QStringList &sinks = {QStringLiteral("speakers")});
    bool startFish();
    bool record(const QString &sink = QStringLiteral("speakers"));
    qint64 click(int holdMs = 30);
    bool heard(qint64 fromMs, int timeoutMs = 2000);
    bool reportedAtOnce(int count, qint64 releasedAt);
    void checkLongPressQuits();
    void startAndHearAKnock();

private Q_SLOTS:
    void init();
    void cleanup();

    void everyKnockHeardAtOnce_data();
    void everyKnockHeardAtOnce();
    void fullLevelAtEveryGap_data();
    void fullLevelAtEveryGap();
    void defaultOutputUnplugged_data();
    void defaultOutputUnplugged();
    void outputRemovedAsAKnockStarts_data();
    void outputRemovedAsAKnockStarts();
    void soundServerStopped_data();
    void soundServerStopped();
    void soundServerBackAfterSeconds_data();
    void soundServerBackAfterSeconds();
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
    sound.reset();
    fish = nullptr;
}

void SoundTest::addServerColumn()
{
    QTest::addColumn<int>("kind");
}

void SoundTest::addServerRows()
{
    addServerColumn();
    for (const SoundServer::Kind kind : {SoundServer::PulseAudio, SoundServer::PipeWire})
        QTest::newRow(qPrintable(SoundServer::name(kind))) << int(kind);
}

// A private server of the row's kind with null sinks of those names, the first the default.
bool SoundTest::startSound(const QStringList &sinks)
{
    QFETCH(int, kind);
    sound.emplace(SoundServer::Kind(kind));
    return sound->start(sinks);
}

bool SoundTest::startFish()
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PULSE_SERVER"), sound->address());
    environment.insert(QStringLiteral("TOCKWELL_REPORT_ENDPOINT"), server->url().toString());
    environment.insert(QStringLiteral("TOCKWELL_STATS_ENDPOINT"), server->url().toString());
    fish = desktop->startFish({}, environment);
    const XWindow window = desktop->waitForWindow(fish);
    if (!window)
        return false;
    onFish = desktop->waitForFish(window);
    return !onFish.isNull();
}

bool SoundTest::record(const QString &sink)
{
    return desktop->startRecording(sink + QStringLiteral(".monitor"), sound->address());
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
    const qint64 pressed = desktop->press(onFish);
    const bool ended = QTest::qWaitFor([&] { return fish->state() == QProcess::NotRunning; }, 2000);
    desktop->release();
    QVERIFY2(ended, "still running 2 s after the long press began");
    qInfo("long press: ended %lld ms after the press", desktop->now() - pressed);
    QCOMPARE(fish->exitStatus(), QProcess::NormalExit);
    QCOMPARE(fish->exitCode(), 0);
}

// A private server, the fish on it, and its first knock heard and rung out.
void SoundTest::startAndHearAKnock()
{
    QVERIFY2(startSound(), "the private sound server did not start");
    QVERIFY2(startFish(), "no fish shown");
    QVERIFY2(record(), "no recording");
    const qint64 first = desktop->now();
    QVERIFY(reportedAtOnce(1, click()));
    QVERIFY2(heard(first), "the first knock was not heard");
    QTest::qWait(rungOutMs);
}

void SoundTest::everyKnockHeardAtOnce_data()
{
    addServerColumn();
    QTest::addColumn<int>("clicks");
    QTest::addColumn<int>("periodMs");
    for (const SoundServer::Kind kind : {SoundServer::PulseAudio, SoundServer::PipeWire}) {
        QTest::newRow(qPrintable(SoundServer::name(kind) + QStringLiteral(": a person's quick pace")))
            << int(kind) << 6 << 250;
        QTest::newRow(qPrintable(SoundServer::name(kind) + QStringLiteral(": 20 a second"))) << int(kind) << 20 << 50;
    }
}

// Each click's knock, the first after the fish appears included, found by its own onset.
void SoundTest::everyKnockHeardAtOnce()
{
    QFETCH(int, clicks);
    QFETCH(int, periodMs);
    QVERIFY2(startSound(), "the private sound server did not start");
    QVERIFY2(startFish(), "no fish shown");
    QVERIFY2(record(), "parec records nothing");
    QTest::qWait(reactionMs);

    QList<qint64> releases;
    for (int i = 0; i < clicks; ++i) {
        const Desktop::Click click = desktop->click(onFish, 10);
        releases.append(click.released);
        QTest::qWait(int(click.pressed + periodMs - desktop->now()));
    }
    QTRY_COMPARE(server->reportedCounts().size(), clicks);
    QTest::qWait(rungOutMs);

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

void SoundTest::fullLevelAtEveryGap_data()
{
    addServerRows();
}

// Every knock as loud as one after a long quiet, whatever the gap since the last one: a
// stream that took a knock before must not skip the start of the next.
void SoundTest::fullLevelAtEveryGap()
{
    QVERIFY2(startSound(), "the private sound server did not start");
    QVERIFY2(startFish(), "no fish shown");
    QVERIFY2(record(), "parec records nothing");
    QTest::qWait(2000);

    // Each knock's peak, read just before the next click, once the gap has passed.
    auto knockAndWait = [this](int gapMs) {
        const Desktop::Click click = desktop->click(onFish, 10);
        QTest::qWait(int(click.pressed + gapMs - desktop->now()));
        return desktop->sound(click.released).peak;
    };
    const int quietPeak = knockAndWait(2000);
    QVERIFY2(quietPeak >= loudPeak, "the knock after a long quiet was not heard");
    QStringList levels;
    int weak = 0;
    for (const int gapMs : {300, 400, 500, 700, 1000, 1200, 1500, 2000, 300}) {
        const double level = decibels(knockAndWait(gapMs), quietPeak);
        levels.append(QStringLiteral("%1 ms %2 dB").arg(gapMs).arg(level, 0, 'f', 1));
        if (level < -fullLevelDb)
            ++weak;
    }
    qInfo("each knock against the one after a quiet (peak %d), by the gap after it: %s", quietPeak,
          qPrintable(levels.join(QStringLiteral(", "))));
    QVERIFY2(weak == 0, qPrintable(QStringLiteral("%1 knocks more than %2 dB down").arg(weak).arg(fullLevelDb)));
}

void SoundTest::defaultOutputUnplugged_data()
{
    addServerRows();
}

// A USB headset, the default output, is unplugged between two knocks: the next knocks sound
// on the output that is the default now, and nothing else of them waits.
void SoundTest::defaultOutputUnplugged()
{
    QVERIFY2(startSound({QStringLiteral("speakers"), QStringLiteral("headset")}),
             "the private sound server did not start");
    QVERIFY(sound->setDefaultSink(QStringLiteral("headset")));
    QVERIFY2(startFish(), "no fish shown");

    QVERIFY2(record(QStringLiteral("headset")), "no recording");
    const qint64 first = desktop->now();
    QVERIFY(reportedAtOnce(1, click()));
    QVERIFY2(heard(first), "the first knock was not heard on the headset");

    QVERIFY(sound->removeSink(QStringLiteral("headset")));
    QVERIFY2(record(), "no recording");
    for (int count = 2; count <= 3; ++count) {
        const qint64 pressed = desktop->now();
        QVERIFY(reportedAtOnce(count, click()));
        QVERIFY2(heard(pressed), qPrintable(QStringLiteral("knock %1 not heard on the speakers").arg(count)));
        QTest::qWait(rungOutMs);
    }

    // The single-instance guard answers too: a later start hands over and ends.
    QProcess *later = desktop->startFish();
    QTRY_COMPARE_WITH_TIMEOUT(later->state(), QProcess::NotRunning, 3000);
    QCOMPARE(later->exitCode(), 0);
    QCOMPARE(fish->state(), QProcess::Running);
    checkLongPressQuits();
}

void SoundTest::outputRemovedAsAKnockStarts_data()
{
    addServerColumn();
    QTest::addColumn<bool>("only");
    for (const SoundServer::Kind kind : {SoundServer::PulseAudio, SoundServer::PipeWire}) {
        QTest::newRow(qPrintable(SoundServer::name(kind) + QStringLiteral(": the default of two")))
            << int(kind) << false;
        QTest::newRow(qPrintable(SoundServer::name(kind) + QStringLiteral(": the only one"))) << int(kind) << true;
    }
}

// Ten times a headset is plugged in, made the default, and pulled 0 to 5 ms after a click,
// while the knock starts on it: each time the next knock sounds on the output that is there
// then (the speakers beside it, or the next headset where it was the only output), and in the
// end the program ends at once on a long press.
void SoundTest::outputRemovedAsAKnockStarts()
{
    QFETCH(bool, only);
    const QString speakers = QStringLiteral("speakers");
    QVERIFY2(startSound(only ? QStringList{QStringLiteral("headset0")} : QStringList{speakers}),
             "the private sound server did not start");
    QVERIFY2(startFish(), "no fish shown");
    int count = 0;
    for (int trial = 0; trial < 10; ++trial) {
        const QString headset = QStringLiteral("headset%1").arg(trial);
        const QString next = only ? QStringLiteral("headset%1").arg(trial + 1) : speakers;
        if (!only || trial > 0) {
            QVERIFY(only || sound->addSink(headset));
            QVERIFY(sound->setDefaultSink(headset));
            QTest::qWait(reactionMs); // the program's stream has moved there
        }
        QVERIFY(reportedAtOnce(++count, click()));
        QTest::qWait(trial % 6);
        QVERIFY(sound->removeSinkSoon(headset));
        if (only) { // plugged in once the last one has gone
            QTRY_VERIFY(!sound->hasSink(headset));
            QVERIFY(sound->addSink(next));
            QVERIFY(sound->setDefaultSink(next));
        }
        QTest::qWait(rungOutMs);
        // PulseAudio moves a recording of the default's monitor along with the default.
        QVERIFY2(record(next), "no recording");
        const qint64 pressed = desktop->now();
        QVERIFY(reportedAtOnce(++count, click()));
        QVERIFY2(heard(pressed, 1000),
                 qPrintable(QStringLiteral("trial %1: no knock on %2 after %3 went").arg(trial).arg(next, headset)));
        QTest::qWait(rungOutMs);
    }
    checkLongPressQuits();
}

void SoundTest::soundServerStopped_data()
{
    addServerColumn();
    QTest::addColumn<bool>("restarted");
    for (const SoundServer::Kind kind : {SoundServer::PulseAudio, SoundServer::PipeWire}) {
        QTest::newRow(qPrintable(SoundServer::name(kind) + QStringLiteral(": stopped mid-run"))) << int(kind) << false;
        QTest::newRow(qPrintable(SoundServer::name(kind) + QStringLiteral(": killed, then back but not answering yet")))
            << int(kind) << true;
    }
}

// The sound server stops answering, mid-run or as a server still starting does: every
// click is counted and reported at once, a click held a little longer is still a click, and
// once the server answers again no stale knock sounds, only new ones.
void SoundTest::soundServerStopped()
{
    QFETCH(bool, restarted);
    startAndHearAKnock();
    if (QTest::currentTestFailed())
        return;

    if (restarted) {
        sound->kill();
        QVERIFY2(sound->start({QStringLiteral("speakers")}), "the private sound server did not restart");
    }
    sound->pause();
    for (int count = 2; count <= 4; ++count)
        QVERIFY(reportedAtOnce(count, click()));
    QVERIFY(reportedAtOnce(5, click(300)));
    // A long press would have ended the program by now.
    QTest::qWait(2 * longPressMs);
    QCOMPARE(fish->state(), QProcess::Running);

    sound->resume();
    QVERIFY2(record(), "no recording");
    const qint64 resumed = desktop->now();
    QVERIFY2(!heard(resumed, 1000), "a knock from the stop sounded late");
    const qint64 pressed = desktop->now();
    QVERIFY(reportedAtOnce(6, click()));
    QVERIFY2(heard(pressed), "no knock once the server answers again");
    checkLongPressQuits();
}

void SoundTest::soundServerBackAfterSeconds_data()
{
    addServerRows();
}

// The server is gone for 6 s, as a restart of PipeWire takes: the knocks are silent
// meanwhile, and once it answers again the next knocks are heard at once.
void SoundTest::soundServerBackAfterSeconds()
{
    startAndHearAKnock();
    if (QTest::currentTestFailed())
        return;

    sound->kill();
    QVERIFY(reportedAtOnce(2, click()));
    QTest::qWait(6000);
    QVERIFY2(sound->start({QStringLiteral("speakers")}), "the private sound server did not restart");
    QVERIFY2(record(), "no recording");
    const qint64 answering = desktop->now();
    for (int count = 3; count <= 4; ++count) {
        const qint64 pressed = desktop->now();
        QVERIFY(reportedAtOnce(count, click()));
        QVERIFY2(heard(pressed, 1000),
                 qPrintable(QStringLiteral("knock %1 not heard %2 ms after the server answered again")
                                .arg(count)
                                .arg(desktop->now() - answering)));
        QTest::qWait(rungOutMs);
    }
    checkLongPressQuits();
}

TOCKWELL_E2E_MAIN(SoundTest)
#include "tst_sound.moc"
