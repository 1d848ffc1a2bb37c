// The totals kept across runs: their file, its faults, the day's change and the delayed save.
#include "merittotals.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

constexpr int neverDuringTheTest = 3600 * 1000;
const QRegularExpression setAsideWarning(QStringLiteral("^tockwell: the merit totals in .* are unusable \\(.*\\); "
                                                        "set aside as totals\\.json\\.corrupt-.*, counting from 0$"));
const QRegularExpression cannotKeepWarning(QStringLiteral("^tockwell: cannot keep the merit totals in "));

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

class TestMeritTotals : public QObject
{
    Q_OBJECT

    std::optional<QTemporaryDir> folder;
    QDate day;

    QString filePath() const { return folder->filePath(QStringLiteral("totals.json")); }
    MeritTotals::Clock clock()
    {
        return [this] { return day; };
    }
    QJsonObject written() const { return QJsonDocument::fromJson(contents(filePath())).object(); }
    QStringList setAsideFiles() const
    {
        return QDir(folder->path())
            .entryList({QStringLiteral("totals.json.corrupt-*")}, QDir::Files | QDir::Dirs | QDir::System);
    }

private slots:
    void init();

    void missingFileStartsAtZero();
    void savedAndLoadedAgain();
    void newDayStartsTodayOver();
    void dayAfterTodayIsAWrongClock_data();
    void dayAfterTodayIsAWrongClock();
    void saveWaitsForTheDelay();
    void flushWritesOnlyWhatIsPending();
    void unusableFileSetAside_data();
    void unusableFileSetAside();
    void earlierSetAsideFileKept();
    void pipeInPlaceSetAside();
    void unwritableFolderWarnsOnce();
    void failedSaveMadeAtTheNextChance_data();
    void failedSaveMadeAtTheNextChance();
    void saveAddsToWhatTheFileHolds_data();
    void saveAddsToWhatTheFileHolds();
    void busyLockPutsTheSaveOff();
};

void TestMeritTotals::init()
{
    folder.emplace();
    QVERIFY(folder->isValid());
    day = QDate(2026, 12, 16);
    // Each test names the one warning it expects; any other fails it.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
}

void TestMeritTotals::missingFileStartsAtZero()
{
    const MeritTotals totals(filePath(), clock(), neverDuringTheTest);
    QCOMPARE(totals.today(), 0);
    QCOMPARE(totals.total(), 0);
    QVERIFY(!totals.isSavePending());
    QVERIFY(!QFile::exists(filePath()));
}

void TestMeritTotals::savedAndLoadedAgain()
{
    writeFile(filePath(), R"({"day":"2026-12-16","today":40,"total":12345})");
    {
        MeritTotals totals(filePath(), clock(), neverDuringTheTest);
        QCOMPARE(totals.today(), 40);
        QCOMPARE(totals.total(), 12345);
        for (int i = 0; i < 3; ++i)
            totals.addKnock();
        QVERIFY(totals.flush());
    }
    QCOMPARE(written(), QJsonObject({{"day", "2026-12-16"}, {"today", 43}, {"total", 12348}}));
    const MeritTotals again(filePath(), clock(), neverDuringTheTest);
    QCOMPARE(again.today(), 43);
    QCOMPARE(again.total(), 12348);
}

// Today is the local day of the knock: a file from yesterday, and midnight during a run.
void TestMeritTotals::newDayStartsTodayOver()
{
    writeFile(filePath(), R"({"day":"2026-12-15","today":7,"total":100})");
    MeritTotals totals(filePath(), clock(), neverDuringTheTest);
    QCOMPARE(totals.today(), 0);
    QCOMPARE(totals.total(), 100);
    totals.addKnock();
    totals.addKnock();
    QCOMPARE(totals.today(), 2);
    QCOMPARE(totals.total(), 102);

    day = day.addDays(1);
    QCOMPARE(totals.today(), 0);
    totals.addKnock();
    QCOMPARE(totals.today(), 1);
    QCOMPARE(totals.total(), 103);
    QVERIFY(totals.flush());
    QCOMPARE(written(), QJsonObject({{"day", "2026-12-17"}, {"today", 1}, {"total", 103}}));
}

