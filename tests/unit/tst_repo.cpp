#include "RePo.h"
#include "net/answerreader.h"
#include "net/exchange.h"
#include "net/requestqueue.h"
#include "recordinghttpserver.h"
#include "settings.h"
#include "testmain.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTest>
#include <QUrlQuery>

#include <memory>

Q_DECLARE_METATYPE(CannedResponse)
Q_DECLARE_METATYPE(RecordingHttpServer::Responder)

namespace {

const QString key = QStringLiteral("0123456789abcdef0123456789abcdef");
const QByteArray black = "Color%280xff000000%29";
const QByteArray white = "Color%280xffffffff%29";

QByteArray reportBody(const QByteArray &content, const QByteArray &other, const QByteArray &color)
{
    return "version=1.4&content=" + content + "&appkey=" + key.toLatin1() + "&other=" + other + "&color=" + color;
}

// Waits for the future; returns why it failed, or an empty text when it succeeded.
template<typename T>
QString failureOf(const QFuture<T> &future)
{
    if (!QTest::qWaitFor([&] { return future.isFinished(); }, 20'000))
        return QStringLiteral("still running");
    try {
        QFuture<T>(future).waitForFinished();
    } catch (const RequestFailed &failure) {
        return QString::fromUtf8(failure.what());
    }
    return {};
}

QFuture<QJsonObject> sendReport()
{
    return Masterpost::sendRequest(QStringLiteral("1"), QStringLiteral("1"), QString());
}

void useEndpoint(const QUrl &url)
{
    Settings::install({url, url, key});
}

} // namespace

class TestRepo : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void statsRequestOnTheWire_data();
    void statsRequestOnTheWire();
    void reportOnTheWire_data();
    void reportOnTheWire();
    void colorText_data();
    void colorText();
    void otherField_data();
    void otherField();

    void statsAnswers_data();
    void statsAnswers();
    void reportAnswers_data();
    void reportAnswers();
    void knockReportThenPing_data();
    void knockReportThenPing();

    void transferLimit_data();
    void transferLimit();

    void redirects_data();
    void redirects();
    void redirectTargets_data();
    void redirectTargets();

    void ipv6Host_data();
    void ipv6Host();

    void quickReportsUseSeparateConnections();
    void requestsWaitTheirTurn();
    void endpointsWaitApart();
    void unreachableEndpointFails();

private:
    std::unique_ptr<RecordingHttpServer> m_server;
    qsizetype m_applicationChildren = 0;
};

void TestRepo::init()
{
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
    m_applicationChildren = QCoreApplication::instance()->children().size();
    m_server = std::make_unique<RecordingHttpServer>();
    useEndpoint(m_server->url());
}

// Every request, whatever its end, removes itself, and with it its connections. (A failed
// check leaves QtTest's own event loop behind, so only a passing row is counted.)
void TestRepo::cleanup()
{
    const QCoreApplication *application = QCoreApplication::instance();
    if (!QTest::currentTestFailed())
        QVERIFY(QTest::qWaitFor([&] { return application->children().size() == m_applicationChildren; }, 5'000));
    QVERIFY(QTest::qWaitFor([&] { return m_server->openConnections() == 0; }, 5'000));
    m_server.reset();
}

void TestRepo::statsRequestOnTheWire_data()
{
    QTest::addColumn<bool>("launch");
    QTest::addColumn<QByteArray>("requestLine");

    QTest::newRow("launch count") << true << "GET /api.php?type=add&appkey=" + key.toLatin1() + " HTTP/1.1";
    QTest::newRow("ping") << false << "GET /api.php?type=addOnlineNumber&appkey=" + key.toLatin1() + " HTTP/1.1";
}

void TestRepo::statsRequestOnTheWire()
{
    QFETCH(bool, launch);
    QFETCH(QByteArray, requestLine);

    const QFuture<HttpAnswer> answer = launch ? Getadd::sendRequest() : GetOnline::sendRequest();
    QCOMPARE(failureOf(answer), QString());
    QCOMPARE(m_server->requests().size(), 1);
    const RecordedRequest request = m_server->requests().first();
    QCOMPARE(request.raw.left(request.raw.indexOf("\r\n")), requestLine);
    QCOMPARE(request.header("Host"), "127.0.0.1:" + QByteArray::number(m_server->url().port()));
    QCOMPARE(request.header("Connection"), QByteArray("close"));
    QVERIFY(!request.hasHeader("Content-Type"));
    QVERIFY(request.body.isEmpty());
}

void TestRepo::reportOnTheWire_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("black, count 1") << "1" << QColor(Qt::black) << reportBody("1", "1", black);
    QTest::newRow("white, count 1") << "1" << QColor(Qt::white) << reportBody("1", "1", white);
    QTest::newRow("space") << "a b" << QColor(Qt::black) << reportBody("a+b", "1", black);
    QTest::newRow("unreserved") << "Az09-._~" << QColor(Qt::black) << reportBody("Az09-._~", "1", black);
    QTest::newRow("reserved") << "*'()!&=+%/?" << QColor(Qt::black)
                              << reportBody("%2A%27%28%29%21%26%3D%2B%25%2F%3F", "1", black);
    QTest::newRow("non-ASCII") << QStringLiteral("ü€") << QColor(Qt::black)
                               << reportBody("%C3%BC%E2%82%AC", "1", black);
    QTest::newRow("empty") << "" << QColor(Qt::black) << reportBody("", "1", black);
}

void TestRepo::reportOnTheWire()
{
    QFETCH(QString, content);
    QFETCH(QColor, colour);
    QFETCH(QByteArray, body);

    QCOMPARE(failureOf(Masterpost::sendRequest(content, QStringLiteral("1"), ::colorText(colour))), QString());
    QCOMPARE(m_server->requests().size(), 1);
    const RecordedRequest request = m_server->requests().first();
    QCOMPARE(request.raw.left(request.raw.indexOf("\r\n")), QByteArray("POST /app/muyu/repo.php HTTP/1.1"));
    QCOMPARE(request.header("Content-Type"), QByteArray("application/x-www-form-urlencoded; charset=utf-8"));
    QCOMPARE(request.header("Content-Length"), QByteArray::number(body.size()));
    QCOMPARE(request.header("Connection"), QByteArray("close"));
    QCOMPARE(request.body, body);
}

void TestRepo::colorText_data()
{
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<QString>("text");

    QTest::newRow("black") << QColor(Qt::black) << "Color(0xff000000)";
    QTest::newRow("white") << QColor(Qt::white) << "Color(0xffffffff)";
    QTest::newRow("leading zeros, lower case") << QColor(0x0a, 0x0b, 0xcd, 0x01) << "Color(0x010a0bcd)";
}

void TestRepo::colorText()
{
    QFETCH(QColor, colour);
    QFETCH(QString, text);
    QCOMPARE(::colorText(colour), text);
}

void TestRepo::otherField_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("text");

    QTest::newRow("1") << 1 << "1";
    QTest::newRow("99") << 99 << "99";
    QTest::newRow("100") << 100 << "1";
    QTest::newRow("199") << 199 << "1";
    QTest::newRow("200") << 200 << "2";
    QTest::newRow("1000") << 1000 << "10";
    QTest::newRow("1050") << 1050 << "10";
}

void TestRepo::otherField()
{
    QFETCH(int, count);
    QFETCH(QString, text);
    QCOMPARE(::otherField(count), text);
}

void TestRepo::statsAnswers_data()
{
    QTest::addColumn<CannedResponse>("response");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<int>("status");

    const QByteArray fullBody(AnswerReader::bodyCap, 'x');
    const QString tooLarge = QStringLiteral("answer too large");
    const QString noAnswer = QStringLiteral("no complete answer");
    QTest::newRow("200") << CannedResponse::json(200, "{\"ok\":true}") << QString() << 200;
    QTest::newRow("404") << CannedResponse::json(404, "not here") << QString() << 404;
    QTest::newRow("500") << CannedResponse::json(500, "") << QString() << 500;
    QTest::newRow("302 without Location") << CannedResponse::json(302, "") << QString() << 302;
    // The answers are small JSON objects: 64 KiB is far more than any of them.
    QTest::newRow("exactly 64 KiB") << CannedResponse::json(200, fullBody) << QString() << 200;
    QTest::newRow("64 KiB and a byte") << CannedResponse::json(200, fullBody + 'x') << tooLarge << 0;
    QTest::newRow("announced larger than 64 KiB")
        << CannedResponse{CannedResponse::Kind::Answer, 200, {{"Content-Length", "65537"}}, "x"} << tooLarge << 0;
    QTest::newRow("endless body") << CannedResponse::of(CannedResponse::Kind::Endless) << tooLarge << 0;
    QTest::newRow("hang up") << CannedResponse::of(CannedResponse::Kind::HangUp) << noAnswer << 0;
    // Nothing asks for a compressed answer, so one that comes anyway is taken as it is.
    QTest::newRow("compressed anyway") << CannedResponse{CannedResponse::Kind::Answer,
                                                         200,
                                                         {{"Content-Encoding", "gzip"}},
                                                         QByteArray(300, 'x')}
                                       << QString() << 200;
    QTest::newRow("cut mid-body")
        << CannedResponse{CannedResponse::Kind::Answer, 200, {{"Content-Length", "100"}}, "short"} << noAnswer << 0;
}

// No status is a failure, but a missing, broken or oversized answer is; answers are read in full.
void TestRepo::statsAnswers()
{
    QFETCH(CannedResponse, response);
    QFETCH(QString, failure);
    QFETCH(int, status);
    m_server->setResponder([response](const RecordedRequest &) { return response; });

    const QFuture<HttpAnswer> answer = Getadd::sendRequest();
    QCOMPARE(failureOf(answer), failure);
    if (failure.isEmpty()) {
        QCOMPARE(answer.result().status, status);
        QCOMPARE(answer.result().body, response.body);
    }
}

void TestRepo::reportAnswers_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QJsonObject>("result");

    const QByteArray json = "application/json";
    const QByteArray latin1 = "text/plain; charset=iso-8859-1";
    const QByteArray cafeBody = "{\"name\":\"caf\xc3\xa9\"}";
    const QJsonObject cafe{{QStringLiteral("name"), QStringLiteral("caf\u00e9")}};
    QTest::newRow("200 object") << 200 << json << cafeBody << true << cafe;
    QTest::newRow("500 object") << 500 << json << cafeBody << true << cafe;
    QTest::newRow("UTF-8 under a Latin-1 label") << 200 << latin1 << cafeBody << true << cafe;
    QTest::newRow("empty object, white space") << 200 << json << QByteArray(" {} \n") << true << QJsonObject();
    QTest::newRow("empty body") << 200 << json << QByteArray() << false << QJsonObject();
    QTest::newRow("HTML") << 200 << QByteArray("text/html") << QByteArray("<html><body>ok</body></html>") << false
                          << QJsonObject();
    QTest::newRow("array") << 200 << json << QByteArray("[{\"a\":1}]") << false << QJsonObject();
    QTest::newRow("string") << 200 << json << QByteArray("\"ok\"") << false << QJsonObject();
    QTest::newRow("trailing garbage") << 200 << json << QByteArray("{} x") << false << QJsonObject();
    QTest::newRow("two objects") << 200 << json << QByteArray("{}{}") << false << QJsonObject();
    QTest::newRow("Latin-1 under a Latin-1 label")
        << 200 << latin1 << QByteArray("{\"name\":\"caf\xe9\"}") << false << QJsonObject();
    QTest::newRow("encoded surrogate") << 200 << json << QByteArray("{\"a\":\"\xed\xa0\x80\"}") << false
                                       << QJsonObject();
    QTest::newRow("truncated UTF-8 at the end") << 200 << json << QByteArray("{}\xe2\x82") << false << QJsonObject();
    QTest::newRow("byte-order mark before the object")
        << 200 << json << QByteArray("\xef\xbb\xbf{}") << false << QJsonObject();
}

void TestRepo::reportAnswers()
{
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(bool, accepted);
    QFETCH(QJsonObject, result);
    const CannedResponse response{CannedResponse::Kind::Answer, status, {{"Content-Type", contentType}}, body};
    m_server->setResponder([response](const RecordedRequest &) { return response; });

    const QFuture<QJsonObject> report = sendReport();
    QCOMPARE(failureOf(report).isEmpty(), accepted);
    if (accepted)
        QCOMPARE(report.result(), result);
}

void TestRepo::knockReportThenPing_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("pings");

    QTest::newRow("first knock, object answer")
        << 1 << QColor(Qt::black) << QByteArray("{}") << reportBody("1", "1", black) << true;
    QTest::newRow("count 150 in white") << 150 << QColor(Qt::white) << QByteArray(R"({"code":0})")
                                        << reportBody("150", "1", white) << true;
    QTest::newRow("not JSON: no ping") << 7 << QColor(Qt::black) << QByteArray("<html>") << reportBody("7", "7", black)
                                       << false;
    QTest::newRow("array: no ping") << 7 << QColor(Qt::black) << QByteArray("[]") << reportBody("7", "7", black)
                                    << false;
}

// The click's report and the ping chained on it, as the fish sends them.
void TestRepo::knockReportThenPing()
{
    QFETCH(int, count);
    QFETCH(QColor, colour);
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, body);
    QFETCH(bool, pings);
    m_server->setResponder([answer](const RecordedRequest &request) {
        return CannedResponse::json(200, request.method == "POST" ? answer : QByteArray("{}"));
    });

