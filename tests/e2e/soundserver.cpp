/*
 * Runs a private pulseaudio daemon as a child process and steers it from outside, through the
 * pactl command and Unix signals. start() brings up the daemon, waits until its socket accepts
 * connections, then loads the null sinks and remembers the module index of each, which
 * removeSink() later needs. The other calls rely on start() having created the process, and
 * start() may be called again after kill().
 */
#include "soundserver.h"

#include <QLocalSocket>
#include <QProcessEnvironment>
#include <QTest>

#include <csignal>

namespace e2e {

SoundServer::~SoundServer()
{
    // The state check matters: once the process has ended its processId() is 0, and ::kill(0, ...)
    // would signal the test's own process group.
    if (m_process && m_process->state() != QProcess::NotRunning) {
        resume();
        kill();
    }
}

bool SoundServer::start(const QStringList &sinks)
{
    m_process.emplace();
    // Module indexes belong to the server that gave them out, so a restart forgets the old ones.
    m_sinkModules.clear();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PULSE_RUNTIME_PATH"), m_dir.path());
    m_process->setProcessEnvironment(environment);
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->setStandardOutputFile(QProcess::nullDevice());
    // Without daemonizing, the child's pid stays the server's own, which the signals need. With -n
    // no default script is loaded, so the socket module is the only one asked for here.
    m_process->start(
        QStringLiteral("pulseaudio"),
        {QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--system=false"),
         QStringLiteral("-n"), QStringLiteral("--use-pid-file=false"), QStringLiteral("--log-level=0"),
         QStringLiteral("--load=module-native-protocol-unix socket=%1 auth-anonymous=1").arg(socketPath())});
    if (!m_process->waitForStarted(10000))
        return false;
    // A started process is not yet a listening one, and pactl would fail before the socket exists.
    const bool listening = QTest::qWaitFor(
        [this] {
            QLocalSocket probe;
            probe.connectToServer(socketPath());
            return probe.waitForConnected(200);
        },
        15000);
    if (!listening)
        return false;
    for (const QString &sink : sinks) {
        bool ok = false;
        // load-module prints the new module's index and a newline.
        const QByteArray module = pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                         QStringLiteral("sink_name=") + sink, QStringLiteral("rate=44100")},
                                        &ok)
                                      .trimmed();
        if (!ok)
            return false;
        m_sinkModules.insert(sink, module);
    }
    return sinks.isEmpty() || setDefaultSink(sinks.first());
}

QByteArray SoundServer::pactl(const QStringList &arguments, bool *ok) const
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), QStringList{QStringLiteral("--server=") + address()} + arguments);
    const bool finished = pactl.waitForFinished(5000);
    if (ok)
        *ok = finished && pactl.exitStatus() == QProcess::NormalExit && pactl.exitCode() == 0;
    return pactl.readAllStandardOutput();
}

bool SoundServer::hasClient(const QByteArray &name) const
{
    const QByteArray clients = pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("clients")});
    // Fields are separated by tabs; value(2) is empty for a shorter line, such as the one after
    // the last newline.
    for (const QByteArray &line : clients.split('\n'))
        if (line.split('\t').value(2) == name)
            return true;
    return false;
}

bool SoundServer::setDefaultSink(const QString &sink) const
{
    bool ok = false;
    pactl({QStringLiteral("set-default-sink"), sink}, &ok);
    return ok;
}

bool SoundServer::removeSink(const QString &sink)
{
    bool ok = false;
    pactl({QStringLiteral("unload-module"), QString::fromLatin1(m_sinkModules.take(sink))}, &ok);
    return ok;
}

void SoundServer::kill()
{
    m_process->kill();
    // Waiting lets the state become NotRunning, which the destructor checks.
    m_process->waitForFinished(5000);
}

void SoundServer::pause()
{
    ::kill(pid_t(m_process->processId()), SIGSTOP);
}

void SoundServer::resume()
{
    ::kill(pid_t(m_process->processId()), SIGCONT);
}

} // namespace e2e
