// The server in this process on a free port of 127.0.0.1, with a fresh SQLite store behind a
// recorder and a clock the test sets, spoken to in raw HTTP as the Tockwell program speaks.
#include "httpexchange.h"
#include "server.h"
#include "sqlitestore.h"
#include "testmain.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <sys/resource.h>

using namespace tockwell::stats;
using namespace std::chrono_literals;

namespace {

// Both registered with the server by TestServer. keyA contains letters, so its upper-case form is
// a different byte string, which the key rows below rely on.
const QByteArray keyA = "5f0c3a9e7d2b4c61a8e9f03b6d1c7e24";
const QByteArray keyB = "00112233445566778899aabbccddeeff";
// Has the same form as the registered keys, 32 lower-case hex digits, so a refusal can come only
// from its absence in the server's list.
const QByteArray unknownKey = "0123456789abcdef0123456789abcdef";
// Time is counted in whole minutes since 1970. 20'000 days of 1440 minutes make 28'800'000, a
// multiple of 1440 and so the start of a day; noon is 28'800'720.
constexpr std::int64_t midnight = 20'000 * 1440; // a UTC midnight
constexpr std::int64_t noon = midnight + 720;
const QByteArray formType = "application/x-www-form-urlencoded; charset=utf-8";
const QByteArray reportPath = "/app/muyu/repo.php";

// Counts what reaches the store, and can make it fail or hold a transaction until released.
class RecordingStore final : public Store {
public:
    // Takes over the real store, which does the actual storing behind the gate and the failure
    // switch.
    explicit RecordingStore(std::unique_ptr<Store> inner)
        : inner_(std::move(inner))
    {
    }

    // A transaction passes the gate first, then the failure check, then the inner store. The
    // counters move only after the inner write has returned, so a refused or failed transaction
    // leaves them unchanged.
    void write(std::span<const Record> records) override
    {
        {
            // The lock ends with this block, so the database write itself runs without the mutex.
            std::unique_lock lock(mutex_);
            // True only when the gate is closed at this moment. The notification wakes
            // awaitHeldTransaction(), and the wait below gives up the mutex, without which neither
            // that method nor release() could go on.
            holding_ = held_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return !held_; });
            holding_ = false;
        }
        // Read after the gate, so a failure switched on while a transaction is held still hits
        // that transaction.
        if (failing)
            throw StoreError("failing on purpose");
        inner_->write(records);
        ++transactions;
        records_ += records.size();
    }

    // Does not pass the gate: figures can be read while a write is held. It obeys the failure
    // switch, though.
    Figures figures(std::int64_t launchesFrom, std::int64_t onlineFrom, std::int64_t curveFrom) override
    {
        if (failing)
            throw StoreError("failing on purpose");
        return inner_->figures(launchesFrom, onlineFrom, curveFrom);
    }

    // Must be called before the request it is meant to catch is sent; a transaction that has
    // already passed the gate is not stopped.
    void hold()
    {
        const std::lock_guard lock(mutex_);
        held_ = true;
    }

    // Returns once a write stands at the closed gate. Without a preceding hold() and a request
    // that leads to a write, it waits for ever.
    void awaitHeldTransaction()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return holding_; });
    }

    // Opens the gate for the held transaction and all later ones, until hold() is called again.
    void release()
    {
        const std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }

    std::size_t records() const { return records_; }

    // Atomic because the test sets and reads these while the server's threads are using the store.
    std::atomic<bool> failing = false;
    std::atomic<int> transactions = 0;

private:
    std::unique_ptr<Store> inner_;
    std::atomic<std::size_t> records_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool holding_ = false;
};

