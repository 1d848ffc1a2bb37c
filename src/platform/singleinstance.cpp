#include "singleinstance.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QLocalSocket>
#include <QLockFile>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTimer>

#include <functional>
#include <utility>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

// How long a later start that was not answered waits for an ending instance's lock.
constexpr int lockWaitMs = 500;
constexpr int lockRetryMs = 20;
// A later start that says nothing within this time is dropped, so it cannot hold others up.
constexpr int silentPeerTimeoutMs = 1000;
// However the running instance behaves, a hand-over is over by then.
constexpr int handOverDeadlineMs = 1500;
constexpr qint64 maxMessageBytes = 64 * 1024;
// The running instance's answer once it has read a later start: a connection that merely
// closes may be an instance that died meanwhile.
constexpr char heardMark = 'h';

// The PID a lock file names, or 0 when it cannot be read.
qint64 lockOwner(const QLockFile &lock)
{
    qint64 pid = 0;
    QString hostname;
    QString application;
    return lock.getLockInfo(&pid, &hostname, &application) ? pid : 0;
}

QString sanitized(QString text)
{
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9_.-]"));
    return text.replace(unsafe, QStringLiteral("_"));
}

#ifdef Q_OS_WIN

// Pipe names are machine-wide: scope them to the user and the logon session.
QString scopedName(const QString &key)
{
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    return sanitized(QStringLiteral("%1-%2-%3").arg(key, qEnvironmentVariable("USERNAME")).arg(session));
}

QString privateDirectory()
{
    return QDir::tempPath(); // per user on Windows
}

QString serverAddress(const QString &key)
{
    return scopedName(key);
}

// Windows gives the foreground only to the process the user just started, which is this
// later start: pass that right on to the running instance, which is about to come forward.
void letRunningInstanceComeForward(const QLockFile &lock)
{
    if (const qint64 pid = lockOwner(lock))
        AllowSetForegroundWindow(DWORD(pid));
}

#else

// The X server a DISPLAY value names, whatever its spelling: the screen number, a protocol
// and the host "unix" choose no other server, so ":0", ":0.0" and "unix:0" are one.
QString xServer(const QString &display)
{
    static const QRegularExpression form(QStringLiteral("^(?:[A-Za-z]*/)?([^:]*)(:{1,2})(\\d+)(?:\\.\\d+)?$"));
    const QRegularExpressionMatch match = form.match(display);
    if (!match.hasMatch())
        return display;
    QString host = match.captured(1).toLower();
    if (host == QLatin1String("unix"))
        host.clear();
    return host + match.captured(2) + QString::number(match.captured(3).toInt());
}

// One instance per X server (or Wayland socket) of the user.
QString scopedName(const QString &key)
{
    QString session = xServer(qEnvironmentVariable("DISPLAY"));
    if (session.isEmpty())
        session = qEnvironmentVariable("WAYLAND_DISPLAY");
    return sanitized(key + QLatin1Char('-') + session);
}

// The runtime directory belongs to the user alone (Qt insists on mode 0700).
QString privateDirectory()
{
    static const QString directory = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return directory;
}

QString serverAddress(const QString &key)
{
    return QDir(privateDirectory()).filePath(scopedName(key) + QStringLiteral(".socket"));
}

// On X11 the running instance asks the window manager itself (WindowHints::activate).
void letRunningInstanceComeForward(const QLockFile &) {}

#endif

QString lockFilePath(const QString &key)
{
    return QDir(privateDirectory()).filePath(scopedName(key) + QStringLiteral(".lock"));
}

// The lock files this process holds. A lock that names this process's own PID but is not
// among them was left by a dead process whose PID came back to us (Wine and containers hand
// out the same small PIDs again), so it is stale.
QSet<QString> &locksHeldHere()
{
    static QSet<QString> paths;
    return paths;
}

bool isOwnLeftover(const QLockFile &lock, const QString &path)
{
    return lockOwner(lock) == QCoreApplication::applicationPid() && !locksHeldHere().contains(path);
}

QByteArray encode(const QStringList &arguments, const QString &activationToken)
{
    QByteArray message;
    QDataStream out(&message, QIODevice::WriteOnly);
    out << arguments << activationToken;
    return message;
}

