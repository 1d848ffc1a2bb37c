/*
 * Runs a private PulseAudio or PipeWire as child processes inside a temporary folder, steered by
 * an environment that points them there. start() ends what ran before, launches the processes,
 * polls until the server answers, then loads the null sinks, so it also serves as a restart after
 * kill(). Requests go through short-lived pactl processes, except the quick unload, which uses a
 * libpulse client that stays connected. Both ways of removing a sink depend on the module index
 * noted when the sink was loaded, which holds only for the current run.
 */
#include "soundserver.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcessEnvironment>
#include <QTest>

#include <pulse/pulseaudio.h>

#include <csignal>

namespace e2e {

// A libpulse client of the server on a thread of its own, kept connected.
class PulseControl
{
public:
    // Blocks until the context is ready or has failed; isConnected() tells which.
    explicit PulseControl(const QString &server)
        : m_loop(pa_threaded_mainloop_new())
    {
        // From here the loop has its own thread, so the context may only be touched with the
        // loop's lock held.
        pa_threaded_mainloop_start(m_loop);
        pa_threaded_mainloop_lock(m_loop);
        m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "tockwell test control");
        pa_context_set_state_callback(
            m_context,
            [](pa_context *, void *loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(loop), 0); },
            m_loop);
        if (pa_context_connect(m_context, server.toUtf8().constData(), PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
            // The wait gives up the lock while it sleeps, which lets the loop thread change the
            // state and signal. The state is read again after each wake-up, since a signal also
            // comes for steps in between, such as authorizing.
            for (pa_context_state_t state;
                 (state = pa_context_get_state(m_context)) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state);)
                pa_threaded_mainloop_wait(m_loop);
        }
        pa_threaded_mainloop_unlock(m_loop);
    }
    ~PulseControl()
    {
        pa_threaded_mainloop_lock(m_loop);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        // The lock must be released before the stop: that joins the loop thread, which may need
        // the lock to finish.
        pa_threaded_mainloop_unlock(m_loop);
        pa_threaded_mainloop_stop(m_loop);
        pa_threaded_mainloop_free(m_loop);
    }
    bool isConnected() const
    {
        pa_threaded_mainloop_lock(m_loop);
        const bool ready = pa_context_get_state(m_context) == PA_CONTEXT_READY;
        pa_threaded_mainloop_unlock(m_loop);
        return ready;
    }
    // Sends the request and returns at once.
    bool unloadModule(uint32_t index)
    {
        pa_threaded_mainloop_lock(m_loop);
        // With no callback, true means only that the request was queued, not that the module is
        // gone. Dropping the reference does not cancel the operation.
        pa_operation *sent = pa_context_unload_module(m_context, index, nullptr, nullptr);
        if (sent)
            pa_operation_unref(sent);
        pa_threaded_mainloop_unlock(m_loop);
        return sent;
    }

private:
    pa_threaded_mainloop *m_loop;
    pa_context *m_context = nullptr;
};

SoundServer::SoundServer(Kind kind)
    : m_kind(kind)
    , m_environment(QProcessEnvironment::systemEnvironment())
{
    // The server's socket lies in this folder, see socketPath(). For PipeWire, XDG_RUNTIME_DIR
    // below leads to the same "pulse" folder.
    QDir(m_dir.path()).mkdir(QStringLiteral("pulse"));
    m_environment.insert(QStringLiteral("PULSE_RUNTIME_PATH"), m_dir.filePath(QStringLiteral("pulse")));
    // Each server has a session bus of its own or none: with dbus-x11 installed, libdbus would
    // otherwise start one shared by all, where only the first server may take its name.
    m_environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                         QStringLiteral("unix:path=") + m_dir.filePath(QStringLiteral("no-bus")));
    if (m_kind == PipeWire) {
        // WirePlumber keeps the defaults it was told in its state folder: each server its own.
        m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
        m_environment.insert(QStringLiteral("XDG_STATE_HOME"), m_dir.filePath(QStringLiteral("state")));
        // Inherited values would take precedence over XDG_RUNTIME_DIR and lead to the desktop's
        // own PipeWire.
        m_environment.remove(QStringLiteral("PIPEWIRE_REMOTE"));
        m_environment.remove(QStringLiteral("PIPEWIRE_RUNTIME_DIR"));
    }
}

