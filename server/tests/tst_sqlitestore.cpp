// What only the SQLite store promises: its write-ahead log, refusing files it cannot use, and
// records on the disk before a write returns, which is before the server acknowledges them
// (the kill test in tst_process cannot see that: the kernel keeps the written pages).
#include "sqlitestore.h"
#include "testmain.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

#include <atomic>

using namespace tockwell::stats;

namespace {

const std::string key = "0123456789abcdef0123456789abcdef";

// While it lives, the default VFS counts the syncs of the write-ahead logs it opens. A log
// keeps SQLite's own methods but for its sync, which is counted first.
class WalSyncCounter {
public:
    WalSyncCounter()
        : base_(sqlite3_vfs_find(nullptr))
        , counting_(*base_)
    {
        baseVfs = base_;
        syncs = 0;
        counting_.zName = "tockwell-wal-sync-counter";
        counting_.xOpen = &open;
        sqlite3_vfs_register(&counting_, 1);
    }
    ~WalSyncCounter()
    {
        sqlite3_vfs_unregister(&counting_);
        sqlite3_vfs_register(base_, 1);
    }
    WalSyncCounter(const WalSyncCounter&) = delete;
    WalSyncCounter& operator=(const WalSyncCounter&) = delete;

    int walSyncs() const { return syncs; }

private:
    static int open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags)
    {
        const int result = baseVfs->xOpen(baseVfs, name, file, flags, outFlags);
        if (result != SQLITE_OK || !(flags & SQLITE_OPEN_WAL) || !file->pMethods)
            return result;
        if (!logMethods) {
            logMethods = file->pMethods;
            countingMethods = *logMethods;
            countingMethods.xSync = &sync;
        }
        if (file->pMethods == logMethods)
            file->pMethods = &countingMethods;
        return result;
    }
    static int sync(sqlite3_file* file, int flags)
    {
        ++syncs;
        return logMethods->xSync(file, flags);
    }

    static inline sqlite3_vfs* baseVfs = nullptr;
    static inline const sqlite3_io_methods* logMethods = nullptr;
    static inline sqlite3_io_methods countingMethods{};
    static inline std::atomic_int syncs{0};

    sqlite3_vfs* base_;
    sqlite3_vfs counting_;
};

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
        const WalSyncCounter counter;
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
