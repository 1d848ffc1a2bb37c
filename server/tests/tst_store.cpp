// The cases every store passes, run against SQLite or, when TOCKWELL_STATS_TEST_POSTGRES names
// a PostgreSQL cluster (see with-postgres.sh), against PostgreSQL; each case on a fresh store.
#include "postgresstore.h"
#include "scratchdatabase.h"
#include "sqlitestore.h"
#include "testmain.h"

#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <limits>
#include <memory>
#include <thread>

using namespace tockwell::stats;

namespace {

const std::string keyA = "0123456789abcdef0123456789abcdef";
// A second key, so that records of the same minute can fall under different keys.
const std::string keyB = "fedcba9876543210fedcba9876543210";
// Far above 0, so a bound of 0 takes in every record and m - 5 is still a valid minute.
constexpr std::int64_t m = 29'000'000;

using Curve = std::vector<std::pair<std::int64_t, std::int64_t>>;

Record launch(const std::string& key, std::int64_t minute)
{
    return {Record::Kind::Launch, key, minute};
}

Record online(const std::string& key, std::int64_t minute)
{
    return {Record::Kind::Online, key, minute};
}

// Reports are black unless a case says otherwise, which the expected colour counts rely on.
Record report(const std::string& key, std::int64_t minute, std::int64_t merit, Colour colour = Colour::Black)
{
    return {Record::Kind::Report, key, minute, merit, colour};
}

// Where a store keeps its figures: empty at first, gone afterwards.
class StorePlace {
public:
    // Places are deleted through this base, and their members remove the directory or database
    // only if the derived destructor runs.
    virtual ~StorePlace() = default;
    // Can be called again after the earlier store is closed; it then opens the same figures, not a
    // fresh store.
    virtual std::unique_ptr<Store> open() const = 0;
};

class SqlitePlace final : public StorePlace {
public:
    std::unique_ptr<Store> open() const override
    {
        return openSqliteStore(dir_.filePath("stats.sqlite3").toStdString());
    }

private:
    QTemporaryDir dir_;
};

// The database is made with the place and lives as long as it does, so a store must be closed
// before its place goes.
class PostgresPlace final : public StorePlace {
public:
    std::unique_ptr<Store> open() const override { return openPostgresStore(database_.connectionString()); }

private:
    ScratchDatabase database_;
};

// The vector parameter lets cases pass a braced list; each call hands the store one batch.
void write(Store& store, const std::vector<Record>& records)
{
    store.write(records);
}

} // namespace

// Lets a failed comparison print the curves, as in [[29000000, 3]], or [] for an empty one. Qt
// Test frees the text with delete[], which matches qstrdup().
template<>
char* QTest::toString(const Curve& curve)
{
    QByteArray text = "[";
    for (const auto& [minute, knocks] : curve)
        text += (text.size() > 1 ? ", [" : "[") + QByteArray::number(minute) + ", " + QByteArray::number(knocks) + "]";
    return qstrdup(text + "]");
}

class StoreTest : public QObject {
    Q_OBJECT

    std::unique_ptr<StorePlace> place;
    // Declared after the place so that it is destroyed before it, even without cleanup().
    std::unique_ptr<Store> store;

private slots:
    // Each run has one store: ctest runs these once as they are and once under with-postgres.sh.
    void initTestCase_data()
    {
        QTest::addColumn<QString>("backend");
        if (qEnvironmentVariableIsEmpty(testClusterVariable))
            QTest::newRow("sqlite") << "sqlite";
        else
            QTest::newRow("postgres") << "postgres";
    }

    // Runs before each data row as well as each case, so no row sees the records of another.
    void init()
    {
        QFETCH_GLOBAL(QString, backend);
        if (backend == "sqlite")
            place = std::make_unique<SqlitePlace>();
        else
            place = std::make_unique<PostgresPlace>();
        store = place->open();
    }

    void cleanup()
    {
        // Closes the file or connection before the place removes what lies under it.
        store.reset();
        place.reset();
    }

    void emptyStoreHasNoFigures()
    {
        const Figures figures = store->figures(0, 0, 0);
        QCOMPARE(figures.launchesSince, 0);
        QCOMPARE(figures.onlineSince, 0);
        QCOMPARE(figures.totalKnocks, 0);
        // SQL's maximum over no rows is null; the store must give 0 for it.
        QCOMPARE(figures.highestMerit, 0);
        QCOMPARE(figures.black, 0);
        QCOMPARE(figures.white, 0);
        QVERIFY(figures.knocksPerMinute.empty());
    }

    void figuresKeepToTheirBounds_data()
    {
        QTest::addColumn<qint64>("launchesFrom");
        QTest::addColumn<qint64>("onlineFrom");
        QTest::addColumn<qint64>("curveFrom");
        QTest::addColumn<qint64>("launches");
        QTest::addColumn<qint64>("online");
        QTest::addColumn<Curve>("curve");

        // All four launches and all four pings count. The minute m has two knocks, one from each
        // key, which the curve adds together.
        QTest::newRow("from the start") << qint64(0) << qint64(0) << qint64(0) << qint64(4) << qint64(4)
                                        << Curve{{m - 1, 1}, {m, 2}, {m + 1, 1}};
        // The launches at m, m and m + 1 make 3, and the pings at m - 4, m and m make 3, with m -
        // 5 left out. If the bounds were exclusive, 1 launch and 2 pings would remain.
        QTest::newRow("bounds on stored minutes are inside")
            << qint64(m) << qint64(m - 4) << qint64(m) << qint64(3) << qint64(3) << Curve{{m, 2}, {m + 1, 1}};
        // The last record is at m + 1. Minutes without knocks are left out of the curve, not
        // listed with 0.
        QTest::newRow("after the last record")
            << qint64(m + 2) << qint64(m + 2) << qint64(m + 2) << qint64(0) << qint64(0) << Curve{};
    }

