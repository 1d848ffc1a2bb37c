// The fish's window as the window manager and a person see it.
#include "desktop.h"

#include <algorithm>
#include <cmath>
#include <optional>

using namespace e2e;

class WindowTest : public QObject
{
    Q_OBJECT

    std::optional<Desktop> desktop;

private Q_SLOTS:
    void init() { desktop.emplace(); }
    void cleanup() { desktop.reset(); }

    void geometryAndHints();
    void silhouette_data();
    void silhouette();
    void staysAboveANewerWindow_data();
    void staysAboveANewerWindow();
    void clicksBesideTheFishReachBelow();
    void fishShapedWithoutACompositor_data();
    void fishShapedWithoutACompositor();

private:
    QString cornerColours(const QImage &shot) const;
};

namespace {

QList<QPoint> corners(int side)
{
    return {QPoint(1, 1), QPoint(side - 2, 1), QPoint(1, side - 2), QPoint(side - 2, side - 2)};
}

} // namespace

// 15 % of the display's height, 100 px from the right and bottom edges: of 1920 × 1080 on
// openbox, of GNOME's 1280 × 800 monitor.
void WindowTest::geometryAndHints()
{
    QProcess *fish = desktop->startFish();
    const XWindow window = desktop->waitForWindow(fish);
    QVERIFY2(window, "no window");

    const QRect expected = desktopKind() == DesktopKind::Gnome ? QRect(1060, 580, 120, 120)
                                                               : QRect(1658, 818, 162, 162);
    QTRY_COMPARE_WITH_TIMEOUT(desktop->geometry(window), expected, 5000);
    QCOMPARE(desktop->frameGeometry(window), expected);
    QCOMPARE(desktop->depth(window), 32);
    QTRY_VERIFY_WITH_TIMEOUT(desktop->atomNames(window, "_NET_WM_STATE").contains("_NET_WM_STATE_ABOVE"), 5000);
    QVERIFY2(desktop->atomNames(window, "_NET_WM_STATE").contains("_NET_WM_STATE_SKIP_TASKBAR"),
             qPrintable(desktop->atomNames(window, "_NET_WM_STATE").join(' ')));
}

void WindowTest::silhouette_data()
{
    QTest::addColumn<bool>("rightClick");
    QTest::addColumn<QRgb>("ink");
    QTest::addColumn<QString>("screenshot");
    QTest::newRow("black at start") << false << qRgb(0, 0, 0) << "e2e-fish.png";
    QTest::newRow("white after a right click") << true << qRgb(255, 255, 255) << "e2e-fish-white.png";
}

