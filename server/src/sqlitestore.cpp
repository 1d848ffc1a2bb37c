#include "sqlitestore.h"

#include "minutecounts.h"

#include <sqlite3.h>

#include <mutex>
#include <string_view>

namespace tockwell::stats {

namespace {

// Long enough to ride out another process's checkpoint, short enough to answer 503 in time.
constexpr int busyTimeoutMs = 5000;

// Above the log's usual size at its automatic checkpoints (1000 pages), which it then keeps and
// reuses; only a log that grew beyond, while readers held it, is cut back to this.
constexpr const char* journalSizeLimit = "PRAGMA journal_size_limit = 16777216";

constexpr const char* schema = R"(
CREATE TABLE IF NOT EXISTS minute_counts (
    app_key   TEXT    NOT NULL,
    minute    INTEGER NOT NULL,
    launches  INTEGER NOT NULL DEFAULT 0,
    online    INTEGER NOT NULL DEFAULT 0,
    reports   INTEGER NOT NULL DEFAULT 0,
    max_merit INTEGER NOT NULL DEFAULT 0,
    black     INTEGER NOT NULL DEFAULT 0,
    white     INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (app_key, minute)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS minute_counts_by_minute ON minute_counts (minute);
)";

// The all-time figures per key, kept up to date by every write. A database from before they
// were kept gets them from its minutes once, when it is first opened.
constexpr const char* keyTotalsSchema = R"(
CREATE TABLE key_totals (
    app_key   TEXT    NOT NULL PRIMARY KEY,
    reports   INTEGER NOT NULL DEFAULT 0,
    max_merit INTEGER NOT NULL DEFAULT 0,
    black     INTEGER NOT NULL DEFAULT 0,
    white     INTEGER NOT NULL DEFAULT 0
) WITHOUT ROWID;
INSERT INTO key_totals (app_key, reports, max_merit, black, white)
SELECT app_key, sum(reports), max(max_merit), sum(black), sum(white) FROM minute_counts
GROUP BY app_key HAVING sum(reports) > 0;
)";

constexpr const char* upsertSql = R"(
INSERT INTO minute_counts (app_key, minute, launches, online, reports, max_merit, black, white)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)
ON CONFLICT (app_key, minute) DO UPDATE SET
    launches  = launches + excluded.launches,
    online    = online + excluded.online,
    reports   = reports + excluded.reports,
    max_merit = max(max_merit, excluded.max_merit),
    black     = black + excluded.black,
    white     = white + excluded.white
)";

constexpr const char* addToTotalsSql = R"(
INSERT INTO key_totals (app_key, reports, max_merit, black, white)
VALUES (?1, ?2, ?3, ?4, ?5)
ON CONFLICT (app_key) DO UPDATE SET
    reports   = reports + excluded.reports,
    max_merit = max(max_merit, excluded.max_merit),
    black     = black + excluded.black,
    white     = white + excluded.white
)";

// Through the index on minute: the rows of the last day or so, not the whole history.
constexpr const char* recentSql = R"(
SELECT coalesce(sum(launches) FILTER (WHERE minute >= ?1), 0),
       coalesce(sum(online) FILTER (WHERE minute >= ?2), 0)
FROM minute_counts WHERE minute >= min(?1, ?2)
)";

// One row per key.
constexpr const char* totalsSql = R"(
SELECT coalesce(sum(reports), 0), coalesce(max(max_merit), 0), coalesce(sum(black), 0), coalesce(sum(white), 0)
FROM key_totals
)";

constexpr const char* curveSql = R"(
SELECT minute, sum(reports) FROM minute_counts
WHERE minute >= ?1 GROUP BY minute HAVING sum(reports) > 0 ORDER BY minute
)";

[[noreturn]] void fail(sqlite3* db)
{
    throw StoreError(sqlite3_errmsg(db));
}

struct DatabaseCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;

Database openDatabase(const std::string& file, int flags)
{
    sqlite3* raw = nullptr;
    const int result = sqlite3_open_v2(file.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    Database db(raw);
    if (result != SQLITE_OK)
        throw StoreError(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(result));
    sqlite3_busy_timeout(db.get(), busyTimeoutMs);
    return db;
}

class Statement {
public:
    Statement(sqlite3* db, std::string_view sql)
        : db_(db)
    {
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v3(db, sql.data(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &raw, nullptr) != SQLITE_OK)
            fail(db);
        statement_.reset(raw);
    }

    void bind(int index, std::int64_t value)
    {
        if (sqlite3_bind_int64(statement_.get(), index, value) != SQLITE_OK)
            fail(db_);
    }

    void bind(int index, const std::string& text)
    {
        if (sqlite3_bind_text(statement_.get(), index, text.data(), int(text.size()), SQLITE_TRANSIENT) != SQLITE_OK)
            fail(db_);
    }

    // Runs the statement, calling onRow for every result row; the statement is reset either way,
    // so no finished query keeps a read snapshot open.
    template<typename OnRow>
    void run(OnRow onRow)
    {
        const ResetOnExit reset{statement_.get()};
        for (;;) {
            const int result = sqlite3_step(statement_.get());
            if (result == SQLITE_DONE)
                return;
            if (result != SQLITE_ROW)
                fail(db_);
            onRow(*this);
        }
    }

    void run()
    {
        run([](const Statement&) {});
    }

    std::int64_t integer(int column) const { return sqlite3_column_int64(statement_.get(), column); }

    std::string_view text(int column) const
    {
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_.get(), column));
        return bytes ? std::string_view(bytes, std::size_t(sqlite3_column_bytes(statement_.get(), column)))
                     : std::string_view();
    }

