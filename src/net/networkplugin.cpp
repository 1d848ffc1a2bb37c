#include "net/networkplugin.h"

#include "net/laterstarts.h"

#include <memory>

QFuture<HttpAnswer> NetworkPlugin::send(const HttpRequest &request)
{
    return m_requests.send(request);
}

QObject *NetworkPlugin::listenForLaterStarts(const QString &address, std::function<void(const LaterStart &)> heard,
                                             QString *error)
{
    auto server = std::make_unique<LaterStartServer>(std::move(heard));
    // On success the caller takes ownership; on failure the unique_ptr deletes the server and
    // `error` holds the reason.
    return server->listen(address, error) ? server.release() : nullptr;
}

void NetworkPlugin::handOver(const QString &address, const LaterStart &start, QObject *context,
                             std::function<void(bool heard)> done)
{
    handOverLaterStart(address, start, context, std::move(done));
}
