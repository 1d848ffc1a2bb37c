#include "config.h"
#include "platform/singleinstance.h"
#include "platform/windowhints.h"
#include "programwide.h"
#include "testmain.h"
#include "windowplace.h"

#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

class TestConfig : public QObject
{
    Q_OBJECT
public:
    // The guard lives in the runtime directory: keep it away from a real instance.
    static void initMain()
    {
        static QTemporaryDir runtime;
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
        qunsetenv("DISPLAY");
    }

private Q_SLOTS:
    void geometry_data();
    void geometry();
    void lost_data();
    void lost();
    void placesWindowsOn_data();
    void placesWindowsOn();
    void initAndReadyStep();
    void guardLetsGoAsTheEndBegins();
};

void TestConfig::geometry_data()
{
    QTest::addColumn<QSize>("display");
    QTest::addColumn<double>("side");
    QTest::addColumn<int>("windowSize");
    QTest::addColumn<QPoint>("topLeft");
    QTest::newRow("1920x1080") << QSize(1920, 1080) << 162.0 << 162 << QPoint(1658, 818);
    QTest::newRow("2560x1440") << QSize(2560, 1440) << 216.0 << 216 << QPoint(2244, 1124);
    QTest::newRow("portrait 1080x1920") << QSize(1080, 1920) << 288.0 << 288 << QPoint(692, 1532);
    // Fractional sides (125 % scaling, odd heights) round up or down, the margins stay 100.
    QTest::newRow("1680x1050, side 157.5") << QSize(1680, 1050) << 157.5 << 158 << QPoint(1422, 792);
    QTest::newRow("1536x864, side 129.6") << QSize(1536, 864) << 129.6 << 130 << QPoint(1306, 634);
    QTest::newRow("1366x768, side 115.2") << QSize(1366, 768) << 115.2 << 115 << QPoint(1151, 553);
}

void TestConfig::geometry()
{
    QFETCH(QSize, display);
    QFETCH(double, side);
    QFETCH(int, windowSize);
    QFETCH(QPoint, topLeft);
    QVERIFY(qAbs(WindowPlace::sideFor(display) - side) < 1e-9);
    QCOMPARE(WindowPlace::roundedSide(WindowPlace::sideFor(display)), windowSize);
    const QPoint placed = WindowPlace::startPlace(display, WindowPlace::sideFor(display));
    QCOMPARE(placed, topLeft);
    QCOMPARE(display.width() - (placed.x() + windowSize), 100);
    QCOMPARE(display.height() - (placed.y() + windowSize), 100);
    // On a screen that does not start at the origin the place moves with it.
    QCOMPARE(WindowPlace::startPlaceOn(QRect(QPoint(-display.width(), 40), display), side),
             topLeft + QPoint(-display.width(), 40));
}

void TestConfig::lost_data()
{
    QTest::addColumn<QRect>("window");
    QTest::addColumn<QList<QRect>>("screens");
    QTest::addColumn<bool>("lost");

    const QRect fullHd(0, 0, 1920, 1080);
    const QRect leftOfIt(-1920, 0, 1920, 1080);
    QTest::newRow("at its start place") << QRect(1658, 818, 162, 162) << QList{fullHd} << false;
    QTest::newRow("screen shrank under it") << QRect(1658, 818, 162, 162) << QList{QRect(0, 0, 1280, 720)} << true;
    QTest::newRow("its screen unplugged") << QRect(-300, 818, 162, 162) << QList{fullHd} << true;
    QTest::newRow("on the other screen") << QRect(-300, 818, 162, 162) << QList{fullHd, leftOfIt} << false;
    QTest::newRow("across two screens") << QRect(-81, 818, 162, 162) << QList{fullHd, leftOfIt} << false;
    QTest::newRow("dragged half off the edge") << QRect(1839, 818, 162, 162) << QList{fullHd} << false;
    QTest::newRow("a quarter on screen") << QRect(1839, 999, 162, 162) << QList{fullHd} << false;
    QTest::newRow("less than a quarter on screen") << QRect(1840, 999, 162, 162) << QList{fullHd} << true;
    // Mirrored screens cover the same place; their overlap counts once.
    QTest::newRow("mirrored screens") << QRect(1890, 818, 162, 162) << QList{fullHd, fullHd} << true;
    QTest::newRow("no screen at all") << QRect(1658, 818, 162, 162) << QList<QRect>{} << true;
}

