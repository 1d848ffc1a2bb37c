#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QTcpServer>
#include <QUrl>

#include <chrono>
#include <functional>

class QTcpSocket;

// One request as it arrived: the raw bytes (request line, headers, body) and its parts.
struct RecordedRequest
{
    QByteArray raw;
    QByteArray method;
    QByteArray target; // path and query, as on the request line
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int connection = 0; // connections are numbered 0, 1, 2... in the order they opened

    QByteArray path() const;
    QByteArray header(const QByteArray &name) const; // case-insensitive; empty when absent
    bool hasHeader(const QByteArray &name) const;
};

// What the server does with a request.
struct CannedResponse
{
    enum class Kind {
        Answer,  // status, headers and body; Content-Length added unless given
        Silence, // never answers and keeps the connection open
        HangUp,  // closes the connection without a word
        Endless, // status 200, then a body that never ends
        Trickle, // status 200, then a body that never ends, a byte every few milliseconds
    };

    Kind kind = Kind::Answer;
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    std::chrono::milliseconds delay{0}; // an answer waits so long after its request

    static CannedResponse json(int status, const QByteArray &body);
    static CannedResponse redirect(int status, const QByteArray &location);
    static CannedResponse of(Kind kind);
};

// An HTTP/1.1 server on 127.0.0.1 for tests: records every request and answers as told.
// Connections are kept open between requests unless the client asks "Connection: close".
class RecordingHttpServer : public QObject
{
    Q_OBJECT

public:
    using Responder = std::function<CannedResponse(const RecordedRequest &)>;

    // Listens on a free port of `address` at once; answers 200 with "{}" until told otherwise.
    explicit RecordingHttpServer(const QHostAddress &address = QHostAddress::LocalHost);

    QUrl url() const; // http://127.0.0.1:<port> (or [::1]), no trailing slash
    QList<RecordedRequest> requests() const { return m_requests; }
    // The merit count ("content") of each merit report received, in the order they came.
    QList<int> reportedCounts() const;
    // Connections the clients have not closed yet.
    qsizetype openConnections() const { return m_connections.size(); }
    void setResponder(Responder responder) { m_responder = std::move(responder); }

    // Any path answers with a redirect to /hop/1, /hop/n to /hop/n+1, /hop/<redirects> with `last`.
    static Responder redirectChain(int redirects, int status, const CannedResponse &last);

signals:
    void requestReceived(const RecordedRequest &request);

private:
    struct Connection
    {
        int number = 0;
        QByteArray pending;
    };

    void accept();
    void readFrom(QTcpSocket *socket);
    // Returns whether the connection stays open for another request.
    bool respond(QTcpSocket *socket, const RecordedRequest &request, const CannedResponse &response);
    static void feedEndlessly(QTcpSocket *socket);

    QTcpServer m_server;
    QHash<QTcpSocket *, Connection> m_connections;
    QList<RecordedRequest> m_requests;
    Responder m_responder;
    int m_connectionCount = 0;
};
