// PostgreSQL beyond the cases every store passes: servers sharing one database, starting at
// once and writing the same rows, a connection the database drops, a database never reached.
// Each case gets a database of its own on the cluster named by TOCKWELL_STATS_TEST_POSTGRES
// (run through server/tests/with-postgres.sh); without it the cases are skipped.
#include "httpexchange.h"
#include "postgresstore.h"
#include "scratchdatabase.h"
#include "testmain.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QUrl>
#include <QtTest>

#include <pqxx/pqxx>

#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace tockwell::stats;

namespace {

const std::string keyA = "0123456789abcdef0123456789abcdef";
const std::string keyB = "fedcba9876543210fedcba9876543210";
constexpr std::int64_t minute = 29'000'000;

Record report(const std::string& key, std::int64_t at, std::int64_t merit)
{
    return {Record::Kind::Report, key, at, merit};
}

// tockwell-stats on a free port of 127.0.0.1, knowing keyA, on a PostgreSQL database.
class ServerProcess {
public:
    explicit ServerProcess(const std::string& connectionString)
    {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(qEnvironmentVariable("TOCKWELL_STATS_BINARY"),
                       {"--port", "0", "--key", QString::fromStdString(keyA), "--postgres",
                        QString::fromStdString(connectionString)});
    }
    ~ServerProcess()
    {
        process_.terminate();
        if (!process_.waitForFinished(5000))
            process_.kill();
    }

    // Reads "tockwell-stats: dashboard at http://127.0.0.1:<port>/"; 0 if it never comes.
    quint16 waitForPort()
    {
        QByteArray said;
        (void)QTest::qWaitFor(
            [&] {
                said += process_.readAllStandardOutput();
                return said.contains('\n') || process_.state() == QProcess::NotRunning;
            },
            10000);
        const QByteArray prefix = "dashboard at ";
        const qsizetype at = said.indexOf(prefix);
        return at < 0 ? 0 : quint16(QUrl(QString::fromLatin1(said.mid(at + prefix.size()).trimmed())).port(0));
    }

private:
    QProcess process_;
};

} // namespace

class PostgresTest : public QObject {
    Q_OBJECT

    std::optional<ScratchDatabase> database;

private slots:
    void init()
    {
        if (qEnvironmentVariableIsEmpty(testClusterVariable))
            QSKIP("no PostgreSQL: run under server/tests/with-postgres.sh");
        database.emplace();
    }
    void cleanup() { database.reset(); }

    // Servers started together on an empty database each find, or make, the one table.
    void concurrentStarts()
    {
        constexpr int servers = 12; // without the schema lock, two of them collide nearly always
        std::vector<std::unique_ptr<Store>> stores(servers);
        std::vector<std::string> failures(servers);
        {
            std::vector<std::jthread> starts;
            for (int i = 0; i < servers; ++i)
                starts.emplace_back([&, i] {
                    try {
                        stores[i] = openPostgresStore(database->connectionString());
                    } catch (const StoreError& error) {
                        failures[i] = error.what();
                    }
                });
        }
        for (const std::string& failure : failures)
            QVERIFY2(failure.empty(), failure.c_str());
        for (int i = 0; i < servers; ++i) {
            const Record one = report(keyA, minute, i + 1);
            stores[i]->write({&one, 1});
        }
        QCOMPARE(stores.front()->figures(0, 0, 0).totalKnocks, servers);
    }

    // Two servers adding to the same rows at once, the second listing them in the opposite
    // order: rows are locked in one order (no deadlock) and no count is lost.
    void concurrentWritesToTheSameRows()
    {
        std::vector<Record> batch;
        for (const std::string& key : {keyA, keyB})
            for (int m = 0; m < 3; ++m)
                batch.push_back(report(key, minute + m, 10 * m + 1));
        const std::vector<Record> reversed(batch.rbegin(), batch.rend());
        constexpr int rounds = 200;

        const auto first = openPostgresStore(database->connectionString());
        const auto second = openPostgresStore(database->connectionString());
        std::vector<std::string> failures;
        std::mutex failuresMutex;
        const auto writeRounds = [&](Store& store, const std::vector<Record>& records) {
            try {
                for (int round = 0; round < rounds; ++round)
                    store.write(records);
            } catch (const StoreError& error) {
                const std::lock_guard lock(failuresMutex);
                failures.emplace_back(error.what());
            }
        };
        {
            std::jthread one(writeRounds, std::ref(*first), std::cref(batch));
            std::jthread other(writeRounds, std::ref(*second), std::cref(reversed));
        }
        QVERIFY2(failures.empty(), failures.empty() ? "" : failures.front().c_str());

        const Figures figures = first->figures(0, 0, minute);
        QCOMPARE(figures.totalKnocks, 2 * rounds * std::int64_t(batch.size()));
        QCOMPARE(figures.highestMerit, 21);
        const std::vector<std::pair<std::int64_t, std::int64_t>> curve{
            {minute, 4 * rounds}, {minute + 1, 4 * rounds}, {minute + 2, 4 * rounds}};
        QCOMPARE(figures.knocksPerMinute, curve);
    }

