// The floor for scripts/bench-server: a bare Boost.Beast server answering every request with
// the same small JSON body, on the same framework and threads as tockwell-stats, with nothing
// else. What tockwell-stats costs beyond it is its own.
//
//   tockwell-stats-floor ADDRESS PORT THREADS
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

// Alternates between reading a request and answering it until an error comes or the client no
// longer keeps the connection. Each pending operation's handler holds a shared_ptr to the session;
// when a handler returns without starting another operation, the session is destroyed and its
// socket closes with it.
class Session : public std::enable_shared_from_this<Session> {
public:
    explicit Session(tcp::socket socket)
        : socket_(std::move(socket))
    {
    }

    void read()
    {
        // Each request is parsed into an empty message. buffer_ is kept, as it may already hold
        // bytes of the next request.
        request_ = {};
        http::async_read(socket_, buffer_, request_, [self = shared_from_this()](beast::error_code error, std::size_t) {
            if (!error)
                self->answer();
        });
    }

private:
    void answer()
    {
        response_ = {http::status::ok, request_.version()};
        response_.set(http::field::content_type, "application/json");
        response_.keep_alive(request_.keep_alive());
        response_.body() = R"({"ok":true})";
        // Sets Content-Length from the body, so it has to follow the body's assignment.
        response_.prepare_payload();
        http::async_write(socket_, response_, [self = shared_from_this()](beast::error_code error, std::size_t) {
            if (error)
                return;
            if (self->response_.keep_alive())
                return self->read();
            beast::error_code ignored;
            self->socket_.shutdown(tcp::socket::shutdown_send, ignored);
        });
    }

    tcp::socket socket_;
    beast::flat_buffer buffer_;
    http::request<http::string_body> request_;
    http::response<http::string_body> response_;
};

void accept(asio::io_context& io, tcp::acceptor& acceptor)
{
    // The strand becomes the accepted socket's executor, so one session's handlers run one at a
    // time though several threads run io.
    acceptor.async_accept(asio::make_strand(io), [&](beast::error_code error, tcp::socket socket) {
        if (!error)
            std::make_shared<Session>(std::move(socket))->read();
        // Accepts again after a failure too. The pending accept is also what keeps io.run() from
        // returning.
        accept(io, acceptor);
    });
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 4) {
        std::cerr << "usage: tockwell-stats-floor ADDRESS PORT THREADS\n";
        return 2;
    }
    const auto port = static_cast<unsigned short>(std::atoi(argv[2]));
    const int threads = std::max(1, std::atoi(argv[3]));
    asio::io_context io(threads);
    tcp::acceptor acceptor(io, {asio::ip::make_address(argv[1]), port});
    accept(io, acceptor);
    std::vector<std::jthread> helpers;
    // The main thread runs io as well: with THREADS 4 this starts three helpers.
    for (int i = 1; i < threads; ++i)
        helpers.emplace_back([&io] { io.run(); });
    io.run();
}