void TestMeritTotals::dayAfterTodayIsAWrongClock_data()
{
    QTest::addColumn<QDate>("clockAhead"); // the day of a first knock and save; none when invalid
    QTest::addColumn<QByteArray>("onDisk");

    const QByteArray loaded = R"({"day":"2026-12-16","today":5,"total":50})";
    QTest::newRow("the year 9999") << QDate() << QByteArray(R"({"day":"9999-12-31","today":5,"total":50})");
    QTest::newRow("a day ahead") << QDate() << QByteArray(R"({"day":"2026-12-17","today":5,"total":50})");
    QTest::newRow("set back during the run") << QDate(2026, 12, 17) << loaded;
}

// A file saved while the clock was ahead: today's count starts from the knocks of today and
// goes on from them after every save, at the next start too; the total keeps everything.
void TestMeritTotals::dayAfterTodayIsAWrongClock()
{
    QFETCH(QDate, clockAhead);
    QFETCH(QByteArray, onDisk);
    writeFile(filePath(), onDisk);
    const QDate today = day;
    qint64 total = 50;
    MeritTotals totals(filePath(), clock(), neverDuringTheTest);
    if (clockAhead.isValid()) {
        day = clockAhead;
        totals.addKnock();
        QVERIFY(totals.flush());
        day = today;
        ++total;
    }
    QCOMPARE(totals.today(), 0);
    for (int knocks = 1; knocks <= 2; ++knocks) {
        totals.addKnock();
        QVERIFY(totals.flush());
        QCOMPARE(totals.today(), knocks);
        QCOMPARE(totals.total(), total + knocks);
    }
    QCOMPARE(written(), QJsonObject({{"day", "2026-12-16"}, {"today", 2}, {"total", total + 2}}));
    const MeritTotals again(filePath(), clock(), neverDuringTheTest);
    QCOMPARE(again.today(), 2);
}

// With no delay the save comes at the next turn of the event loop, not at the knock, and
// once for all the knocks before it.
void TestMeritTotals::saveWaitsForTheDelay()
{
    MeritTotals totals(filePath(), clock(), 0);
    totals.addKnock();
    totals.addKnock();
    QVERIFY(totals.isSavePending());
    QVERIFY(!QFile::exists(filePath()));

    QTRY_VERIFY(!totals.isSavePending());
    QCOMPARE(written().value("total"), 2);
    totals.addKnock();
    QVERIFY(totals.isSavePending());
    QCOMPARE(written().value("total"), 2);
    QTRY_VERIFY(!totals.isSavePending());
    QCOMPARE(written().value("total"), 3);
}

// The end of a run without knocks leaves the file as it was.
void TestMeritTotals::flushWritesOnlyWhatIsPending()
{
    MeritTotals totals(filePath(), clock(), neverDuringTheTest);
    QVERIFY(totals.flush());
    QVERIFY(!QFile::exists(filePath()));

    totals.addKnock();
    QVERIFY(totals.flush());
    QVERIFY(!totals.isSavePending());
    QVERIFY(QFile::remove(filePath()));
    QVERIFY(totals.flush());
    QVERIFY(!QFile::exists(filePath()));
}

void TestMeritTotals::unusableFileSetAside_data()
{
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("empty") << QByteArray();
    QTest::newRow("not JSON") << QByteArray("today 3, total 5\n");
    QTest::newRow("cut short") << QByteArray(R"({"day":"2026-12-16","today":3,"tot)");
    QTest::newRow("an array") << QByteArray(R"([3,5])");
    QTest::newRow("count as text") << QByteArray(R"({"day":"2026-12-16","today":"3","total":5})");
    QTest::newRow("day as number") << QByteArray(R"({"day":20261216,"today":3,"total":5})");
    QTest::newRow("no such day") << QByteArray(R"({"day":"2026-02-30","today":3,"total":5})");
    QTest::newRow("total missing") << QByteArray(R"({"day":"2026-12-16","today":3})");
    QTest::newRow("negative") << QByteArray(R"({"day":"2026-12-16","today":-1,"total":5})");
    QTest::newRow("fraction") << QByteArray(R"({"day":"2026-12-16","today":1.5,"total":5})");
    QTest::newRow("beyond exact numbers") << QByteArray(R"({"day":"2026-12-16","today":3,"total":1e300})");
    QTest::newRow("today above total") << QByteArray(R"({"day":"2026-12-16","today":6,"total":5})");
    // Whole JSON, but no file of ours: refused once 64 KiB are read.
    QTest::newRow("over 64 KiB") << QByteArray(R"({"day":"2026-12-16","today":3,"total":5})").append(64 * 1024, ' ');
}

