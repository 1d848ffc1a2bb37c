#include "net/laterstarts.h"

#include <QDataStream>
#include <QIODevice>
#include <QLocalSocket>
#include <QTimer>

#include <utility>

namespace {

// A later start that says nothing within this time is dropped, so it cannot hold others up.
constexpr int silentPeerTimeoutMs = 1000;
// A later start gives up handing over after this many tries, one every retryIntervalMs: the
// first instance listens from half a second after its fish is on screen.
constexpr int handOverAttempts = 30;
constexpr int retryIntervalMs = 50;
// However the first instance behaves, the hand-over is over by then.
constexpr int handOverDeadlineMs = 1700;
constexpr qint64 maxMessageBytes = 64 * 1024;
// The running instance's answer once it has read a later start: a connection that merely
// closes may be an instance that died meanwhile.
constexpr char heardMark = 'h';

QByteArray encode(const LaterStart &start)
{
    QByteArray message;
    QDataStream out(&message, QIODevice::WriteOnly);
    out << start.arguments << start.activationToken;
    return message;
}

// One later start's hand-over, from its first try to its end.
class HandOver : public QObject
{
public:
    HandOver(const QString &address, const QByteArray &message, std::function<void(bool)> done, QObject *context)
        : QObject(context)
        , m_address(address)
        , m_message(message)
        , m_done(std::move(done))
    {
        QTimer::singleShot(handOverDeadlineMs, this, &HandOver::finish);
        attempt(handOverAttempts);
    }

private:
    // The first instance may still be setting up its socket: retry for a moment, then leave anyway.
    void attempt(int attemptsLeft)
    {
        auto *socket = new QLocalSocket(this);
        connect(socket, &QLocalSocket::connected, socket, [this, socket] {
            socket->write(m_message);
            socket->flush();
        });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { takeAnswer(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            takeAnswer(socket);
            finish();
        });
        connect(socket, &QLocalSocket::errorOccurred, this,
                [this, socket, attemptsLeft](QLocalSocket::LocalSocketError error) {
                    if (error == QLocalSocket::PeerClosedError)
                        return; // answered by the disconnect above
                    socket->deleteLater();
                    if (attemptsLeft <= 1)
                        return finish();
                    QTimer::singleShot(retryIntervalMs, this, [this, attemptsLeft] { attempt(attemptsLeft - 1); });
                });
        socket->connectToServer(m_address);
    }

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

    QString m_address;
    QByteArray m_message;
    std::function<void(bool)> m_done;
    bool m_heard = false;
};

} // namespace

LaterStartServer::LaterStartServer(std::function<void(const LaterStart &)> heard)
    : m_heard(std::move(heard))
{
}

bool LaterStartServer::listen(const QString &address, QString *error)
{
    // Only the lock's holder listens: any socket left there is a crashed instance's.
    QLocalServer::removeServer(address);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server.listen(address)) {
        *error = QStringLiteral("cannot listen on %1: %2").arg(address, m_server.errorString());
        return false;
    }
    connect(&m_server, &QLocalServer::newConnection, this, &LaterStartServer::accept);
    return true;
}

void LaterStartServer::accept()
{
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        QTimer::singleShot(silentPeerTimeoutMs, socket, [socket] { socket->abort(); });
    }
}

void LaterStartServer::read(QLocalSocket *socket)
{
    if (socket->bytesAvailable() > maxMessageBytes) {
        socket->abort();
        return;
    }
    QDataStream in(socket);
    in.startTransaction();
    LaterStart start;
    in >> start.arguments >> start.activationToken;
    if (!in.commitTransaction())
        return; // wait for the rest
    socket->putChar(heardMark);
    socket->disconnectFromServer(); // once the mark is written
    m_heard(start);
}

void handOverLaterStart(const QString &address, const LaterStart &start, QObject *context,
                        std::function<void(bool heard)> done)
{
    new HandOver(address, encode(start), std::move(done), context);
}
