// Where the window stands on screens of other sizes, and when the screen changes under it.
#include "desktop.h"

#include <optional>

using namespace e2e;

namespace {

const QSize testScreen(1920, 1080);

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
};

void ScreensTest::cleanup()
{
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

TOCKWELL_E2E_MAIN(ScreensTest)
#include "tst_screens.moc"
