#include "RePo.h"

#include "httpanswerreader.h"
#include "settings.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QPromise>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>

#include <exception>
#include <optional>

namespace {

// Bounds no real answer comes near; they only stop a broken or hostile server.
constexpr int transferTimeoutMs = 30'000;
constexpr qint64 readChunkBytes = 256 * 1024;
constexpr int maxRedirects = 5;
// The version of the report format the server knows, not the program's own.
constexpr auto reportVersion = "1.4";

struct Outgoing
{
    QByteArray method;
    QUrl url;
    QByteArray contentType;
    QByteArray body;
};

// Where a redirect leads, as browsers do it: 301/302/303 turn a POST into a GET without body,
// 307/308 keep method and body, a GET stays a GET. Any other status is an answer in itself.
std::optional<Outgoing> redirected(const Outgoing &current, int status)
{
    switch (status) {
    case 301:
    case 302:
    case 303:
        return Outgoing{"GET", current.url, {}, {}};
    case 307:
    case 308:
        return current;
    default:
        return std::nullopt;
    }
}

// The request as it goes on the wire: HTTP/1.1 on a connection of its own.
QByteArray wireRequest(const Outgoing &outgoing)
{
    const QUrl &url = outgoing.url;
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (url.port() != -1 && url.port() != 80)
        host += ':' + QByteArray::number(url.port());
    QByteArray request = outgoing.method + ' ' + target + " HTTP/1.1\r\nHost: " + host
        + "\r\nConnection: close\r\n";
    if (!outgoing.contentType.isEmpty())
        request += "Content-Type: " + outgoing.contentType + "\r\n";
    if (outgoing.method == "POST")
        request += "Content-Length: " + QByteArray::number(outgoing.body.size()) + "\r\n";
    return request + "\r\n" + outgoing.body;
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
    static QFuture<HttpAnswer> start(const Outgoing &outgoing)
    {
        auto *exchange = new Exchange(outgoing);
        QFuture<HttpAnswer> future = exchange->m_promise.future();
        exchange->sendHop();
        return future;
    }

private:
    explicit Exchange(const Outgoing &outgoing)
        : QObject(owner())
        , m_outgoing(outgoing)
    {
        m_promise.start();
        m_deadline.setSingleShot(true);
        connect(&m_deadline, &QTimer::timeout, this, [this] { fail("no complete answer"); });
    }

    void sendHop()
    {
        m_answer = {};
        m_socket = new QTcpSocket(this);
        m_socket->setReadBufferSize(readChunkBytes); // a flooding server cannot outrun the cap check
        connect(m_socket, &QTcpSocket::connected, this, [this] { m_socket->write(wireRequest(m_outgoing)); });
        connect(m_socket, &QTcpSocket::readyRead, this, &Exchange::readAnswer);
        connect(m_socket, &QTcpSocket::disconnected, this, &Exchange::peerClosed);
        connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
            if (error != QAbstractSocket::RemoteHostClosedError)
                fail("no complete answer");
        });
        m_deadline.start(transferTimeoutMs);
        m_socket->connectToHost(m_outgoing.url.host(), quint16(m_outgoing.url.port(80)));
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
            return fail("answer larger than 1 MiB");
        case AnswerReader::State::Complete:
            break;
        }
        endHop();
        follow(m_answer.result());
    }

    void follow(const HttpAnswer &answer)
    {
        const std::optional<Outgoing> next = redirected(m_outgoing, answer.status);
        const QByteArray location = headerValue(answer, "Location");
        if (!next || location.isEmpty())
            return succeed(answer);
        if (++m_redirects > maxRedirects)
            return fail("too many redirects");
        const QUrl target = m_outgoing.url.resolved(QUrl::fromEncoded(location));
        if (!target.isValid() || target.scheme() != QLatin1String("http") || target.host().isEmpty())
            return fail("redirect away from http");
        m_outgoing = *next;
        m_outgoing.url = target;
        sendHop();
    }

    // The connection goes as soon as its one answer is done with.
    void endHop()
    {
        m_deadline.stop();
        if (!m_socket)
            return;
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }

    void succeed(const HttpAnswer &answer)
    {
        m_promise.addResult(answer);
        m_promise.finish();
        deleteLater();
    }

    void fail(const char *reason)
    {
        endHop();
        if (m_promise.future().isFinished())
            return;
        m_promise.setException(std::make_exception_ptr(RequestFailed(reason)));
        m_promise.finish();
        deleteLater();
    }

    Outgoing m_outgoing;
    QPromise<HttpAnswer> m_promise;
    QTcpSocket *m_socket = nullptr;
    QTimer m_deadline;
    AnswerReader m_answer;
    int m_redirects = 0;
};