private:
    struct ResetOnExit {
        sqlite3_stmt* statement;
        ~ResetOnExit()
        {
            sqlite3_reset(statement);
            sqlite3_clear_bindings(statement);
        }
    };
    struct Finalizer {
        void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
    };

    sqlite3* db_;
    std::unique_ptr<sqlite3_stmt, Finalizer> statement_;
};

// One connection with its transaction statements; a transaction rolls back unless committed.
class SqliteConnection {
public:
    SqliteConnection(Database db, std::string_view beginSql)
        : db_(std::move(db))
        , begin_(db_.get(), beginSql)
        , commit_(db_.get(), "COMMIT")
        , rollback_(db_.get(), "ROLLBACK")
    {
    }

    sqlite3* handle() const { return db_.get(); }

    class Transaction {
    public:
        explicit Transaction(SqliteConnection& connection)
            : connection_(connection)
        {
            connection_.begin_.run();
        }
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        ~Transaction()
        {
            // SQLite may have rolled back by itself after an error; then there is nothing left to undo.
            if (!committed_ && !sqlite3_get_autocommit(connection_.handle())) {
                try {
                    connection_.rollback_.run();
                } catch (const StoreError&) {
                }
            }
        }
        void commit()
        {
            connection_.commit_.run();
            committed_ = true;
        }

    private:
        SqliteConnection& connection_;
        bool committed_ = false;
    };

private:
    Database db_;
    Statement begin_, commit_, rollback_;
};

Database openForWriting(const std::string& file)
{
    Database db = openDatabase(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    Statement journalMode(db.get(), "PRAGMA journal_mode = WAL");
    std::string mode;
    journalMode.run([&](const Statement& row) { mode = row.text(0); });
    if (mode != "wal")
        throw StoreError("no write-ahead log possible (journal mode " + mode + ")");
    // FULL makes every commit reach the disk before write() returns, which the acknowledgements promise.
    if (sqlite3_exec(db.get(), "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr) != SQLITE_OK
        || sqlite3_exec(db.get(), journalSizeLimit, nullptr, nullptr, nullptr) != SQLITE_OK
        || sqlite3_exec(db.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(db.get());
    bool haveTotals = false;
    Statement(db.get(), "SELECT 1 FROM sqlite_schema WHERE name = 'key_totals'").run([&](const Statement&) {
        haveTotals = true;
    });
    if (sqlite3_exec(db.get(), schema, nullptr, nullptr, nullptr) != SQLITE_OK
        || (!haveTotals && sqlite3_exec(db.get(), keyTotalsSchema, nullptr, nullptr, nullptr) != SQLITE_OK)
        || sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(db.get());
    return db;
}

class SqliteStore final : public Store {
public:
    explicit SqliteStore(const std::string& file)
        : writer_(openForWriting(file), "BEGIN IMMEDIATE")
        , upsert_(writer_.handle(), upsertSql)
        , addToTotals_(writer_.handle(), addToTotalsSql)
        , reader_(openDatabase(file, SQLITE_OPEN_READONLY), "BEGIN")
        , recent_(reader_.handle(), recentSql)
        , totals_(reader_.handle(), totalsSql)
        , curve_(reader_.handle(), curveSql)
    {
    }

    void write(std::span<const Record> records) override
    {
        const std::vector<MinuteCounts> rows = tallyByMinute(records);
        const std::lock_guard lock(writeMutex_);
        SqliteConnection::Transaction transaction(writer_);
        for (const MinuteCounts& row : rows) {
            upsert_.bind(1, row.appKey);
            upsert_.bind(2, row.minute);
            upsert_.bind(3, row.launches);
            upsert_.bind(4, row.online);
            upsert_.bind(5, row.reports);
            upsert_.bind(6, row.maxMerit);
            upsert_.bind(7, row.black);
            upsert_.bind(8, row.white);
            upsert_.run();
        }
        for (const KeyTotals& key : tallyByKey(rows)) {
            addToTotals_.bind(1, key.appKey);
            addToTotals_.bind(2, key.reports);
            addToTotals_.bind(3, key.maxMerit);
            addToTotals_.bind(4, key.black);
            addToTotals_.bind(5, key.white);
            addToTotals_.run();
        }
        transaction.commit();
    }

    Figures figures(std::int64_t launchesFrom, std::int64_t onlineFrom, std::int64_t curveFrom) override
    {
        Figures figures;
        const std::lock_guard lock(readMutex_);
        // One snapshot for both queries, so the curve and the totals agree.
        const SqliteConnection::Transaction snapshot(reader_);
        recent_.bind(1, launchesFrom);
        recent_.bind(2, onlineFrom);
        recent_.run([&](const Statement& row) {
            figures.launchesSince = row.integer(0);
            figures.onlineSince = row.integer(1);
        });
        totals_.run([&](const Statement& row) {
            figures.totalKnocks = row.integer(0);
            figures.highestMerit = row.integer(1);
            figures.black = row.integer(2);
            figures.white = row.integer(3);
        });
        curve_.bind(1, curveFrom);
        curve_.run([&](const Statement& row) { figures.knocksPerMinute.emplace_back(row.integer(0), row.integer(1)); });
        return figures;
    }

private:
    std::mutex writeMutex_;
    SqliteConnection writer_;
    Statement upsert_, addToTotals_;
    std::mutex readMutex_;
    SqliteConnection reader_;
    Statement recent_, totals_, curve_;
};

} // namespace

std::unique_ptr<Store> openSqliteStore(const std::string& file)
{
    try {
        return std::make_unique<SqliteStore>(file);
    } catch (const StoreError& error) {
        throw StoreError("cannot open the SQLite database " + file + ": " + error.what());
    }
}

} // namespace tockwell::stats
