// The real program under pressure: many starts at once, stray clients of its guard, and
// two minutes of fast knocking against a server that answers.
#include "desktop.h"
#include "recordinghttpserver.h"

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QUrlQuery>

#include <algorithm>
#include <memory>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

using namespace e2e;

namespace {

// The runtime dir the program was given, where its guard lives.
QString runtimeDirOf(qint64 pid)
{
    QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
    if (!environ.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &entry : environ.readAll().split('\0'))
        if (entry.startsWith("XDG_RUNTIME_DIR="))
            return QString::fromLocal8Bit(entry.mid(16));
    return {};
}

QString guardFile(qint64 pid, const char *suffix)
{
    const QByteArray display = qgetenv("DISPLAY").replace(':', '_');
    return runtimeDirOf(pid) + QStringLiteral("/desktop_open-") + QString::fromLatin1(display) + QLatin1String(suffix);
}

// The all-time total the program kept in its data folder; -1 when there is none.
int keptTotal(const QString &dataHome)
{
    QFile file(dataHome + QStringLiteral("/Tockwell/tockwell/totals.json"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("total")).toInt(-1);
}

QProcessEnvironment endpoints(const QString &url)
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("TOCKWELL_REPORT_ENDPOINT"), url);
    environment.insert(QStringLiteral("TOCKWELL_STATS_ENDPOINT"), url);
    return environment;
}

} // namespace

class LoadTest : public QObject
{
    Q_OBJECT

    std::optional<Desktop> desktop;
    QList<QMetaObject::Connection> watching; // cut before the fixture ends its processes

    // Starts `count` at once; returns them with the clock time each ended (or -1).
    QList<QProcess *> startMany(int count, QHash<QProcess *, qint64> *endedAt);
    QProcess *waitForOnePrimary(const QList<QProcess *> &started, QHash<QProcess *, qint64> &endedAt);

private Q_SLOTS:
    void init() { desktop.emplace(); }
    void cleanup();

    void simultaneousStarts();
    void silentClientsOfTheGuard();
    void guardIsPrivate();
    void soak();
};

void LoadTest::cleanup()
{
    for (const QMetaObject::Connection &connection : std::as_const(watching))
        QObject::disconnect(connection);
    watching.clear();
    desktop.reset();
}

QList<QProcess *> LoadTest::startMany(int count, QHash<QProcess *, qint64> *endedAt)
{
    QList<QProcess *> started;
    for (int i = 0; i < count; ++i) {
        QProcess *process = desktop->startFish();
        started.append(process);
        watching.append(QObject::connect(process, &QProcess::finished, process,
                                         [this, process, endedAt] { endedAt->insert(process, desktop->now()); }));
    }
    return started;
}

// Waits until all but one have ended, each with status 0 within 2 s; that one shows a window.
QProcess *LoadTest::waitForOnePrimary(const QList<QProcess *> &started, QHash<QProcess *, qint64> &endedAt)
{
    const qint64 startedAt = desktop->now();
    const bool settled = QTest::qWaitFor([&] { return endedAt.size() >= started.size() - 1; }, 15000);
    QProcess *primary = nullptr;
    qint64 slowest = 0;
    for (QProcess *process : started) {
        if (!endedAt.contains(process)) {
            primary = process;
            continue;
        }
        slowest = std::max(slowest, endedAt.value(process) - startedAt);
        if (process->exitStatus() != QProcess::NormalExit || process->exitCode() != 0) {
            qWarning("a later start ended with status %d (%s)", process->exitCode(),
                     process->exitStatus() == QProcess::NormalExit ? "normal" : "crashed");
            return nullptr;
        }
    }
    QList<qint64> times;
    for (const qint64 at : std::as_const(endedAt))
        times.append(at - startedAt);
    std::sort(times.begin(), times.end());
    QStringList shown;
    for (const qint64 ms : std::as_const(times))
        shown.append(QString::number(ms));
    qInfo("%lld starts: %lld ended, the slowest %lld ms after the last start (all: %s)", qint64(started.size()),
          qint64(endedAt.size()), slowest, qPrintable(shown.join(QLatin1Char(' '))));
    if (!settled || !primary) {
        qWarning("%lld of %lld later starts ended", qint64(endedAt.size()), qint64(started.size() - 1));
        return nullptr;
    }
    if (slowest > 2000) {
        qWarning("a later start took %lld ms to end", slowest);
        return nullptr;
    }
    return primary;
}

// Twenty at once, then a kill of the one that won and ten more at once: one window each time.
void LoadTest::simultaneousStarts()
{
    QHash<QProcess *, qint64> endedAt;
    QList<QProcess *> first = startMany(20, &endedAt);
    QProcess *primary = waitForOnePrimary(first, endedAt);
    QVERIFY(primary);
    const XWindow window = desktop->waitForWindow(primary);
    QVERIFY2(window, "the remaining start shows no window");
    QTest::qWait(500); // a second window would have shown by now
    QCOMPARE(desktop->windowsOfClass(desktop->wmClass(window)), QList<XWindow>{window});

    primary->kill();
    QVERIFY(primary->waitForFinished(5000));
    endedAt.clear();
    const QList<QProcess *> second = startMany(10, &endedAt);
    QProcess *next = waitForOnePrimary(second, endedAt);
    QVERIFY(next);
    const XWindow nextWindow = desktop->waitForWindow(next);
    QVERIFY2(nextWindow, "no window after the kill");
    QTest::qWait(500);
    QCOMPARE(desktop->windowsOfClass(desktop->wmClass(nextWindow)), QList<XWindow>{nextWindow});
}

