#include "server.h"

#include "connections.h"
#include "groupcommitwriter.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <thread>
#include <vector>

namespace tockwell::stats {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// After a failed accept (out of file descriptors, say), before trying again.
constexpr auto acceptRetryDelay = std::chrono::milliseconds(100);

} // namespace

struct Server::Impl {
    Impl(const ServerSettings& settings, Store& store, MinuteClock clock)
        : router(settings.appKeys, std::move(clock))
        , io(int(settings.threads))
        , writer(store)
        , connections(Services{router, writer, store, reads, settings.headTimeout, settings.requestTimeout},
                      settings.maxConnections)
        , strand(asio::make_strand(io))
        , acceptor(strand)
        , signals(strand, SIGINT, SIGTERM)
        , acceptRetry(strand)
        , threads(std::max(1u, settings.threads))
    {
        listen(settings.address, settings.port);
    }

    void listen(const std::string& address, std::uint16_t port)
    {
        error_code error;
        const tcp::endpoint endpoint(asio::ip::make_address(address, error), port);
        if (error)
            throw ServerError("not an IP address: " + address);
        acceptor.open(endpoint.protocol(), error);
        if (!error)
            acceptor.set_option(tcp::acceptor::reuse_address(true), error);
        if (!error)
            acceptor.bind(endpoint, error);
        if (!error)
            acceptor.listen(tcp::acceptor::max_listen_connections, error);
        if (!error)
            acceptor.non_blocking(true, error);
        if (error)
            throw ServerError("cannot listen on " + address + " port " + std::to_string(port) + ": " + error.message());
        boundPort = acceptor.local_endpoint().port();
    }

    // Runs on the strand, like everything that touches the acceptor. Takes every connection the
    // backlog holds, as long as there is room, before it waits again: one wake-up for many.
    void accept()
    {
        for (;;) {
            if (!acceptor.is_open() || !connections.hasRoom([this] { asio::post(strand, [this] { accept(); }); }))
                return;
            error_code error;
            tcp::socket socket = acceptor.accept(asio::make_strand(io), error);
            if (error == asio::error::connection_aborted)
                continue; // gone before it was taken
            if (error == asio::error::would_block || error == asio::error::try_again)
                return acceptor.async_wait(tcp::acceptor::wait_read, [this](error_code waitError) {
                    if (!waitError)
                        accept();
                });
            if (error)
                return retryAccept(error);
            connections.serve(std::move(socket));
        }
    }

    // After a failed accept (out of file descriptors, say), a pause before the next.
    void retryAccept(error_code error)
    {
        std::cerr << "tockwell-stats: accepting a connection failed: " << error.message() << '\n';
        acceptRetry.expires_after(acceptRetryDelay);
        acceptRetry.async_wait([this](error_code waitError) {
            if (!waitError)
                accept();
        });
    }

    void shutdown()
    {
        error_code ignored;
        acceptor.close(ignored);
        acceptRetry.cancel();
        // A second signal then ends the process the usual way.
        signals.clear(ignored);
        signals.cancel(ignored);
        connections.closeWaiting();
    }

    Router router;
    asio::io_context io;
    asio::thread_pool reads{1};
    GroupCommitWriter writer; // after io: its last completions still post there
    Connections connections;
    asio::strand<asio::io_context::executor_type> strand;
    tcp::acceptor acceptor;
    asio::signal_set signals;
    asio::steady_timer acceptRetry;
    unsigned threads;
    std::uint16_t boundPort = 0;
};

Server::Server(const ServerSettings& settings, Store& store, MinuteClock clock)
    : impl_(std::make_unique<Impl>(settings, store, std::move(clock)))
{
}

Server::~Server() = default;

std::uint16_t Server::port() const
{
    return impl_->boundPort;
}

void Server::run()
{
    Impl& impl = *impl_;
    asio::post(impl.strand, [&impl] { impl.accept(); });
    impl.signals.async_wait([&impl](error_code error, int) {
        if (!error)
            impl.shutdown();
    });
    {
        std::vector<std::jthread> helpers;
        for (unsigned i = 1; i < impl.threads; ++i)
            helpers.emplace_back([&impl] { impl.io.run(); });
        impl.io.run();
    }
}

std::size_t Server::queuedRecords() const
{
    return impl_->writer.queued();
}

void Server::stop()
{
    asio::post(impl_->strand, [&impl = *impl_] { impl.shutdown(); });
}

} // namespace tockwell::stats