    // Launches, pings and the curve count from their own bounds; the knocks, the highest
    // merit and the colours are all-time figures; every key counts.
    void figuresKeepToTheirBounds()
    {
        QFETCH(qint64, launchesFrom);
        QFETCH(qint64, onlineFrom);
        QFETCH(qint64, curveFrom);
        // The batch repeats a launch of keyA and a ping of keyB in the same minute: repeats within
        // one write must add up, not replace each other.
        write(*store,
              {launch(keyA, m - 1), launch(keyA, m), launch(keyA, m), launch(keyB, m + 1), online(keyA, m - 5),
               online(keyA, m - 4), online(keyB, m), online(keyB, m), report(keyA, m - 1, 5),
               report(keyA, m, 120, Colour::White), report(keyB, m, 7), report(keyB, m + 1, 40)});

        const Figures figures = store->figures(launchesFrom, onlineFrom, curveFrom);
        QTEST(qint64(figures.launchesSince), "launches");
        QTEST(qint64(figures.onlineSince), "online");
        QTEST(figures.knocksPerMinute, "curve");
        // The same in every row, whatever its bounds: four reports, one of them white.
        QCOMPARE(figures.totalKnocks, 4);
        QCOMPARE(figures.highestMerit, 120);
        QCOMPARE(figures.black, 3);
        QCOMPARE(figures.white, 1);
    }

    // Later writes add to the row of their key and minute; a lower merit leaves the highest.
    void writesAddUpPerKeyAndMinute()
    {
        // The three writes bring keyA two knocks at m, with 50 kept over the later 20, and keyB
        // one. The curve joins both keys into a single point of 3.
        write(*store, {report(keyA, m, 50), launch(keyA, m), launch(keyA, m)});
        write(*store, {report(keyA, m, 20, Colour::White), launch(keyA, m)});
        write(*store, {report(keyB, m, 30)});

        const Figures figures = store->figures(m, m, m);
        QCOMPARE(figures.launchesSince, 3);
        QCOMPARE(figures.totalKnocks, 3);
        QCOMPARE(figures.highestMerit, 50);
        QCOMPARE(figures.black, 2);
        QCOMPARE(figures.white, 1);
        // The extra parentheses keep the macro from splitting its arguments at the comma inside
        // the braces.
        QCOMPARE(figures.knocksPerMinute, (Curve{{m, 3}}));
    }

    void largestMeritIsKept()
    {
        const std::int64_t largest = std::numeric_limits<std::int64_t>::max();
        // The smaller merit comes second, so adding the two would overflow and keeping the latest
        // would give 1. A detour through floating point would not return this value exactly
        // either.
        write(*store, {report(keyA, m, largest), report(keyA, m, 1)});
        QCOMPARE(store->figures(0, 0, 0).highestMerit, largest);
    }

    void figuresSurviveReopening()
    {
        write(*store, {report(keyA, m, 9, Colour::White), online(keyA, m)});
        // Closed first on purpose: assigning directly would open the second store while the first
        // was still open.
        store.reset();
        store = place->open();

        const Figures figures = store->figures(0, 0, 0);
        QCOMPARE(figures.totalKnocks, 1);
        QCOMPARE(figures.white, 1);
        QCOMPARE(figures.onlineSince, 1);
    }

    // Reading while another thread writes sees whole batches only, and totals and curve
    // from the same moment.
    void readsSeeWholeBatches()
    {
        constexpr int batches = 200;
        std::atomic<bool> writing = true;
        // If a check below fails and returns, the jthread joins on its way out, before the flag it
        // refers to is gone.
        std::jthread writer([&] {
            for (int i = 0; i < batches; ++i)
                write(*store, {report(keyA, m, i), report(keyB, m + 1, i, Colour::White), launch(keyA, m)});
            writing = false;
        });
        int reads = 0;
        // Reads at least once, even if the writer has already finished.
        do {
            const Figures figures = store->figures(0, 0, 0);
            std::int64_t curveTotal = 0;
            for (const auto& [minute, knocks] : figures.knocksPerMinute)
                curveTotal += knocks;
            QCOMPARE(figures.black, figures.white);
            QCOMPARE(figures.totalKnocks, 2 * figures.launchesSince);
            // Would differ if the totals and the curve were read in separate snapshots with a
            // batch between them.
            QCOMPARE(curveTotal, figures.totalKnocks);
            ++reads;
        } while (writing);
        writer.join();
        // With the writer joined, all 200 batches must be there: 400 knocks.
        QCOMPARE(store->figures(0, 0, 0).totalKnocks, 2 * batches);
        // How many reads overlap the writes depends on timing, so the number is reported, not
        // checked.
        qInfo("%d reads during the writes", reads);
    }
};

TOCKWELL_TEST_GUILESS_MAIN(StoreTest)
#include "tst_store.moc"
