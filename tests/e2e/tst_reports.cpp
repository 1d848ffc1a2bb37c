// What the program tells the servers, seen from a server in this process that plays both.
#include "desktop.h"

#include "recordinghttpserver.h"

#include <QProcessEnvironment>

#include <algorithm>
#include <optional>

using namespace e2e;

namespace {

const QByteArray key = "0123456789abcdef0123456789abcdef";
const QByteArray launchTarget = "/api.php?type=add&appkey=" + key;
const QByteArray pingTarget = "/api.php?type=addOnlineNumber&appkey=" + key;
const QByteArray reportTarget = "/app/muyu/repo.php";

// Below 100 knocks "other" is the count itself, as the toast shows it.
QByteArray reportBody(int count, const QByteArray &colour)
{
    return "version=1.4&content=" + QByteArray::number(count) + "&appkey=" + key + "&other=" + QByteArray::number(count)
           + "&color=Color%280x" + colour + "%29";
}

bool isLaunch(const RecordedRequest &r)
{
    return r.method == "GET" && r.target == launchTarget;
}
bool isPing(const RecordedRequest &r)
{
    return r.method == "GET" && r.target == pingTarget;
}
bool isReport(const RecordedRequest &r)
{
    return r.method == "POST" && r.target == reportTarget;
}

QString describe(const QList<RecordedRequest> &requests)
{
    QStringList lines;
    for (const RecordedRequest &r : requests)
        lines.append(QString::fromLatin1(r.method + ' ' + r.target + ' ' + r.body));
    return lines.join(QStringLiteral(" | "));
}

} // namespace

class ReportsTest : public QObject
{
    Q_OBJECT

    std::optional<Desktop> desktop;
    std::optional<RecordingHttpServer> server;
    QProcess *fish = nullptr;
    XWindow window = 0;
    QPoint onFish;

    // Both endpoints at the server unless the report endpoint is given.
    bool start(const QString &reportEndpoint = {})
    {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("TOCKWELL_STATS_ENDPOINT"), server->url().toString());
        environment.insert(QStringLiteral("TOCKWELL_REPORT_ENDPOINT"),
                           reportEndpoint.isEmpty() ? server->url().toString() : reportEndpoint);
        environment.insert(QStringLiteral("TOCKWELL_APP_KEY"), QString::fromLatin1(key));
        fish = desktop->startFish({}, environment);
        window = desktop->waitForWindow(fish);
        if (!window)
            return false;
        onFish = desktop->waitForFish(window);
        return !onFish.isNull();
    }
    qsizetype count(bool (*kind)(const RecordedRequest &)) const
    {
        const QList<RecordedRequest> requests = server->requests();
        return std::count_if(requests.begin(), requests.end(), kind);
    }
    // Polls until `n` requests of the kind have arrived.
    bool waitFor(bool (*kind)(const RecordedRequest &), qsizetype n, int timeoutMs = 10000) const
    {
        return QTest::qWaitFor([&] { return count(kind) >= n; }, timeoutMs);
    }
    // The index of the n-th (from 0) request of the kind, or -1.
    qsizetype indexOf(bool (*kind)(const RecordedRequest &), qsizetype n) const
    {
        const QList<RecordedRequest> requests = server->requests();
        for (qsizetype i = 0; i < requests.size(); ++i)
            if (kind(requests[i]) && n-- == 0)
                return i;
        return -1;
    }
    void click(QPoint at, int button = 1) { desktop->click(at, 50, button); }
    bool dragFish() { return desktop->dragWindow(window, onFish, QPoint(-300, -200)); }

private Q_SLOTS:
    void init();
    void cleanup();

    void launchCount();
    void reportThenPing_data();
    void reportThenPing();
    void reportFollowsMode();
    void transparentPixelOfThePictureKnocks();
    void dragPingsThenClickKnocks();
    void reportEndpointUnreachable();
    void keyboardKnocks();
};

