#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

#include <memory>

class QTcpSocket;

// Raw HTTP over one connection each, as the Tockwell program talks to the server, so that a
// test can send exactly the bytes it means, malformed ones included.

struct HttpReply {
    int status = 0; // 0: no answer came
    QByteArray head;
    QByteArray body;

    QByteArray header(const QByteArray& name) const;
};

HttpReply parseReply(const QByteArray& raw);

// The program's three requests, byte for byte.
QByteArray launchRequest(const QByteArray& appKey);
QByteArray onlineRequest(const QByteArray& appKey);
QByteArray reportRequest(const QByteArray& appKey, qint64 merit, bool white);

QByteArray getRequest(const QByteArray& target);
QByteArray postRequest(const QByteArray& target, const QByteArray& contentType, const QByteArray& body);

// A request under way: sent at once, its answer read when asked for.
class PendingExchange {
public:
    PendingExchange(quint16 port, const QByteArray& request);
    ~PendingExchange();
    PendingExchange(PendingExchange&&) noexcept;

    // Reads until the server closes the connection.
    HttpReply reply();
    // Whether any of the answer arrives within the time.
    bool answeredWithin(int milliseconds);

private:
    std::unique_ptr<QTcpSocket> socket_;
};

HttpReply exchange(quint16 port, const QByteArray& request);
