#pragma once

#include "router.h"
#include "store.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tockwell::stats {

struct ServerSettings {
    std::string address = "127.0.0.1";
    std::uint16_t port = 8787;
    std::vector<std::string> appKeys;
    unsigned threads = 2;
    // Beyond this many open connections the server stops accepting until one closes.
    std::size_t maxConnections = 512;
    // For a client to send its whole request, and again to take the whole answer.
    std::chrono::milliseconds requestTimeout = std::chrono::seconds(10);
};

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