// Local clients that connect and never speak hold nobody up, and are dropped.
void LoadTest::silentClientsOfTheGuard()
{
    QProcess *primary = desktop->startFish();
    const XWindow window = desktop->waitForWindow(primary);
    QVERIFY2(window, "no window");
    const qint64 pid = primary->processId();
    QTest::qWait(1000);
    const int baseFds = descriptorCount(pid);

    std::vector<std::unique_ptr<QLocalSocket>> silent;
    for (int i = 0; i < 5; ++i) {
        auto &socket = silent.emplace_back(std::make_unique<QLocalSocket>());
        socket->connectToServer(guardFile(pid, ".socket"));
        QVERIFY2(socket->waitForConnected(2000), qPrintable(socket->errorString()));
    }
    QElapsedTimer timer;
    timer.start();
    QProcess *later = desktop->startFish();
    QTRY_COMPARE_WITH_TIMEOUT(later->state(), QProcess::NotRunning, 2000);
    qInfo("a later start beside 5 silent clients ended after %lld ms", timer.elapsed());
    QCOMPARE(later->exitStatus(), QProcess::NormalExit);
    QCOMPARE(later->exitCode(), 0);

    // The guard gives up on them: they see the close, and its descriptors come back.
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(silent.begin(), silent.end(),
                                         [](const auto &socket) {
                                             return socket->state() == QLocalSocket::UnconnectedState;
                                         }),
                             5000);
    QTRY_VERIFY_WITH_TIMEOUT(descriptorCount(pid) <= baseFds, 5000);
    QCOMPARE(primary->state(), QProcess::Running);
    QCOMPARE(desktop->windowsOfClass(desktop->wmClass(window)), QList<XWindow>{window});
}

void LoadTest::guardIsPrivate()
{
    QProcess *primary = desktop->startFish();
    QVERIFY2(desktop->waitForWindow(primary), "no window");
    const qint64 pid = primary->processId();
    struct stat directory = {}, socket = {}, lock = {};
    QCOMPARE(::stat(QFile::encodeName(runtimeDirOf(pid)).constData(), &directory), 0);
    // The socket follows the fish's first frame.
    QTRY_COMPARE_WITH_TIMEOUT(::stat(QFile::encodeName(guardFile(pid, ".socket")).constData(), &socket), 0, 2000);
    QCOMPARE(::stat(QFile::encodeName(guardFile(pid, ".lock")).constData(), &lock), 0);
    qInfo("modes: directory %o, socket %o, lock %o", directory.st_mode & 07777, socket.st_mode & 07777,
          lock.st_mode & 07777);
    for (const struct stat *entry : {&directory, &socket, &lock})
        QCOMPARE(entry->st_uid, ::getuid());
    QCOMPARE(directory.st_mode & 07777, mode_t(0700));
    QVERIFY(S_ISSOCK(socket.st_mode));
    QCOMPARE(socket.st_mode & 077, mode_t(0));
    QCOMPARE(lock.st_mode & 022, mode_t(0)); // nobody else may take it over
}

