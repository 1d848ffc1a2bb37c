#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;
class QLockFile;

// Keeps one instance per user and desktop session. The first start takes a lock file and
// listens on a socket only its user can reach; a later start finds the lock taken, hands
// its arguments over through the socket and leaves.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    enum class Role { Primary, Secondary, Failed };

    explicit SingleInstance(const QString &key, QObject *parent = nullptr);
    ~SingleInstance() override;

    Role claim();
    // In a later start: sends the arguments, then emits handedOver (also when nobody answers).
    void handOver(const QStringList &arguments);
    QString errorString() const { return m_error; }

    // The user- and session-scoped address of `key`: the socket path or pipe name.
    static QString serverName(const QString &key);

Q_SIGNALS:
    void laterStart(const QStringList &arguments);
    void handedOver();

private:
    bool listen();
    void acceptLaterStarts();
    void readLaterStart(QLocalSocket *socket);
    void tryHandOver(const QByteArray &message, int attemptsLeft);

    QString m_key;
    QLockFile *m_lock = nullptr;
    QLocalServer *m_server = nullptr;
    QString m_error;
};
