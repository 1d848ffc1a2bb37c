// The program reports to the real tockwell-stats; what it sent shows up in /api/stats.
#include "desktop.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <memory>
#include <optional>

using namespace e2e;

namespace {

const QString key = QStringLiteral("0123456789abcdef0123456789abcdef");

// tockwell-stats on a free port of 127.0.0.1 with a fresh SQLite database, knowing `key` only.
class StatsServer
{
public:
    StatsServer()
    {
        const QString binary = qEnvironmentVariable("TOCKWELL_STATS_BINARY");
        if (binary.isEmpty())
            qFatal("TOCKWELL_STATS_BINARY is not set: run the e2e tests through ctest");
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(binary, {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--database"),
                                 m_data.filePath(QStringLiteral("stats.sqlite3")), QStringLiteral("--key"), key});
    }
    ~StatsServer()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
    }

    // True once it has said where its dashboard is: "tockwell-stats: dashboard at http://127.0.0.1:<port>/".
    bool waitUntilListening()
    {
        QByteArray said;
        const QByteArray prefix = "dashboard at ";
        (void)QTest::qWaitFor(
            [&] {
                said += m_process.readAllStandardOutput();
                return said.contains('\n') || m_process.state() == QProcess::NotRunning;
            },
            10000);
        const qsizetype at = said.indexOf(prefix);
        if (at < 0 || m_process.state() != QProcess::Running)
            return false;
        m_url = QString::fromLatin1(said.mid(at + prefix.size()).trimmed());
        m_url.chop(1); // the trailing slash
        return true;
    }
    QString url() const { return m_url; }

    // /api/stats with the day from minute 0: every launch counts as today's. Empty on failure.
    QJsonObject stats()
    {
        std::unique_ptr<QNetworkReply> reply(
            m_network.get(QNetworkRequest(QUrl(m_url + QStringLiteral("/api/stats?from=0")))));
        if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 5000) || reply->error() != QNetworkReply::NoError)
            return {};
        return QJsonDocument::fromJson(reply->readAll()).object();
    }

private:
    QTemporaryDir m_data;
    QProcess m_process;
    QString m_url; // no trailing slash
    QNetworkAccessManager m_network;
};

qint64 knocksOnTheCurve(const QJsonObject &stats)
{
    qint64 knocks = 0;
    for (const QJsonValue &point : stats.value(QStringLiteral("knocksPerMinute")).toArray())
        knocks += point.toArray().at(1).toInteger();
    return knocks;
}

} // namespace

class StatsServerTest : public QObject
{
    Q_OBJECT

    std::optional<StatsServer> server;
    std::optional<Desktop> desktop;
    XWindow window = 0;
    QPoint onFish;
    QJsonObject last; // the stats seen last, for the failure message

    qint64 figure(const char *name) const { return last.value(QLatin1String(name)).toInteger(-1); }
    qint64 colour(const char *name) const
    {
        return last.value(QStringLiteral("colours")).toObject().value(QLatin1String(name)).toInteger(-1);
    }
    // Polls /api/stats until the reports and the online pings have arrived.
    bool waitForCounts(qint64 reports, qint64 online)
    {
        return QTest::qWaitFor(
            [&] {
                last = server->stats();
                return figure("totalKnocks") >= reports && figure("onlineNow") >= online;
            },
            10000);
    }
    QByteArray lastStats() const { return QJsonDocument(last).toJson(QJsonDocument::Compact); }

    void click(int button = 1)
    {
        desktop->click(onFish, 50, button);
        QTest::qWait(100);
    }
    bool dragFish() { return desktop->dragWindow(window, onFish, QPoint(-300, -200)); }

private Q_SLOTS:
    void init();
    void cleanup();

    void knocksReachTheDashboard();
};

void StatsServerTest::init()
{
    server.emplace();
    QVERIFY2(server->waitUntilListening(), "tockwell-stats did not start");
    desktop.emplace();
    QVERIFY2(desktop->startBackdrop(), "the backdrop did not show");

    QProcessEnvironment environment;
    environment.insert(QStringLiteral("TOCKWELL_STATS_ENDPOINT"), server->url());
    environment.insert(QStringLiteral("TOCKWELL_REPORT_ENDPOINT"), server->url());
    environment.insert(QStringLiteral("TOCKWELL_APP_KEY"), key);
    window = desktop->waitForWindow(desktop->startFish({}, environment));
    QVERIFY2(window, "no window");
    onFish = desktop->waitForFish(window);
    QVERIFY2(!onFish.isNull(), "no fish shown");
}

void StatsServerTest::cleanup()
{
    desktop.reset(); // the program first, so it never talks to a server that is gone
    server.reset();
}

// Three black knocks, a right click, two white knocks and a drag: every request is counted
// once, with its merit and colour, and every answered report brings its online ping.
void StatsServerTest::knocksReachTheDashboard()
{
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     last = server->stats();
                     return figure("launchesToday") == 1;
                 },
                 10000),
             lastStats().constData());

    for (int i = 0; i < 3; ++i)
        click();
    QVERIFY2(waitForCounts(3, 3), lastStats().constData());
    QCOMPARE(figure("highestMerit"), 3);
    QCOMPARE(colour("black"), 3);
    QCOMPARE(colour("white"), 0);

    click(3);
    for (int i = 0; i < 2; ++i)
        click();
    QVERIFY2(waitForCounts(5, 5), lastStats().constData());
    QCOMPARE(figure("highestMerit"), 5);
    QCOMPARE(colour("black"), 3);
    QCOMPARE(colour("white"), 2);

    QVERIFY2(dragFish(), "the window did not follow the drag");
    QVERIFY2(waitForCounts(5, 6), lastStats().constData());

    // Nothing counted twice, nothing else counted.
    QCOMPARE(figure("totalKnocks"), 5);
    QCOMPARE(figure("onlineNow"), 6);
    QCOMPARE(figure("launchesToday"), 1);
    QCOMPARE(knocksOnTheCurve(last), 5);
}

TOCKWELL_E2E_MAIN(StatsServerTest)
#include "tst_statsserver.moc"