// A later start's one try to reach the running instance: `done` runs once, told whether the
// instance answered that it heard the message.
class HandOver : public QObject
{
public:
    HandOver(const QString &address, const QByteArray &message, std::function<void(bool)> done, QObject *parent)
        : QObject(parent)
        , m_done(std::move(done))
    {
        QTimer::singleShot(handOverDeadlineMs, this, &HandOver::finish);
        auto *socket = new QLocalSocket(this);
        connect(socket, &QLocalSocket::connected, socket, [socket, message] {
            socket->write(message);
            socket->flush();
        });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { takeAnswer(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            takeAnswer(socket);
            finish();
        });
        connect(socket, &QLocalSocket::errorOccurred, this, [this](QLocalSocket::LocalSocketError error) {
            if (error != QLocalSocket::PeerClosedError) // else answered by the disconnect above
                finish();
        });
        socket->connectToServer(address);
    }

private:
    void takeAnswer(QLocalSocket *socket)
    {
        char mark = 0;
        if (socket->getChar(&mark) && mark == heardMark)
            m_heard = true;
    }

    void finish()
    {
        if (m_done)
            std::exchange(m_done, nullptr)(m_heard);
        deleteLater();
    }

    std::function<void(bool)> m_done;
    bool m_heard = false;
};

} // namespace

SingleInstance::SingleInstance(const QString &key, QObject *parent)
    : QObject(parent)
    , m_key(key)
{
}

SingleInstance::~SingleInstance()
{
    release();
    delete m_lock;
}

void SingleInstance::release()
{
    m_server.close(); // removes the socket before the lock is released
    if (m_lock && m_lock->isLocked()) {
        locksHeldHere().remove(m_lock->fileName());
        m_lock->unlock();
    }
}

QString SingleInstance::serverName(const QString &key)
{
    return serverAddress(key);
}

SingleInstance::Role SingleInstance::claim()
{
    const QString directory = privateDirectory();
    if (directory.isEmpty() || !QDir().mkpath(directory)) {
        m_error = QStringLiteral("no private directory for the single-instance lock");
        return Role::Failed;
    }
    m_lock = new QLockFile(lockFilePath(m_key));
    m_lock->setStaleLockTime(0); // stale only when its owner is gone, never by age
    const Role role = takeLock();
    if (role == Role::Secondary)
        letRunningInstanceComeForward(*m_lock);
    return role;
}

// Listens as soon as it holds the lock: a later start finds the socket from then on.
SingleInstance::Role SingleInstance::takeLock()
{
    const QString path = m_lock->fileName();
    bool locked = m_lock->tryLock(0);
    if (!locked && m_lock->error() == QLockFile::LockFailedError && isOwnLeftover(*m_lock, path))
        locked = m_lock->removeStaleLockFile() && m_lock->tryLock(0);
    if (locked) {
        locksHeldHere().insert(path);
        if (!listen())
            qWarning("%s", qPrintable(m_error));
        return Role::Primary;
    }
    if (m_lock->error() == QLockFile::LockFailedError)
        return Role::Secondary;
    m_error = QStringLiteral("cannot create the lock file %1").arg(path);
    return Role::Failed;
}

bool SingleInstance::listen()
{
    const QString address = serverAddress(m_key);
    // Only the lock's holder listens: any socket left there is a crashed instance's.
    QLocalServer::removeServer(address);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server.listen(address)) {
        m_error = QStringLiteral("cannot listen on %1: %2").arg(address, m_server.errorString());
        return false;
    }
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::accept, Qt::UniqueConnection);
    return true;
}

void SingleInstance::accept()
{
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        QTimer::singleShot(silentPeerTimeoutMs, socket, [socket] { socket->abort(); });
    }
}

void SingleInstance::read(QLocalSocket *socket)
{
    if (socket->bytesAvailable() > maxMessageBytes) {
        socket->abort();
        return;
    }
    QDataStream in(socket);
    in.startTransaction();
    QStringList arguments;
    QString activationToken;
    in >> arguments >> activationToken;
    if (!in.commitTransaction())
        return; // wait for the rest
    socket->putChar(heardMark);
    socket->disconnectFromServer(); // once the mark is written
    Q_EMIT laterStart(arguments, activationToken);
}

void SingleInstance::handOver(const QStringList &arguments, const QString &activationToken)
{
    new HandOver(
        serverAddress(m_key), encode(arguments, activationToken),
        [this](bool heard) { awaitLock(QDeadlineTimer(heard ? 0 : lockWaitMs)); }, this);
}

// The running instance may have died while this start waited for it: rather than leave
// nothing running, this start runs the fish. Unheard, it may be ending, and its lock counts as
// held until its process is wholly gone (a dead process stays until its parent reaps it).
void SingleInstance::awaitLock(QDeadlineTimer deadline)
{
    if (takeLock() == Role::Primary)
        Q_EMIT tookOver();
    else if (deadline.hasExpired())
        Q_EMIT handedOver();
    else
        QTimer::singleShot(lockRetryMs, this, [this, deadline] { awaitLock(deadline); });
}
