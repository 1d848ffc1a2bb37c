// The real program when its sound, its pictures or its servers fail it: it keeps counting,
// stays responsive and bounded, and ends cleanly (or refuses at once without its picture).
#include "desktop.h"
#include "recordinghttpserver.h"
#include "soundserver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace e2e;

namespace {

constexpr int loudPeak = 1000;       // a knock is far louder; the idle null sink gives zeros
constexpr int inFlightPerServer = 8; // the program's requests under way to one server at most

// The sockets a process holds: its connections, each request's among them. Its other
// descriptors are no measure of its requests: each of Qt's pool threads holds an eventfd,
// and a busy machine starts more of them, which end only 30 s after their last task.
int socketCount(qint64 pid)
{
    std::error_code error;
    int count = 0;
    for (std::filesystem::directory_iterator it(QStringLiteral("/proc/%1/fd").arg(pid).toStdString(), error), end;
         !error && it != end; it.increment(error)) {
        std::error_code unread;
        count += std::filesystem::read_symlink(it->path(), unread).native().starts_with("socket:");
    }
    return count;
}

QProcessEnvironment endpoints(const QString &report, const QString &stats)
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("TOCKWELL_REPORT_ENDPOINT"), report);
    environment.insert(QStringLiteral("TOCKWELL_STATS_ENDPOINT"), stats);
    return environment;
}

// A copy of the built program with its assets, so one file can be broken.
struct ProgramCopy
{
    QTemporaryDir dir;
    QString binary;

    ProgramCopy()
    {
        const QFileInfo built(qEnvironmentVariable("TOCKWELL_BINARY"));
        binary = dir.filePath(built.fileName());
        for (const QString &file :
             {built.fileName(), QStringLiteral("assets/images/muyu.png"), QStringLiteral("assets/audio/muyu.mp3")}) {
            QDir(dir.path()).mkpath(QFileInfo(dir.filePath(file)).path());
            QFile::copy(built.dir().filePath(file), dir.filePath(file));
        }
    }
    QString asset(const QString &name) const { return dir.filePath(QStringLiteral("assets/") + name); }
    // "missing" removes the file, "corrupt" fills it with bytes of no format, "none" leaves it.
    bool spoil(const QString &file, const QString &how)
    {
        const QString path = dir.filePath(file);
        if (how == QLatin1String("none"))
            return QFile::exists(path);
        QFile::remove(path);
        if (how == QLatin1String("missing"))
            return !QFile::exists(path);
        QFile spoilt(path);
        return spoilt.open(QIODevice::WriteOnly) && spoilt.write(QByteArray(4096, '\x5a')) == 4096;
    }
};

// Desktop::startFish reads the program's path from here at each start.
class BinaryOverride
{
public:
    explicit BinaryOverride(const QString &path)
        : m_saved(qgetenv("TOCKWELL_BINARY"))
    {
        qputenv("TOCKWELL_BINARY", path.toLocal8Bit());
    }
    ~BinaryOverride() { qputenv("TOCKWELL_BINARY", m_saved); }

private:
    QByteArray m_saved;
};

// Answers each request with fixed bytes, then resets the connection or closes it.
class RawServer : public QObject
{
public:
    enum class End { Reset, Close };
    RawServer(QByteArray answer, End end)
        : m_answer(std::move(answer))
        , m_end(end)
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        m_server.listen(QHostAddress::LocalHost);
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    int requests = 0;

private:
    void read(QTcpSocket *socket)
    {
        QByteArray &pending = m_pending[socket];
        pending += socket->readAll();
        const qsizetype headerEnd = pending.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        const qsizetype lengthAt = pending.toLower().indexOf("content-length:");
        const qsizetype length = lengthAt < 0
                                     ? 0
                                     : pending.mid(lengthAt + 15, 12).split('\r').value(0).trimmed().toLongLong();
        if (pending.size() < headerEnd + 4 + length)
            return;
        ++requests;
        m_pending.remove(socket);
        socket->write(m_answer);
        socket->flush();
        socket->waitForBytesWritten(1000);
        if (m_end == End::Reset) {
            const linger abortive{1, 0}; // close sends RST instead of FIN
            ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
            socket->abort();
        } else {
            socket->disconnectFromHost();
        }
    }

    QTcpServer m_server;
    QByteArray m_answer;
    End m_end;
    QHash<QTcpSocket *, QByteArray> m_pending;
};

