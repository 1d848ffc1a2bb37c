/*
 * Hands every call to one LazyPlugin shared by the whole program. A request sent before the plugin
 * has loaded gets its future at once, and the engine's answer or exception is passed into it
 * later.
 */
#include "network.h"

#include "installlayout.h"
#include "lazyplugin.h"
#include "net/networkengine.h"

#include <QCoreApplication>
#include <QPromise>

#include <exception>
#include <memory>

namespace {

LazyPlugin<NetworkEngine> &plugin()
{
    // Built on first use, not at program start.
    static LazyPlugin<NetworkEngine> network(InstallLayout::networkPlugin());
    return network;
}

} // namespace

namespace Network {

void preload()
{
    plugin().preload();
}

void load()
{
    plugin().load();
}

void whenLoaded(QObject *context, std::function<void(NetworkEngine *)> use)
{
    plugin().whenLoaded(context, std::move(use));
}

NetworkEngine *engineNow()
{
    return plugin().now();
}

QFuture<HttpAnswer> send(const HttpRequest &request)
{
    // Shared because the callbacks run after this function returns, and std::function needs
    // copyable captures, which a QPromise is not.
    auto answer = std::make_shared<QPromise<HttpAnswer>>();
    answer->start();
    whenLoaded(QCoreApplication::instance(), [answer, request](NetworkEngine *network) {
        if (!network) {
            answer->setException(std::make_exception_ptr(RequestFailed("no network plugin")));
            answer->finish();
            return;
        }
        network->send(request)
            .then([answer](const HttpAnswer &received) {
                answer->addResult(received);
                answer->finish();
            })
            .onFailed([answer] {
                // Qt runs this handler while the exception is being caught, so RequestFailed
                // reaches the caller unchanged.
                answer->setException(std::current_exception());
                answer->finish();
            });
    });
    return answer->future();
}

} // namespace Network
