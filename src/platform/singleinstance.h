#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QStringList>

class NetworkEngine;
class QLockFile;

// Keeps one instance per user and desktop session. The first start takes a lock file and
// then listens on a socket only its user can reach; a later start finds the lock taken,
// hands its arguments over through the socket and leaves, or takes the lock itself when the
// running instance has gone meanwhile. The socket is the network plugin's.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    enum class Role { Primary, Secondary, Failed };

    explicit SingleInstance(const QString &key, QObject *parent = nullptr);
    ~SingleInstance() override;

    Role claim();
    // In the first instance, once it holds the lock: emits laterStart for each later start.
    bool listen(NetworkEngine &network);
    // In a later start: sends the arguments and the activation token, then emits handedOver
    // (also when nobody answers, or without a network plugin to send them with), or tookOver
    // when the running instance is gone by then and this one holds the lock instead.
    void handOver(NetworkEngine *network, const QStringList &arguments, const QString &activationToken = {});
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
    void leaveOrTakeOver();
    void awaitLock(QDeadlineTimer deadline);

    QString m_key;
    QLockFile *m_lock = nullptr;
    QObject *m_listener = nullptr;
    QString m_error;
};