// Answers every request with `head`, then `filler` over and over without end (or, given
// `stallAfter`, until so many bytes of it are sent, then nothing more), written from threads
// of its own as fast as the client takes it: through the test's event loop it would be paced
// by the test.
class FloodServer
{
public:
    FloodServer(std::string head, const std::string &filler, qsizetype stallAfter = -1)
        : m_head(std::move(head))
        , m_stallAfter(stallAfter)
    {
        while (m_flood.size() < 256 * 1024)
            m_flood += filler;
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) != 0 || ::listen(m_listener, 64) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            qFatal("FloodServer: cannot listen on 127.0.0.1");
        m_port = ntohs(address.sin_port);
        m_acceptor = std::thread([this] { acceptLoop(); });
    }
    ~FloodServer()
    {
        m_stop = true;
        m_acceptor.join();
        for (std::thread &feeder : m_feeders)
            feeder.join();
        ::close(m_listener);
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    int requests() const { return m_requests; }

private:
    static bool ready(int socket, short events)
    {
        pollfd entry{socket, events, 0};
        return ::poll(&entry, 1, 100) > 0;
    }
    void acceptLoop()
    {
        while (!m_stop) {
            if (!ready(m_listener, POLLIN))
                continue;
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            ++m_requests;
            m_feeders.emplace_back([this, client] { feed(client); });
        }
    }
    // Until the client goes, the test ends or a minute passes.
    void feed(int client)
    {
        QElapsedTimer age;
        age.start();
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos && !m_stop && age.elapsed() < 60000) {
            if (!ready(client, POLLIN))
                continue;
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            head.append(buffer, size_t(got));
        }
        ::send(client, m_head.data(), m_head.size(), MSG_NOSIGNAL);
        qsizetype sent = 0;
        while (!m_stop && age.elapsed() < 60000) {
            if (m_stallAfter >= 0 && sent >= m_stallAfter) {
                if (ready(client, POLLIN) && ::recv(client, buffer, sizeof buffer, 0) <= 0)
                    break; // the client went
                continue;
            }
            const size_t offered = m_stallAfter < 0 ? m_flood.size()
                                                    : std::min(m_flood.size(), size_t(m_stallAfter - sent));
            if (!ready(client, POLLOUT))
                continue;
            const ssize_t written = ::send(client, m_flood.data(), offered, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (written < 0 && errno != EAGAIN)
                break;
            sent += std::max<ssize_t>(written, 0);
        }
        ::close(client);
    }

    const std::string m_head;
    const qsizetype m_stallAfter;
    std::string m_flood; // a quarter MiB of filler: what one send offers
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic_bool m_stop{false};
    std::atomic_int m_requests{0};
    std::thread m_acceptor;
    std::vector<std::thread> m_feeders; // grown by the acceptor only, joined after it
};

} // namespace

class FaultsTest : public QObject
{
    Q_OBJECT

    std::optional<Desktop> desktop;
    QProcess *fish = nullptr;
    XWindow window = 0;
    QPoint onFish;
    QRect area;

    // Backdrop, program, its window and a point on the fish.
    bool startOnBackdrop(const QProcessEnvironment &environment);
    void click(int times, int gapMs = 150);
    QRect toastRegion() const;
    bool toastShown(int timeoutMs);
    void checkClicksCounted(RecordingHttpServer &server, int from, int to);
    void checkLongPressQuits();

private Q_SLOTS:
    void init() { desktop.emplace(); }
    void cleanup();

    void noSoundServer();
    void soundServerKilledAndBack();
    void brokenSound_data();
    void brokenSound();
    void brokenPicture_data();
    void brokenPicture();
    void brokenServer_data();
    void brokenServer();
    void stallingServer_data();
    void stallingServer();
};

void FaultsTest::cleanup()
{
    desktop.reset();
    fish = nullptr;
}

bool FaultsTest::startOnBackdrop(const QProcessEnvironment &environment)
{
    if (!desktop->startBackdrop())
        return false;
    fish = desktop->startFish({}, environment);
    window = desktop->waitForWindow(fish);
    if (!window)
        return false;
    onFish = desktop->waitForFish(window);
    area = desktop->geometry(window);
    return !onFish.isNull();
}

void FaultsTest::click(int times, int gapMs)
{
    for (int i = 0; i < times; ++i) {
        desktop->click(onFish);
        QTest::qWait(gapMs);
    }
}

