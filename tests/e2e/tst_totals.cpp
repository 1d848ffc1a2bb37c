// The merit totals of the real program: kept at a long press and counted on by the next run,
// saved by themselves a few seconds after the knocks, whole after a SIGKILL, and a file of a
// wrong clock or a pipe in its place at the start.
#include "desktop.h"

#include "recordinghttpserver.h"

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <optional>

#include <sys/stat.h>

using namespace e2e;

class TotalsTest : public QObject
{
    Q_OBJECT

    std::optional<Desktop> desktop;
    std::optional<RecordingHttpServer> server;
    QProcess *fish = nullptr;
    QPoint onFish;

    QString totalsPath() const { return desktop->dataHome() + QStringLiteral("/Tockwell/tockwell/totals.json"); }

    bool start(const QProcessEnvironment &extra = {},
               QProcess::ProcessChannelMode channels = QProcess::ForwardedChannels)
    {
        QProcessEnvironment environment = extra;
        environment.insert(QStringLiteral("TOCKWELL_STATS_ENDPOINT"), server->url().toString());
        environment.insert(QStringLiteral("TOCKWELL_REPORT_ENDPOINT"), server->url().toString());
        fish = desktop->startFish({}, environment, channels);
        const XWindow window = desktop->waitForWindow(fish);
        onFish = window ? desktop->waitForFish(window) : QPoint();
        return !onFish.isNull();
    }
    // Each knock is counted once its report has arrived.
    bool knock(int times)
    {
        for (int i = 0; i < times; ++i) {
            const qsizetype before = reportedCounts().size();
            desktop->click(onFish);
            if (!QTest::qWaitFor([&] { return reportedCounts().size() > before; }, 5000))
                return false;
        }
        return true;
    }
    bool endWithALongPress()
    {
        desktop->press(onFish);
        const bool ended = QTest::qWaitFor([&] { return fish->state() == QProcess::NotRunning; }, 3000);
        desktop->release();
        if (!ended)
            qWarning("still running 3 s after the long press began");
        else if (fish->exitStatus() != QProcess::NormalExit || fish->exitCode() != 0)
            qWarning("ended by %s, status %d", fish->exitStatus() == QProcess::CrashExit ? "a crash" : "itself",
                     fish->exitCode());
        return ended && fish->exitStatus() == QProcess::NormalExit && fish->exitCode() == 0;
    }
    QList<int> reportedCounts() const
    {
        QList<int> counts;
        for (const RecordedRequest &request : server->requests())
            if (request.path() == "/app/muyu/repo.php")
                counts.append(
                    QUrlQuery(QString::fromLatin1(request.body)).queryItemValue(QStringLiteral("content")).toInt());
        return counts;
    }
    // The file's day, today and total; an empty object when it is not whole JSON.
    QJsonObject totals() const
    {
        QFile file(totalsPath());
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    }
    QJsonObject expected(int today, int total) const
    {
        return {{"day", QDate::currentDate().toString(Qt::ISODate)}, {"today", today}, {"total", total}};
    }
    QStringList setAsideFiles() const
    {
        return QDir(QFileInfo(totalsPath()).absolutePath())
            .entryList({QStringLiteral("*.corrupt-*")}, QDir::Files | QDir::System);
    }

private Q_SLOTS:
    void init();
    void cleanup();

    void keptAcrossALongPress();
    void wholeAfterAKill();
    void failedSaveKeptAtTheEnd();
    void otherSessionsKnocksKept();
    void strangeFileAtTheStart_data();
    void strangeFileAtTheStart();
};

void TotalsTest::init()
{
    desktop.emplace();
    server.emplace();
}

void TotalsTest::cleanup()
{
    desktop.reset();
    server.reset();
}

// The long press comes well within the save delay, so what it keeps is the end's own save.
// The run's count starts over at 1; the totals go on.
void TotalsTest::keptAcrossALongPress()
{
    QVERIFY2(start(), "no fish shown");
    QVERIFY2(knock(3), "a knock was not reported");
    QVERIFY2(!QFile::exists(totalsPath()), "saved before the end: the knocks took longer than the save delay");
    QVERIFY2(endWithALongPress(), "the long press did not end the program cleanly");
    QCOMPARE(totals(), expected(3, 3));

    QVERIFY2(start(), "no fish shown after the restart");
    QVERIFY2(knock(2), "a knock was not reported after the restart");
    QCOMPARE(totals(), expected(3, 3));
    QVERIFY2(endWithALongPress(), "the long press did not end the program cleanly after the restart");
    QCOMPARE(totals(), expected(5, 5));
    QCOMPARE(reportedCounts(), QList<int>({1, 2, 3, 1, 2}));
    QVERIFY(setAsideFiles().isEmpty());
}

