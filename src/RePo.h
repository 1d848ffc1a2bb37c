#pragma once

#include "net/httpanswer.h"

#include <QColor>
#include <QFuture>
#include <QJsonObject>
#include <QString>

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
    static QFuture<QJsonObject> sendRequest(const QString &content, const QString &other, const QString &color);
};

// A knock's merit report, then the online ping once the report is answered with a JSON object.
// Started and not waited for; the future (which callers may drop) completes when the ping has
// been started, or fails with the report.
QFuture<void> reportKnock(int meritCount, const QColor &colour);

// The colour field of a merit report: "Color(0x" + the ARGB value as 8 lowercase hex digits + ")".
QString colorText(const QColor &colour);

// The "other" field of a merit report: the count in hundreds from 100 on, the count itself below.
QString otherField(int meritCount);
