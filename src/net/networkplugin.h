#pragma once

#include "net/networkengine.h"
#include "net/requestqueue.h"

#include <QObject>

// The plugin's one object: the HTTP client and the single-instance guard's socket.
class NetworkPlugin : public QObject, public NetworkEngine
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID TockwellNetworkEngine_iid)
    Q_INTERFACES(NetworkEngine)
public:
    QFuture<HttpAnswer> send(const HttpRequest &request) override;
    QObject *listenForLaterStarts(const QString &address, std::function<void(const LaterStart &)> heard,
                                  QString *error) override;
    void handOver(const QString &address, const LaterStart &start, QObject *context,
                  std::function<void(bool heard)> done) override;

private:
    RequestQueue m_requests;
};
