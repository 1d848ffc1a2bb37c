// Where the window stands on screens of other sizes and on two monitors, and when the screen
// changes under it or its monitor is unplugged.
#include "desktop.h"

#include <optional>

using namespace e2e;

namespace {

const QSize testScreen(1920, 1080);

// Two monitors on the test screen, the last holding its output (see Desktop::setMonitors).
const QRect leftTall(0, 0, 960, 1080), rightSmall(960, 0, 800, 600);
const QRect topWide(0, 0, 1920, 480), belowIt(320, 480, 1280, 600);
const QRect leftWide(0, 0, 1280, 720), rightTall(1280, 0, 640, 1080);

// Two monitors side by side or one above the other, and the start place on the primary.
void monitorLayouts()
{
    QTest::addColumn<QList<QRect>>("monitors");
    QTest::addColumn<int>("primary");
    QTest::addColumn<QRect>("startPlace");
    // Side 15 % of the primary's height; 100 px from its own right and bottom edges.
    QTest::newRow("primary right of the secondary") << QList{leftTall, rightSmall} << 1 << QRect(1570, 410, 90, 90);
    QTest::newRow("primary below the secondary") << QList{topWide, belowIt} << 1 << QRect(1410, 890, 90, 90);
    QTest::newRow("primary left of the secondary") << QList{leftWide, rightTall} << 0 << QRect(1072, 512, 108, 108);
}

} // namespace

class ScreensTest : public QObject
{
    Q_OBJECT

    std::optional<Desktop> desktop;

private Q_SLOTS:
    void init() { desktop.emplace(); }
    void cleanup();

    void fractionalSideKeepsItsMargins();
    void lostWindowComesBack();
    void startsOnThePrimaryMonitor_data() { monitorLayouts(); }
    void startsOnThePrimaryMonitor();
    void bringBackFromTheOtherMonitor_data() { monitorLayouts(); }
    void bringBackFromTheOtherMonitor();
    void monitorUnplugged_data();
    void monitorUnplugged();

private:
    // Starts the program on the monitors and waits for its fish; false if none shows.
    bool startOn(const QList<QRect> &monitors, int primary);
    // Drags the fish by its middle so that the window's middle comes near `centre`; returns
    // where the window stands then (empty if no fish showed).
    QRect dragTo(QPoint centre);

    QProcess *fish = nullptr;
    XWindow window = 0;
};

void ScreensTest::cleanup()
{
    QVERIFY2(desktop->resetMonitors(), "the screen did not go back to one monitor");
    QVERIFY2(desktop->setScreenSize(testScreen), "the screen did not go back to its size");
    desktop.reset();
}

// 15 % of 1050 is 157.5: a 158 px window, still exactly 100 px from both edges.
void ScreensTest::fractionalSideKeepsItsMargins()
{
    QVERIFY2(desktop->setScreenSize(QSize(1680, 1050)), "xrandr could not resize the screen");
    QProcess *fish = desktop->startFish();
    const XWindow window = desktop->waitForWindow(fish);
    QVERIFY2(window, "no window");
    QTRY_COMPARE_WITH_TIMEOUT(desktop->geometry(window), QRect(1422, 792, 158, 158), 5000);
}

void ScreensTest::lostWindowComesBack()
{
    QProcess *fish = desktop->startFish();
    const XWindow window = desktop->waitForWindow(fish);
    QVERIFY2(window, "no window");
    const QPoint onFish = desktop->waitForFish(window);
    QVERIFY2(!onFish.isNull(), "no fish shown");

    // Dragged half off the right edge on purpose (the window manager resists the edge a
    // little, so where it ends is its say): a change of the screen leaves it there.
    (void)desktop->dragWindow(window, onFish, QPoint(170, 0));
    const QRect halfOff = desktop->geometry(window);
    QVERIFY2(halfOff.right() > 1919 && halfOff.left() < 1920 - 162 / 2,
             qPrintable(QStringLiteral("dragged to %1,%2").arg(halfOff.x()).arg(halfOff.y())));
    QVERIFY(desktop->setScreenSize(QSize(1920, 1050)));
    QTest::qWait(1000); // time for a move that must not come
    QCOMPARE(desktop->geometry(window), halfOff);

    // The screen shrinks to 1600 × 900: the window would be out of sight, so it goes back to
    // the start place there.
    QVERIFY(desktop->setScreenSize(QSize(1600, 900)));
    QTRY_COMPARE_WITH_TIMEOUT(desktop->geometry(window), QRect(1338, 638, 162, 162), 5000);
    QCOMPARE(fish->state(), QProcess::Running);
}

