#include "manualanimationdriver.h"
#include "pulse.h"
#include "testmain.h"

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
    QTest::addColumn<Probes>("probes");

    // t starts where it is: the first millisecond after a click moves it by 0.01, no more.
    QTest::newRow("one click: 100 ms down, 100 ms up")
        << QList<int>{0} << Probes{{1, 0.01}, {50, 0.5}, {100, 1.0}, {150, 0.5}, {200, 0.0}, {300, 0.0}};
    QTest::newRow("second click while falling turns it back without a jump")
        << QList<int>{0, 150} << Probes{{150, 0.5}, {151, 0.51}, {175, 0.75}, {200, 1.0}, {250, 0.5}, {300, 0.0}};
    QTest::newRow("second click while rising changes nothing")
        << QList<int>{0, 50} << Probes{{75, 0.75}, {100, 1.0}, {150, 0.5}, {200, 0.0}};
    QTest::newRow("click just before rest rises for 90 ms")
        << QList<int>{0, 190} << Probes{{190, 0.1}, {191, 0.11}, {280, 1.0}, {380, 0.0}};
}

void TestPulse::timeline()
{
    QFETCH(QList<int>, clicks);
    QFETCH(Probes, probes);

    ManualAnimationDriver driver;
    Pulse pulse;
    int now = 0;
    auto runUntil = [&](int ms) {
        for (; now < ms; ++now) {
            if (clicks.contains(now))
                pulse.forward();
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

TOCKWELL_TEST_MAIN(TestPulse)
#include "tst_pulse.moc"
