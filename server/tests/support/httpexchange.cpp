/*
 * Builds HTTP requests as bytes, sends them over a blocking Qt socket and splits up what comes
 * back. A PendingExchange sends in its constructor; reply() then collects bytes until the
 * connection ends and hands them to parseReply(). A failed connection, silence or an answer that
 * is not HTTP/1.x shows as status 0.
 */
#include "httpexchange.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace {

// Generous: these bound a broken server, they do not pace a working one.
constexpr int connectTimeoutMs = 5000;
// Bounds each wait for more bytes, not the whole answer; every arrival starts it anew.
constexpr int answerTimeoutMs = 20000;

// Leaves the head open, without its blank line, so that postRequest() can add headers.
// "Connection: close" makes the server end the connection, which is what ends the loop in reply().
QByteArray programRequestHead(const QByteArray& method, const QByteArray& target)
{
    // The Host the program names with its default endpoint.
    return method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1:8787\r\nConnection: close\r\n";
}

} // namespace

QByteArray HttpReply::header(const QByteArray& name) const
{
    // Splitting at '\n' leaves a '\r' on the lines, which trimmed() removes. The first match wins;
    // a missing header gives an empty array.
    for (const QByteArray& line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

HttpReply parseReply(const QByteArray& raw)
{
    const qsizetype headEnd = raw.indexOf("\r\n\r\n");
    if (!raw.startsWith("HTTP/1.") || headEnd < 0)
        return {};
    HttpReply reply;
    reply.head = raw.left(headEnd);
    // In "HTTP/1.1 200 OK" the code starts at index 9. Anything but digits there gives 0.
    reply.status = reply.head.mid(9, 3).toInt();
    reply.body = raw.mid(headEnd + 4);
    return reply;
}

QByteArray launchRequest(const QByteArray& appKey)
{
    return getRequest("/api.php?type=add&appkey=" + appKey);
}

QByteArray onlineRequest(const QByteArray& appKey)
{
    return getRequest("/api.php?type=addOnlineNumber&appkey=" + appKey);
}

QByteArray reportRequest(const QByteArray& appKey, qint64 merit, bool white)
{
    // A merit of 250 gives 2 and 100 gives 1, while 99 stays 99.
    const QByteArray other = QByteArray::number(merit >= 100 ? merit / 100 : merit);
    return postRequest("/app/muyu/repo.php", "application/x-www-form-urlencoded; charset=utf-8",
                       "version=1.4&content=" + QByteArray::number(merit) + "&appkey=" + appKey + "&other=" + other
                           + "&color=Color%280x" + (white ? "ffffffff" : "ff000000") + "%29");
}

QByteArray getRequest(const QByteArray& target)
{
    return programRequestHead("GET", target) + "\r\n";
}

QByteArray postRequest(const QByteArray& target, const QByteArray& contentType, const QByteArray& body)
{
    return programRequestHead("POST", target) + "Content-Type: " + contentType
        + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

PendingExchange::PendingExchange(quint16 port, const QByteArray& request)
    : socket_(std::make_unique<QTcpSocket>())
{
    socket_->connectToHost(QHostAddress::LocalHost, port);
    if (socket_->waitForConnected(connectTimeoutMs)) {
        socket_->write(request);
        socket_->waitForBytesWritten(connectTimeoutMs);
    }
}

// Defaulted here, where QTcpSocket is a complete type, as unique_ptr needs to delete it.
PendingExchange::~PendingExchange() = default;
PendingExchange::PendingExchange(PendingExchange&&) noexcept = default;

HttpReply PendingExchange::reply()
{
    QByteArray raw;
    while (socket_->state() == QAbstractSocket::ConnectedState && socket_->waitForReadyRead(answerTimeoutMs))
        raw += socket_->readAll();
    // Takes what was still buffered when the connection closed and the loop ended.
    raw += socket_->readAll();
    return parseReply(raw);
}

bool PendingExchange::answeredWithin(int milliseconds)
{
    // Looks at the buffer first, because waitForReadyRead() waits for new data only. Nothing is
    // consumed, so reply() still gets the whole answer.
    return socket_->bytesAvailable() > 0 || socket_->waitForReadyRead(milliseconds);
}

HttpReply exchange(quint16 port, const QByteArray& request)
{
    return PendingExchange(port, request).reply();
}
