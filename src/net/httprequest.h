#pragma once

#include <QByteArray>
#include <QUrl>

// One plain HTTP/1.1 request. A POST carries its body with a Content-Length.
struct HttpRequest
{
    QByteArray method;
    QUrl url;
    QByteArray contentType;
    QByteArray body;
};
