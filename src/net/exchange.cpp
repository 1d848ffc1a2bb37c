#include "net/exchange.h"

#include "net/answerreader.h"
#include "net/hostlookup.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QPromise>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <exception>
#include <optional>

namespace {

// Bounds no real answer comes near; they only stop a broken or hostile server.
constexpr qint64 readChunkBytes = 64 * 1024;
constexpr int maxRedirects = 5;
// Where a redirect leads, as browsers do it: 301/302/303 turn a POST into a GET without body,
// 307/308 keep method and body, a GET stays a GET. Any other status is an answer in itself.
std::optional<HttpRequest> redirected(const HttpRequest &current, int status)
{
    switch (status) {
    case 301:
    case 302:
    case 303:
        return HttpRequest{"GET", current.url, {}, {}};
    case 307:
    case 308:
        return current;
    default:
        return std::nullopt;
    }
}

// The request as it goes on the wire: HTTP/1.1 on a connection of its own.
QByteArray wireRequest(const HttpRequest &request)
{
    const QUrl &url = request.url;
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':')) // an IPv6 address, bracketed as in the address itself
        host = '[' + host + ']';
    if (url.port() != -1 && url.port() != 80)
        host += ':' + QByteArray::number(url.port());
    QByteArray head = request.method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n";
    if (!request.contentType.isEmpty())
        head += "Content-Type: " + request.contentType + "\r\n";
    if (request.method == "POST")
        head += "Content-Length: " + QByteArray::number(request.body.size()) + "\r\n";
    return head + "\r\n" + request.body;
}

// Requests still running when the application goes are deleted with it.
QObject *owner()
{
    QCoreApplication *application = QCoreApplication::instance();
    return application && application->thread() == QThread::currentThread() ? application : nullptr;
}

// One request from its first hop to its final answer, each hop on a connection of its own.
// The answer is read here, on this thread, so the size cap and the time limit really end
// the transfer: Qt's own HTTP thread was seen reading a flooding server on after abort().
class Exchange : public QObject
{
public:
    static QFuture<HttpAnswer> start(const HttpRequest &request, std::chrono::milliseconds limit)
    {
        auto *exchange = new Exchange(request, limit);
        QFuture<HttpAnswer> future = exchange->m_promise.future();
        exchange->sendHop();
        return future;
    }

private:
    Exchange(const HttpRequest &request, std::chrono::milliseconds limit)
        : QObject(owner())
        , m_request(request)
    {
        m_promise.start();
        m_deadline.setSingleShot(true);
        connect(&m_deadline, &QTimer::timeout, this, [this] { fail("no complete answer"); });
        m_deadline.start(limit); // for the whole request, redirects and all
    }

    void sendHop()
    {
        m_answer = {};
        const QString host = m_request.url.host();
        if (const QHostAddress address(host); !address.isNull())
            return connectToAny({address});
        // Not through the socket's own lookup, which would hold the program's end.
        new HostLookup(host, this, [this](const QList<QHostAddress> &addresses) {
            if (!m_promise.future().isFinished())
                connectToAny(addresses);
        });
    }

    // One address after the other until one takes the connection, as the socket would.
    void connectToAny(QList<QHostAddress> addresses)
    {
        if (addresses.isEmpty())
            return fail("no complete answer");
        const QHostAddress address = addresses.takeFirst();
        m_connected = false;
        m_socket = new QTcpSocket(this);
        m_socket->setReadBufferSize(readChunkBytes); // a flooding server cannot outrun the cap check
        connect(m_socket, &QTcpSocket::connected, this, [this] {
            m_connected = true;
            m_socket->write(wireRequest(m_request));
        });
        connect(m_socket, &QTcpSocket::readyRead, this, &Exchange::readAnswer);
        connect(m_socket, &QTcpSocket::disconnected, this, &Exchange::peerClosed);
        connect(m_socket, &QTcpSocket::errorOccurred, this, [this, addresses](QAbstractSocket::SocketError error) {
            if (error == QAbstractSocket::RemoteHostClosedError)
                return;
            if (m_connected || addresses.isEmpty())
                return fail("no complete answer");
            dropSocket();
            connectToAny(addresses);
        });
        m_socket->connectToHost(address, quint16(m_request.url.port(80)));
    }

    void readAnswer()
    {
        m_answer.feed(m_socket->readAll());
        settle(false);
    }

    void peerClosed()
    {
        if (!m_socket)
            return;
        m_answer.feed(m_socket->readAll());
        settle(true);
    }

    void settle(bool closed)
    {
        switch (m_answer.state(closed)) {
        case AnswerReader::State::Incomplete:
            if (closed)
                fail("no complete answer");
            return;
        case AnswerReader::State::Invalid:
            return fail("no complete answer");
        case AnswerReader::State::TooLarge:
            return fail("answer too large");
        case AnswerReader::State::Complete:
            break;
        }
        dropSocket();
        follow(m_answer.result());
    }

    void follow(const HttpAnswer &answer)
    {
        const std::optional<HttpRequest> next = redirected(m_request, answer.status);
        const QByteArray location = headerValue(answer, "Location");
        if (!next || location.isEmpty())
            return succeed(answer);
        if (++m_redirects > maxRedirects)
            return fail("too many redirects");
        const QUrl target = m_request.url.resolved(QUrl::fromEncoded(location));
        if (!target.isValid() || target.scheme() != QLatin1String("http") || target.host().isEmpty())
            return fail("redirect away from http");
        m_request = *next;
        m_request.url = target;
        sendHop();
    }

    // The connection goes as soon as its one answer is done with.
    void dropSocket()
    {
        if (!m_socket)
            return;
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }

    void succeed(const HttpAnswer &answer)
    {
        m_deadline.stop();
        m_promise.addResult(answer);
        m_promise.finish();
        deleteLater();
    }

    void fail(const char *reason)
    {
        m_deadline.stop();
        dropSocket();
        if (m_promise.future().isFinished())
            return;
        m_promise.setException(std::make_exception_ptr(RequestFailed(reason)));
        m_promise.finish();
        deleteLater();
    }

    HttpRequest m_request;
    QPromise<HttpAnswer> m_promise;
    QTcpSocket *m_socket = nullptr;
    bool m_connected = false; // a request sent is never sent again to the next address
    QTimer m_deadline;
    AnswerReader m_answer;
    int m_redirects = 0;
};

} // namespace

QFuture<HttpAnswer> sendHttpRequest(const HttpRequest &request, std::chrono::milliseconds limit)
{
    return Exchange::start(request, limit);
}
