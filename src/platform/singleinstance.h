#pragma once

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>

class QLocalSocket;
class QLockFile;

// Keeps one instance per user and desktop session. The first start takes a lock file and
// listens at once on a local socket only its user can reach; a later start finds the lock
// taken, hands its arguments over through the socket and leaves, or takes the lock itself
// when the running instance has gone meanwhile.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    enum class Role { Primary, Secondary, Failed };

    explicit SingleInstance(const QString &key, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Primary: this is the first instance, which from now on emits laterStart for each later
    // start.
    Role claim();
    // In a later start: sends the arguments and the activation token, then emits handedOver
    // (also when nobody answers), or tookOver when the running instance is gone by then and
    // this one is the first instance instead.
    void handOver(const QStringList &arguments, const QString &activationToken = {});
    // Lets go of the socket and the lock before the rest of the program's end.
    void release();
    QString errorString() const { return m_error; }

    // The user- and session-scoped address of `key`: the socket path or pipe name.
    static QString serverName(const QString &key);

Q_SIGNALS:
    void laterStart(const QStringList &arguments, const QString &activationToken);
    void handedOver();
    void tookOver();

private:
    Role takeLock();
    bool listen();
    void accept();
    void read(QLocalSocket *socket);
    void awaitLock(QDeadlineTimer deadline);

    QString m_key;
    QLockFile *m_lock = nullptr;
    QLocalServer m_server;
    QString m_error;
};