SoundServer::~SoundServer()
{
    m_control.reset();
    resume();
    kill();
    // The bus goes last and only here: kill() leaves it running, so that a restarted server finds
    // it again.
    if (m_sessionBus) {
        m_sessionBus->kill();
        m_sessionBus->waitForFinished(5000);
    }
}

QString SoundServer::socketPath() const
{
    return m_dir.filePath(QStringLiteral("pulse/native"));
}

bool SoundServer::start(const QStringList &sinks)
{
    // Module indices of an earlier run mean nothing to the new server.
    m_sinkModules.clear();
    if (!startProcesses())
        return failed("its processes did not start");
    const bool listening = QTest::qWaitFor(
        [this] {
            bool ok = false;
            pactl({QStringLiteral("info")}, &ok);
            return ok;
        },
        15000);
    if (!listening)
        return failed("it does not answer");
    for (const QString &sink : sinks)
        if (!addSink(sink))
            return failed("a null sink could not be loaded");
    // The first sink becomes the default; with an empty list the server's own choice stands.
    // failed() returns false, so it can end the chain.
    return sinks.isEmpty() || setDefaultSink(sinks.first()) || failed("the default sink could not be set");
}

bool SoundServer::failed(const char *why) const
{
    qWarning("%s: %s", qPrintable(name(m_kind)), why);
    // Only PipeWire's processes write logs here; PulseAudio's errors have already gone to the
    // test's stderr.
    for (const QString &name : QDir(m_dir.path()).entryList({QStringLiteral("*.log")})) {
        QFile log(m_dir.filePath(name));
        if (log.open(QIODevice::ReadOnly))
            qWarning("%s, its end:\n%s", qPrintable(name), log.readAll().right(1500).constData());
    }
    return false;
}

bool SoundServer::startProcesses()
{
    kill();
    // With -n no default script is read, so the native socket is the only module loaded at first,
    // and the idle time of -1 keeps the server alive without clients.
    if (m_kind == PulseAudio)
        return startProcess(
            QStringLiteral("pulseaudio"),
            {QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--system=false"),
             QStringLiteral("-n"), QStringLiteral("--use-pid-file=false"), QStringLiteral("--log-level=0"),
             QStringLiteral("--load=module-native-protocol-unix socket=%1 auth-anonymous=1").arg(socketPath())});
    // WirePlumber needs a session bus; PipeWire's own socket comes before the others connect.
    if (!startSessionBus() || !startProcess(QStringLiteral("pipewire"), {}))
        return false;
    // A killed PipeWire leaves its socket behind: the new one is there once it answers.
    const QString pipewireSocket = m_dir.filePath(QStringLiteral("pipewire-0"));
    const bool listening = QTest::qWaitFor(
        [&] {
            QLocalSocket probe;
            probe.connectToServer(pipewireSocket);
            return probe.waitForConnected(200);
        },
        10000);
    if (!listening)
        return false;
    return startProcess(QStringLiteral("wireplumber"), {}) && startProcess(QStringLiteral("pipewire-pulse"), {});
}

QProcess *SoundServer::startProcess(const QString &program, const QStringList &arguments)
{
    // The vector holds pointers, so the returned QProcess stays valid as more are added, until
    // kill() clears the list.
    auto &process = m_processes.emplace_back(std::make_unique<QProcess>());
    process->setProcessEnvironment(m_environment);
    process->setStandardOutputFile(QProcess::nullDevice());
    if (m_kind == PipeWire) // its log is chatty about the devices a test machine lacks
        process->setStandardErrorFile(m_dir.filePath(program + QStringLiteral(".log")));
    else
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(program, arguments);
    return process->waitForStarted(10000) ? process.get() : nullptr;
}