// A running server with its own directory, database and clock. The order of the members matters:
// the store needs the directory, and the server refers to the store and the clock. The thread
// comes last and so is destroyed first, its jthread joining before anything run() uses goes away.
class TestServer {
public:
    explicit TestServer(ServerSettings settings = {})
        : store_(openSqliteStore(dir_.filePath("stats.sqlite3").toStdString()))
    {
        // Port 0 lets the system pick a free port, which port() then reports. The port and the
        // keys given by a test are overwritten; its timeouts and connection cap are kept.
        settings.port = 0;
        settings.appKeys = {keyA.toStdString(), keyB.toStdString()};
        // The clock reads minute_ anew at every call, so setMinute() takes effect on a running
        // server.
        server_ = std::make_unique<Server>(settings, store_, [this] { return minute_.load(); });
        thread_ = std::jthread([this] { server_->run(); });
    }

    ~TestServer()
    {
        // A test that fails early returns with the gate possibly still closed. It is opened first,
        // since a transaction waiting there would never end; stop() must then come before the
        // members are destroyed, because joining the thread waits for run() to return.
        store_.release();
        server_->stop();
    }

    quint16 port() const { return server_->port(); }
    RecordingStore& store() { return store_; }
    Server& server() { return *server_; }
    void setMinute(std::int64_t minute) { minute_ = minute; }

    HttpReply send(const QByteArray& request) { return exchange(port(), request); }

    // The query includes its own question mark. An answer that is not a 200 with JSON gives an
    // empty object, whose missing values read as 0 in toInteger().
    QJsonObject stats(const QByteArray& query = {})
    {
        const HttpReply reply = send(getRequest("/api/stats" + query));
        if (reply.status != 200 || reply.header("Content-Type") != "application/json")
            return {};
        return QJsonDocument::fromJson(reply.body).object();
    }

private:
    QTemporaryDir dir_;
    RecordingStore store_;
    std::atomic<std::int64_t> minute_ = noon;
    std::unique_ptr<Server> server_;
    std::jthread thread_;
};

// With its defaults this is a valid report; each argument replaces one part. The values go in
// exactly as given, without escaping, so a row can send "%2B5" or a bare "5+". Content fills both
// "content" and "other", so replacing "other=5" works only while content is "5".
QByteArray reportBody(const QByteArray& content = "5", const QByteArray& colour = "Color%280xff000000%29",
                      const QByteArray& key = keyA)
{
    return "version=1.4&content=" + content + "&appkey=" + key + "&other=" + content + "&color=" + colour;
}

QByteArray report(const QByteArray& body)
{
    return postRequest(reportPath, formType, body);
}

QJsonArray point(std::int64_t minute, int knocks)
{
    // The cast picks one QJsonValue constructor: where std::int64_t is long, it is another type
    // than qint64 and the call would be ambiguous.
    return {qint64(minute), knocks};
}

// A body that does not parse gives an empty object and an undefined value, hence false, so this
// checks the syntax as well.
bool isErrorJson(const HttpReply& reply)
{
    return reply.header("Content-Type") == "application/json"
        && QJsonDocument::fromJson(reply.body).object().value("error").isString();
}

// Raises this process's descriptor limit, holding the server and its clients, to at least `needed` if it can.
bool descriptorsFor(rlim_t needed)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    // Raises the soft limit only, and no further than the hard limit allows; a soft limit that is
    // already high enough stays as it is.
    if (limit.rlim_cur < needed && limit.rlim_max >= needed) {
        limit.rlim_cur = needed;
        setrlimit(RLIMIT_NOFILE, &limit);
        // Read back because setrlimit may have failed, while the local copy already holds the
        // wished value and would report success.
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur >= needed;
}

} // namespace

