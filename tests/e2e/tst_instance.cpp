// One fish per user and display: a later start hands over, a killed one leaves nothing behind.
#include "desktop.h"

#include <QElapsedTimer>

#include <optional>

using namespace e2e;

class InstanceTest : public QObject
{
    Q_OBJECT

    std::optional<Desktop> desktop;

private Q_SLOTS:
    void init() { desktop.emplace(); }
    void cleanup() { desktop.reset(); }

    void secondStartHandsOver();
    void restartAfterKill();
};

void InstanceTest::secondStartHandsOver()
{
    QProcess *first = desktop->startFish();
    const XWindow window = desktop->waitForWindow(first);
    QVERIFY2(window, "no window");

    QElapsedTimer timer;
    timer.start();
    QProcess *second = desktop->startFish();
    QTRY_COMPARE_WITH_TIMEOUT(second->state(), QProcess::NotRunning, 2000);
    qInfo("second start ended after %lld ms", timer.elapsed());
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);

    QCOMPARE(first->state(), QProcess::Running);
    QCOMPARE(desktop->windowsOfClass(desktop->wmClass(window)), QList<XWindow>{window});
}

// The killed instance's lock and socket are left behind; the next start must take them over.
void InstanceTest::restartAfterKill()
{
    QProcess *first = desktop->startFish();
    QVERIFY2(desktop->waitForWindow(first), "no window");
    first->kill();
    QVERIFY(first->waitForFinished(5000));

    QProcess *next = desktop->startFish();
    const XWindow window = desktop->waitForWindow(next);
    QVERIFY2(window, qPrintable(QStringLiteral("no window; the new start %1 with status %2")
                                    .arg(next->state() == QProcess::NotRunning ? "ended" : "runs")
                                    .arg(next->exitCode())));
    QCOMPARE(next->state(), QProcess::Running);
    QCOMPARE(desktop->windowsOfClass(desktop->wmClass(window)), QList<XWindow>{window});
}

TOCKWELL_E2E_MAIN(InstanceTest)
#include "tst_instance.moc"
