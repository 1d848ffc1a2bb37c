#pragma once

#include "groupcommitwriter.h"
#include "router.h"
#include "store.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace tockwell::stats {

class Connection;

// What a connection needs to answer its request.
struct Services {
    const Router& router;
    GroupCommitWriter& writer;
    Store& store;
    boost::asio::thread_pool& reads; // figures are read here, off the I/O threads
    std::chrono::milliseconds timeout;
};

// The open connections, one request each: their number, held under a cap, and a way to reach them all.
class Connections {
public:
    Connections(const Services& services, std::size_t capacity);

    // Serves one request on the socket. Calls acceptNext (from any thread) as soon as there is
    // room for one more connection: at once, or when one closes.
    void serve(boost::asio::ip::tcp::socket socket, std::function<void()> acceptNext);

    // For shutdown: closes the connections still waiting for their request.
    void closeWaiting();

private:
    friend class Connection;
    using Token = std::list<std::weak_ptr<Connection>>::iterator;
    void remove(Token token);

    const Services services_;
    const std::size_t capacity_;
    std::mutex mutex_;
    std::list<std::weak_ptr<Connection>> open_;
    std::function<void()> waitingForRoom_;
};

} // namespace tockwell::stats
