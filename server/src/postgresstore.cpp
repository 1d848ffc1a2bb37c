#include "postgresstore.h"

#include "minutecounts.h"

#include <pqxx/pqxx>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tockwell::stats {

namespace {

// The same lock in every server: of several starting at once, one creates the table at a time.
constexpr const char* lockSchema = "SELECT pg_advisory_xact_lock(hashtext('tockwell-stats schema'))";

constexpr const char* schema = R"(
CREATE TABLE IF NOT EXISTS minute_counts (
    app_key   text   NOT NULL,
    minute    bigint NOT NULL,
    launches  bigint NOT NULL DEFAULT 0,
    online    bigint NOT NULL DEFAULT 0,
    reports   bigint NOT NULL DEFAULT 0,
    max_merit bigint NOT NULL DEFAULT 0,
    black     bigint NOT NULL DEFAULT 0,
    white     bigint NOT NULL DEFAULT 0,
    PRIMARY KEY (app_key, minute)
);
CREATE INDEX IF NOT EXISTS minute_counts_by_minute ON minute_counts (minute);
)";

// The all-time figures per key, kept up to date by every write. A database from before they
// were kept gets them from its minutes once, by the first server to find them missing.
constexpr const char* haveKeyTotals = "SELECT to_regclass('key_totals') IS NOT NULL";
constexpr const char* keyTotalsSchema = R"(
CREATE TABLE key_totals (
    app_key   text   NOT NULL PRIMARY KEY,
    reports   bigint NOT NULL DEFAULT 0,
    max_merit bigint NOT NULL DEFAULT 0,
    black     bigint NOT NULL DEFAULT 0,
    white     bigint NOT NULL DEFAULT 0
);
INSERT INTO key_totals (app_key, reports, max_merit, black, white)
SELECT app_key, sum(reports), max(max_merit), sum(black), sum(white) FROM minute_counts
GROUP BY app_key HAVING sum(reports) > 0;
)";

constexpr const char* upsertSql = R"(
INSERT INTO minute_counts AS stored (app_key, minute, launches, online, reports, max_merit, black, white)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8)
ON CONFLICT (app_key, minute) DO UPDATE SET
    launches  = stored.launches + excluded.launches,
    online    = stored.online + excluded.online,
    reports   = stored.reports + excluded.reports,
    max_merit = greatest(stored.max_merit, excluded.max_merit),
    black     = stored.black + excluded.black,
    white     = stored.white + excluded.white
)";

// After the minutes' rows, in key order like them: servers sharing the database lock rows in one order.
constexpr const char* addToTotalsSql = R"(
INSERT INTO key_totals AS stored (app_key, reports, max_merit, black, white)
VALUES ($1, $2, $3, $4, $5)
ON CONFLICT (app_key) DO UPDATE SET
    reports   = stored.reports + excluded.reports,
    max_merit = greatest(stored.max_merit, excluded.max_merit),
    black     = stored.black + excluded.black,
    white     = stored.white + excluded.white
)";

// Through the index on minute: the rows of the last day or so, not the whole history.
constexpr const char* recentSql = R"(
SELECT coalesce(sum(launches) FILTER (WHERE minute >= $1), 0),
       coalesce(sum(online) FILTER (WHERE minute >= $2), 0)
FROM minute_counts WHERE minute >= least($1::bigint, $2::bigint)
)";

// One row per key.
constexpr const char* totalsSql = R"(
SELECT coalesce(sum(reports), 0)::bigint, coalesce(max(max_merit), 0), coalesce(sum(black), 0)::bigint,
       coalesce(sum(white), 0)::bigint
FROM key_totals
)";

constexpr const char* curveSql = R"(
SELECT minute, sum(reports) FROM minute_counts
WHERE minute >= $1 GROUP BY minute HAVING sum(reports) > 0 ORDER BY minute
)";

// One snapshot for both queries, so the curve and the totals agree.
constexpr const char* snapshotSql = "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY";