// Each case, and each row of a data-driven one, builds its own TestServer and so starts with an
// empty database. A failing QCOMPARE or QVERIFY returns from the function, leaving the cleaning up
// to the destructors.
class HttpTest : public QObject {
    Q_OBJECT

private slots:
    // The program's three requests, exactly as it sends them, are answered with a JSON object
    // and show up in the figures, the two keys counted together.
    void programRequestsShowInTheFigures()
    {
        TestServer server;
        for (const QByteArray& request : {launchRequest(keyA), onlineRequest(keyA), reportRequest(keyA, 1, false),
                                          reportRequest(keyB, 150, true)}) {
            const HttpReply reply = server.send(request);
            QCOMPARE(reply.status, 200);
            QCOMPARE(reply.header("Content-Type"), "application/json");
            QCOMPARE(QJsonDocument::fromJson(reply.body).object(), QJsonObject({{"ok", true}}));
        }
        server.setMinute(noon + 1);
        QCOMPARE(server.send(reportRequest(keyA, 2, false)).status, 200);

        // The whole object is compared, so an additional member would fail too. Three reports make
        // three knocks, whatever their merits of 1, 150 and 2; merits 1 and 2 were black and 150
        // white. Two of them fell into noon and one into the minute after.
        const QJsonObject expected{
            {"now", qint64(noon + 1)},
            {"todayFrom", qint64(midnight)},
            {"launchesToday", 1},
            {"onlineNow", 1},
            {"onlineWindowMinutes", 5},
            {"totalKnocks", 3},
            {"highestMerit", 150},
            {"colours", QJsonObject{{"black", 2}, {"white", 1}}},
            {"knocksPerMinute", QJsonArray{point(noon, 2), point(noon + 1, 1)}},
        };
        QCOMPARE(server.stats(), expected);
    }

    // Launches count from the viewer's midnight, pings over the last five minutes, the curve
    // over the last 1440; records just outside each window stay out.
    void figuresKeepToTheirWindows()
    {
        TestServer server;
        // Minute 620 of the day, not midnight: counted from midnight both launches below would be
        // included, so a count of 1 shows that the query was followed.
        const std::int64_t from = noon - 100;
        // QCOMPARE returns from this lambda only; after a failure the test is marked as failed but
        // goes on.
        const auto at = [&](std::int64_t minute, const QByteArray& request) {
            server.setMinute(minute);
            QCOMPARE(server.send(request).status, 200);
        };
        at(from - 1, launchRequest(keyA));
        at(from, launchRequest(keyA));
        // The window of five minutes includes the current one, from noon - 4 to noon. The ping at
        // noon - 5 is just outside, and the other two give onlineNow 2.
        at(noon - 5, onlineRequest(keyA));
        at(noon - 4, onlineRequest(keyA));
        at(noon, onlineRequest(keyB));
        // The clock goes back a day here. The curve covers noon - 1439 to noon, 1440 minutes, so
        // this report is missing from it, yet it still counts in totalKnocks, which has no window.
        at(noon - 1440, reportRequest(keyA, 1, false));
        at(noon - 1439, reportRequest(keyA, 2, false));
        server.setMinute(noon);

        const QJsonObject stats = server.stats("?from=" + QByteArray::number(from));
        QCOMPARE(stats.value("todayFrom").toInteger(), from);
        QCOMPARE(stats.value("launchesToday").toInteger(), 1);
        QCOMPARE(stats.value("onlineNow").toInteger(), 2);
        QCOMPARE(stats.value("totalKnocks").toInteger(), 2);
        QCOMPARE(stats.value("knocksPerMinute").toArray(), QJsonArray{point(noon - 1439, 1)});
    }

    // A day asked to start before two days ago starts two days ago: what the launches cost to
    // read stays bounded, and the answer says where it counted from.
    void todayStartsAtMostTwoDaysAgo()
    {
        TestServer server;
        // Two days are 2880 minutes. This launch lies one minute before the earliest start and the
        // next one exactly on it, so only the second is counted.
        server.setMinute(noon - 2881);
        QCOMPARE(server.send(launchRequest(keyA)).status, 200);
        server.setMinute(noon - 2880);
        QCOMPARE(server.send(launchRequest(keyA)).status, 200);
        server.setMinute(noon);

        const QJsonObject stats = server.stats("?from=0");
        QCOMPARE(stats.value("todayFrom").toInteger(), noon - 2880);
        QCOMPARE(stats.value("launchesToday").toInteger(), 1);
    }