// The merit text rises in the upper right, clear of the fish even at its largest.
QRect FaultsTest::toastRegion() const
{
    return QRect(area.x() + area.width() * 55 / 100, area.y(), area.width() * 45 / 100, area.height() / 5);
}

bool FaultsTest::toastShown(int timeoutMs)
{
    const auto ink = [](QRgb pixel) { return !near(pixel, backdropColour, 24); };
    return QTest::qWaitFor([&] { return countPixels(desktop->grab(toastRegion()), ink) > 20; }, timeoutMs);
}

void FaultsTest::checkClicksCounted(RecordingHttpServer &server, int from, int to)
{
    QList<int> expected;
    for (int count = from; count <= to; ++count)
        expected.append(count);
    QTRY_COMPARE_WITH_TIMEOUT(server.reportedCounts().mid(from - 1), expected, 10000);
}

void FaultsTest::checkLongPressQuits()
{
    const qint64 pressed = desktop->press(onFish);
    const bool ended = QTest::qWaitFor([&] { return fish->state() == QProcess::NotRunning; }, 2000);
    const qint64 endedAt = desktop->now();
    desktop->release();
    QVERIFY2(ended, "still running 2 s after the long press began");
    qInfo("long press: ended %lld ms after the press", endedAt - pressed);
    QCOMPARE(fish->exitStatus(), QProcess::NormalExit);
    QCOMPARE(fish->exitCode(), 0);
}

// With no sound server at all the knocks are silent; nothing else may change.
void FaultsTest::noSoundServer()
{
    RecordingHttpServer server;
    QProcessEnvironment environment = endpoints(server.url().toString(), server.url().toString());
    environment.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:/nonexistent/tockwell/native"));
    QVERIFY2(startOnBackdrop(environment), "no fish shown");

    click(1, 0);
    QVERIFY2(toastShown(1500), "no toast after a click");
    QTest::qWait(300);
    click(2);
    checkClicksCounted(server, 1, 3);
    QCOMPARE(fish->state(), QProcess::Running);
    checkLongPressQuits();
}

void FaultsTest::soundServerKilledAndBack()
{
    SoundServer sound;
    QVERIFY2(sound.start(), "the private sound server did not start");
    RecordingHttpServer server;
    QProcessEnvironment environment = endpoints(server.url().toString(), server.url().toString());
    environment.insert(QStringLiteral("PULSE_SERVER"), sound.address());
    QVERIFY2(startOnBackdrop(environment), "no fish shown");

    click(1);
    checkClicksCounted(server, 1, 1);
    // The knock is played once decoded: then the program is the sound server's client.
    QVERIFY2(QTest::qWaitFor([&] { return sound.hasClient("tockwell"); }, 10000),
             "the program never connected to the sound server");
    sound.kill();
    click(1, 0);
    QVERIFY2(toastShown(1500), "no toast after the sound server died");
    click(2);
    checkClicksCounted(server, 2, 4);

    QVERIFY2(sound.start(), "the private sound server did not restart");
    click(2);
    checkClicksCounted(server, 5, 6);
    QCOMPARE(fish->state(), QProcess::Running);
    checkLongPressQuits();
}

void FaultsTest::brokenSound_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("how");
    // The copy itself is whole: heard.
    QTest::newRow("nothing broken") << "assets/audio/muyu.mp3"
                                    << "none";
    QTest::newRow("sound missing") << "assets/audio/muyu.mp3"
                                   << "missing";
    QTest::newRow("sound corrupt") << "assets/audio/muyu.mp3"
                                   << "corrupt";
}

void FaultsTest::brokenSound()
{
    QFETCH(QString, file);
    QFETCH(QString, how);
    ProgramCopy copy;
    QVERIFY(copy.spoil(file, how));
    RecordingHttpServer server;
    const BinaryOverride binary(copy.binary);
    QVERIFY2(startOnBackdrop(endpoints(server.url().toString(), server.url().toString())), "no fish shown");
    QVERIFY2(desktop->startRecording(), "parec records nothing");

    const qint64 first = desktop->now();
    click(1, 0);
    QVERIFY2(toastShown(1500), "no toast after a click");
    click(2);
    checkClicksCounted(server, 1, 3);
    QTest::qWait(1000); // a late knock would be heard by now
    const Sound heard = desktop->sound(first);
    const bool whole = how == QLatin1String("none");
    QVERIFY2((heard.peak >= loudPeak) == whole, qPrintable(QStringLiteral("heard a peak of %1").arg(heard.peak)));
    QCOMPARE(fish->state(), QProcess::Running);
    checkLongPressQuits();
}

