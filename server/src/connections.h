#pragma once

#include "groupcommitwriter.h"
#include "router.h"
#include "store.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

namespace tockwell::stats {

class Connection;

// What a connection needs to answer its request.
struct Services {
    const Router& router;
    GroupCommitWriter& writer;
    Store& store;
    boost::asio::thread_pool& reads; // figures are read here, off the I/O threads
    std::chrono::milliseconds headTimeout;
    std::chrono::milliseconds timeout;
};

// The open connections: their number, held under a cap, and those waiting for a request, oldest first.
class Connections {
public:
    Connections(const Services& services, std::size_t capacity);

    // Whether another connection may be accepted now: below the cap, or with one waiting for its
    // request that can be closed to make room. When not, onRoom is called (from any thread) once one closes.
    bool hasRoom(std::function<void()> onRoom);

    // Serves the socket's requests: one, or several while the client keeps the connection. Beyond
    // the cap, the connection that has waited longest for its request is closed to make room.
    void serve(boost::asio::ip::tcp::socket socket);

    // For shutdown: closes the connections still waiting for their request, and keeps the others
    // from waiting for another.
    void closeWaiting();

private:
    friend class Connection;
    struct Waiting {
        std::weak_ptr<Connection> connection;
        bool leaving = false; // closed to make room, moved from waiting_ to leaving_
    };
    using Token = std::list<Waiting>::iterator;
    // A kept-alive connection waits for its next request; none once the server is stopping.
    std::optional<Token> startWaiting(const std::shared_ptr<Connection>& connection);
    bool stopping() const;
    // The connection has its request (or is gone): it is no longer one to close for room.
    void stopWaiting(Token token);
    void remove(std::optional<Token> waiting);
    bool roomLocked() const;

    const Services services_;
    const std::size_t capacity_;
    std::mutex mutex_;
    std::size_t open_ = 0;
    std::list<Waiting> waiting_, leaving_;
    std::atomic<bool> stopping_ = false;
    std::function<void()> onRoom_;
};

} // namespace tockwell::stats