    // A database from before the running totals were kept gets them from its minutes when opened.
    void totalsAreMadeForAnOlderDatabase()
    {
        openPostgresStore(database->connectionString())
            ->write(std::vector<Record>{report(keyA, minute, 40), report(keyB, minute + 1, 90)});
        {
            pqxx::connection connection(database->connectionString());
            pqxx::nontransaction(connection).exec0("DROP TABLE key_totals");
        }
        const Figures figures = openPostgresStore(database->connectionString())->figures(0, 0, 0);
        QCOMPARE(figures.totalKnocks, 2);
        QCOMPARE(figures.highestMerit, 90);
        QCOMPARE(figures.black, 2);
    }

    // A connection the database drops (a restart, an idle timeout) costs at most the next call.
    void reconnectsAfterTheConnectionIsDropped()
    {
        const auto store = openPostgresStore(database->connectionString());
        const Record one = report(keyA, minute, 1);
        store->write({&one, 1});
        QCOMPARE(store->figures(0, 0, 0).totalKnocks, 1); // the reading connection is open too

        database->dropConnections();
        const auto secondTry = [](const auto& call) {
            try {
                call();
            } catch (const StoreError&) {
                call();
            }
        };
        secondTry([&] { store->write({&one, 1}); });
        Figures figures;
        secondTry([&] { figures = store->figures(0, 0, 0); });
        QCOMPARE(figures.totalKnocks, 2);

        store->write({&one, 1});
        QCOMPARE(store->figures(0, 0, 0).totalKnocks, 3);
    }

    void unreachable_data()
    {
        QTest::addColumn<QString>("connectionString");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no server") << "host=/nonexistent-tockwell dbname=x password=secret"
                                   << "No such file or directory";
        QTest::newRow("no such database")
            << qEnvironmentVariable(testClusterVariable) + " dbname=tockwell_missing password=secret"
            << "does not exist";
    }

    // One line with libpq's reason, and never the password of the connection string.
    void unreachable()
    {
        QFETCH(QString, connectionString);
        QFETCH(QString, reason);
        try {
            openPostgresStore(connectionString.toStdString());
            QFAIL("opened");
        } catch (const StoreError& error) {
            const QString message = QString::fromUtf8(error.what());
            QVERIFY2(message.startsWith("cannot open the PostgreSQL database: "), error.what());
            QVERIFY2(message.contains(reason), error.what());
            QVERIFY2(!message.contains('\n') && !message.contains("secret"), error.what());
        }
    }

    // Two servers on one database, started together: each shows what reached either.
    void twoServersShareOneDatabase()
    {
        if (qEnvironmentVariableIsEmpty("TOCKWELL_STATS_BINARY"))
            QSKIP("TOCKWELL_STATS_BINARY is not set: run through ctest");
        ServerProcess a(database->connectionString());
        ServerProcess b(database->connectionString());
        const quint16 portA = a.waitForPort(), portB = b.waitForPort();
        QVERIFY2(portA && portB, "a server did not start");

        const QByteArray key = QByteArray::fromStdString(keyA);
        QCOMPARE(exchange(portA, launchRequest(key)).status, 200);
        QCOMPARE(exchange(portA, reportRequest(key, 7, false)).status, 200);
        QCOMPARE(exchange(portB, reportRequest(key, 9, true)).status, 200);
        QCOMPARE(exchange(portB, onlineRequest(key)).status, 200);

        for (const quint16 port : {portA, portB}) {
            const QByteArray body = exchange(port, getRequest("/api/stats?from=0")).body;
            const QJsonObject stats = QJsonDocument::fromJson(body).object();
            QVERIFY2(stats.value("launchesToday").toInteger() == 1, body.constData());
            QVERIFY2(stats.value("onlineNow").toInteger() == 1, body.constData());
            QVERIFY2(stats.value("totalKnocks").toInteger() == 2, body.constData());
            QVERIFY2(stats.value("highestMerit").toInteger() == 9, body.constData());
            QVERIFY2(stats.value("colours").toObject() == QJsonObject({{"black", 1}, {"white", 1}}), body.constData());
        }
    }
};

TOCKWELL_TEST_GUILESS_MAIN(PostgresTest)
#include "tst_postgres.moc"