void TestConfig::lost()
{
    QFETCH(QRect, window);
    QFETCH(QList<QRect>, screens);
    QFETCH(bool, lost);
    QCOMPARE(WindowPlace::isLost(window, screens), lost);
}

// Every Wayland plugin of Qt's, whatever its name's suffix, reports windows at (0,0).
void TestConfig::placesWindowsOn_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<bool>("places");
    QTest::newRow("X11") << QStringLiteral("xcb") << true;
    QTest::newRow("Windows") << QStringLiteral("windows") << true;
    QTest::newRow("offscreen") << QStringLiteral("offscreen") << true;
    QTest::newRow("Wayland") << QStringLiteral("wayland") << false;
    QTest::newRow("Wayland with EGL") << QStringLiteral("wayland-egl") << false;
}

void TestConfig::placesWindowsOn()
{
    QFETCH(QString, platform);
    QFETCH(bool, places);
    QCOMPARE(WindowHints::placesWindowsOn(platform), places);
}

void TestConfig::initAndReadyStep()
{
    QCOMPARE(Config::initWindow({QStringLiteral("tockwell")}), Config::Start::Primary);
    const QSize display = QGuiApplication::primaryScreen()->geometry().size();
    QCOMPARE(windowSide, display.height() * 0.15);

    SingleInstance later(QStringLiteral("desktop_open"));
    QCOMPARE(later.claim(), SingleInstance::Role::Secondary);

    QWidget window;
    window.setWindowState(Qt::WindowMaximized);
    Config::showWhenReady(&window);
    QVERIFY(!window.isVisible()); // the ready step runs from the event loop
    QTRY_VERIFY(window.isVisible());

    const int side = qRound(windowSide);
    QCOMPARE(window.size(), QSize(side, side));
    QCOMPARE(window.minimumSize(), QSize(side, side));
    QCOMPARE(window.maximumSize(), QSize(side, side));
    // The offscreen platform shifts windows by its own 2-pixel frame; X11 is checked end to end.
    const QPoint placed = window.geometry().topLeft() - WindowPlace::startPlace(display, windowSide);
    QVERIFY2(placed.manhattanLength() <= 4, qPrintable(QStringLiteral("off by %1,%2").arg(placed.x()).arg(placed.y())));
    QVERIFY(!(window.windowState() & Qt::WindowMaximized));
    const Qt::WindowFlags flags = window.windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(flags.testFlag(Qt::FramelessWindowHint));
    QCOMPARE(flags & Qt::WindowType_Mask, Qt::Tool);
    QVERIFY(window.testAttribute(Qt::WA_TranslucentBackground));

    // A later start restores the minimised window and brings it forward.
    window.showMinimized();
    QTRY_VERIFY(window.isMinimized());
    later.handOver({QStringLiteral("tockwell")});
    QTRY_VERIFY(!window.isMinimized());
    QVERIFY(window.isVisible());
}

// The guard of initAndReadyStep lets go as soon as the program has decided to end, before
// anything that may wait at the end (Qt waits for its host-name lookups before the
// application's children, the guard among them, are gone).
void TestConfig::guardLetsGoAsTheEndBegins()
{
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    QCOMPARE(QCoreApplication::exec(), 0); // ends as the program's event loop does
    SingleInstance next(QStringLiteral("desktop_open"));
    QCOMPARE(next.claim(), SingleInstance::Role::Primary);
}

TOCKWELL_TEST_MAIN(TestConfig)
#include "tst_config.moc"
