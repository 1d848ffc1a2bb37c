#include "singleinstance.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QIODevice>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTimer>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

// A later start that says nothing within this time is dropped, so it cannot hold others up.
constexpr int silentPeerTimeoutMs = 1000;
// A later start gives up handing over after this many tries, one every retryIntervalMs.
constexpr int handOverAttempts = 20;
constexpr int retryIntervalMs = 50;
// However the first instance behaves, a later start is gone by then.
constexpr int handOverDeadlineMs = 1200;
constexpr qint64 maxMessageBytes = 64 * 1024;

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
    return sanitized(QStringLiteral("%1-%2-%3")
                         .arg(key, qEnvironmentVariable("USERNAME"))
                         .arg(session));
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

// One instance per X display (or Wayland socket) of the user.
QString scopedName(const QString &key)
{
    QString session = qEnvironmentVariable("DISPLAY");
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

// X11 lets the running instance raise itself.
void letRunningInstanceComeForward(const QLockFile &) {}

#endif

QByteArray encode(const QStringList &arguments)
{
    QByteArray message;
    QDataStream out(&message, QIODevice::WriteOnly);
    out << arguments;
    return message;
}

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

} // namespace

SingleInstance::SingleInstance(const QString &key, QObject *parent)
    : QObject(parent)
    , m_key(key)
{
}

SingleInstance::~SingleInstance()
{
    delete m_server; // removes the socket before the lock is released
    if (m_lock && m_lock->isLocked())
        locksHeldHere().remove(m_lock->fileName());
    delete m_lock;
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
    const QString path = lockFilePath(m_key);
    m_lock = new QLockFile(path);
    m_lock->setStaleLockTime(0); // stale only when its owner is gone, never by age
    bool locked = m_lock->tryLock(0);
    if (!locked && m_lock->error() == QLockFile::LockFailedError && isOwnLeftover(*m_lock, path))
        locked = m_lock->removeStaleLockFile() && m_lock->tryLock(0);
    if (locked) {
        locksHeldHere().insert(path);
        return listen() ? Role::Primary : Role::Failed;
    }
    if (m_lock->error() == QLockFile::LockFailedError) {
        letRunningInstanceComeForward(*m_lock);
        return Role::Secondary;
    }
    m_error = QStringLiteral("cannot create the lock file %1").arg(path);
    return Role::Failed;
}

bool SingleInstance::listen()
{
    const QString address = serverAddress(m_key);
    // Holding the lock, any socket left there is a crashed instance's.
    QLocalServer::removeServer(address);
    m_server = new QLocalServer;
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(address)) {
        m_error = QStringLiteral("cannot listen on %1: %2").arg(address, m_server->errorString());
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptLaterStarts);
    return true;
}

void SingleInstance::acceptLaterStarts()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readLaterStart(socket); });
        QTimer::singleShot(silentPeerTimeoutMs, socket, [socket] { socket->abort(); });
    }
}

void SingleInstance::readLaterStart(QLocalSocket *socket)
{
    if (socket->bytesAvailable() > maxMessageBytes) {
        socket->abort();
        return;
    }
    QDataStream in(socket);
    in.startTransaction();
    QStringList arguments;
    in >> arguments;
    if (!in.commitTransaction())
        return; // wait for the rest
    socket->disconnectFromServer();
    Q_EMIT laterStart(arguments);
}

void SingleInstance::handOver(const QStringList &arguments)
{
    tryHandOver(encode(arguments), handOverAttempts);
    QTimer::singleShot(handOverDeadlineMs, this, &SingleInstance::handedOver);
}

// The first instance may still be setting up its socket: retry for a moment, then leave anyway.
void SingleInstance::tryHandOver(const QByteArray &message, int attemptsLeft)
{
    auto *socket = new QLocalSocket(this);
    connect(socket, &QLocalSocket::connected, socket, [socket, message] {
        socket->write(message);
        socket->flush();
    });
    connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
        socket->deleteLater();
        Q_EMIT handedOver();
    });
    connect(socket, &QLocalSocket::errorOccurred, this,
            [this, socket, message, attemptsLeft](QLocalSocket::LocalSocketError error) {
                if (error == QLocalSocket::PeerClosedError)
                    return; // answered by the disconnect above
                socket->deleteLater();
                if (attemptsLeft <= 1) {
                    Q_EMIT handedOver();
                    return;
                }
                QTimer::singleShot(retryIntervalMs, this,
                                   [this, message, attemptsLeft] { tryHandOver(message, attemptsLeft - 1); });
            });
    socket->connectToServer(serverAddress(m_key));
}
