#include "recordinghttpserver.h"

#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <optional>

namespace {

constexpr qint64 endlessChunk = 64 * 1024;
constexpr int trickleGapMs = 20;

// Cuts one complete request (headers and Content-Length bytes of body) off the front of `pending`.
std::optional<RecordedRequest> takeRequest(QByteArray &pending)
{
    const qsizetype headerEnd = pending.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return std::nullopt;
    RecordedRequest request;
    const QList<QByteArray> lines = pending.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        request.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
    }
    const qsizetype total = headerEnd + 4 + request.header("Content-Length").toLongLong();
    if (pending.size() < total)
        return std::nullopt;
    request.raw = pending.left(total);
    request.body = request.raw.mid(headerEnd + 4);
    pending.remove(0, total);
    return request;
}

} // namespace

QByteArray RecordedRequest::path() const
{
    const qsizetype query = target.indexOf('?');
    return query < 0 ? target : target.left(query);
}

QList<int> RecordingHttpServer::reportedCounts() const
{
    QList<int> counts;
    for (const RecordedRequest &request : m_requests)
        if (request.path() == "/app/muyu/repo.php")
            counts.append(
                QUrlQuery(QString::fromLatin1(request.body)).queryItemValue(QStringLiteral("content")).toInt());
    return counts;
}

QByteArray RecordedRequest::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool RecordedRequest::hasHeader(const QByteArray &name) const
{
    return std::any_of(headers.begin(), headers.end(),
                       [&name](const auto &header) { return header.first.compare(name, Qt::CaseInsensitive) == 0; });
}

CannedResponse CannedResponse::json(int status, const QByteArray &body)
{
    return {Kind::Answer, status, {{"Content-Type", "application/json"}}, body};
}

CannedResponse CannedResponse::redirect(int status, const QByteArray &location)
{
    return {Kind::Answer, status, {{"Location", location}}, {}};
}

CannedResponse CannedResponse::of(Kind kind)
{
    return {kind, 200, {}, {}};
}

RecordingHttpServer::RecordingHttpServer(const QHostAddress &address)
    : m_responder([](const RecordedRequest &) { return CannedResponse::json(200, "{}"); })
{
    connect(&m_server, &QTcpServer::newConnection, this, &RecordingHttpServer::accept);
    if (!m_server.listen(address))
        qFatal("RecordingHttpServer: cannot listen on %s: %s", qPrintable(address.toString()),
               qPrintable(m_server.errorString()));
}

QUrl RecordingHttpServer::url() const
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(m_server.serverAddress().toString());
    url.setPort(m_server.serverPort());
    return url;
}

RecordingHttpServer::Responder RecordingHttpServer::redirectChain(int redirects, int status, const CannedResponse &last)
{
    return [=](const RecordedRequest &request) {
        const QByteArray path = request.path();
        const int hop = path.startsWith("/hop/") ? path.mid(5).toInt() : 0;
        return hop >= redirects ? last : CannedResponse::redirect(status, "/hop/" + QByteArray::number(hop + 1));
    };
}

void RecordingHttpServer::accept()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        // Owned by this object rather than the listener, so their signals are cut before they go.
        socket->setParent(this);
        m_connections.insert(socket, {m_connectionCount++, {}});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_connections.remove(socket);
            socket->deleteLater();
        });
        readFrom(socket);
    }
}

void RecordingHttpServer::readFrom(QTcpSocket *socket)
{
    auto connection = m_connections.find(socket);
    if (connection == m_connections.end())
        return;
    connection->pending += socket->readAll();
    while (std::optional<RecordedRequest> request = takeRequest(connection->pending)) {
        request->connection = connection->number;
        m_requests.append(*request);
        emit requestReceived(*request);
        if (!respond(socket, *request, m_responder(*request)))
            return;
        connection = m_connections.find(socket);
        if (connection == m_connections.end())
            return;
    }
}

bool RecordingHttpServer::respond(QTcpSocket *socket, const RecordedRequest &request, const CannedResponse &response)
{
    switch (response.kind) {
    case CannedResponse::Kind::Silence:
        return false;
    case CannedResponse::Kind::HangUp:
        socket->disconnectFromHost();
        return false;
    case CannedResponse::Kind::Endless:
        socket->write("HTTP/1.1 200 \r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n");
        connect(socket, &QTcpSocket::bytesWritten, socket, [socket] { feedEndlessly(socket); });
        feedEndlessly(socket);
        return false;
    case CannedResponse::Kind::Trickle: {
        socket->write("HTTP/1.1 200 \r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n");
        auto *drip = new QTimer(socket); // goes with the connection
        connect(drip, &QTimer::timeout, socket, [socket] { socket->write("x"); });
        drip->start(trickleGapMs);
        return false;
    }
    case CannedResponse::Kind::Answer:
        break;
    }
    const bool close = request.header("Connection").compare("close", Qt::CaseInsensitive) == 0;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " \r\n";
    bool lengthGiven = false;
    for (const auto &[name, value] : response.headers) {
        head += name + ": " + value + "\r\n";
        lengthGiven = lengthGiven || name.compare("Content-Length", Qt::CaseInsensitive) == 0;
    }
    if (!lengthGiven)
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    if (close)
        head += "Connection: close\r\n";
    const auto answer = [socket, close, wire = head + "\r\n" + response.body] {
        socket->write(wire);
        if (close)
            socket->disconnectFromHost();
    };
    if (response.delay > std::chrono::milliseconds(0))
        QTimer::singleShot(response.delay, socket, answer);
    else
        answer();
    return !close;
}

void RecordingHttpServer::feedEndlessly(QTcpSocket *socket)
{
    if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < endlessChunk)
        socket->write(QByteArray(endlessChunk, 'x'));
}