// 20 knocks a second for two minutes: every report arrives once with its own count, the
// program's memory stays flat after warm-up, its descriptors and its overlay empty out.
void LoadTest::soak()
{
    constexpr int perSecond = 20;
    constexpr int seconds = 120;
    constexpr int total = perSecond * seconds;
    RecordingHttpServer server;
    QVERIFY2(desktop->startBackdrop(), "the backdrop did not show");
    QProcess *fish = desktop->startFish({}, endpoints(server.url().toString()));
    const XWindow window = desktop->waitForWindow(fish);
    QVERIFY2(window, "no window");
    const QPoint onFish = desktop->waitForFish(window);
    QVERIFY2(!onFish.isNull(), "no fish shown");
    const QRect area = desktop->geometry(window);
    const qint64 pid = fish->processId();
    // Reports by count; `badOther` collects the counts whose "other" is not the count in hundreds
    // (from 100 on) or the count itself.
    QList<int> badOther;
    const auto counts = [&] {
        QHash<int, int> seen;
        badOther.clear();
        for (const RecordedRequest &request : server.requests()) {
            if (request.path() != "/app/muyu/repo.php")
                continue;
            const QUrlQuery fields(QString::fromLatin1(request.body));
            const int count = fields.queryItemValue(QStringLiteral("content")).toInt();
            ++seen[count];
            if (fields.queryItemValue(QStringLiteral("other")).toInt() != (count >= 100 ? count / 100 : count))
                badOther.append(count);
        }
        return seen;
    };
    // The first knock opens the sound output for good; the baseline is taken after it.
    desktop->click(onFish, 15);
    QTRY_VERIFY_WITH_TIMEOUT(counts().contains(1), 10000);
    QTest::qWait(1000);
    const int baseFds = descriptorCount(pid);

    qint64 warmKb = -1;
    qint64 peakKb = 0; // after warm-up
    int peakFds = baseFds;
    const qint64 begin = desktop->now();
    qint64 lastRelease = begin;
    for (int i = 1; i < total; ++i) {
        const qint64 slot = begin + qint64(i - 1) * 1000 / perSecond;
        (void)QTest::qWaitFor([&] { return desktop->now() >= slot; }, 1000);
        lastRelease = desktop->click(onFish, 15).released;
        if (i == 30 * perSecond)
            warmKb = residentKb(pid);
        if (i % perSecond == 0) {
            if (warmKb >= 0)
                peakKb = std::max(peakKb, residentKb(pid));
            peakFds = std::max(peakFds, descriptorCount(pid));
        }
        if (fish->state() != QProcess::Running)
            break;
    }
    const qint64 clickingMs = desktop->now() - begin;
    QCOMPARE(fish->state(), QProcess::Running);

    // Gone one second after the last knock: the upper right shows only the backdrop.
    const QRect toasts(area.x() + area.width() * 55 / 100, area.y(), area.width() * 45 / 100, area.height() / 5);
    const auto ink = [](QRgb pixel) { return !near(pixel, backdropColour, 24); };
    (void)QTest::qWaitFor([&] { return desktop->now() >= lastRelease + 1000; }, 2000);
    QImage shot;
    const bool cleared = QTest::qWaitFor(
        [&] {
            shot = desktop->grab(toasts);
            return countPixels(shot, ink) == 0;
        },
        500);
    const qint64 clearedAfter = desktop->now() - lastRelease;
    if (!cleared)
        Desktop::save(shot, QStringLiteral("e2e-soak-toasts.png"));

    (void)QTest::qWaitFor([&] { return counts().size() >= total; }, 30000);
    QTest::qWait(500); // a duplicate would have come by now
    const QHash<int, int> seen = counts();
    // Qt's raster engine draws the merit text with the help of its thread pool, and on a machine
    // with many cores a busy moment adds a thread there, with its event dispatcher's descriptor,
    // which ends 30 s after its last task.
    const bool fdsBack = QTest::qWaitFor([&] { return descriptorCount(pid) <= baseFds; }, 40000);
    const int endFds = descriptorCount(pid);
    const qint64 endKb = residentKb(pid);
    QCOMPARE(fish->state(), QProcess::Running);
    // The program's own count, kept at a clean end, tells a lost click from a lost report.
    desktop->closeWindow(window);
    QTRY_COMPARE_WITH_TIMEOUT(fish->state(), QProcess::NotRunning, 5000);
    QCOMPARE(fish->exitCode(), 0);
    const int knocked = keptTotal(desktop->dataHome());
    qInfo("%d clicks in %lld ms, %d knocks kept; reports %lld distinct of %lld requests; VmRSS at 30 s %lld kB, "
          "peak after %lld, end %lld; fds %d -> peak %d -> %d; overlay %s %lld ms after the last click",
          total, clickingMs, knocked, qint64(seen.size()), qint64(server.requests().size()), warmKb, peakKb, endKb,
          baseFds, peakFds, endFds, cleared ? "empty" : "NOT empty", clearedAfter);

    QList<int> wrong;
    for (int count = 1; count <= knocked; ++count)
        if (seen.value(count) != 1)
            wrong.append(count);
    QVERIFY2(knocked == total,
             qPrintable(QStringLiteral("%1 of %2 clicks were no knock").arg(total - knocked).arg(total)));
    QVERIFY2(wrong.isEmpty() && seen.size() == knocked,
             qPrintable(QStringLiteral("%1 knocks not reported exactly once, first %2 (seen %3 times)")
                            .arg(wrong.size())
                            .arg(wrong.value(0))
                            .arg(seen.value(wrong.value(0)))));
    QVERIFY2(badOther.isEmpty(), qPrintable(QStringLiteral("%1 reports with a wrong \"other\", first at count %2")
                                                .arg(badOther.size())
                                                .arg(badOther.value(0))));
    // What the README promises: growth under 2 MB, descriptors back to their baseline.
    QVERIFY2(peakKb - warmKb < 2048, "resident memory peaked 2 MB or more above its size after warm-up");
    QVERIFY2(endKb - warmKb < 2048, "resident memory grew by 2 MB or more after warm-up");
    QVERIFY2(fdsBack, qPrintable(QStringLiteral("descriptors at %1, not back to %2").arg(endFds).arg(baseFds)));
    QVERIFY2(cleared, "toasts still shown after the last click");
}

TOCKWELL_E2E_MAIN(LoadTest)
#include "tst_load.moc"