// libpq's messages span lines (a hint on the next, after a tab).
std::string oneLine(std::string_view message)
{
    std::string line;
    for (const char c : message) {
        if (c != '\n' && c != '\t')
            line += c;
        else if (!line.empty() && line.back() != ' ')
            line += ' ';
    }
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

// A connection that is opened again, and set up again, after it broke: a restarted database
// costs the requests of that moment, not the server.
class Session {
public:
    using SetUp = void (*)(pqxx::connection&);

    Session(std::string connectionString, SetUp setUp)
        : connectionString_(std::move(connectionString))
        , setUp_(setUp)
    {
    }

    // Runs work(connection); any failure becomes a StoreError of one line, `failed` and the reason.
    template<typename Work>
    auto run(std::string_view failed, Work work)
    {
        try {
            return work(connection());
        } catch (const std::exception& error) {
            if (connection_ && !connection_->is_open())
                connection_.reset();
            throw StoreError(std::string(failed) + ": " + oneLine(error.what()));
        }
    }

    void open(std::string_view failed)
    {
        run(failed, [](pqxx::connection&) {});
    }

private:
    pqxx::connection& connection()
    {
        if (!connection_) {
            auto opened = std::make_unique<pqxx::connection>(connectionString_);
            setUp_(*opened);
            connection_ = std::move(opened);
        }
        return *connection_;
    }

    std::string connectionString_;
    SetUp setUp_;
    std::unique_ptr<pqxx::connection> connection_;
};

void setUpWriter(pqxx::connection& connection)
{
    // An acknowledged report must be on disk, whatever the database's default is.
    connection.set_variable("synchronous_commit", "on");
    pqxx::work transaction(connection);
    transaction.exec(lockSchema);
    transaction.exec0(schema);
    if (!transaction.exec1(haveKeyTotals)[0].as<bool>())
        transaction.exec0(keyTotalsSchema);
    transaction.commit();
    connection.prepare("upsert", upsertSql);
    connection.prepare("add to totals", addToTotalsSql);
}

void setUpReader(pqxx::connection& connection)
{
    connection.prepare("recent", recentSql);
    connection.prepare("totals", totalsSql);
    connection.prepare("curve", curveSql);
}

class PostgresStore final : public Store {
public:
    explicit PostgresStore(const std::string& connectionString)
        : writer_(connectionString, setUpWriter)
        , reader_(connectionString, setUpReader)
    {
        // The writer first: it makes the table the reader's statements name.
        writer_.open("cannot open the PostgreSQL database");
        reader_.open("cannot open the PostgreSQL database");
    }

    void write(std::span<const Record> records) override
    {
        // Sorted by key and minute, so servers sharing the database lock rows in one order: no deadlock.
        const std::vector<MinuteCounts> rows = tallyByMinute(records);
        const std::lock_guard lock(writeMutex_);
        writer_.run("PostgreSQL write failed", [&](pqxx::connection& connection) {
            pqxx::work transaction(connection);
            for (const MinuteCounts& row : rows)
                transaction.exec_prepared0("upsert", row.appKey, row.minute, row.launches, row.online, row.reports,
                                           row.maxMerit, row.black, row.white);
            for (const KeyTotals& key : tallyByKey(rows))
                transaction.exec_prepared0("add to totals", key.appKey, key.reports, key.maxMerit, key.black,
                                           key.white);
            transaction.commit();
        });
    }

    Figures figures(std::int64_t launchesFrom, std::int64_t onlineFrom, std::int64_t curveFrom) override
    {
        const std::lock_guard lock(readMutex_);
        return reader_.run("PostgreSQL read failed", [&](pqxx::connection& connection) {
            Figures figures;
            pqxx::work snapshot(connection);
            snapshot.exec0(snapshotSql);
            const pqxx::row recent = snapshot.exec_prepared1("recent", launchesFrom, onlineFrom);
            figures.launchesSince = recent[0].as<std::int64_t>();
            figures.onlineSince = recent[1].as<std::int64_t>();
            const pqxx::row totals = snapshot.exec_prepared1("totals");
            figures.totalKnocks = totals[0].as<std::int64_t>();
            figures.highestMerit = totals[1].as<std::int64_t>();
            figures.black = totals[2].as<std::int64_t>();
            figures.white = totals[3].as<std::int64_t>();
            for (const pqxx::row& point : snapshot.exec_prepared("curve", curveFrom))
                figures.knocksPerMinute.emplace_back(point[0].as<std::int64_t>(), point[1].as<std::int64_t>());
            snapshot.commit();
            return figures;
        });
    }

private:
    std::mutex writeMutex_;
    Session writer_;
    std::mutex readMutex_;
    Session reader_;
};

} // namespace

std::unique_ptr<Store> openPostgresStore(const std::string& connectionString)
{
    return std::make_unique<PostgresStore>(connectionString);
}

} // namespace tockwell::stats