void ReportsTest::init()
{
    desktop.emplace();
    server.emplace();
    QVERIFY2(desktop->startBackdrop(), "the backdrop did not show");
}

void ReportsTest::cleanup()
{
    desktop.reset(); // the program first, so it never talks to a server that is gone
    server.reset();
}

// Once at start, and nothing else until someone touches the fish.
void ReportsTest::launchCount()
{
    QVERIFY2(start(), "no fish shown");
    QVERIFY2(waitFor(isLaunch, 1), qPrintable(describe(server->requests())));
    QTest::qWait(1000); // time for a request that must not come
    const QList<RecordedRequest> requests = server->requests();
    QCOMPARE(requests.size(), 1);
    QVERIFY(requests.first().body.isEmpty());
}

void ReportsTest::reportThenPing_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("pings");
    QTest::newRow("empty object") << QByteArray("{}") << true;
    QTest::newRow("object with members") << QByteArray(R"({"code":1,"msg":"ok"})") << true;
    QTest::newRow("array") << QByteArray("[]") << false;
    QTest::newRow("null") << QByteArray("null") << false;
    QTest::newRow("string") << QByteArray(R"("ok")") << false;
    QTest::newRow("not JSON") << QByteArray("ok") << false;
    QTest::newRow("empty body") << QByteArray() << false;
}

// A knock reports the merit; only an answer that is a JSON object leads to the ping.
void ReportsTest::reportThenPing()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, pings);
    server->setResponder([answer](const RecordedRequest &request) {
        return CannedResponse::json(200, isReport(request) ? answer : QByteArray("{}"));
    });
    QVERIFY2(start(), "no fish shown");
    QVERIFY2(waitFor(isLaunch, 1), qPrintable(describe(server->requests())));

    click(onFish);
    QVERIFY2(waitFor(isReport, 1), qPrintable(describe(server->requests())));
    const RecordedRequest report = server->requests().at(indexOf(isReport, 0));
    QCOMPARE(report.body, reportBody(1, "ff000000"));
    QCOMPARE(report.header("Content-Type"), QByteArray("application/x-www-form-urlencoded; charset=utf-8"));

    if (pings) {
        QVERIFY2(waitFor(isPing, 1), qPrintable(describe(server->requests())));
        QVERIFY(indexOf(isPing, 0) > indexOf(isReport, 0));
    } else {
        QTest::qWait(1000); // time for a ping that must not come
        QVERIFY2(count(isPing) == 0, qPrintable(describe(server->requests())));
    }
    QCOMPARE(count(isReport), 1);
    QCOMPARE(fish->state(), QProcess::Running);
}

// The right click changes the colour reported and is no knock itself.
void ReportsTest::reportFollowsMode()
{
    QVERIFY2(start(), "no fish shown");
    click(onFish);
    QVERIFY2(waitFor(isPing, 1), qPrintable(describe(server->requests())));

    click(onFish, 3);
    QTest::qWait(1000); // time for a report that must not come
    QVERIFY2(count(isReport) == 1, qPrintable(describe(server->requests())));

    click(onFish);
    QVERIFY2(waitFor(isReport, 2), qPrintable(describe(server->requests())));
    QCOMPARE(server->requests().at(indexOf(isReport, 1)).body, reportBody(2, "ffffffff"));
    QVERIFY2(waitFor(isPing, 2), qPrintable(describe(server->requests())));
}

