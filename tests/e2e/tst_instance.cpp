// One fish per user and display: a later start hands over, a killed one leaves nothing behind.
#include "desktop.h"

#include "recordinghttpserver.h"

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
    void closeEndsTheProgram();
};

// The later start shows nothing and sends nothing: the one launch count is the first start's.
void InstanceTest::secondStartHandsOver()
{
    RecordingHttpServer server;
    QProcessEnvironment endpoints;
    endpoints.insert(QStringLiteral("TOCKWELL_STATS_ENDPOINT"), server.url().toString());
    endpoints.insert(QStringLiteral("TOCKWELL_REPORT_ENDPOINT"), server.url().toString());
    QProcess *first = desktop->startFish({}, endpoints);
    const XWindow window = desktop->waitForWindow(first);
    QVERIFY2(window, "no window");
    QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1, 5000);

    QElapsedTimer timer;
    timer.start();
    QProcess *second = desktop->startFish({}, endpoints);
    QTRY_COMPARE_WITH_TIMEOUT(second->state(), QProcess::NotRunning, 2000);
    qInfo("second start ended after %lld ms", timer.elapsed());
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);

    QCOMPARE(first->state(), QProcess::Running);
    QCOMPARE(desktop->windowsOfClass(desktop->wmClass(window)), QList<XWindow>{window});
    QTest::qWait(500); // time for a request that must not come
    QCOMPARE(server.requests().size(), 1);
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

// Closed by the window manager (Alt+F4, a task switcher): gone at once, and the next start
// shows its window instead of handing over to an invisible one.
void InstanceTest::closeEndsTheProgram()
{
    QProcess *first = desktop->startFish();
    const XWindow window = desktop->waitForWindow(first);
    QVERIFY2(window, "no window");
    QVERIFY2(!desktop->waitForFish(window).isNull(), "no fish shown");

    desktop->closeWindow(window);
    QTRY_COMPARE_WITH_TIMEOUT(first->state(), QProcess::NotRunning, 1000);
    QCOMPARE(first->exitStatus(), QProcess::NormalExit);
    QCOMPARE(first->exitCode(), 0);

    QProcess *next = desktop->startFish();
    QVERIFY2(desktop->waitForWindow(next), "the next start shows no window");
    QCOMPARE(next->state(), QProcess::Running);
}

TOCKWELL_E2E_MAIN(InstanceTest)
#include "tst_instance.moc"