void FaultsTest::brokenPicture_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("picture missing") << "missing";
    QTest::newRow("picture corrupt") << "corrupt";
}

// Refused before any window: exit 2 and one line naming the file.
void FaultsTest::brokenPicture()
{
    QFETCH(QString, how);
    ProgramCopy copy;
    QVERIFY(copy.spoil(QStringLiteral("assets/images/muyu.png"), how));
    QTemporaryDir runtime;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    environment.insert(endpoints(QStringLiteral("http://127.0.0.1:1"), QStringLiteral("http://127.0.0.1:1")));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(copy.binary, {});
    QVERIFY(program.waitForStarted(10000));
    bool windowSeen = false;
    QVERIFY(QTest::qWaitFor(
        [&] {
            windowSeen = windowSeen || !desktop->windowsOf(&program).isEmpty();
            return program.state() == QProcess::NotRunning;
        },
        15000));
    const QByteArray errors = program.readAllStandardError();
    qInfo("stderr: %s", errors.trimmed().constData());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 2);
    QCOMPARE(errors.count('\n'), 1);
    QVERIFY2(errors.endsWith('\n') && errors.contains(copy.asset(QStringLiteral("images/muyu.png")).toLocal8Bit()),
             errors.constData());
    QVERIFY(program.readAllStandardOutput().isEmpty());
    QVERIFY(!windowSeen);
}

void FaultsTest::brokenServer_data()
{
    QTest::addColumn<QString>("kind");
    for (const char *kind : {"closed port", "reset mid-answer", "invalid HTTP", "redirect loop", "non-UTF-8 answer",
                             "gigantic announced body", "endless body", "endless trailers", "never answers"})
        QTest::newRow(kind) << QString::fromLatin1(kind);
}