// A see-through pixel inside the picture's rectangle is still the fish (Windows passes
// presses on fully transparent pixels to the window behind unless the program prevents it).
void ReportsTest::transparentPixelOfThePictureKnocks()
{
    QVERIFY2(start(), "no fish shown");
    const QRect area = desktop->geometry(window);
    const QImage shot = desktop->grab(area);
    const QRect silhouette = boundingBox(shot, [](QRgb p) { return near(p, qRgb(0, 0, 0), 48); });
    QVERIFY2(!silhouette.isEmpty(), "no silhouette");
    // Along the diagonal from the silhouette's top-left corner: the first pixel that shows the
    // backdrop lies inside the picture's rectangle but outside its shape.
    QPoint seeThrough;
    for (int step = 1; step < silhouette.width() / 4 && seeThrough.isNull(); ++step) {
        const QPoint candidate = silhouette.topLeft() + QPoint(step, step);
        if (near(shot.pixel(candidate), backdropColour, 24))
            seeThrough = candidate;
    }
    if (seeThrough.isNull())
        QSKIP("the silhouette fills its top-left corner: no see-through pixel to press there");
    click(area.topLeft() + seeThrough);
    QVERIFY2(waitFor(isReport, 1), qPrintable(describe(server->requests())));
}

void ReportsTest::dragPingsThenClickKnocks()
{
    QVERIFY2(start(), "no fish shown");
    QVERIFY2(waitFor(isLaunch, 1), qPrintable(describe(server->requests())));
    QVERIFY2(dragFish(), "the window did not follow the drag");
    QVERIFY2(waitFor(isPing, 1), qPrintable(describe(server->requests())));
    // A click right after the drag, where the fish now is, is the first knock.
    click(onFish + QPoint(-300, -200));
    QVERIFY2(waitFor(isReport, 1), qPrintable(describe(server->requests())));
    QCOMPARE(server->requests().at(indexOf(isReport, 0)).body, reportBody(1, "ff000000"));
    QVERIFY(indexOf(isPing, 0) < indexOf(isReport, 0));
    QVERIFY2(waitFor(isPing, 2), qPrintable(describe(server->requests())));
    QTest::qWait(500); // time for a request that must not come
    QCOMPARE(count(isPing), 2);
    QCOMPARE(count(isReport), 1);
}

// A report nobody takes spoils neither the toast nor the stats.
void ReportsTest::reportEndpointUnreachable()
{
    QVERIFY2(start(QStringLiteral("http://127.0.0.1:1")), "no fish shown");
    QVERIFY2(waitFor(isLaunch, 1), qPrintable(describe(server->requests())));

    const QRect area = desktop->geometry(window);
    const QRect upperRight(area.x() + area.width() * 6 / 10, area.y(), area.width() - area.width() * 6 / 10,
                           area.height() * 3 / 10);
    const auto black = [](QRgb p) { return near(p, qRgb(0, 0, 0), 48); };
    const int blackBefore = countPixels(desktop->grab(upperRight), black);
    click(onFish);
    QVERIFY2(QTest::qWaitFor([&] { return countPixels(desktop->grab(upperRight), black) >= blackBefore + 40; }, 3000),
             "no toast after a click");

    QTest::qWait(1000); // a failed report is no object: no ping
    QVERIFY2(count(isPing) == 0, qPrintable(describe(server->requests())));
    QVERIFY2(dragFish(), "the window did not follow the drag");
    QVERIFY2(waitFor(isPing, 1), qPrintable(describe(server->requests())));
    QCOMPARE(fish->state(), QProcess::Running);
}

// Space and Enter knock as a click does; a key held through its repeat knocks once.
void ReportsTest::keyboardKnocks()
{
    QVERIFY2(start(), "no fish shown");
    QVERIFY2(waitFor(isLaunch, 1), qPrintable(describe(server->requests())));
    desktop->tapKey("space");
    QVERIFY2(waitFor(isReport, 1), qPrintable(describe(server->requests())));
    desktop->tapKey("Return");
    QVERIFY2(waitFor(isReport, 2), qPrintable(describe(server->requests())));
    desktop->holdKey("space", 1500);
    QVERIFY2(waitFor(isReport, 3), qPrintable(describe(server->requests())));
    QTest::qWait(500); // time for a repeat's knock that must not come
    QCOMPARE(count(isReport), 3);
    QCOMPARE(server->requests().at(indexOf(isReport, 2)).body, reportBody(3, "ff000000"));
}

TOCKWELL_E2E_MAIN(ReportsTest)
#include "tst_reports.moc"