// Set aside with its bytes as they were, one warning, and counting from 0 into a new file.
void TestMeritTotals::unusableFileSetAside()
{
    QFETCH(QByteArray, bytes);
    writeFile(filePath(), bytes);

    QTest::ignoreMessage(QtWarningMsg, setAsideWarning);
    MeritTotals totals(filePath(), clock(), neverDuringTheTest);
    QCOMPARE(totals.today(), 0);
    QCOMPARE(totals.total(), 0);
    QVERIFY(!QFile::exists(filePath()));
    const QStringList setAside = setAsideFiles();
    QCOMPARE(setAside.size(), 1);
    QCOMPARE(contents(folder->filePath(setAside.first())), bytes);

    totals.addKnock();
    QVERIFY(totals.flush());
    QCOMPARE(written().value("total"), 1);
    QCOMPARE(setAsideFiles(), setAside);
}

// Two bad files within the same second get two names.
void TestMeritTotals::earlierSetAsideFileKept()
{
    for (const QByteArray &bytes : {QByteArray("first"), QByteArray("second")}) {
        writeFile(filePath(), bytes);
        QTest::ignoreMessage(QtWarningMsg, setAsideWarning);
        const MeritTotals totals(filePath(), clock(), neverDuringTheTest);
    }
    QStringList kept;
    for (const QString &name : setAsideFiles())
        kept.append(QString::fromLatin1(contents(folder->filePath(name))));
    kept.sort();
    QCOMPARE(kept, QStringList({"first", "second"}));
}

// Opened for reading, a pipe would hold the start up until something writes to it.
void TestMeritTotals::pipeInPlaceSetAside()
{
#ifdef Q_OS_UNIX
    QCOMPARE(::mkfifo(QFile::encodeName(filePath()).constData(), 0600), 0);
    QTest::ignoreMessage(QtWarningMsg, setAsideWarning);
    MeritTotals totals(filePath(), clock(), neverDuringTheTest);
    QCOMPARE(setAsideFiles().size(), 1);
    totals.addKnock();
    QVERIFY(totals.flush());
    QCOMPARE(written().value("total"), 1);
#else
    QSKIP("named pipes in the file system are Unix's");
#endif
}

// A plain file where the folder should be: the knocks still count, and the failure is told
// once, not at every save.
void TestMeritTotals::unwritableFolderWarnsOnce()
{
    writeFile(folder->filePath(QStringLiteral("data")), "in the way");
    MeritTotals totals(folder->filePath(QStringLiteral("data/totals.json")), clock(), neverDuringTheTest);

    totals.addKnock();
    QTest::ignoreMessage(QtWarningMsg, cannotKeepWarning);
    QVERIFY(!totals.flush());
    totals.addKnock();
    QVERIFY(!totals.flush());
    QCOMPARE(totals.today(), 2);
    QCOMPARE(totals.total(), 2);
}

void TestMeritTotals::failedSaveMadeAtTheNextChance_data()
{
    QTest::addColumn<bool>("knockAgain");
    QTest::newRow("the end") << false;
    QTest::newRow("the next knock's save") << true;
}

// Knocks a save could not keep are kept by the next save that can: the next knock's, or the
// end's though none is pending.
void TestMeritTotals::failedSaveMadeAtTheNextChance()
{
    QFETCH(bool, knockAgain);
    const QString data = folder->filePath(QStringLiteral("data"));
    writeFile(data, "in the way");
    MeritTotals totals(data + QStringLiteral("/totals.json"), clock(), 0);
    totals.addKnock();
    QTest::ignoreMessage(QtWarningMsg, cannotKeepWarning);
    QTRY_VERIFY(!totals.isSavePending());

    QVERIFY(QFile::remove(data));
    if (knockAgain) {
        totals.addKnock();
        QTRY_VERIFY(!totals.isSavePending());
    } else {
        QVERIFY(totals.flush());
    }
    const QJsonObject kept = QJsonDocument::fromJson(contents(data + QStringLiteral("/totals.json"))).object();
    QCOMPARE(kept.value("total"), knockAgain ? 2 : 1);
}

