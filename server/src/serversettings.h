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
    // Beyond this many open connections the server stops accepting until one closes.
    std::size_t maxConnections = 512;
    // For a client to send its whole request, and again to take the whole answer.
    std::chrono::milliseconds requestTimeout = std::chrono::seconds(10);
};

} // namespace tockwell::stats