    const QFuture<void> chain = reportKnock(count, colour);
    QCOMPARE(failureOf(chain).isEmpty(), pings);
    // The ping is started, not waited for: give it time to arrive, or to show it never comes.
    (void)QTest::qWaitFor([&] { return m_server->requests().size() >= 2; }, pings ? 10'000 : 300);
    const QList<RecordedRequest> requests = m_server->requests();
    QCOMPARE(requests.size(), pings ? 2 : 1);
    QCOMPARE(requests.first().method, QByteArray("POST"));
    QCOMPARE(requests.first().body, body);
    if (pings)
        QCOMPARE(requests.last().target, "/api.php?type=addOnlineNumber&appkey=" + key.toLatin1());
}

void TestRepo::transferLimit_data()
{
    QTest::addColumn<RecordingHttpServer::Responder>("responder");
    QTest::addColumn<int>("maxRequests");

    const auto always = [](CannedResponse::Kind kind) {
        return RecordingHttpServer::Responder([kind](const RecordedRequest &) { return CannedResponse::of(kind); });
    };
    QTest::newRow("never answers") << always(CannedResponse::Kind::Silence) << 1;
    // The limit is on the whole transfer: a server that keeps sending is no exception.
    QTest::newRow("a byte at a time, never done") << always(CannedResponse::Kind::Trickle) << 1;
    // Nor one that takes a third of it for each of five redirects and the answer.
    const RecordingHttpServer::Responder chain = RecordingHttpServer::redirectChain(5, 302,
                                                                                    CannedResponse::json(200, "{}"));
    QTest::newRow("slow redirects") << RecordingHttpServer::Responder([chain](const RecordedRequest &request) {
        CannedResponse response = chain(request);
        response.delay = std::chrono::milliseconds(100);
        return response;
    }) << 5;
}

// A transfer no server would finish ends at the limit, not before; a short one stands in for
// the program's 30 s.
void TestRepo::transferLimit()
{
    QFETCH(RecordingHttpServer::Responder, responder);
    QFETCH(int, maxRequests);
    m_server->setResponder(responder);
    constexpr std::chrono::milliseconds limit(300);

    QElapsedTimer clock;
    clock.start();
    const QFuture<HttpAnswer> answer = sendHttpRequest({"GET", m_server->url(), {}, {}}, limit);
    QCOMPARE(failureOf(answer), QStringLiteral("no complete answer"));
    // A coarse timer may fire up to 5 % early, on a whole millisecond.
    const qint64 endedMs = clock.elapsed();
    QVERIFY2(endedMs >= limit.count() * 95 / 100 - 1, qPrintable(QStringLiteral("ended after %1 ms").arg(endedMs)));
    QVERIFY(!m_server->requests().isEmpty());
    QVERIFY(m_server->requests().size() <= maxRequests);
}

void TestRepo::redirects_data()
{
    QTest::addColumn<bool>("post");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("redirects");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QByteArray>("finalMethod");

    QTest::newRow("GET, 302 five times") << false << 302 << 5 << QString() << QByteArray("GET");
    QTest::newRow("GET, 302 six times") << false << 302 << 6 << "too many redirects" << QByteArray("GET");
    QTest::newRow("GET, 308") << false << 308 << 1 << QString() << QByteArray("GET");
    QTest::newRow("POST, 301") << true << 301 << 1 << QString() << QByteArray("GET");
    QTest::newRow("POST, 302") << true << 302 << 1 << QString() << QByteArray("GET");
    QTest::newRow("POST, 303") << true << 303 << 1 << QString() << QByteArray("GET");
    QTest::newRow("POST, 307") << true << 307 << 1 << QString() << QByteArray("POST");
    QTest::newRow("POST, 308 five times") << true << 308 << 5 << QString() << QByteArray("POST");
    QTest::newRow("POST, 303 six times") << true << 303 << 6 << "too many redirects" << QByteArray("GET");
}

void TestRepo::redirects()
{
    QFETCH(bool, post);
    QFETCH(int, status);
    QFETCH(int, redirects);
    QFETCH(QString, failure);
    QFETCH(QByteArray, finalMethod);
    m_server->setResponder(RecordingHttpServer::redirectChain(redirects, status, CannedResponse::json(200, "{}")));

    const QString outcome = post ? failureOf(sendReport()) : failureOf(Getadd::sendRequest());
    QCOMPARE(outcome, failure);
    const QList<RecordedRequest> requests = m_server->requests();
    QCOMPARE(requests.size(), std::min(redirects, 5) + 1);
    const RecordedRequest &last = requests.last();
    QCOMPARE(last.path(), "/hop/" + QByteArray::number(requests.size() - 1));
    QCOMPARE(last.method, finalMethod);
    QCOMPARE(last.body, finalMethod == "POST" ? requests.first().body : QByteArray());
    QCOMPARE(last.hasHeader("Content-Type"), finalMethod == "POST");
    QCOMPARE(last.header("Connection"), QByteArray("close"));
}

void TestRepo::redirectTargets_data()
{
    QTest::addColumn<QByteArray>("location");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QString>("failure");

    const QString refused = QStringLiteral("redirect away from http");
    QTest::newRow("absolute path") << QByteArray("/elsewhere") << QByteArray("/elsewhere") << QString();
    QTest::newRow("relative path") << QByteArray("answer?x=1") << QByteArray("/app/muyu/answer") << QString();
    QTest::newRow("full address") << QByteArray("http://127.0.0.1:{port}/full") << QByteArray("/full") << QString();
    QTest::newRow("https") << QByteArray("https://127.0.0.1:{port}/secure") << QByteArray() << refused;
    QTest::newRow("ftp") << QByteArray("ftp://127.0.0.1/file") << QByteArray() << refused;
}

// Where a report's redirect may lead; one that leaves plain http is not followed.
void TestRepo::redirectTargets()
{
    QFETCH(QByteArray, location);
    QFETCH(QByteArray, path);
    QFETCH(QString, failure);
    location.replace("{port}", QByteArray::number(m_server->url().port()));
    m_server->setResponder([location](const RecordedRequest &request) {
        return request.path() == "/app/muyu/repo.php" ? CannedResponse::redirect(303, location)
                                                      : CannedResponse::json(200, "{}");
    });

    QCOMPARE(failureOf(sendReport()), failure);
    QCOMPARE(m_server->requests().size(), failure.isEmpty() ? 2 : 1);
    if (failure.isEmpty())
        QCOMPARE(m_server->requests().last().path(), path);
}

void TestRepo::ipv6Host_data()
{
    QTest::addColumn<bool>("redirected");

    QTest::newRow("IPv6 endpoint") << false;
    QTest::newRow("redirect to IPv6") << true;
}

// An IPv6 address keeps its brackets in the Host header, or the port reads as part of it.
void TestRepo::ipv6Host()
{
    QFETCH(bool, redirected);
    if (QTcpServer probe; !probe.listen(QHostAddress::LocalHostIPv6))
        QSKIP("no IPv6 loopback on this machine");
    RecordingHttpServer ipv6(QHostAddress::LocalHostIPv6);
    const QByteArray target = ipv6.url().toEncoded() + "/there";
    if (redirected)
        m_server->setResponder([target](const RecordedRequest &) { return CannedResponse::redirect(302, target); });
    else
        useEndpoint(ipv6.url());

    QCOMPARE(failureOf(Getadd::sendRequest()), QString());
    QCOMPARE(ipv6.requests().size(), 1);
    QCOMPARE(ipv6.requests().first().header("Host"), "[::1]:" + QByteArray::number(ipv6.url().port()));
}

void TestRepo::quickReportsUseSeparateConnections()
{
    QList<QFuture<QJsonObject>> reports;
    for (int count = 1; count <= 10; ++count)
        reports += Masterpost::sendRequest(QString::number(count), ::otherField(count), ::colorText(Qt::black));
    for (const QFuture<QJsonObject> &report : reports)
        QCOMPARE(failureOf(report), QString());

    QSet<int> connections;
    QSet<QString> counts;
    for (const RecordedRequest &request : m_server->requests()) {
        connections.insert(request.connection);
        counts.insert(QUrlQuery(QString::fromUtf8(request.body)).queryItemValue(QStringLiteral("content")));
    }
    QCOMPARE(m_server->requests().size(), 10);
    QCOMPARE(connections.size(), 10);
    QCOMPARE(counts.size(), 10);
}

// A server that never answers holds the places of one endpoint (two here, eight in the
// program) until the transfer limit; the requests after them wait their turn, none dropped.
void TestRepo::requestsWaitTheirTurn()
{
    m_server->setResponder([](const RecordedRequest &) { return CannedResponse::of(CannedResponse::Kind::Silence); });
    constexpr int inFlight = 2;
    constexpr int requests = 5;
    RequestQueue queue(inFlight, std::chrono::milliseconds(300));
    QList<QFuture<HttpAnswer>> answers;
    QList<int> startedEarly; // requests that came before the one `inFlight` ahead of them ended
    const QObject watching;
    connect(m_server.get(), &RecordingHttpServer::requestReceived, &watching, [&](const RecordedRequest &request) {
        const int index = request.path().mid(1).toInt();
        if (index >= inFlight && !answers.at(index - inFlight).isFinished())
            startedEarly.append(index);
    });
    for (int i = 0; i < requests; ++i) {
        QUrl url = m_server->url();
        url.setPath(QLatin1Char('/') + QString::number(i));
        answers += queue.send({"GET", url, {}, {}});
    }
    for (const QFuture<HttpAnswer> &answer : std::as_const(answers))
        QCOMPARE(failureOf(answer), QStringLiteral("no complete answer"));

    QCOMPARE(startedEarly, QList<int>());
    QSet<QByteArray> paths;
    for (const RecordedRequest &request : m_server->requests())
        paths.insert(request.path());
    QCOMPARE(paths, (QSet<QByteArray>{"/0", "/1", "/2", "/3", "/4"}));
    QCOMPARE(m_server->requests().size(), requests);
}

// A full endpoint holds up no other.
void TestRepo::endpointsWaitApart()
{
    m_server->setResponder([](const RecordedRequest &) { return CannedResponse::of(CannedResponse::Kind::Silence); });
    const RecordingHttpServer other;
    RequestQueue queue(1, std::chrono::seconds(2));

    const QFuture<HttpAnswer> held = queue.send({"GET", m_server->url(), {}, {}});
    const QFuture<HttpAnswer> elsewhere = queue.send({"GET", other.url(), {}, {}});
    QCOMPARE(failureOf(elsewhere), QString());
    QVERIFY(!held.isFinished());
    QCOMPARE(failureOf(held), QStringLiteral("no complete answer"));
}

void TestRepo::unreachableEndpointFails()
{
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    useEndpoint(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)));

    QCOMPARE(failureOf(Getadd::sendRequest()), QStringLiteral("no complete answer"));
    QCOMPARE(failureOf(sendReport()), QStringLiteral("no complete answer"));
    // Nobody reads this one: it has to fail quietly.
    GetOnline::sendRequest();
}

TOCKWELL_TEST_GUILESS_MAIN(TestRepo)
#include "tst_repo.moc"