// Saved without an end a few seconds after the knocks; a SIGKILL then finds the file whole,
// and the next run counts on from it.
void TotalsTest::wholeAfterAKill()
{
    QVERIFY2(start(), "no fish shown");
    QElapsedTimer sinceKnocks;
    sinceKnocks.start();
    QVERIFY2(knock(3), "a knock was not reported");
    QTRY_COMPARE_WITH_TIMEOUT(totals(), expected(3, 3), 10000);
    qInfo("saved %lld ms after the first knock", sinceKnocks.elapsed());

    QVERIFY2(knock(2), "a knock was not reported");
    fish->kill();
    QVERIFY(fish->waitForFinished(5000));
    const QJsonObject afterKill = totals();
    QVERIFY2(afterKill == expected(3, 3) || afterKill == expected(5, 5),
             QJsonDocument(afterKill).toJson(QJsonDocument::Compact).constData());

    QVERIFY2(start(), "no fish shown after the kill");
    QVERIFY2(knock(1), "a knock was not reported after the kill");
    QVERIFY2(endWithALongPress(), "the long press did not end the program cleanly");
    const int total = afterKill.value("total").toInt() + 1;
    QCOMPARE(totals(), expected(total, total));
    QVERIFY(setAsideFiles().isEmpty());
}

// A file where the data folder should be: the save a few seconds after the knocks fails. Once
// the folder can be made, the long press keeps those knocks though no save is pending.
void TotalsTest::failedSaveKeptAtTheEnd()
{
    const QString folder = QFileInfo(totalsPath()).absolutePath();
    QVERIFY(QDir().mkpath(QFileInfo(folder).absolutePath()));
    QFile inTheWay(folder);
    QVERIFY(inTheWay.open(QIODevice::WriteOnly));
    inTheWay.close();

    QVERIFY2(start({}, QProcess::ForwardedOutputChannel), "no fish shown");
    QVERIFY2(knock(3), "a knock was not reported");
    QByteArray errors;
    const bool warned = QTest::qWaitFor(
        [&] {
            errors += fish->readAllStandardError();
            return errors.contains("cannot keep the merit totals");
        },
        10000);
    qInfo("stderr: %s", errors.trimmed().constData());
    QVERIFY2(warned, "no warning that the totals cannot be kept");
    QVERIFY(QFile::remove(folder));
    QVERIFY2(endWithALongPress(), "the long press did not end the program cleanly");
    QCOMPARE(totals(), expected(3, 3));
}

// A second session of the same user (its own runtime folder, so its own fish) keeps its
// knocks in the same file: the end of one run loses none of the other's.
void TotalsTest::otherSessionsKnocksKept()
{
    QVERIFY2(start(), "no fish shown");
    QProcess *const first = fish;
    const QPoint onFirst = onFish;
    QTemporaryDir otherRuntime; // mode 0700, as a runtime folder must be
    QProcessEnvironment otherSession;
    otherSession.insert(QStringLiteral("XDG_RUNTIME_DIR"), otherRuntime.path());
    QVERIFY2(start(otherSession), "no fish shown in the other session");
    // It stands on the first one: moved aside, each fish can be knocked.
    const QPoint aside(-400, 0);
    QVERIFY2(desktop->dragWindow(desktop->windowsOf(fish).value(0), onFish, aside), "the second fish did not move");
    onFish += aside;

    QVERIFY2(knock(1), "a knock on the second fish was not reported");
    QVERIFY2(endWithALongPress(), "the long press did not end the second fish cleanly");
    QCOMPARE(totals(), expected(1, 1));
    fish = first;
    onFish = onFirst;
    QVERIFY2(knock(3), "a knock on the first fish was not reported");
    QVERIFY2(endWithALongPress(), "the long press did not end the first fish cleanly");
    QCOMPARE(totals(), expected(4, 4));
}

void TotalsTest::strangeFileAtTheStart_data()
{
    QTest::addColumn<QByteArray>("bytes"); // a named pipe when empty
    QTest::addColumn<int>("totalBefore");
    QTest::addColumn<bool>("setAside");

    QTest::newRow("a day in the future") << QByteArray(R"({"day":"9999-12-31","today":40,"total":100})") << 100
                                         << false;
    QTest::newRow("a named pipe") << QByteArray() << 0 << true;
}

// A day after today was saved by a wrong clock: today counts from today's knocks, after the
// save a few seconds on and at the end alike. A pipe in the file's place holds no start up.
void TotalsTest::strangeFileAtTheStart()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, totalBefore);
    QFETCH(bool, setAside);
    QVERIFY(QDir().mkpath(QFileInfo(totalsPath()).absolutePath()));
    if (bytes.isEmpty()) {
        QCOMPARE(::mkfifo(QFile::encodeName(totalsPath()).constData(), 0600), 0);
    } else {
        QFile file(totalsPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    }

    QVERIFY2(start(), "no fish shown");
    QVERIFY2(knock(2), "a knock was not reported");
    QTRY_COMPARE_WITH_TIMEOUT(totals(), expected(2, totalBefore + 2), 10000);
    QVERIFY2(knock(1), "a knock was not reported after the save");
    QVERIFY2(endWithALongPress(), "the long press did not end the program cleanly");
    QCOMPARE(totals(), expected(3, totalBefore + 3));
    QCOMPARE(setAsideFiles().size(), setAside ? 1 : 0);
}

TOCKWELL_E2E_MAIN(TotalsTest)
#include "tst_totals.moc"
