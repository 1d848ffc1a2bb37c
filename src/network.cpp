#include "network.h"

#include "installlayout.h"
#include "net/networkengine.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QPluginLoader>
#include <QPromise>
#include <QThreadPool>

#include <exception>
#include <memory>

namespace {

// A build with the plugin linked in (the tests) finds it among the static ones.
NetworkEngine *linkedIn()
{
    for (QObject *instance : QPluginLoader::staticInstances()) {
        if (auto *engine = qobject_cast<NetworkEngine *>(instance))
            return engine;
    }
    return nullptr;
}

NetworkEngine *instanceOf(const QString &plugin)
{
    return qobject_cast<NetworkEngine *>(QPluginLoader(plugin).instance());
}

// The one load's outcome, which everybody who needs the plugin waits for.
QPromise<NetworkEngine *> &loading()
{
    static QPromise<NetworkEngine *> outcome = [] {
        QPromise<NetworkEngine *> promise;
        promise.start();
        return promise;
    }();
    return outcome;
}

void deliver(NetworkEngine *engine)
{
    loading().addResult(engine);
    loading().finish();
}

// The plugin's libraries, loading on a worker from the first call on.
QFuture<void> libraries()
{
    static const QFuture<void> loaded = [] {
        auto promise = std::make_shared<QPromise<void>>();
        promise->start();
        QThreadPool::globalInstance()->start([promise, plugin = InstallLayout::networkPlugin()] {
            QPluginLoader(plugin).load();
            promise->finish();
        });
        return promise->future();
    }();
    return loaded;
}

// The plugin's object is made on this thread from the loaded libraries. Qt keeps both for
// the life of the program.
void beginLoading()
{
    if (NetworkEngine *engine = linkedIn())
        return deliver(engine);
    libraries().then(QCoreApplication::instance(), [] { deliver(instanceOf(InstallLayout::networkPlugin())); });
}

} // namespace

namespace Network {

void preload()
{
    if (!linkedIn())
        libraries();
}

void load()
{
    static const bool begun = (beginLoading(), true);
    Q_UNUSED(begun);
}

void whenLoaded(QObject *context, std::function<void(NetworkEngine *)> use)
{
    // A watcher each: a future keeps only one continuation, and every user needs its own.
    auto *watcher = new QFutureWatcher<NetworkEngine *>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, use = std::move(use)] {
        use(watcher->future().resultCount() > 0 ? watcher->result() : nullptr);
        watcher->deleteLater();
    });
    watcher->setFuture(loading().future());
}

NetworkEngine *engineNow()
{
    if (NetworkEngine *engine = linkedIn())
        return engine;
    return instanceOf(InstallLayout::networkPlugin());
}

QFuture<HttpAnswer> send(const HttpRequest &request)
{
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
                answer->setException(std::current_exception());
                answer->finish();
            });
    });
    return answer->future();
}

} // namespace Network
