// The tockwell-stats program as a process: its command line, its start and its ends, a kill
// among them.
#include "httpexchange.h"
#include "sqlitestore.h"
#include "testmain.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <sys/resource.h>
#include <vector>

using namespace tockwell::stats;

namespace {

// ServerProcess passes no --key, so the reports are accepted only while this equals the key built
// into the program.
const QByteArray appKey = "5ffc36b557ee6f55b6cca4d57bcff5e5"; // the program's default
// The limit of a single wait, not of a whole test.
constexpr int processTimeoutMs = 10000;

QString program()
{
    return qEnvironmentVariable("TOCKWELL_STATS_BINARY");
}

// tockwell-stats on a free port, in a temporary directory, with its database there.
class ServerProcess {
public:
    explicit ServerProcess(const QString& database)
    {
        // Port 0 leaves the choice to the system; awaitStart reads back which port it was.
        process_.start(program(), {"--port", "0", "--database", database});
    }

    // SIGKILL rather than SIGTERM, so a server that hangs cannot hold up the tests. This also runs
    // when a failed check returns early, and does no harm when the test has already ended the
    // process.
    ~ServerProcess()
    {
        process_.kill();
        process_.waitForFinished(processTimeoutMs);
    }

    // Reads the start line; the port it names, 0 if none came.
    quint16 awaitStart()
    {
        // The line may arrive in pieces, so they are joined until a newline is there. A process
        // that ends or stays silent makes waitForReadyRead return false, and the incomplete text
        // then yields 0.
        QByteArray said;
        while (!said.contains('\n') && process_.waitForReadyRead(processTimeoutMs))
            said += process_.readAllStandardOutput();
        // Anchored at both ends: anything printed before or after the start line gives port 0 as
        // well.
        static const QRegularExpression startLine(R"(^tockwell-stats: dashboard at http://127\.0\.0\.1:(\d+)/\n$)");
        const QRegularExpressionMatch match = startLine.match(QString::fromUtf8(said));
        return match.hasMatch() ? quint16(match.captured(1).toUInt()) : 0;
    }

    QProcess& process() { return process_; }

private:
    QProcess process_;
};

// Creates all the exchanges before any reply is asked for, so the reports are under way together;
// the caller collects the replies. Merits run from 1 to count, and the flag is true for the even
// ones.
std::vector<PendingExchange> sendReports(quint16 port, int count)
{
    std::vector<PendingExchange> exchanges;
    for (int merit = 1; merit <= count; ++merit)
        exchanges.emplace_back(port, reportRequest(appKey, merit, merit % 2 == 0));
    return exchanges;
}

// Opens the database in the test's own process, so it counts what the file holds and not what a
// server remembers. Call it once the server has ended. The store is closed again when the
// statement ends.
std::int64_t storedKnocks(const QString& database)
{
    return openSqliteStore(database.toStdString())->figures(0, 0, 0).totalKnocks;
}

} // namespace

class ProcessTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // The same path for each test; cleanup() empties the directory in between, so the counts start
    // from zero.
    QString database() const { return dir.filePath("stats.sqlite3"); }