// Ten knocks at a broken server: the process lives, reacts, and its memory and
// descriptors stay bounded, its connections falling back once the requests end.
void FaultsTest::brokenServer()
{
    QFETCH(QString, kind);
    RecordingHttpServer recording;
    std::optional<RawServer> raw;
    std::optional<FloodServer> flood;
    QString url = recording.url().toString();
    bool endsByTimeoutOnly = false;
    if (kind == QLatin1String("closed port")) {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        url = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
    } else if (kind == QLatin1String("reset mid-answer")) {
        raw.emplace("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 4000\r\n\r\n{\"merit\":",
                    RawServer::End::Reset);
        url = raw->url();
    } else if (kind == QLatin1String("invalid HTTP")) {
        raw.emplace(QByteArray("\x16\x03\x01 no HTTP here\r\n\0\0\xff\r\n\r\n", 28), RawServer::End::Close);
        url = raw->url();
    } else if (kind == QLatin1String("redirect loop")) {
        recording.setResponder([](const RecordedRequest &request) {
            return CannedResponse::redirect(307, request.path() == "/a" ? "/b" : "/a");
        });
    } else if (kind == QLatin1String("non-UTF-8 answer")) {
        recording.setResponder(
            [](const RecordedRequest &) { return CannedResponse::json(200, "{\"merit\":\"\xff\xfe\xc0\x80\"}"); });
    } else if (kind == QLatin1String("gigantic announced body")) {
        recording.setResponder([](const RecordedRequest &) {
            return CannedResponse{CannedResponse::Kind::Answer,
                                  200,
                                  {{"Content-Length", "68719476736"}},
                                  QByteArray(2 * 1024 * 1024, '{')};
        });
    } else if (kind == QLatin1String("endless body")) {
        flood.emplace("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n", " ");
        url = flood->url();
    } else if (kind == QLatin1String("endless trailers")) {
        // A whole, tiny body, then trailer lines and never the blank line that ends them.
        flood.emplace("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n"
                      "Connection: close\r\n\r\n2\r\n{}\r\n0\r\n",
                      "X-Trailer: 1\r\n");
        url = flood->url();
    } else if (kind == QLatin1String("never answers")) {
        recording.setResponder(
            [](const RecordedRequest &) { return CannedResponse::of(CannedResponse::Kind::Silence); });
        endsByTimeoutOnly = true;
    }

    QVERIFY2(startOnBackdrop(endpoints(url, url)), "no fish shown");
    const qint64 pid = fish->processId();
    const qint64 baseKb = residentKb(pid);
    // The first knock opens the sound output for good (about ten descriptors): not counted.
    click(1, 1000);
    const int baseFds = descriptorCount(pid);
    const int baseSockets = socketCount(pid);
    const qint64 baseCpuMs = cpuTimeMs(pid);
    QElapsedTimer measuring;
    measuring.start();
    int peakFds = baseFds;
    qint64 peakKb = baseKb;
    const auto sample = [&] {
        peakFds = std::max(peakFds, descriptorCount(pid));
        peakKb = std::max(peakKb, residentKb(pid));
        if (peakKb - baseKb > 1024 * 1024)
            fish->kill(); // spare the machine: it has failed already
    };
    // Requests end by failing; only a silent server holds them, until the transfer limit:
    // each round has settled once the program has as many there as it sends one server at once
    // (the launch count, the first click's report and the first round's), the rest waiting.
    const auto settle = [&](int) {
        if (endsByTimeoutOnly) {
            return QTest::qWaitFor(
                [&] {
                    sample();
                    return recording.openConnections() >= inFlightPerServer;
                },
                10000);
        }
        return QTest::qWaitFor(
            [&] {
                sample();
                return socketCount(pid) <= baseSockets;
            },
            20000);
    };

    // Rounds of ten knocks: what the first leaves behind, later ones must not add to. A
    // flood only piles up once Qt's network threads fall behind, seen from the second to
    // the fourth round, hence more rounds for it.
    const int rounds = flood ? 5 : 2;
    bool settledEachTime = true;
    QList<int> roundFds;
    QList<int> roundSockets;
    QList<qint64> roundKb;
    QStringList shown;
    qint64 lastClick = 0;
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < 10; ++i) {
            click(1, 120);
            sample();
        }
        lastClick = desktop->now();
        if (round == 0) {
            // Reacts while its requests hang or fail: a right click turns the fish white.
            desktop->press(onFish, 3);
            desktop->release(3);
            const auto white = [](QRgb pixel) { return near(pixel, qRgb(255, 255, 255), 8); };
            QVERIFY2(QTest::qWaitFor(
                         [&] { return countPixels(desktop->grab(area), white) > area.width() * area.height() / 20; },
                         5000),
                     "the fish did not turn white while its requests were failing");
        }
        settledEachTime = settle(round) && settledEachTime;
        roundFds.append(descriptorCount(pid));
        roundSockets.append(socketCount(pid));
        roundKb.append(residentKb(pid));
        shown.append(QStringLiteral("%1 fds (%2 sockets) %3 kB")
                         .arg(roundFds.last())
                         .arg(roundSockets.last())
                         .arg(roundKb.last()));
        if (fish->state() != QProcess::Running)
            break;
    }
    // All within 30 s of the start: none of those at a silent server has ended yet.
    const qsizetype requestsWhileHanging = recording.requests().size();
    const qint64 cpuMs = cpuTimeMs(pid) - baseCpuMs;
    const qint64 measuredMs = measuring.elapsed();
    // The transfer limit ends what a silent server holds, 30 s after each request began (the
    // timer of so long an interval keeps to whole seconds), and gives back its descriptors;
    // each place freed goes to a report waiting its turn, so the last of the 22 requests
    // begins after the first two rounds of eight have ended.
    const int reports = 1 + 10 * rounds;
    bool limitEnded = false;
    qint64 hungMs = 0;
    if (endsByTimeoutOnly && fish->state() == QProcess::Running) {
        limitEnded = QTest::qWaitFor(
            [&] {
                sample();
                return recording.reportedCounts().size() >= reports && recording.openConnections() == 0
                       && socketCount(pid) <= baseSockets;
            },
            45000 + 2 * 30000);
        hungMs = desktop->now() - lastClick;
    }
    qInfo("%s: fds %d (%d sockets) -> peak %d; VmRSS %lld -> peak %lld kB; after each round: %s; requests seen %lld; "
          "CPU %lld ms in %lld ms%s",
          qPrintable(kind), baseFds, baseSockets, peakFds, baseKb, peakKb, qPrintable(shown.join(QStringLiteral(", "))),
          qint64(raw     ? raw->requests
                 : flood ? flood->requests()
                         : recording.requests().size()),
          cpuMs, measuredMs,
          endsByTimeoutOnly ? qPrintable(QStringLiteral("; all ended %1 ms after the last click").arg(hungMs)) : "");

    QVERIFY2(peakKb - baseKb < 48 * 1024, "resident memory grew by 48 MB or more");
    QCOMPARE(fish->state(), QProcess::Running);
    if (endsByTimeoutOnly) {
        QVERIFY2(settledEachTime, "the reports did not fill the silent server's places");
        QVERIFY2(requestsWhileHanging == inFlightPerServer,
                 qPrintable(QStringLiteral("%1 requests under way at the silent server").arg(requestsWhileHanging)));
        // Two of them, the launch count and the first click's report, hang in the baseline.
        QVERIFY2(roundSockets.last() <= baseSockets + inFlightPerServer, "more than a socket per hanging request");
        QVERIFY2(roundSockets.last() >= baseSockets + inFlightPerServer - 2,
                 "the requests to the silent server did not hang");
        QVERIFY2(limitEnded, "the hanging requests held their connections 45 s after the last ones began");
        QVERIFY2(hungMs >= 29000, "the hanging requests ended before the 30 s transfer limit");
        QList<int> counts = recording.reportedCounts();
        std::sort(counts.begin(), counts.end());
        QList<int> expected;
        for (int count = 1; count <= reports; ++count)
            expected.append(count);
        QCOMPARE(counts, expected); // each report went out once, none dropped while it waited
    } else {
        QVERIFY2(settledEachTime, "sockets did not come back to their count before the knocks");
    }
    QVERIFY2(peakFds <= baseFds + 2 * 10 * rounds + 4, "descriptors beyond two per request");
    // Knocking takes a small share of a core; a flood read without end takes all of it.
    QVERIFY2(cpuMs < measuredMs / 2, "busy more than half the time");
    // The allocator keeps a few MB of its own; ten bodies of 1 MiB kept would be more.
    QVERIFY2(roundKb.last() - roundKb.first() < 8 * 1024, "later rounds kept 8 MB or more on top of the first");
}

