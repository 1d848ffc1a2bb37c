#pragma once

#include <QByteArray>
#include <QColor>
#include <QFuture>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

#include <stdexcept>

// How a request's future fails: no answer, a broken or oversized answer, or a bad redirect.
// Nobody has to handle it; the text only tells tests which bound was hit.
class RequestFailed : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// What a server answered: accepted whatever the status code.
struct HttpAnswer
{
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
};

// Launch count: GET <statsEndpoint>/api.php?type=add&appkey=<key>.
class Getadd
{
public:
    static QFuture<HttpAnswer> sendRequest();
};

// Online ping: GET <statsEndpoint>/api.php?type=addOnlineNumber&appkey=<key>.
class GetOnline
{
public:
    static QFuture<HttpAnswer> sendRequest();
};

// Merit report: form-encoded POST to <reportEndpoint>/app/muyu/repo.php, answered by a JSON object.
class Masterpost
{
public:
    static QFuture<QJsonObject> sendRequest(const QString &content, const QString &other,
                                            const QString &color);
};

// A knock's merit report, then the online ping once the report is answered with a JSON object.
// Started and not waited for; the future (which callers may drop) completes when the ping has
// been started, or fails with the report.
QFuture<void> reportKnock(int meritCount, const QColor &colour);

// The colour field of a merit report: "Color(0x" + the ARGB value as 8 lowercase hex digits + ")".
QString colorText(const QColor &colour);

// The "other" field of a merit report: the count in hundreds from 100 on, the count itself below.
QString otherField(int meritCount);