QFuture<HttpAnswer> statsPing(const QString &type)
{
    const Settings &settings = Settings::current();
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("type"), type);
    query.addQueryItem(QStringLiteral("appkey"), settings.applicationKey);
    QUrl url = settings.statsEndpoint;
    url.setPath(QStringLiteral("/api.php"));
    url.setQuery(query);
    return Exchange::start({"GET", url, {}, {}});
}

bool isUnreserved(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~';
}

// application/x-www-form-urlencoded as browsers write it; QUrlQuery leaves too much unescaped.
QByteArray formEncoded(const QString &text)
{
    static const char hexDigits[] = "0123456789ABCDEF";
    QByteArray encoded;
    for (const char byte : text.toUtf8()) {
        const auto value = static_cast<unsigned char>(byte);
        if (isUnreserved(byte))
            encoded += byte;
        else if (byte == ' ')
            encoded += '+';
        else
            encoded.append('%').append(hexDigits[value >> 4]).append(hexDigits[value & 0xf]);
    }
    return encoded;
}

QByteArray formBody(const QList<QPair<QString, QString>> &fields)
{
    QByteArrayList pairs;
    for (const auto &[name, value] : fields)
        pairs += formEncoded(name) + '=' + formEncoded(value);
    return pairs.join('&');
}

// The answer is UTF-8 whatever its headers claim, and exactly one JSON object. A byte-order
// mark is no JSON white space, though Qt's parser would skip it.
QJsonObject reportResult(const QByteArray &body)
{
    if (!body.isValidUtf8())
        throw RequestFailed("answer is not UTF-8");
    if (body.startsWith("\xEF\xBB\xBF"))
        throw RequestFailed("answer is not a JSON object");
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw RequestFailed("answer is not a JSON object");
    return document.object();
}

} // namespace

QFuture<HttpAnswer> Getadd::sendRequest()
{
    return statsPing(QStringLiteral("add"));
}

QFuture<HttpAnswer> GetOnline::sendRequest()
{
    return statsPing(QStringLiteral("addOnlineNumber"));
}

QFuture<QJsonObject> Masterpost::sendRequest(const QString &content, const QString &other, const QString &color)
{
    const Settings &settings = Settings::current();
    QUrl url = settings.reportEndpoint;
    url.setPath(QStringLiteral("/app/muyu/repo.php"));
    const QByteArray body = formBody({{QStringLiteral("version"), QString::fromLatin1(reportVersion)},
                                      {QStringLiteral("content"), content},
                                      {QStringLiteral("appkey"), settings.applicationKey},
                                      {QStringLiteral("other"), other},
                                      {QStringLiteral("color"), color}});
    return Exchange::start({"POST", url, "application/x-www-form-urlencoded; charset=utf-8", body})
        .then([](const HttpAnswer &answer) { return reportResult(answer.body); });
}

QFuture<void> reportKnock(int meritCount, const QColor &colour)
{
    // Answers arrive on this thread; no context object, as the fish may be gone by then.
    return Masterpost::sendRequest(QString::number(meritCount), otherField(meritCount), colorText(colour))
        .then([](const QJsonObject &) { GetOnline::sendRequest(); });
}

QString colorText(const QColor &colour)
{
    return QStringLiteral("Color(0x%1)").arg(colour.rgba(), 8, 16, QLatin1Char('0'));
}

QString otherField(int meritCount)
{
    return QString::number(meritCount >= 100 ? meritCount / 100 : meritCount);
}