void TestMeritTotals::saveAddsToWhatTheFileHolds_data()
{
    QTest::addColumn<QByteArray>("meanwhile"); // the file at the save; none when empty
    QTest::addColumn<QDate>("knockDay");
    QTest::addColumn<QDate>("saveDay");
    QTest::addColumn<QJsonObject>("saved");

    const QDate start(2026, 12, 16);
    const QByteArray loaded = R"({"day":"2026-12-16","today":5,"total":50})";
    QTest::newRow("no other run") << loaded << start << start
                                  << QJsonObject{{"day", "2026-12-16"}, {"today", 7}, {"total", 52}};
    QTest::newRow("another run the same day")
        << QByteArray(R"({"day":"2026-12-16","today":9,"total":54})") << start << start
        << QJsonObject{{"day", "2026-12-16"}, {"today", 11}, {"total", 56}};
    QTest::newRow("another run after midnight")
        << QByteArray(R"({"day":"2026-12-17","today":1,"total":55})") << start << start.addDays(1)
        << QJsonObject{{"day", "2026-12-17"}, {"today", 1}, {"total", 57}};
    QTest::newRow("another run's clock a day ahead")
        << QByteArray(R"({"day":"2026-12-17","today":1,"total":55})") << start << start
        << QJsonObject{{"day", "2026-12-16"}, {"today", 2}, {"total", 57}};
    QTest::newRow("this run a day later")
        << QByteArray(R"({"day":"2026-12-16","today":9,"total":54})") << start.addDays(1) << start.addDays(1)
        << QJsonObject{{"day", "2026-12-17"}, {"today", 2}, {"total", 56}};
    QTest::newRow("file removed") << QByteArray() << start << start
                                  << QJsonObject{{"day", "2026-12-16"}, {"today", 2}, {"total", 2}};
}

// Another run of the same user (another session) saved in between: the save adds this run's
// two new knocks to what the file holds then, and the run counts on from there.
void TestMeritTotals::saveAddsToWhatTheFileHolds()
{
    QFETCH(QByteArray, meanwhile);
    QFETCH(QDate, knockDay);
    QFETCH(QDate, saveDay);
    QFETCH(QJsonObject, saved);
    writeFile(filePath(), R"({"day":"2026-12-16","today":5,"total":50})");
    MeritTotals totals(filePath(), clock(), neverDuringTheTest);
    day = knockDay;
    totals.addKnock();
    totals.addKnock();
    if (meanwhile.isEmpty())
        QVERIFY(QFile::remove(filePath()));
    else
        writeFile(filePath(), meanwhile);

    day = saveDay;
    QVERIFY(totals.flush());
    QCOMPARE(written(), saved);
    QCOMPARE(totals.total(), saved.value("total").toInteger());
    QCOMPARE(totals.today(),
             saved.value("day").toString() == day.toString(Qt::ISODate) ? saved.value("today").toInteger() : 0);
}

// Another run holds the lock while it saves: the end's save leaves the file alone and stays
// pending, and the next try keeps the knock.
void TestMeritTotals::busyLockPutsTheSaveOff()
{
    MeritTotals totals(filePath(), clock(), neverDuringTheTest);
    totals.addKnock();
    QLockFile otherRun(filePath() + QStringLiteral(".lock"));
    QVERIFY(otherRun.tryLock(0));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^tockwell: cannot keep the merit totals in .*: "
                                                           "another run holds ")));
    QVERIFY(!totals.flush());
    QVERIFY(!QFile::exists(filePath()));
    QVERIFY(totals.isSavePending());

    otherRun.unlock();
    QVERIFY(totals.flush());
    QCOMPARE(written().value("total"), 1);
}

TOCKWELL_TEST_GUILESS_MAIN(TestMeritTotals)
#include "tst_merittotals.moc"
