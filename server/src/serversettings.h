#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tockwell::stats {

struct ServerSettings {
    std::string address = "127.0.0.1";
    std::uint16_t port = 8787;
    std::vector<std::string> appKeys;
    unsigned threads = 2;
    // At this many open connections, the one that has waited longest for its request makes room for
    // the next; when none is waiting, the server stops accepting until one closes.
    std::size_t maxConnections = 16'384;
    // For a client to send its request's head: short, so an idle or trickling client soon gives up its place.
    std::chrono::milliseconds headTimeout = std::chrono::seconds(5);
    // For a client to send the rest of its request, and again to take the whole answer.
    std::chrono::milliseconds requestTimeout = std::chrono::seconds(10);
};

} // namespace tockwell::stats
