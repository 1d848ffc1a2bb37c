#include "RePo.h"

#include "net/requestqueue.h"
#include "reportprotocol.h"
#include "settings.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QUrlQuery>

namespace {

namespace protocol = tockwell::protocol;

QString text(std::string_view latin1)
{
    return QString::fromLatin1(latin1.data(), qsizetype(latin1.size()));
}

// One queue for the program's requests; requests still under way at the end are dropped.
QFuture<HttpAnswer> send(const HttpRequest &request)
{
    static RequestQueue queue;
    return queue.send(request);
}

QFuture<HttpAnswer> statsPing(const QString &type)
{
    const Settings &settings = Settings::current();
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("type"), type);
    query.addQueryItem(QStringLiteral("appkey"), settings.applicationKey);
    QUrl url = settings.statsEndpoint;
    url.setPath(text(protocol::countPath));
    url.setQuery(query);
    return send({"GET", url, {}, {}});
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
    return statsPing(text(protocol::launchType));
}

QFuture<HttpAnswer> GetOnline::sendRequest()
{
    return statsPing(text(protocol::onlineType));
}

QFuture<QJsonObject> Masterpost::sendRequest(const QString &content, const QString &other, const QString &color)
{
    const Settings &settings = Settings::current();
    QUrl url = settings.reportEndpoint;
    url.setPath(text(protocol::reportPath));
    const QByteArray body = formBody({{QStringLiteral("version"), text(protocol::reportVersion)},
                                      {QStringLiteral("content"), content},
                                      {QStringLiteral("appkey"), settings.applicationKey},
                                      {QStringLiteral("other"), other},
                                      {QStringLiteral("color"), color}});
    const QByteArray contentType = QByteArray(protocol::formType.data(), qsizetype(protocol::formType.size()))
                                   + "; charset=utf-8";
    return send({"POST", url, contentType, body}).then([](const HttpAnswer &answer) {
        return reportResult(answer.body);
    });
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