    void badRequestsAreRefused_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        // Valid when sent by GET, so each row built on it is refused for the one thing it changes.
        const QByteArray launch = "/api.php?type=add&appkey=" + keyA;

        QTest::newRow("launch by POST") << postRequest(launch, formType, {}) << 405;
        QTest::newRow("report by GET") << getRequest(reportPath) << 405;
        QTest::newRow("stats by POST") << postRequest("/api/stats", formType, {}) << 405;
        QTest::newRow("page by DELETE") << QByteArray("DELETE / HTTP/1.1\r\nHost: x\r\n\r\n") << 405;
        // Begins with a known path but is not equal to it, so matching by prefix would let it
        // through.
        QTest::newRow("unknown path") << getRequest("/api.php/add") << 404;
        QTest::newRow("path out of the web files") << getRequest("/../CMakeLists.txt") << 404;
        QTest::newRow("unknown type") << getRequest("/api.php?type=remove&appkey=" + keyA) << 400;
        QTest::newRow("no key") << getRequest("/api.php?type=add") << 400;
        QTest::newRow("extra field") << getRequest(launch + "&x=1") << 400;
        QTest::newRow("field twice") << getRequest(launch + "&type=add") << 400;
        // The escape has one hex digit, the next character being the field separator.
        QTest::newRow("broken escape") << getRequest("/api.php?type=ad%6&appkey=" + keyA) << 400;
        // The announced length matches the three bytes sent, so the refusal is for having a body
        // at all.
        QTest::newRow("launch with a body")
            << QByteArray("GET " + launch + " HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc") << 400;
        QTest::newRow("unknown key") << getRequest("/api.php?type=add&appkey=" + unknownKey) << 403;
        // Keys are compared exactly: neither another case nor a 31-character beginning of a
        // registered key is accepted.
        QTest::newRow("key in upper case") << getRequest("/api.php?type=add&appkey=" + keyA.toUpper()) << 403;
        QTest::newRow("key cut short") << getRequest("/api.php?type=add&appkey=" + keyA.chopped(1)) << 403;

