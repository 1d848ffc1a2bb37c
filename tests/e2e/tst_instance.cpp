// One fish per user and display: a later start hands over, a killed one leaves nothing behind.
#include "desktop.h"

#include "recordinghttpserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>

#include <optional>

#include <signal.h>

using namespace e2e;

class InstanceTest : public QObject
{
    Q_OBJECT

    std::optional<Desktop> desktop;

private Q_SLOTS:
    void init() { desktop.emplace(); }
    void cleanup() { desktop.reset(); }

    void secondStartHandsOver_data();
    void secondStartHandsOver();
    void laterStartBringsTheFishForward();
    void restartAfterKill();
    void laterStartTakesOverFromADeadInstance();
    void closeEndsTheProgram();
    void endNotHeldByAHangingLookup();
};

namespace {

// The desktop's display spelt as `form` says, %1 being its number.
QString displaySpelt(const QString &form)
{
    return form.arg(qEnvironmentVariable("DISPLAY").section(QLatin1Char(':'), 1));
}

// Why a start shows no window: it ended (and how) or it runs on without one.
QString noWindow(const char *start, const QProcess *process)
{
    return QStringLiteral("no window; the %1 start %2 with status %3")
        .arg(QLatin1String(start), process->state() == QProcess::NotRunning ? "ended" : "runs")
        .arg(process->exitCode());
}

// The first local socket in `folder`: a running instance's, once it listens.
QString socketIn(const QString &folder)
{
    const QStringList sockets = QDir(folder).entryList({QStringLiteral("*.socket")}, QDir::System);
    return sockets.isEmpty() ? QString() : QDir(folder).filePath(sockets.first());
}

// Whether a client has connected to a socket listening under `folder` and waits to be
// accepted: the kernel lists such a connection under the listener's path too (the path it
// was bound to, which QLocalServer then renames).
bool hasPendingConnection(const QString &folder)
{
    QFile table(QStringLiteral("/proc/net/unix"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    QMap<QByteArray, int> sockets;
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QByteArray path = line.mid(line.lastIndexOf(' ') + 1);
        if (path.startsWith(QFile::encodeName(folder) + '/') && ++sockets[path] > 1)
            return true;
    }
    return false;
}

} // namespace

void InstanceTest::secondStartHandsOver_data()
{
    QTest::addColumn<QString>("display"); // the second start's, %1 the display's number
    QTest::newRow("same spelling") << QStringLiteral(":%1");
    QTest::newRow("with a screen number") << QStringLiteral(":%1.0");
    QTest::newRow("with the unix host") << QStringLiteral("unix:%1");
}

// The later start shows nothing and sends nothing: the one launch count is the first start's.
// One X server has one fish, however its display is spelt.
void InstanceTest::secondStartHandsOver()
{
    QFETCH(QString, display);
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
    QProcessEnvironment secondEnvironment = endpoints;
    secondEnvironment.insert(QStringLiteral("DISPLAY"), displaySpelt(display));
    QProcess *second = desktop->startFish({}, secondEnvironment);
    QTRY_COMPARE_WITH_TIMEOUT(second->state(), QProcess::NotRunning, 2000);
    qInfo("second start ended after %lld ms", timer.elapsed());
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);

    QCOMPARE(first->state(), QProcess::Running);
    QCOMPARE(desktop->windowsOfClass(desktop->wmClass(window)), QList<XWindow>{window});
    QTest::qWait(500); // time for a request that must not come
    QCOMPARE(server.requests().size(), 1);
}

