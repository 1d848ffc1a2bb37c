#include "pulse.h"
#include "manualanimationdriver.h"

#include <QTest>

using Probes = QList<QPair<int, double>>; // (ms since the first click, expected t)

class TestPulse : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void timeline_data();
    void timeline();
    void scaleEnds();
};

void TestPulse::timeline_data()
{
    QTest::addColumn<QList<int>>("clicks");
    QTest::addColumn<int>("leadMs");
    QTest::addColumn<Probes>("probes");

    QTest::newRow("one click: 100 ms down, 100 ms up")
        << QList<int>{0} << 0 << Probes{{50, 0.5}, {100, 1.0}, {150, 0.5}, {200, 0.0}, {300, 0.0}};
    QTest::newRow("second click while falling turns it back")
        << QList<int>{0, 150} << 0 << Probes{{150, 0.5}, {175, 0.75}, {200, 1.0}, {250, 0.5}, {300, 0.0}};
    QTest::newRow("second click while rising changes nothing")
        << QList<int>{0, 50} << 0 << Probes{{75, 0.75}, {100, 1.0}, {150, 0.5}, {200, 0.0}};
    // The first frame shows t as it will be on screen; the way back keeps its full length.
    QTest::newRow("one click, one frame ahead")
        << QList<int>{0} << 16 << Probes{{1, 0.17}, {34, 0.5}, {84, 1.0}, {134, 0.5}, {184, 0.0}};
    QTest::newRow("second click while rising keeps its lead")
        << QList<int>{0, 40} << 16 << Probes{{41, 0.57}, {84, 1.0}, {184, 0.0}};
    QTest::newRow("click while falling turns back one frame ahead")
        << QList<int>{0, 134} << 16 << Probes{{135, 0.67}, {168, 1.0}, {268, 0.0}};
}

void TestPulse::timeline()
{
    QFETCH(QList<int>, clicks);
    QFETCH(int, leadMs);
    QFETCH(Probes, probes);

    ManualAnimationDriver driver;
    Pulse pulse;
    int now = 0;
    auto runUntil = [&](int ms) {
        for (; now < ms; ++now) {
            if (clicks.contains(now))
                pulse.forward(leadMs);
            driver.advanceBy(1);
        }
    };
    for (const auto &[at, expected] : probes) {
        runUntil(at);
        QVERIFY2(qAbs(pulse.value() - expected) < 0.011,
                 qPrintable(QStringLiteral("t at %1 ms is %2, expected %3").arg(at).arg(pulse.value()).arg(expected)));
    }
    runUntil(now + 120);
    QCOMPARE(pulse.value(), 0.0);
    QVERIFY(!pulse.isRunning()); // at rest nothing ticks
}

void TestPulse::scaleEnds()
{
    ManualAnimationDriver driver;
    Pulse pulse;
    QCOMPARE(pulse.scale(), 1.0);
    pulse.forward();
    driver.advanceBy(100);
    QCOMPARE(pulse.value(), 1.0);
    QCOMPARE(pulse.scale(), 0.9);
    driver.advanceBy(50);
    QVERIFY(qAbs(pulse.scale() - 0.95) < 1e-9);
}

QTEST_MAIN(TestPulse)
#include "tst_pulse.moc"