        QTest::newRow("report of version 1.3") << report(reportBody().replace("1.4", "1.3")) << 400;
        QTest::newRow("negative merit") << report(reportBody("-5")) << 400;
        // Decodes to "+5", while the bare plus in the next row decodes to a space after the 5.
        // Number parsers often accept both, but a merit must consist of digits.
        QTest::newRow("merit with a plus") << report(reportBody("%2B5")) << 400;
        QTest::newRow("merit with a space") << report(reportBody("5+")) << 400;
        // One more than the largest int64, so the number cannot even be held; the next row is one
        // above the limit of 10^12. The largest int64 itself can be held and must still fail at
        // that limit.
        QTest::newRow("merit beyond int64") << report(reportBody("9223372036854775808")) << 400;
        QTest::newRow("merit beyond 10^12") << report(reportBody("1000000000001")) << 400;
        QTest::newRow("largest int64 merit") << report(reportBody("9223372036854775807")) << 400;
        QTest::newRow("other beyond 10^12") << report(reportBody().replace("other=5", "other=1000000000001")) << 400;
        QTest::newRow("no merit") << report(reportBody("")) << 400;
        QTest::newRow("other not a number") << report(reportBody().replace("other=5", "other=x")) << 400;
        QTest::newRow("green") << report(reportBody("5", "Color%280xff00ff00%29")) << 400;
        QTest::newRow("colour in upper case") << report(reportBody("5", "Color%280xFF000000%29")) << 400;
        // One decoding leaves "Color%280xff000000%29", which is no accepted colour; decoding twice
        // would wrongly make it valid.
        QTest::newRow("colour encoded twice") << report(reportBody("5", "Color%25280xff000000%2529")) << 400;
        QTest::newRow("report without other") << report(reportBody().replace("&other=5", "")) << 400;
        QTest::newRow("report with an extra field") << report(reportBody() + "&note=hi") << 400;
        // The two values differ, and the request is refused rather than one of them being chosen.
        QTest::newRow("report with a field twice") << report(reportBody() + "&content=6") << 400;
        QTest::newRow("report with a trailing &") << report(reportBody() + "&") << 400;
        QTest::newRow("report of an unknown key")
            << report(reportBody("5", "Color%280xff000000%29", unknownKey)) << 403;
        QTest::newRow("report as plain text") << postRequest(reportPath, "text/plain", reportBody()) << 400;
        QTest::newRow("report with a query") << postRequest(reportPath + "?a=1", formType, reportBody()) << 400;
        QTest::newRow("stats with an unknown field") << getRequest("/api/stats?since=1") << 400;
        QTest::newRow("stats from a word") << getRequest("/api/stats?from=today") << 400;
        QTest::newRow("stats from before 1970") << getRequest("/api/stats?from=-1") << 400;
        QTest::newRow("not HTTP") << QByteArray("HELLO\r\n\r\n") << 400;
        QTest::newRow("header without a colon") << QByteArray("GET / HTTP/1.1\r\nno colon\r\n\r\n") << 400;
    }

    // Each is answered with its status and a JSON error, and leaves nothing in the store.
    void badRequestsAreRefused()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        TestServer server;
        const HttpReply reply = server.send(request);
        QCOMPARE(reply.status, status);
        QVERIFY2(isErrorJson(reply), reply.body.constData());
        // HTTP requires a 405 to name the permitted methods in Allow.
        if (status == 405)
            QVERIFY(!reply.header("Allow").isEmpty());
        QCOMPARE(server.store().records(), 0u);
    }

    void unusualButValidReportsAreStored_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<qint64>("merit");
        // Exactly 10^12, the counterpart of the refused 1000000000001. Comparing with largestCount
        // ties the row to the server's constant, so changing the limit means changing these rows.
        QTest::newRow("largest merit") << report(reportBody("1000000000000")) << qint64(largestCount);
        QTest::newRow("leading zeros") << report(reportBody("007")) << qint64(7);
        QTest::newRow("colour not escaped") << report(reportBody("5", "Color(0xffffffff)")) << qint64(5);
        // "other" is 1 and "content" is 8, so a highest merit of 8 shows which of the two is
        // stored.
        QTest::newRow("fields in another order")
            << report("color=Color%280xff000000%29&other=1&appkey=" + keyA + "&content=8&version=1.4") << qint64(8);
        QTest::newRow("form type without charset")
            << postRequest(reportPath, "application/x-www-form-urlencoded", reportBody("9")) << qint64(9);
        // Media types are matched without regard to case, and the row above shows that the charset
        // may be missing.
        QTest::newRow("form type in capitals")
            << postRequest(reportPath, "Application/X-WWW-Form-Urlencoded", reportBody("4")) << qint64(4);
    }

    void unusualButValidReportsAreStored()
    {
        QFETCH(QByteArray, request);
        QFETCH(qint64, merit);
        TestServer server;
        QCOMPARE(server.send(request).status, 200);
        const QJsonObject stats = server.stats();
        QCOMPARE(stats.value("totalKnocks").toInteger(), 1);
        QCOMPARE(stats.value("highestMerit").toInteger(), merit);
    }

    void oversizeRequestsAreRefused_data()
    {
        QTest::addColumn<QByteArray>("request");
        // 9000 filler bytes exceed the 8192 of the header limit; in the next row 5000 exceed the
        // 4096 of the body limit.
        QTest::newRow("header beyond 8 KiB") << QByteArray(
            "GET /api.php?type=add&appkey=" + keyA + " HTTP/1.1\r\nX-Filler: " + QByteArray(9000, 'a') + "\r\n\r\n");
        QTest::newRow("body beyond 4 KiB") << report(reportBody() + "&filler=" + QByteArray(5000, 'a'));
        // No byte of the body follows, so the refusal must come from the announced length; a
        // server waiting for the body would answer with a timeout instead.
        QTest::newRow("body announced beyond 4 KiB, never sent") << QByteArray(
            "POST " + reportPath + " HTTP/1.1\r\nContent-Type: " + formType + "\r\nContent-Length: 1000000000\r\n\r\n");
    }

    // Answered 413 at once, even with the rest of the request still unread.
    void oversizeRequestsAreRefused()
    {
        QFETCH(QByteArray, request);
        TestServer server;
        const HttpReply reply = server.send(request);
        QCOMPARE(reply.status, 413);
        QVERIFY(isErrorJson(reply));
        QCOMPARE(server.store().records(), 0u);
    }

    void slowClientsAreCutOff_data()
    {
        QTest::addColumn<QByteArray>("start");
        QTest::newRow("silent") << QByteArray();
        QTest::newRow("half a head") << QByteArray("GET /api.php?type=add&appkey=" + keyA + " HTTP/1.1\r\nHost: x\r\n");
        // The head is complete and the last ten bytes of the body never come, so this waits in the
        // body rather than in the head.
        QTest::newRow("half a body") << report(reportBody()).chopped(10);
    }

    // A client that does not finish its request in time gets 408 and the connection closed.
    void slowClientsAreCutOff()
    {
        QFETCH(QByteArray, start);
        ServerSettings settings;
        // Both times are shortened, since the rows stall at different stages, some in the head and
        // one in the body.
        settings.headTimeout = settings.requestTimeout = 300ms;
        TestServer server(settings);
        // reply() reads until the server closes, so its returning shows that the connection was
        // closed as well.
        const HttpReply reply = PendingExchange(server.port(), start).reply();
        QCOMPARE(reply.status, 408);
        QVERIFY(isErrorJson(reply));
        QCOMPARE(server.store().records(), 0u);
    }

    // A client that keeps its connection gets each answer on it in turn; the last request's
    // Connection: close ends it.
    void keptAliveConnectionsTakeSeveralRequests()
    {
        TestServer server;
        // HTTP/1.1 keeps a connection open unless told otherwise, so leaving out the Connection
        // header is enough. Both requests are sent together, the second before the first is
        // answered.
        const QByteArray keptAlive = "GET /api.php?type=add&appkey=" + keyA + " HTTP/1.1\r\nHost: x\r\n\r\n";
        const HttpReply reply = PendingExchange(server.port(), keptAlive + getRequest("/api/stats")).reply();
        QCOMPARE(reply.status, 200);
        QVERIFY(!reply.header("Connection").contains("close"));
        // Everything up to the close was read as one reply, so the second answer sits in the first
        // one's body. A position above 0 means that the first answer had a body of its own.
        const qsizetype second = reply.body.indexOf("HTTP/1.1 200");
        QVERIFY2(second > 0, reply.body.constData());
        const QJsonObject stats = QJsonDocument::fromJson(parseReply(reply.body.mid(second)).body).object();
        // The launch sent just before is already counted, so the first request was stored before
        // the second was worked on.
        QCOMPARE(stats.value("launchesToday").toInteger(), 1);
    }

    // A kept-alive connection that sends no further request is closed after the head's time,
    // without the 408 a started request would get.
    void idleKeptAliveConnectionsAreClosedQuietly()
    {
        ServerSettings settings;
        settings.headTimeout = 300ms;
        TestServer server(settings);
        const QByteArray keptAlive = "GET /api.php?type=add&appkey=" + keyA + " HTTP/1.1\r\nHost: x\r\n\r\n";
        const HttpReply reply = PendingExchange(server.port(), keptAlive).reply();
        QCOMPARE(reply.status, 200);
        // The body holds all that came after the first head until the close, so equality also
        // proves that no 408 followed.
        QCOMPARE(reply.body, QByteArray(R"({"ok":true})"));
    }

    // The failed request is answered 503 and is not stored later either; the next one is.
    void storeFailureAnswers503()
    {
        TestServer server;
        // Makes writes and reads fail alike, hence the 503 for the figures too.
        server.store().failing = true;
        const HttpReply failed = server.send(reportRequest(keyA, 3, false));
        QCOMPARE(failed.status, 503);
        QVERIFY(isErrorJson(failed));
        QCOMPARE(server.send(getRequest("/api/stats")).status, 503);

        server.store().failing = false;
        QCOMPARE(server.send(reportRequest(keyA, 4, false)).status, 200);
        const QJsonObject stats = server.stats();
        // Had the failed report been kept and written later, there would be two knocks. The
        // different merits, 3 and 4, show which one was stored.
        QCOMPARE(stats.value("totalKnocks").toInteger(), 1);
        QCOMPARE(stats.value("highestMerit").toInteger(), 4);
    }

    // While one transaction is held, all reports that arrive meanwhile wait in the queue and
    // go into the next transaction together; each is answered only once it is stored.
    void concurrentReportsShareTransactions()
    {
        constexpr int reports = 50;
        TestServer server;
        server.store().hold();
        std::vector<PendingExchange> exchanges;
        exchanges.emplace_back(server.port(), reportRequest(keyA, 1, false));
        // The first report must be in its transaction before the others are sent, otherwise some
        // could join it and fewer than 49 would queue up.
        server.store().awaitHeldTransaction();
        // Keys and colours are mixed to show that neither splits a batch.
        for (int merit = 2; merit <= reports; ++merit)
            exchanges.emplace_back(server.port(), reportRequest(merit % 2 ? keyA : keyB, merit, merit % 3 == 0));
        // The reports arrive over separate connections in no fixed order, so the queue is polled
        // until all 49 are in it.
        QTRY_COMPARE_WITH_TIMEOUT(server.server().queuedRecords(), std::size_t(reports - 1), 10000);
        // A time of 0 looks without waiting: the first report has reached the store but is not yet
        // durable, so nothing may have been sent.
        QVERIFY(!exchanges.front().answeredWithin(0));

        server.store().release();
        for (PendingExchange& exchange : exchanges)
            QCOMPARE(exchange.reply().status, 200);
        // One transaction for the first report and one for the other 49. The count is final here,
        // since it is raised before the write returns and every answer has been read.
        QCOMPARE(server.store().transactions.load(), 2);
        const QJsonObject stats = server.stats();
        QCOMPARE(stats.value("totalKnocks").toInteger(), reports);
        QCOMPARE(stats.value("highestMerit").toInteger(), reports);
    }

    void slowClientsDoNotShutOthersOut_data()
    {
        QTest::addColumn<int>("slowClients");
        QTest::addColumn<QByteArray>("start");
        QTest::addColumn<int>("maxConnections"); // 0: the default
        const QByteArray halfHead = "GET /api.php?type=add&appkey=" + keyA + " HTTP/1.1\r\nHost: x\r\n";
        QTest::newRow("600 silent") << 600 << QByteArray() << 0;
        QTest::newRow("600 half heads") << 600 << halfHead << 0;
        // As many slow connections as the cap allows, so the newcomer fits in only if one of them
        // gives way.
        QTest::newRow("silent ones filling the cap") << 4 << QByteArray() << 4;
        QTest::newRow("half heads filling the cap") << 4 << halfHead << 4;
    }

    // Connections that send nothing, or not all of their request, neither hold a newcomer back
    // until their time is up nor take the place of one; the oldest gives up its place at the cap.
    void slowClientsDoNotShutOthersOut()
    {
        QFETCH(int, slowClients);
        QFETCH(QByteArray, start);
        QFETCH(int, maxConnections);
        // Both ends of each connection are in this process: 600 clients need 1200 descriptors, and
        // 64 are added for everything else. The 1264 exceed the soft limit of 1024 common on
        // Linux.
        if (!descriptorsFor(2 * slowClients + 64))
            QSKIP("not enough file descriptors for the slow clients and the server's ends of them");
        ServerSettings settings;
        settings.headTimeout = settings.requestTimeout = 60s; // no slow client's time runs out during the test
        if (maxConnections > 0)
            settings.maxConnections = std::size_t(maxConnections);
        TestServer server(settings);
        std::vector<PendingExchange> slow;
        for (int i = 0; i < slowClients; ++i)
            slow.emplace_back(server.port(), start);

        PendingExchange newcomer(server.port(), launchRequest(keyA));
        // Five seconds are far below the slow clients' 60, so an answer in time cannot be due to
        // one of them having timed out.
        QVERIFY2(newcomer.answeredWithin(5000), "the newcomer waited on the slow clients");
        QCOMPARE(newcomer.reply().status, 200);
    }

    // At the cap with no connection left waiting for its request, a new one waits in the backlog
    // until an open one closes; a page, needing no store, would be answered at once.
    void connectionCapHoldsNewcomersBack()
    {
        ServerSettings settings;
        settings.maxConnections = 2;
        TestServer server(settings);
        server.store().hold();
        PendingExchange first(server.port(), reportRequest(keyA, 1, false));
        // Puts the first report inside the held transaction, so that the second has to stay in the
        // queue, where it can be counted.
        server.store().awaitHeldTransaction();
        PendingExchange second(server.port(), reportRequest(keyA, 2, false));
        // Until its report is queued, the second connection may still be waiting for its request
        // and could lose its place to the newcomer, which would then be answered.
        QTRY_COMPARE_WITH_TIMEOUT(server.server().queuedRecords(), std::size_t(1), 10000);
        PendingExchange newcomer(server.port(), getRequest("/"));
        QVERIFY(!newcomer.answeredWithin(300));

        server.store().release();
        QCOMPARE(first.reply().status, 200);
        QCOMPARE(second.reply().status, 200);
        QCOMPARE(newcomer.reply().status, 200);
    }

    // Every file of server/web as built in, under its path, "/" being the page.
    void webFilesAreServed()
    {
        // Files with other suffixes are still compared byte for byte, but their content type is
        // not checked.
        const QMap<QString, QByteArray> types{
            {"html", "text/html; charset=utf-8"},
            {"js", "text/javascript; charset=utf-8"},
            {"css", "text/css; charset=utf-8"},
            {"svg", "image/svg+xml"},
            {"png", "image/png"},
        };
        TestServer server;
        const QDir web(TOCKWELL_WEB_DIR);
        QDirIterator files(web.path(), QDir::Files, QDirIterator::Subdirectories);
        int served = 0;
        while (files.hasNext()) {
            const QString path = files.next();
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            // The relative path becomes the target without percent-encoding, so file names need to
            // be valid in a URL as they stand.
            const QByteArray target = "/" + web.relativeFilePath(path).toUtf8();
            const HttpReply reply = server.send(getRequest(target));
            QVERIFY2(reply.status == 200, target.constData());
            QVERIFY2(reply.body == file.readAll(), target.constData());
            const QString suffix = QFileInfo(path).suffix();
            if (types.contains(suffix))
                QCOMPARE(reply.header("Content-Type"), types.value(suffix));
            ++served;
        }
        // An empty or wrong directory would skip the loop and pass without having checked
        // anything.
        QVERIFY(served > 0);
        QFile page(web.filePath("index.html"));
        QVERIFY(page.open(QIODevice::ReadOnly));
        QCOMPARE(server.send(getRequest("/")).body, page.readAll());
    }
};

TOCKWELL_TEST_GUILESS_MAIN(HttpTest)
#include "tst_http.moc"
