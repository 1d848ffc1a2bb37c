#pragma once

#include <QByteArray>
#include <QFuture>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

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