// Over a known backdrop: the fish in one colour, everything else of the window see-through.
void WindowTest::silhouette()
{
    QFETCH(bool, rightClick);
    QFETCH(QRgb, ink);
    QFETCH(QString, screenshot);

    QVERIFY2(desktop->startBackdrop(), "the backdrop did not show");
    QProcess *fish = desktop->startFish();
    const XWindow window = desktop->waitForWindow(fish);
    QVERIFY2(window, "no window");
    const QPoint onFish = desktop->waitForFish(window);
    QVERIFY2(!onFish.isNull(), "no black fish shown");
    const QRect area = desktop->geometry(window);
    const int side = area.width();

    const auto isInk = [ink](QRgb pixel) { return near(pixel, ink, 8); };
    const auto isOtherInk = [ink](QRgb pixel) { return near(pixel, ink ^ 0xffffff, 8); };
    if (rightClick) {
        desktop->press(onFish, 3);
        desktop->release(3);
    }
    QImage shot;
    const bool shown = QTest::qWaitFor(
        [&] {
            shot = desktop->shown(window);
            return countPixels(shot, isInk) > side * side / 20 && countPixels(shot, isOtherInk) == 0;
        },
        5000);
    Desktop::save(shot, screenshot);
    QVERIFY2(shown, qPrintable(QStringLiteral("ink pixels %1, of the other colour %2")
                                   .arg(countPixels(shot, isInk))
                                   .arg(countPixels(shot, isOtherInk))));

    const auto isBackdrop = [](QRgb pixel) { return near(pixel, backdropColour, 2); };
    for (const QPoint corner : corners(side))
        QVERIFY2(isBackdrop(shot.pixel(corner)),
                 qPrintable(QStringLiteral("corner (%1,%2) is #%3, not the backdrop")
                                .arg(corner.x())
                                .arg(corner.y())
                                .arg(shot.pixel(corner) & 0xffffff, 6, 16, QLatin1Char('0'))));
    const QRect drawn = boundingBox(shot, [](QRgb pixel) { return !near(pixel, backdropColour, 24); });
    const QRect allowed = QRect(QPoint(int(0.2 * side) - 1, int(0.3 * side) - 1),
                                QPoint(int(std::ceil(0.8 * side)), int(std::ceil(0.9 * side))));
    QVERIFY2(allowed.contains(drawn), qPrintable(QStringLiteral("drawn %1,%2 %3x%4 outside %5,%6 %7x%8")
                                                     .arg(drawn.x())
                                                     .arg(drawn.y())
                                                     .arg(drawn.width())
                                                     .arg(drawn.height())
                                                     .arg(allowed.x())
                                                     .arg(allowed.y())
                                                     .arg(allowed.width())
                                                     .arg(allowed.height())));

    QCOMPARE(fish->state(), QProcess::Running);
    QCOMPARE(desktop->windowsOf(fish).size(), 1);
    QCOMPARE(desktop->geometry(window), area);
}

void WindowTest::staysAboveANewerWindow_data()
{
    QTest::addColumn<QString>("platform");
    QTest::newRow("X11 window") << "xcb";
    // Most programs on a Wayland desktop draw their windows through Wayland itself.
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        QTest::newRow("Wayland window") << "wayland";
}

// A window opened after the fish over its place, as a person opens a browser, comes under
// it: a click beside the fish reaches that window, a click on the fish knocks.
void WindowTest::staysAboveANewerWindow()
{
    QFETCH(QString, platform);
    QVERIFY2(desktop->startRecording(), "parec records nothing");
    QProcess *fish = desktop->startFish();
    const XWindow window = desktop->waitForWindow(fish);
    QVERIFY2(window, "no window");
    const QPoint onFish = desktop->waitForFish(window);
    QVERIFY2(!onFish.isNull(), "no fish shown");

    QProcess *newer = desktop->startNewerWindow(platform);
    QVERIFY2(newer, "the newer window did not start");
    const QPoint beside(desktop->geometry(window).left() - 40, onFish.y());
    QVERIFY2(desktop->clickUntilTaken(newer, beside), "the newer window never took a click beside the fish");

    const qint64 pressed = desktop->click(onFish).pressed;
    const bool heard = QTest::qWaitFor([&] { return desktop->sound(pressed).peak >= 1000; }, 2000);
    QVERIFY2(!desktop->tookPress(newer), "the newer window took the click on the fish");
    QVERIFY2(heard, "the click on the fish was not heard");
    QCOMPARE(fish->state(), QProcess::Running);
}

// The window's see-through corners, above and beside the fish's box, let a click through to
// the window below, as any desktop overlay does; a click on the fish still knocks.
void WindowTest::clicksBesideTheFishReachBelow()
{
    QVERIFY2(desktop->startRecording(), "parec records nothing");
    QProcess *backdrop = desktop->startBackdrop();
    QVERIFY2(backdrop, "the backdrop did not show");
    QProcess *fish = desktop->startFish();
    const XWindow window = desktop->waitForWindow(fish);
    QVERIFY2(window, "no window");
    const QPoint onFish = desktop->waitForFish(window);
    QVERIFY2(!onFish.isNull(), "no fish shown");

    const QRect area = desktop->geometry(window);
    for (const QPoint corner : corners(area.width()))
        QVERIFY2(desktop->clickUntilTaken(backdrop, area.topLeft() + corner),
                 qPrintable(QStringLiteral("a click at the window's corner (%1,%2) never reached the window below")
                                .arg(corner.x())
                                .arg(corner.y())));

    const qint64 pressed = desktop->click(onFish).pressed;
    const bool heard = QTest::qWaitFor([&] { return desktop->sound(pressed).peak >= 1000; }, 2000);
    QVERIFY2(!desktop->tookPress(backdrop), "the window below took the click on the fish");
    QVERIFY2(heard, "the click on the fish was not heard");
    QCOMPARE(fish->state(), QProcess::Running);
}

