#pragma once

#include "net/httpanswer.h"
#include "net/httprequest.h"

#include <QFuture>

#include <functional>

class NetworkEngine;
class QObject;

// The network plugin: the HTTP client of the three requests and the single-instance guard's
// socket, with Qt Network behind them. Nothing of it is needed for the first frames, so a
// first start loads it a moment after the fish is on screen, its libraries on a worker;
// whoever needs it before then waits for it.
namespace Network {

// Starts loading the plugin's libraries on a worker, so that neither the window nor the
// sound plugin, which needs Qt Network too, waits for them later: for a platform that loads
// them before the first frame (platform/loadingorder.h).
void preload();
// Makes the plugin available to those who wait for it, once its libraries have loaded.
void load();
// Runs `use` with the plugin: at once when it has loaded, else on `context`'s thread once it
// has, unless `context` is gone by then; with nullptr when it is missing or broken.
void whenLoaded(QObject *context, std::function<void(NetworkEngine *)> use);
// The plugin at once, for a later start, which shows nothing; nullptr when it is missing.
NetworkEngine *engineNow();
// As NetworkEngine::send, once the plugin has loaded; fails with RequestFailed without it.
QFuture<HttpAnswer> send(const HttpRequest &request);

} // namespace Network
