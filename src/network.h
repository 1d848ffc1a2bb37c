#pragma once

#include "net/httpanswer.h"
#include "net/httprequest.h"

#include <QFuture>

class NetworkEngine;

// The network plugin: the HTTP client of the three requests and the single-instance guard's
// socket, with Qt Network behind them. It loads at its first use, which in a first start
// comes after the first frame, so the start does not wait for Qt Network.
namespace Network {

// Loads the plugin at the first call; nullptr when it is missing or broken.
NetworkEngine *engine();
// As NetworkEngine::send; fails with RequestFailed when there is no plugin.
QFuture<HttpAnswer> send(const HttpRequest &request);

} // namespace Network