QString WindowTest::cornerColours(const QImage &shot) const
{
    QStringList colours;
    for (const QPoint corner : corners(shot.width()))
        colours.append(QStringLiteral("#%1").arg(shot.pixel(corner) & 0xffffff, 6, 16, QLatin1Char('0')));
    return colours.join(u' ');
}

void WindowTest::fishShapedWithoutACompositor_data()
{
    QTest::addColumn<bool>("stoppedFirst");
    QTest::newRow("the compositor gone under the fish") << false;
    QTest::newRow("started without a compositor") << true;
}

// Without a compositor a see-through window shows black: the window takes the fish's shape,
// its surroundings show what lies below, and it is see-through again once a compositor
// starts (the merit text, outside the fish's shape, shows then).
void WindowTest::fishShapedWithoutACompositor()
{
    QFETCH(bool, stoppedFirst);
    QVERIFY2(desktop->startBackdrop(), "the backdrop did not show");
    if (stoppedFirst)
        QVERIFY2(desktop->stopCompositor(), "the compositor did not stop");
    QProcess *fish = desktop->startFish();
    const XWindow window = desktop->waitForWindow(fish);
    QVERIFY2(window, "no window");
    const QPoint onFish = desktop->waitForFish(window);
    QVERIFY2(!onFish.isNull(), "no fish shown");
    if (!stoppedFirst)
        QVERIFY2(desktop->stopCompositor(), "the compositor did not stop");

    const QRect area = desktop->geometry(window);
    const int side = area.width();
    const auto isBackdrop = [](QRgb pixel) { return near(pixel, backdropColour, 2); };
    const auto isBlack = [](QRgb pixel) { return near(pixel, qRgb(0, 0, 0), 8); };
    const auto fishShaped = [&](const QImage &shot) {
        const QList<QPoint> points = corners(side);
        return countPixels(shot, isBlack) > side * side / 20
               && std::all_of(points.begin(), points.end(), [&](QPoint p) { return isBackdrop(shot.pixel(p)); });
    };
    QImage shot;
    const bool shaped = QTest::qWaitFor([&] { return fishShaped(shot = desktop->grab(area)); }, 5000);
    Desktop::save(shot, QStringLiteral("e2e-fish-no-compositor.png"));
    QVERIFY2(shaped, qPrintable(QStringLiteral("without a compositor: %1 black pixels, corners %2")
                                    .arg(countPixels(shot, isBlack))
                                    .arg(cornerColours(shot))));

    QVERIFY2(desktop->startCompositor(), "the compositor did not start");
    // The merit text's stroke cores are black; it shows from 200 ms to about 500 ms after the click.
    const QRect upperRight(area.x() + side * 6 / 10, area.y(), side - side * 6 / 10, side * 3 / 10);
    const bool textShown = QTest::qWaitFor(
        [&] {
            desktop->click(onFish);
            return QTest::qWaitFor([&] { return countPixels(shot = desktop->grab(upperRight), isBlack) >= 20; }, 600);
        },
        5000);
    Desktop::save(desktop->grab(area), QStringLiteral("e2e-fish-compositor-again.png"));
    QVERIFY2(textShown, "the merit text does not show once a compositor is back");
    const QImage again = desktop->grab(area);
    QVERIFY2(fishShaped(again),
             qPrintable(QStringLiteral("with a compositor again: corners %1").arg(cornerColours(again))));
    QCOMPARE(fish->state(), QProcess::Running);
}

TOCKWELL_E2E_MAIN(WindowTest)
#include "tst_window.moc"