private slots:
    void initTestCase()
    {
        // A failure here makes Qt Test skip the test functions, instead of letting each one run
        // into its timeouts.
        QVERIFY2(QFileInfo(program()).isExecutable(), "TOCKWELL_STATS_BINARY names no program: run through ctest");
    }

    // Runs after each data row too. Servers local to a test are gone by then, and files SQLite
    // keeps beside the database are removed with it.
    void cleanup()
    {
        for (const QString& file : QDir(dir.path()).entryList(QDir::Files))
            QFile::remove(dir.filePath(file));
    }

    void startupErrorsEndWithOneLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("unknown option") << QStringList{"--colour", "black"};
        QTest::newRow("option without its value") << QStringList{"--threads"};
        // One more than the largest 16-bit port, 65535.
        QTest::newRow("port out of range") << QStringList{"--port", "65536"};
        QTest::newRow("port not a number") << QStringList{"--port=80a"};
        QTest::newRow("no threads") << QStringList{"--threads", "0"};
        QTest::newRow("no connections") << QStringList{"--max-connections", "0"};
        QTest::newRow("no time for a head") << QStringList{"--head-timeout", "0"};
        QTest::newRow("request timeout not a number") << QStringList{"--request-timeout=10s"};
        QTest::newRow("key in upper case") << QStringList{"--key", QString::fromLatin1(appKey.toUpper())};
        QTest::newRow("two stores") << QStringList{"--postgres", "dbname=tockwell"};
        QTest::newRow("address not an IP") << QStringList{"--address", "localhost"};
        // The names in braces are filled in by the test function, since the busy port is not known
        // while the rows are built.
        QTest::newRow("database in a missing directory") << QStringList{"--database", "{dir}/missing/stats.sqlite3"};
        QTest::newRow("database that is no database") << QStringList{"--database", "{dir}/text.sqlite3"};
        QTest::newRow("PostgreSQL out of reach") << QStringList{"--postgres", "host=/nonexistent-tockwell dbname=x"};
        QTest::newRow("port in use") << QStringList{"--port", "{busy port}"};
    }

    // Exit status 2, nothing on stdout, one line on stderr, and no server left behind.
    void startupErrorsEndWithOneLine()
    {
        QFETCH(QStringList, arguments);
        // Has to stay in scope until the program has ended, or its port would be free again.
        QTcpServer busy;
        QVERIFY(busy.listen(QHostAddress::LocalHost));
        QFile text(dir.filePath("text.sqlite3"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("a plain text file, long enough to hold a database header\n");
        // Closing writes out QFile's buffer, so the program finds the text in the file.
        text.close();
        arguments.replaceInStrings("{dir}", dir.path());
        arguments.replaceInStrings("{busy port}", QString::number(busy.serverPort()));

        QProcess process;
        process.setWorkingDirectory(dir.path());
        // A working database and any free port first: each row spoils one thing.
        process.start(program(), QStringList{"--port", "0", "--database", database()} + arguments);
        // A server that started in spite of the bad argument would keep running and fail here by
        // timeout.
        QVERIFY(process.waitForFinished(processTimeoutMs));
        const QByteArray error = process.readAllStandardError();
        // Checked first because the exit code means nothing after a crash.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 2);
        QCOMPARE(process.readAllStandardOutput(), QByteArray());
        QVERIFY2(error.startsWith("tockwell-stats: ") && error.endsWith('\n') && error.count('\n') == 1,
                 error.constData());
    }

    void helpIsShown()
    {
        QProcess process;
        process.start(program(), {"--help"});
        QVERIFY(process.waitForFinished(processTimeoutMs));
        QCOMPARE(process.exitCode(), 0);
        QVERIFY(process.readAllStandardOutput().startsWith("Usage: tockwell-stats"));
    }

    // Under a low hard limit on open files the server still starts, holds what fits, and says so in one line.
    void lowDescriptorLimitIsSaid()
    {
        QProcess process;
        // Runs in the child between fork and exec, so the test keeps its own limit. With the hard
        // limit lowered too, an unprivileged server cannot raise the soft one again.
        process.setChildProcessModifier([] {
            const rlimit low{256, 256};
            setrlimit(RLIMIT_NOFILE, &low);
        });
        process.start(program(), {"--port", "0", "--database", database(), "--max-connections", "10000"});
        QVERIFY(process.waitForStarted(processTimeoutMs));
        QByteArray said;
        while (!said.contains('\n') && process.waitForReadyRead(processTimeoutMs))
            said += process.readAllStandardOutput();
        // The kill follows the start line at once, so the warning must already have been written
        // by then.
        process.kill();
        QVERIFY(process.waitForFinished(processTimeoutMs));
        QVERIFY2(said.startsWith("tockwell-stats: dashboard at "), said.constData());
        // The 192 follows from the 256 set above, 64 less; the two numbers change together.
        QCOMPARE(process.readAllStandardError(),
                 "tockwell-stats: the limit on open files allows 192 connections, not 10000\n");
    }

    // Reports answered just before a SIGKILL are all in the database afterwards.
    void acknowledgedReportsSurviveAKill()
    {
        constexpr int reports = 30;
        ServerProcess server(database());
        const quint16 port = server.awaitStart();
        QVERIFY(port != 0);
        for (PendingExchange& exchange : sendReports(port, reports))
            QCOMPARE(exchange.reply().status, 200);
        // SIGKILL cannot be caught, so the server gets no chance to store anything it still holds
        // in memory.
        server.process().kill();
        QVERIFY(server.process().waitForFinished(processTimeoutMs));

        QCOMPARE(storedKnocks(database()), reports);
    }

    // On SIGTERM the server drops connections still silent, answers what it has read, stores
    // what it answered and ends with status 0; a request it never read is not answered at all.
    void terminationEndsCleanly()
    {
        constexpr int reports = 20;
        ServerProcess server(database());
        const quint16 port = server.awaitStart();
        QVERIFY(port != 0);
        // Connects but sends no request.
        PendingExchange silent(port, QByteArray());
        std::vector<PendingExchange> exchanges = sendReports(port, reports);
        // Sent without waiting for replies, so how many reports get answered differs from run to
        // run.
        server.process().terminate();

        int acknowledged = 0;
        for (PendingExchange& exchange : exchanges) {
            const int status = exchange.reply().status;
            // Status 0 stands for an exchange that ended without a reply.
            QVERIFY2(status == 200 || status == 0, QByteArray::number(status).constData());
            acknowledged += status == 200;
        }
        QCOMPARE(silent.reply().status, 0);
        QVERIFY(server.process().waitForFinished(processTimeoutMs));
        QCOMPARE(server.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(server.process().exitCode(), 0);
        // Equality checks both directions: with 13 of 20 answered, 12 stored would be a lost
        // report and 14 one stored but never acknowledged.
        QCOMPARE(storedKnocks(database()), acknowledged);
    }
};

TOCKWELL_TEST_GUILESS_MAIN(ProcessTest)
#include "tst_process.moc"