bool ScreensTest::startOn(const QList<QRect> &monitors, int primary)
{
    if (!desktop->setMonitors(monitors, primary))
        return false;
    fish = desktop->startFish();
    window = desktop->waitForWindow(fish);
    return window && !desktop->waitForFish(window).isNull();
}

QRect ScreensTest::dragTo(QPoint centre)
{
    const QPoint onFish = desktop->waitForFish(window);
    if (onFish.isNull())
        return {};
    // The window manager resists a little at monitor edges: where it ends is its say.
    (void)desktop->dragWindow(window, onFish, centre - desktop->geometry(window).center());
    return desktop->geometry(window);
}

// The start place is on the primary monitor wherever that lies, not measured from the
// screen's origin.
void ScreensTest::startsOnThePrimaryMonitor()
{
    QFETCH(QList<QRect>, monitors);
    QFETCH(int, primary);
    QFETCH(QRect, startPlace);
    QVERIFY2(startOn(monitors, primary), "no fish shown");
    QTRY_COMPARE_WITH_TIMEOUT(desktop->geometry(window), startPlace, 5000);
}

// "Bring back" in the menu (the tray's, here opened from the keyboard) takes the fish from the
// other monitor to its start place on the primary.
void ScreensTest::bringBackFromTheOtherMonitor()
{
    QFETCH(QList<QRect>, monitors);
    QFETCH(int, primary);
    QFETCH(QRect, startPlace);
    QVERIFY2(startOn(monitors, primary), "no fish shown");
    const QRect other = monitors[1 - primary];
    QVERIFY2(other.contains(dragTo(other.center())), "the fish was not dragged onto the other monitor");

    const qsizetype windows = desktop->windowsOf(fish).size();
    desktop->tapKey("Menu");
    QVERIFY2(QTest::qWaitFor([&] { return desktop->windowsOf(fish).size() > windows; }, 5000), "no menu");
    for (int i = 0; i < 3; ++i)
        desktop->tapKey("Down");
    desktop->tapKey("Return");
    QTRY_COMPARE_WITH_TIMEOUT(desktop->geometry(window), startPlace, 5000);
    QCOMPARE(fish->state(), QProcess::Running);
}

void ScreensTest::monitorUnplugged_data()
{
    QTest::addColumn<QList<QRect>>("monitors");
    QTest::addColumn<int>("primary");
    QTest::addColumn<QPoint>("standsAt"); // the window's middle, dragged there; null: its start place
    QTest::addColumn<QRect>("comesTo");   // null: stays where it stands

    // The first monitor is unplugged (the last holds the output).
    QTest::newRow("the secondary under it")
        << QList{leftTall, rightSmall} << 1 << leftTall.center() << QRect(1570, 410, 90, 90);
    // The other one becomes the primary: its start place, with the side the fish has.
    QTest::newRow("the primary under it") << QList{leftWide, rightTall} << 0 << QPoint() << QRect(1712, 872, 108, 108);
    QTest::newRow("the one beside it") << QList{leftTall, rightSmall} << 1 << rightSmall.center() << QRect();
}

// A fish on a monitor that is unplugged comes back to the start place on the primary one; a
// fish on a monitor that stays is left where it is.
void ScreensTest::monitorUnplugged()
{
    QFETCH(QList<QRect>, monitors);
    QFETCH(int, primary);
    QFETCH(QPoint, standsAt);
    QFETCH(QRect, comesTo);
    QVERIFY2(startOn(monitors, primary), "no fish shown");
    const QRect stood = standsAt.isNull() ? desktop->geometry(window) : dragTo(standsAt);
    QVERIFY2(monitors[0].contains(stood) == comesTo.isValid(),
             qPrintable(QStringLiteral("the fish stands at %1,%2").arg(stood.x()).arg(stood.y())));

    QVERIFY2(desktop->unplugMonitor(0), "xrandr could not remove the monitor");
    if (comesTo.isValid()) {
        QTRY_COMPARE_WITH_TIMEOUT(desktop->geometry(window), comesTo, 5000);
    } else {
        QTest::qWait(1000); // time for a move that must not come
        QCOMPARE(desktop->geometry(window), stood);
    }
    QCOMPARE(fish->state(), QProcess::Running);
}

TOCKWELL_E2E_MAIN(ScreensTest)
#include "tst_screens.moc"
