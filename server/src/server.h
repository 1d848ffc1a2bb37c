#pragma once

#include "router.h"
#include "serversettings.h"
#include "store.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>

namespace tockwell::stats {

class ServerError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The HTTP side of tockwell-stats: answers the program's requests and the dashboard's.
class Server {
public:
    // Starts listening at once; throws ServerError when it cannot (a bad address, the port in use).
    Server(const ServerSettings& settings, Store& store, MinuteClock clock = unixMinuteNow);
    ~Server();

    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // The port listened on, also when the settings asked for any free one (port 0).
    std::uint16_t port() const;

    // Serves until stop() or SIGINT/SIGTERM; then stops accepting, drops connections that have
    // not sent a request yet, answers the others and writes every pending record before it returns.
    void run();
    // Safe from any thread.
    void stop();

    // Records received but not yet in a transaction: what the next commit will take.
    std::size_t queuedRecords() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tockwell::stats
