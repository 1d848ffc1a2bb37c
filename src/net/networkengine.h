#pragma once

#include "net/httpanswer.h"
#include "net/httprequest.h"
#include "net/laterstart.h"

#include <QFuture>
#include <QtPlugin>

#include <functional>

class QObject;

// What the network plugin offers the program: the HTTP client of its requests and the local
// socket of its single-instance guard. Qt Network and the libraries behind it load with the
// plugin, not with the program.
class NetworkEngine
{
public:
    virtual ~NetworkEngine() = default;

    // As sendHttpRequest (net/exchange.h), at most a few at a time to one endpoint (net/requestqueue.h).
    virtual QFuture<HttpAnswer> send(const HttpRequest &request) = 0;
    // Hears later starts on `address` until the returned object is deleted, and hands each
    // one to `heard`; nullptr and `error` when it cannot listen there.
    virtual QObject *listenForLaterStarts(const QString &address, std::function<void(const LaterStart &)> heard,
                                          QString *error) = 0;
    // Hands `start` to the instance listening on `address`. `done` runs once, from the
    // event loop, told whether that instance answered that it heard it; nothing runs once
    // `context` is gone.
    virtual void handOver(const QString &address, const LaterStart &start, QObject *context,
                          std::function<void(bool heard)> done) = 0;
};

#define TockwellNetworkEngine_iid "org.tockwell.NetworkEngine/3"
Q_DECLARE_INTERFACE(NetworkEngine, TockwellNetworkEngine_iid)
