// What only the SQLite store promises: its write-ahead log, figures whose cost does not grow with
// the history, refusing files it cannot use, and
// records on the disk before a write returns, which is before the server acknowledges them
// (the kill test in tst_process cannot see that: the kernel keeps the written pages).
#include "sqlitestore.h"
#include "testmain.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

#include <atomic>

using namespace tockwell::stats;

namespace {

const std::string key = "0123456789abcdef0123456789abcdef";

// A file's methods as SQLite made them, and a copy with one of them counted.
struct CountedMethods {
    const sqlite3_io_methods* base = nullptr;
    sqlite3_io_methods counting{};
};

// While it lives, the default VFS counts the syncs of the write-ahead logs it opens and the
// reads of the database files. Those files keep SQLite's own methods but for the one counted.
class FileCallCounter {
public:
    FileCallCounter()
        : base_(sqlite3_vfs_find(nullptr))
        , counting_(*base_)
    {
        baseVfs = base_;
        syncs = 0;
        reads = 0;
        counting_.zName = "tockwell-file-call-counter";
        counting_.xOpen = &open;
        sqlite3_vfs_register(&counting_, 1);
    }
    ~FileCallCounter()
    {
        sqlite3_vfs_unregister(&counting_);
        sqlite3_vfs_register(base_, 1);
    }
    FileCallCounter(const FileCallCounter&) = delete;
    FileCallCounter& operator=(const FileCallCounter&) = delete;

    int walSyncs() const { return syncs; }
    int databaseReads() const { return reads; }

private:
    static int open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags)
    {
        const int result = baseVfs->xOpen(baseVfs, name, file, flags, outFlags);
        if (result != SQLITE_OK || !file->pMethods)
            return result;
        if (flags & SQLITE_OPEN_WAL)
            count(log, file, [](sqlite3_io_methods& methods) { methods.xSync = &sync; });
        else if (flags & SQLITE_OPEN_MAIN_DB)
            count(database, file, [](sqlite3_io_methods& methods) { methods.xRead = &read; });
        return result;
    }
    template<typename Override>
    static void count(CountedMethods& counted, sqlite3_file* file, Override override)
    {
        if (!counted.base) {
            counted.base = file->pMethods;
            counted.counting = *counted.base;
            override(counted.counting);
        }
        if (file->pMethods == counted.base)
            file->pMethods = &counted.counting;
    }
    static int sync(sqlite3_file* file, int flags)
    {
        ++syncs;
        return log.base->xSync(file, flags);
    }
    static int read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset)
    {
        ++reads;
        return database.base->xRead(file, buffer, amount, offset);
    }

    static inline sqlite3_vfs* baseVfs = nullptr;
    static inline CountedMethods log, database;
    static inline std::atomic_int syncs{0};
    static inline std::atomic_int reads{0};

    sqlite3_vfs* base_;
    sqlite3_vfs counting_;
};

// Minutes [first, first + count) with one report each, written in one batch.
void writeHistory(Store& store, std::int64_t first, std::int64_t count)
{
    std::vector<Record> records;
    records.reserve(std::size_t(count));
    for (std::int64_t minute = first; minute < first + count; ++minute)
        records.push_back({Record::Kind::Report, key, minute, minute % 1000, Colour::Black});
    store.write(records);
}

} // namespace

