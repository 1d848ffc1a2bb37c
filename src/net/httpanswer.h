#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

#include <stdexcept>

// What a server answered: accepted whatever the status code.
struct HttpAnswer
{
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
};

// How a request's future fails: no answer, a broken or oversized answer, or a bad redirect.
// Nobody has to handle it; the text only tells tests which bound was hit.
class RequestFailed : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};
