#pragma once

#include "net/exchange.h"

#include <QFuture>
#include <QHash>
#include <QObject>
#include <QPromise>
#include <QQueue>

#include <chrono>
#include <memory>

// Sends requests at most `inFlight` at a time to each endpoint (the host and port of their
// first address); later ones wait their turn in the order they came, and none is dropped.
// What requests under way hold is so bounded however fast clicks come and however slowly a
// server answers, and no server sees more of them at once than it would from a person.
class RequestQueue : public QObject
{
public:
    // A normal server never feels it: its answers take milliseconds, clicks come tens a second.
    static constexpr int inFlightPerEndpoint = 8;

    explicit RequestQueue(int inFlight = inFlightPerEndpoint, std::chrono::milliseconds limit = transferLimit);

    // As sendHttpRequest, once a place is free.
    QFuture<HttpAnswer> send(const HttpRequest &request);

private:
    struct Waiting
    {
        HttpRequest request;
        std::shared_ptr<QPromise<HttpAnswer>> answer;
    };
    struct Endpoint
    {
        int underWay = 0;
        QQueue<Waiting> waiting;
    };

    void startWaiting(const QString &endpoint);
    void ended(const QString &endpoint);

    const int m_inFlight;
    const std::chrono::milliseconds m_limit;
    QHash<QString, Endpoint> m_endpoints;
};
