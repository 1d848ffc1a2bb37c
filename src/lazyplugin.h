#pragma once

#include "worker.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QPluginLoader>
#include <QPromise>

#include <functional>
#include <optional>

// A plugin that the first frames do not need: its libraries load on a worker (or on the UI
// thread, where the platform wants that), its one object is made on the UI thread, and
// whoever needs it meanwhile waits without blocking. A build that links the plugin in (the
// tests) has it at once. Qt keeps a plugin's libraries and object for the life of the
// program, so one of these per plugin lives as long.
template<typename Interface>
class LazyPlugin
{
public:
    // `file` without its suffix, which the plugin loader adds.
    explicit LazyPlugin(QString file)
        : m_file(std::move(file))
    {
        m_outcome.start();
    }

    // Starts loading the libraries on a worker; later calls do nothing.
    void preload()
    {
        if (!m_libraries && !linkedIn())
            m_libraries = onWorker([file = m_file] { QPluginLoader(file).load(); });
    }

    // Once the libraries have loaded, makes the object and hands it to those who wait.
    void load()
    {
        if (m_loadBegun)
            return;
        m_loadBegun = true;
        if (Interface *linked = linkedIn())
            return deliver(linked);
        preload();
        m_libraries->then(QCoreApplication::instance(), [this] { deliver(instance()); });
    }

    // Loads it on this thread at once and hands it to those who wait, unless a load has begun.
    void loadHere()
    {
        if (m_loadBegun)
            return;
        m_loadBegun = true;
        deliver(now());
    }

    // Runs `use` with the object: at once when it is there, else on `context`'s thread once
    // it is, unless `context` is gone by then; with nullptr when the plugin is missing or
    // broken.
    void whenLoaded(QObject *context, std::function<void(Interface *)> use)
    {
        if (m_outcome.future().isFinished())
            return use(loaded());
        // A watcher each: a future keeps only one continuation, and every user needs its own.
        auto *watcher = new QFutureWatcher<Interface *>(context);
        QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, use = std::move(use)] {
            use(objectOf(watcher->future()));
            watcher->deleteLater();
        });
        watcher->setFuture(m_outcome.future());
    }

    // The object when it is there; nullptr while it loads, or when it is missing or broken.
    Interface *loaded() const { return objectOf(m_outcome.future()); }

    // The object at once, loading it on this thread: for a run that shows nothing.
    Interface *now()
    {
        if (Interface *linked = linkedIn())
            return linked;
        return instance();
    }

private:
    // None while the load runs, and none from a load cut short by the program's end.
    static Interface *objectOf(const QFuture<Interface *> &outcome)
    {
        return outcome.isFinished() && outcome.resultCount() > 0 ? outcome.result() : nullptr;
    }

    static Interface *linkedIn()
    {
        for (QObject *instance : QPluginLoader::staticInstances()) {
            if (auto *linked = qobject_cast<Interface *>(instance))
                return linked;
        }
        return nullptr;
    }

    Interface *instance() const { return qobject_cast<Interface *>(QPluginLoader(m_file).instance()); }

    void deliver(Interface *object)
    {
        m_outcome.addResult(object);
        m_outcome.finish();
    }

    QString m_file;
    std::optional<QFuture<void>> m_libraries;
    QPromise<Interface *> m_outcome;
    bool m_loadBegun = false;
};
