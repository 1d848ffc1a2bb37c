#include "network.h"

#include "installlayout.h"
#include "net/networkengine.h"

#include <QPluginLoader>

#include <exception>

namespace {

// A build with the plugin linked in (the tests) finds it among the static ones.
NetworkEngine *load()
{
    for (QObject *instance : QPluginLoader::staticInstances()) {
        if (auto *linkedIn = qobject_cast<NetworkEngine *>(instance))
            return linkedIn;
    }
    return qobject_cast<NetworkEngine *>(QPluginLoader(InstallLayout::networkPlugin()).instance());
}

} // namespace

namespace Network {

// Looked for once, not at every request: Qt keeps the plugin and its one object for the
// life of the program.
NetworkEngine *engine()
{
    static NetworkEngine *const loaded = load();
    return loaded;
}

QFuture<HttpAnswer> send(const HttpRequest &request)
{
    if (NetworkEngine *network = engine())
        return network->send(request);
    return QtFuture::makeExceptionalFuture<HttpAnswer>(std::make_exception_ptr(RequestFailed("no network plugin")));
}

} // namespace Network