bool SoundServer::startSessionBus()
{
    if (m_sessionBus)
        return true;
    const QString socket = m_dir.filePath(QStringLiteral("bus"));
    m_sessionBus = std::make_unique<QProcess>();
    m_sessionBus->setStandardOutputFile(QProcess::nullDevice());
    m_sessionBus->start(QStringLiteral("dbus-daemon"),
                        {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                         QStringLiteral("--address=unix:path=") + socket});
    // A started daemon has not necessarily bound its address yet, hence the wait for the socket
    // file.
    if (!m_sessionBus->waitForStarted(10000) || !QTest::qWaitFor([&] { return QFile::exists(socket); }, 10000))
        return false;
    // Replaces the "no-bus" address. This must precede startProcess(), which copies the
    // environment into each process.
    m_environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + socket);
    return true;
}

QByteArray SoundServer::pactl(const QStringList &arguments, bool *ok) const
{
    QProcess pactl;
    // The address is passed as an option because pactl runs in the test's own environment, where
    // PULSE_SERVER may name another server.
    pactl.start(QStringLiteral("pactl"), QStringList{QStringLiteral("--server=") + address()} + arguments);
    // A server starting on a busy machine may take seconds to load a module.
    const bool finished = pactl.waitForFinished(15000);
    if (ok)
        *ok = finished && pactl.exitStatus() == QProcess::NormalExit && pactl.exitCode() == 0;
    return pactl.readAllStandardOutput();
}

bool SoundServer::hasClient(const QByteArray &name) const
{
    const QByteArray clients = pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("clients")});
    for (const QByteArray &line : clients.split('\n'))
        if (line.split('\t').value(2) == name)
            return true;
    return false;
}

bool SoundServer::hasSink(const QString &sink) const
{
    const QByteArray sinks = pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")});
    for (const QByteArray &line : sinks.split('\n'))
        if (line.split('\t').value(1) == sink.toUtf8())
            return true;
    return false;
}

bool SoundServer::setDefaultSink(const QString &sink) const
{
    bool ok = false;
    pactl({QStringLiteral("set-default-sink"), sink}, &ok);
    return ok;
}

bool SoundServer::addSink(const QString &sink)
{
    bool ok = false;
    // pactl prints the new module's index, so "23\n" is kept as "23" for the later unload.
    const QByteArray module = pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                     QStringLiteral("sink_name=") + sink, QStringLiteral("rate=44100")},
                                    &ok)
                                  .trimmed();
    if (ok)
        m_sinkModules.insert(sink, module);
    return ok;
}

bool SoundServer::removeSink(const QString &sink)
{
    bool ok = false;
    // take() forgets the index even if the unload fails, so a sink can be removed once per
    // addSink().
    pactl({QStringLiteral("unload-module"), QString::fromLatin1(m_sinkModules.take(sink))}, &ok);
    return ok;
}

// Through a client connected ahead: a pactl started now would take milliseconds to get there.
bool SoundServer::removeSinkSoon(const QString &sink)
{
    // The first call pays for connecting; later ones reuse the client while its connection lasts.
    if (!m_control || !m_control->isConnected())
        m_control = std::make_unique<PulseControl>(address());
    // The index is taken only once connected, so after a failed connection removeSink() can still
    // use it.
    return m_control->isConnected() && m_control->unloadModule(m_sinkModules.take(sink).toUInt());
}

void SoundServer::kill()
{
    m_control.reset();
    // Last started, first killed: the clients of PipeWire end before PipeWire itself.
    for (auto it = m_processes.rbegin(); it != m_processes.rend(); ++it) {
        (*it)->kill();
        (*it)->waitForFinished(5000);
    }
    m_processes.clear();
}

// Every process of it, as a machine that swaps them out stops them all.
void SoundServer::pause()
{
    // A stopped process keeps its sockets open: clients stay connected but get no answer, and a
    // pactl call waits out its 15 s.
    for (const auto &process : m_processes)
        ::kill(pid_t(process->processId()), SIGSTOP);
}

void SoundServer::resume()
{
    // SIGCONT does nothing to a process that is running, so the destructor can call this without a
    // pause before it.
    for (const auto &process : m_processes)
        ::kill(pid_t(process->processId()), SIGCONT);
}

} // namespace e2e
