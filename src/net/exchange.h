#pragma once

#include "net/httpanswer.h"

#include <QByteArray>
#include <QFuture>
#include <QUrl>

// One plain HTTP/1.1 request. A POST carries its body with a Content-Length.
struct HttpRequest
{
    QByteArray method;
    QUrl url;
    QByteArray contentType;
    QByteArray body;
};

// Sends the request on a connection of its own ("Connection: close") and follows redirects
// itself, at most 5 in a row and only to http:// addresses. The future holds the last answer
// whatever its status, or fails with RequestFailed: no complete answer in 30 s, a body over
// 1 MiB, or a bad redirect. A request still under way when the application goes is dropped.
QFuture<HttpAnswer> sendHttpRequest(const HttpRequest &request);
