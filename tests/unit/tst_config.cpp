#include "config.h"
#include "platform/singleinstance.h"

#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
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
    void initAndReadyStep();
};

void TestConfig::geometry_data()
{
    QTest::addColumn<QSize>("display");
    QTest::addColumn<double>("side");
    QTest::addColumn<QPoint>("topLeft");
    QTest::newRow("1920x1080") << QSize(1920, 1080) << 162.0 << QPoint(1658, 818);
    QTest::newRow("2560x1440") << QSize(2560, 1440) << 216.0 << QPoint(2244, 1124);
    QTest::newRow("portrait 1080x1920") << QSize(1080, 1920) << 288.0 << QPoint(692, 1532);
}

void TestConfig::geometry()
{
    QFETCH(QSize, display);
    QFETCH(double, side);
    QFETCH(QPoint, topLeft);
    QCOMPARE(Config::sideFor(display), side);
    QCOMPARE(Config::positionFor(display, side), topLeft);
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
    // The offscreen platform shifts windows by its own 2-pixel frame; X11 is checked end to end.
    const QPoint placed = window.geometry().topLeft() - Config::positionFor(display, windowSide);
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

QTEST_MAIN(TestConfig)
#include "tst_config.moc"