class SqliteStoreTest : public QObject {
    Q_OBJECT

private slots:
    // The database is in WAL mode, as the file header says (format versions 2).
    void usesTheWriteAheadLog()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("stats.sqlite3");
        openSqliteStore(path.toStdString())->write(std::vector<Record>{{Record::Kind::Launch, key, 1}});
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray header = file.read(20);
        QCOMPARE(header.at(18), '\x02');
        QCOMPARE(header.at(19), '\x02');
    }

    // In WAL mode only synchronous = FULL syncs the log at each commit; NORMAL leaves the
    // last commits to the page cache until a checkpoint.
    void eachBatchIsSyncedBeforeTheWriteReturns()
    {
        const FileCallCounter counter;
        QTemporaryDir dir;
        const std::unique_ptr<Store> store = openSqliteStore(dir.filePath("stats.sqlite3").toStdString());
        for (int batch = 1; batch <= 3; ++batch) {
            const int before = counter.walSyncs();
            store->write(std::vector<Record>{{Record::Kind::Report, key, batch, batch, Colour::Black},
                                             {Record::Kind::Online, key, batch}});
            QVERIFY2(counter.walSyncs() > before,
                     qPrintable(QStringLiteral("batch %1 written without a sync of the log").arg(batch)));
        }
    }

    // The dashboard's figures read the pages of the last day and the running totals, however
    // long the history: a tenfold history costs no more than a deeper tree.
    void figuresCostTheSameHoweverLongTheHistory()
    {
        QTemporaryDir dir;
        const std::string file = dir.filePath("stats.sqlite3").toStdString();
        constexpr std::int64_t now = 29'000'000;
        constexpr std::int64_t shortHistory = 20'000, longHistory = 200'000;
        // Pages read by the figures of a store just opened, its page cache empty.
        const auto coldReads = [&] {
            const FileCallCounter counter;
            const std::unique_ptr<Store> store = openSqliteStore(file);
            const int before = counter.databaseReads();
            store->figures(now - 720, now - 4, now - 1439);
            return counter.databaseReads() - before;
        };
        writeHistory(*openSqliteStore(file), now - shortHistory + 1, shortHistory);
        const int shortReads = coldReads();
        writeHistory(*openSqliteStore(file), now - longHistory + 1, longHistory - shortHistory);
        const int longReads = coldReads();
        QVERIFY(shortReads > 0);
        const std::int64_t pages = QFileInfo(QString::fromStdString(file)).size() / 4096;
        qInfo("%d pages read of %lld after %lld minutes, %d after %lld", shortReads, qlonglong(pages),
              qlonglong(shortHistory), longReads, qlonglong(longHistory));
        QVERIFY2(longReads <= shortReads + 8, "the figures read more of a longer history");
        QCOMPARE(openSqliteStore(file)->figures(now - 720, now - 4, now - 1439).totalKnocks, longHistory);
    }

    // A database from before the running totals were kept gets them from its minutes when opened.
    void totalsAreMadeForAnOlderDatabase()
    {
        QTemporaryDir dir;
        const std::string file = dir.filePath("stats.sqlite3").toStdString();
        {
            const std::unique_ptr<Store> store = openSqliteStore(file);
            store->write(std::vector<Record>{{Record::Kind::Report, key, 7, 40, Colour::White},
                                             {Record::Kind::Report, key, 8, 90, Colour::Black},
                                             {Record::Kind::Launch, key, 8}});
        }
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db, "DROP TABLE key_totals", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);

        const Figures figures = openSqliteStore(file)->figures(0, 0, 0);
        QCOMPARE(figures.totalKnocks, 2);
        QCOMPARE(figures.highestMerit, 90);
        QCOMPARE(figures.black, 1);
        QCOMPARE(figures.white, 1);
    }

    void refusesWhatItCannotUse_data()
    {
        QTest::addColumn<QString>("content"); // of the file given, or none for a missing directory
        QTest::newRow("missing directory") << QString();
        QTest::newRow("not a database") << "a plain text file, long enough to hold a database header\n";
    }

    void refusesWhatItCannotUse()
    {
        QFETCH(QString, content);
        QTemporaryDir dir;
        QString path = dir.filePath("missing/stats.sqlite3");
        if (!content.isNull()) {
            path = dir.filePath("text.sqlite3");
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content.toUtf8());
        }
        QVERIFY_THROWS_EXCEPTION(StoreError, openSqliteStore(path.toStdString()));
    }
};

TOCKWELL_TEST_GUILESS_MAIN(SqliteStoreTest)
#include "tst_sqlitestore.moc"