void FaultsTest::stallingServer_data()
{
    QTest::addColumn<int>("stallAfter");
    // What the program would once keep of each answer, and a little less than it keeps now.
    QTest::newRow("stalls near 1 MiB") << 1'000'000;
    QTest::newRow("stalls within the body cap") << 60'000;
}

// Clicks at 10 a second against a server that sends most of an answer and then nothing: the
// reports cannot all be under way at once, so memory and descriptors stay near the start.
void FaultsTest::stallingServer()
{
    QFETCH(int, stallAfter);
    FloodServer server("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n", " ",
                       stallAfter);
    QVERIFY2(startOnBackdrop(endpoints(server.url(), server.url())), "no fish shown");
    const qint64 pid = fish->processId();
    click(1, 1000); // the first knock opens the sound output for good: not counted
    const qint64 baseKb = residentKb(pid);
    const int baseSockets = socketCount(pid);
    qint64 peakKb = baseKb;
    int peakSockets = baseSockets;
    const auto sample = [&] {
        peakKb = std::max(peakKb, residentKb(pid));
        peakSockets = std::max(peakSockets, socketCount(pid));
        if (peakKb - baseKb > 512 * 1024)
            fish->kill(); // spare the machine: it has failed already
    };
    constexpr int clicks = 200;
    for (int i = 0; i < clicks && fish->state() == QProcess::Running; ++i) {
        click(1, 100);
        sample();
    }
    // The answers of the last clicks' reports are still coming in.
    for (int i = 0; i < 20 && fish->state() == QProcess::Running; ++i) {
        QTest::qWait(100);
        sample();
    }
    qInfo("%d clicks, stalled after %d bytes: VmRSS %lld -> peak %lld kB; sockets %d -> peak %d; requests seen %d",
          clicks, stallAfter, baseKb, peakKb, baseSockets, peakSockets, server.requests());

    QCOMPARE(fish->state(), QProcess::Running);
    QVERIFY2(peakKb - baseKb < 30 * 1024, "resident memory grew by 30 MB or more");
    // The launch count and the first report may hang in the baseline already.
    QVERIFY2(peakSockets <= baseSockets + inFlightPerServer,
             "more connections than the program may have under way at one server");
    checkLongPressQuits();
}

TOCKWELL_E2E_MAIN(FaultsTest)
#include "tst_faults.moc"