// Under a newer window kept on top as the fish is, the one the person works in, a later start
// brings the fish forward: a person clicking where it stands knocks it again within two seconds.
void InstanceTest::laterStartBringsTheFishForward()
{
    QVERIFY2(desktop->startRecording(), "parec records nothing");
    QProcess *first = desktop->startFish();
    const XWindow window = desktop->waitForWindow(first);
    QVERIFY2(window, "no window");
    const QPoint onFish = desktop->waitForFish(window);
    QVERIFY2(!onFish.isNull(), "no fish shown");
    const QRect area = desktop->geometry(window);
    QProcess *cover = desktop->startCover(area.adjusted(-40, -40, 40, 40), true);
    QVERIFY2(cover, "no window came over the fish");
    // The click lifts the cover where it came up under the window with the focus, the fish (mutter).
    QVERIFY2(desktop->clickUntilTaken(cover, area.topLeft() - QPoint(20, 20)), "the cover never took a click");
    // A click on the fish before it is under the cover would lift the fish again.
    QVERIFY2(desktop->readyToClick(desktop->waitForWindow(cover), onFish), "the cover never came over the fish");
    QVERIFY2(desktop->clickUntilTaken(cover, onFish), "the cover is not over the fish");

    QProcess *later = desktop->startFish();
    QTRY_COMPARE_WITH_TIMEOUT(later->state(), QProcess::NotRunning, 2000);
    QCOMPARE(later->exitCode(), 0);
    const qint64 ended = desktop->now();
    bool heard = false;
    while (!heard && desktop->now() < ended + 2000) {
        desktop->click(onFish);
        heard = QTest::qWaitFor([&] { return desktop->sound(ended).peak >= 1000; }, 100);
    }
    QVERIFY2(heard, "the fish stayed under the cover after the later start");
    QCOMPARE(first->state(), QProcess::Running);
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
    QVERIFY2(window, qPrintable(noWindow("new", next)));
    QCOMPARE(next->state(), QProcess::Running);
    QCOMPARE(desktop->windowsOfClass(desktop->wmClass(window)), QList<XWindow>{window});
}

// The running instance dies while a later start waits for its answer: the later start runs
// the fish rather than leave nothing running.
void InstanceTest::laterStartTakesOverFromADeadInstance()
{
    QProcess *first = desktop->startFish();
    QVERIFY2(desktop->waitForWindow(first), "no window");
    QVERIFY2(QTest::qWaitFor([&] { return !socketIn(desktop->runtimeDir()).isEmpty(); }, 10000),
             "the first instance never listens");
    // Stopped, it holds the lock and its socket takes connections, but it answers nobody.
    QCOMPARE(::kill(pid_t(first->processId()), SIGSTOP), 0);
    QProcess *later = desktop->startFish();
    QVERIFY2(QTest::qWaitFor([&] { return hasPendingConnection(desktop->runtimeDir()); }, 10000),
             "the later start never connected");
    first->kill();
    QVERIFY(first->waitForFinished(5000));

    const XWindow window = desktop->waitForWindow(later);
    QVERIFY2(window, qPrintable(noWindow("later", later)));
    QCOMPARE(later->state(), QProcess::Running);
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

// Ended while a host-name lookup hangs (the resolver of a laptop gone offline): the next
// start shows its fish at once, and the ended program is gone without waiting for the lookup.
void InstanceTest::endNotHeldByAHangingLookup()
{
    const QString resolver = qEnvironmentVariable("TOCKWELL_HANGING_RESOLVER");
    if (resolver.isEmpty())
        QSKIP("no resolver to preload: run through ctest");
    const QString lookupBegun = QDir(desktop->runtimeDir()).filePath(QStringLiteral("lookup-begun"));
    QProcessEnvironment hanging;
    hanging.insert(QStringLiteral("LD_PRELOAD"), resolver);
    hanging.insert(QStringLiteral("TOCKWELL_HANGING_LOOKUP"), lookupBegun);
    hanging.insert(QStringLiteral("TOCKWELL_STATS_ENDPOINT"), QStringLiteral("http://stats.hang.invalid"));
    hanging.insert(QStringLiteral("TOCKWELL_REPORT_ENDPOINT"), QStringLiteral("http://stats.hang.invalid"));
    QProcess *first = desktop->startFish({}, hanging);
    const XWindow window = desktop->waitForWindow(first);
    QVERIFY2(window, "no window");
    const QPoint onFish = desktop->waitForFish(window);
    QVERIFY2(!onFish.isNull(), "no fish shown");
    QVERIFY2(QTest::qWaitFor([&] { return QFile::exists(lookupBegun); }, 10000), "the launch count looked up no name");

    desktop->press(onFish);
    const bool gone = QTest::qWaitFor([&] { return desktop->windowsOf(first).isEmpty(); }, 3000);
    desktop->release();
    QVERIFY2(gone, "the long press left the window");

    QProcess *next = desktop->startFish({}, hanging);
    const XWindow nextWindow = desktop->waitForWindow(next);
    QVERIFY2(nextWindow, qPrintable(noWindow("next", next)));
    QTRY_COMPARE_WITH_TIMEOUT(first->state(), QProcess::NotRunning, 5000);
    QCOMPARE(first->exitStatus(), QProcess::NormalExit);
    QCOMPARE(first->exitCode(), 0);
}

TOCKWELL_E2E_MAIN(InstanceTest)
#include "tst_instance.moc"
