// The program as a native Wayland client of sway, a tiling compositor: it floats at its own
// size, a click knocks, a drag moves it, and a later start brings it forward.
#include "swaydesktop.h"

#include "desktop.h"
#include "recordinghttpserver.h"

#include <QElapsedTimer>

#include <cmath>
#include <optional>

using namespace e2e;

namespace {

// A knock is far louder than this; a null sink playing nothing gives exact zeros.
constexpr int loudPeak = 1000;
// A person takes a later start bringing the window forward within this for at once.
constexpr int forwardWithinMs = 2000;

} // namespace

class SwayTest : public QObject
{
    Q_OBJECT

    std::optional<SwayDesktop> desktop;

    // The fish, on screen with its silhouette drawn, and a point on it.
    QProcess *fish = nullptr;
    QPoint onFish;
    bool startFish(const QProcessEnvironment &extra = {})
    {
        fish = desktop->startFish(extra);
        const std::optional<QPoint> point = desktop->waitForFish(fish);
        onFish = point.value_or(QPoint());
        return point.has_value();
    }
    // sway's view of a window, empty while it has none.
    SwayView viewOf(const QProcess *process) const { return desktop->viewOf(process).value_or(SwayView()); }

private Q_SLOTS:
    void init() { desktop.emplace(); }
    void cleanup() { desktop.reset(); }

    void floatsAtItsSize_data();
    void floatsAtItsSize();
    void clickKnocksAndReports();
    void dragMovesIt();
    void laterStartBringsItForward_data();
    void laterStartBringsItForward();
};

void SwayTest::floatsAtItsSize_data()
{
    QTest::addColumn<bool>("chosen"); // QT_QPA_PLATFORM=wayland beside an X display
    QTest::newRow("no X display") << false;
    QTest::newRow("chosen by the user beside an X display") << true;
}

// sway tiles every window but those of a fixed size (or with a parent), which it floats at
// the size they ask for. 15 % of the output's 1080 pixels.
void SwayTest::floatsAtItsSize()
{
    QFETCH(bool, chosen);
    QProcessEnvironment environment;
    if (chosen) {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("no X display beside sway: run inside tests/e2e/desktop-session.sh");
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        environment.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable("DISPLAY"));
    }
    fish = desktop->startFish(environment);
    const std::optional<SwayView> view = desktop->waitForView(fish);
    QVERIFY2(view, "no window");
    QVERIFY2(view->floating, "tiled");
    QCOMPARE(view->rect.size(), QSize(162, 162));
    QVERIFY2(desktop->outputRect().contains(view->rect), "not wholly on the output");
    QVERIFY2(desktop->waitForFish(fish), "no fish on screen");
    Desktop::save(desktop->grab(desktop->outputRect()), QStringLiteral("sway-fish.png"));
}

void SwayTest::clickKnocksAndReports()
{
    RecordingHttpServer server;
    QProcessEnvironment endpoints;
    endpoints.insert(QStringLiteral("TOCKWELL_STATS_ENDPOINT"), server.url().toString());
    endpoints.insert(QStringLiteral("TOCKWELL_REPORT_ENDPOINT"), server.url().toString());
    QVERIFY2(startFish(endpoints), "no fish on screen");
    QVERIFY2(desktop->startRecording(), "parec records nothing");

    const qint64 pressed = desktop->press(onFish);
    desktop->release();
    QVERIFY2(QTest::qWaitFor([&] { return desktop->sound(pressed).peak >= loudPeak; }, 5000), "no knock heard");
    const Sound heard = desktop->sound(pressed);
    qInfo("knock heard %lld ms after the press", heard.onsetMs - pressed);
    QVERIFY2(heard.onsetMs - pressed < 1000, "heard more than 1 s after the press");
    QTRY_COMPARE_WITH_TIMEOUT(server.reportedCounts(), QList<int>{1}, 5000);
}

// Only the compositor can move a Wayland window: the program hands the press over to it.
void SwayTest::dragMovesIt()
{
    QVERIFY2(startFish(), "no fish on screen");
    const QRect before = viewOf(fish).rect;
    const QPoint offset(-300, -200);
    desktop->press(onFish);
    // As Desktop::pressAndMove: 40 moves 15 ms apart. The compositor's move begins where the
    // pointer is once the program has told a drag from a click, a move or two after the press.
    constexpr int steps = 40;
    for (int step = 1; step <= steps; ++step) {
        QTest::qWait(15);
        desktop->movePointer(onFish + offset * step / steps);
    }
    desktop->release();
    // Sway moves the window from where the pointer is when the program's request reaches it:
    // the window trails the drag by the moves made before then (7.5 and 5 px a step here),
    // two steps in a cold first run. Three steps at most, and never the wrong way.
    const auto moved = [&] {
        const QPoint off = viewOf(fish).rect.topLeft() - (before.topLeft() + offset);
        return off.x() >= -2 && off.x() <= 24 && off.y() >= -2 && off.y() <= 16;
    };
    QVERIFY2(QTest::qWaitFor(moved, 3000), qPrintable(QStringLiteral("moved from %1,%2 to %3,%4")
                                                          .arg(before.x())
                                                          .arg(before.y())
                                                          .arg(viewOf(fish).rect.x())
                                                          .arg(viewOf(fish).rect.y())));
    QCOMPARE(viewOf(fish).rect.size(), before.size());
}

void SwayTest::laterStartBringsItForward_data()
{
    QTest::addColumn<bool>("launcherToken"); // XDG_ACTIVATION_TOKEN given by its launcher
    QTest::newRow("with its launcher's token") << true;
    QTest::newRow("without a token") << false;
}

// sway brings a window forward only for a valid xdg-activation token: the later start hands
// its own over, and the running instance activates its window with it.
void SwayTest::laterStartBringsItForward()
{
    QFETCH(bool, launcherToken);
    QVERIFY2(startFish(), "no fish on screen");
    QProcess *other = desktop->startOtherWindow();
    QVERIFY2(desktop->waitForView(other), "the other window never showed");
    QVERIFY2(QTest::qWaitFor([&] { return !viewOf(fish).focused; }, 5000), "the fish kept the focus");

    QProcessEnvironment environment;
    if (launcherToken)
        environment.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), desktop->activationToken());
    QElapsedTimer timer;
    timer.start();
    QProcess *later = desktop->startFish(environment);
    QVERIFY2(QTest::qWaitFor([&] { return viewOf(fish).focused; }, forwardWithinMs), "the fish did not come forward");
    qInfo("the fish came forward %lld ms after the later start", timer.elapsed());
    QTRY_COMPARE_WITH_TIMEOUT(later->state(), QProcess::NotRunning, forwardWithinMs);
    QCOMPARE(later->exitStatus(), QProcess::NormalExit);
    QCOMPARE(later->exitCode(), 0);
    QVERIFY(viewOf(fish).floating);
    Desktop::save(desktop->grab(desktop->outputRect()), QStringLiteral("sway-forward.png"));
}

TOCKWELL_SWAY_MAIN(SwayTest)
#include "tst_sway.moc"
