#include "RePo.h"

#include "settings.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPromise>
#include <QThread>
#include <QUrlQuery>

#include <exception>
#include <optional>

namespace {

// Bounds no real answer comes near; they only stop a broken or hostile server.
constexpr int transferTimeoutMs = 30'000;
constexpr qint64 answerCap = 1024 * 1024;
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

// Qt flags answers with a status from 400 up as errors, yet they are complete answers. Any
// other error (connection, proxy, protocol, a broken compressed body) means none arrived.
bool answerArrived(const QNetworkReply *reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    if (!status.isValid() || error == QNetworkReply::NoError)
        return status.isValid();
    const bool fromStatus = (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError
                             && error != QNetworkReply::ContentReSendError)
        || error == QNetworkReply::ProtocolInvalidOperationError
        || (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
    return fromStatus && status.toInt() >= 400;
}

QNetworkRequest networkRequest(const Outgoing &outgoing)
{
    QNetworkRequest request(outgoing.url);
    // Qt 6.4's own redirect following was seen sending requests twice, so redirects are ours.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Plain HTTP/1.1, where "Connection: close" means what it says.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setTransferTimeout(transferTimeoutMs);
    request.setRawHeader("Connection", "close");
    if (!outgoing.contentType.isEmpty())
        request.setRawHeader("Content-Type", outgoing.contentType);
    return request;
}

// Requests still running when the application goes are deleted with it.
QObject *owner()
{
    QCoreApplication *application = QCoreApplication::instance();
    return application && application->thread() == QThread::currentThread() ? application : nullptr;
}

// One request from its first hop to its final answer, on a fresh manager per hop so no
// connection outlives it; removes itself once its future is complete.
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
    }

    void sendHop()
    {
        m_body.clear();
        auto *manager = new QNetworkAccessManager(this);
        const QNetworkRequest request = networkRequest(m_outgoing);
        QNetworkReply *reply = m_outgoing.method == "POST" ? manager->post(request, m_outgoing.body)
                                                           : manager->get(request);
        connect(reply, &QNetworkReply::downloadProgress, this, [this, reply](qint64, qint64 announced) {
            if (announced > answerCap)
                abandon(reply, "answer larger than 1 MiB");
        });
        connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
            m_body += reply->readAll();
            if (m_body.size() > answerCap)
                abandon(reply, "answer larger than 1 MiB");
        });
        connect(reply, &QNetworkReply::finished, this, [this, reply] { conclude(reply); });
    }

    void conclude(QNetworkReply *reply)
    {
        endHop(reply);
        if (!answerArrived(reply))
            return fail("no complete answer");
        m_body += reply->readAll();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const std::optional<Outgoing> next = redirected(m_outgoing, status);
        if (!next || !reply->hasRawHeader("Location"))
            return succeed({status, reply->rawHeaderPairs(), m_body});
        if (++m_redirects > maxRedirects)
            return fail("too many redirects");
        const QUrl target = m_outgoing.url.resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
        if (!target.isValid() || target.scheme() != QLatin1String("http") || target.host().isEmpty())
            return fail("redirect away from http");
        m_outgoing = *next;
        m_outgoing.url = target;
        sendHop();
    }

    void abandon(QNetworkReply *reply, const char *reason)
    {
        endHop(reply);
        reply->abort();
        fail(reason);
    }

    // The manager goes as soon as its one reply is done with, and its connection with it.
    void endHop(QNetworkReply *reply)
    {
        reply->disconnect(this);
        reply->manager()->deleteLater();
    }

    void succeed(const HttpAnswer &answer)
    {
        m_promise.addResult(answer);
        m_promise.finish();
        deleteLater();
    }

    void fail(const char *reason)
    {
        m_promise.setException(std::make_exception_ptr(RequestFailed(reason)));
        m_promise.finish();
        deleteLater();
    }

    Outgoing m_outgoing;
    QPromise<HttpAnswer> m_promise;
    QByteArray m_body;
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

// The answer is UTF-8 whatever its headers claim, and exactly one JSON object.
QJsonObject reportResult(const QByteArray &body)
{
    if (!body.isValidUtf8())
        throw RequestFailed("answer is not UTF-8");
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

QString colorText(const QColor &colour)
{
    return QStringLiteral("Color(0x%1)").arg(colour.rgba(), 8, 16, QLatin1Char('0'));
}

QString otherField(int meritCount)
{
    return QString::number(meritCount >= 100 ? meritCount / 100 : meritCount);
}
