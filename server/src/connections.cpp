#include "connections.h"

#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <array>
#include <iostream>
#include <optional>
#include <string_view>
#include <vector>

namespace tockwell::stats {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

// Far beyond anything the program or the dashboard sends.
constexpr std::uint32_t headerLimit = 8 * 1024;
constexpr std::uint64_t bodyLimit = 4 * 1024;
constexpr std::size_t bufferLimit = 16 * 1024;

bool isTooLarge(beast::error_code error)
{
    return error == http::error::header_limit || error == http::error::body_limit
        || error == http::error::buffer_overflow;
}

// A malformed request deserves an answer; a client that went away does not.
bool isMalformed(beast::error_code error)
{
    return error.category() == beast::error_code(http::error::bad_method).category()
        && error != http::error::end_of_stream;
}

} // namespace

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, const Services& services, Connections& owner)
        : socket_(std::move(socket))
        , deadline_(socket_.get_executor())
        , buffer_(bufferLimit)
        , services_(services)
        , owner_(owner)
    {
        parser_.header_limit(headerLimit);
        parser_.body_limit(bodyLimit);
    }

    ~Connection()
    {
        if (token_)
            owner_.remove(*token_);
    }

    void start(Connections::Token token)
    {
        token_ = token;
        asio::post(socket_.get_executor(), [self = shared_from_this()] { self->read(); });
    }

    void closeIfWaiting()
    {
        asio::post(socket_.get_executor(), [self = shared_from_this()] {
            if (self->phase_ == Phase::Reading)
                self->socket_.close();
        });
    }

private:
    enum class Phase { Reading, Handling, Answering };

    void read()
    {
        armDeadline();
        http::async_read(socket_, buffer_, parser_,
                         [self = shared_from_this()](beast::error_code error, std::size_t) { self->onRead(error); });
    }

    void onRead(beast::error_code error)
    {
        // Closed for shutdown after the request had come in: dropped unanswered, so not stored either.
        if (!socket_.is_open())
            return;
        if (!error)
            handle();
        else if (timedOut_)
            answer(errorAnswer(408, "request too slow"));
        else if (isTooLarge(error))
            answer(errorAnswer(413, "request too large"));
        else if (isMalformed(error))
            answer(errorAnswer(400, "malformed request"));
    }

    void handle()
    {
        phase_ = Phase::Handling;
        deadline_.cancel(); // the store sets the pace now
        const auto& request = parser_.get();
        Action action = services_.router.route(
            {request.method_string(), request.target(), request[http::field::content_type], request.body()});
        if (auto* record = std::get_if<StoreRecord>(&action))
            store(std::move(record->record));
        else if (auto* query = std::get_if<StatsQuery>(&action))
            readFigures(*query);
        else
            answer(std::move(std::get<Answer>(action)));
    }

    void store(Record record)
    {
        services_.writer.submit(std::move(record), [self = shared_from_this(), work = trackedWork()](bool stored) {
            asio::post(work, [self, stored] { self->answer(stored ? okAnswer() : errorAnswer(503, "store failed")); });
        });
    }

    void readFigures(const StatsQuery& query)
    {
        asio::post(services_.reads, [self = shared_from_this(), work = trackedWork(), query] {
            Answer answer = errorAnswer(503, "store failed");
            try {
                answer = query.answer(self->services_.store);
            } catch (const std::exception& error) {
                std::cerr << "tockwell-stats: reading the figures failed: " << error.what() << '\n';
            }
            asio::post(work, [self, answer = std::move(answer)]() mutable { self->answer(std::move(answer)); });
        });
    }

    // Keeps the I/O threads running while the request waits on another thread.
    asio::any_io_executor trackedWork()
    {
        return asio::prefer(socket_.get_executor(), asio::execution::outstanding_work.tracked);
    }

    void answer(Answer answer)
    {
        phase_ = Phase::Answering;
        armDeadline();
        response_.version(11);
        response_.result(answer.status);
        response_.set(http::field::server, "tockwell-stats");
        response_.set(http::field::content_type, answer.contentType);
        response_.set(http::field::cache_control, "no-store");
        response_.set("X-Content-Type-Options", "nosniff");
        if (!answer.allow.empty())
            response_.set(http::field::allow, answer.allow);
        response_.keep_alive(false);
        response_.body() = std::move(answer.body);
        response_.prepare_payload();
        http::async_write(socket_, response_, [self = shared_from_this()](beast::error_code error, std::size_t) {
            if (!error)
                self->linger();
        });
    }

    // Closing with unread request bytes would reset the connection and could destroy the answer
    // before the client reads it (a 413, say), so the rest of the request is read and dropped.
    void linger()
    {
        beast::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        socket_.async_read_some(asio::buffer(drain_),
                                [self = shared_from_this()](beast::error_code error, std::size_t) {
                                    if (!error)
                                        self->linger();
                                });
    }

    void armDeadline()
    {
        deadline_.expires_after(services_.timeout);
        deadline_.async_wait([weak = weak_from_this(), phase = phase_](beast::error_code error) {
            const auto self = weak.lock();
            if (!error && self && self->phase_ == phase)
                self->onDeadline();
        });
    }

    void onDeadline()
    {
        if (phase_ == Phase::Reading) {
            timedOut_ = true;
            socket_.cancel(); // the read ends, and answers 408
        } else {
            socket_.close();
        }
    }

    tcp::socket socket_;
    asio::steady_timer deadline_;
    beast::flat_buffer buffer_;
    http::request_parser<http::string_body> parser_;
    http::response<http::string_body> response_;
    std::array<char, 1024> drain_;
    Phase phase_ = Phase::Reading;
    bool timedOut_ = false;
    const Services& services_;
    Connections& owner_;
    std::optional<Connections::Token> token_;
};

Connections::Connections(const Services& services, std::size_t capacity)
    : services_(services)
    , capacity_(capacity)
{
}

void Connections::serve(tcp::socket socket, std::function<void()> acceptNext)
{
    auto connection = std::make_shared<Connection>(std::move(socket), services_, *this);
    bool room = false;
    Token token;
    {
        const std::lock_guard lock(mutex_);
        token = open_.insert(open_.end(), connection);
        room = open_.size() < capacity_;
        if (!room)
            waitingForRoom_ = std::move(acceptNext);
    }
    connection->start(token);
    if (room)
        acceptNext();
}

void Connections::closeWaiting()
{
    std::vector<std::shared_ptr<Connection>> connections;
    {
        const std::lock_guard lock(mutex_);
        for (const auto& weak : open_)
            if (auto connection = weak.lock())
                connections.push_back(std::move(connection));
    }
    for (const auto& connection : connections)
        connection->closeIfWaiting();
}

void Connections::remove(Token token)
{
    std::function<void()> acceptNext;
    {
        const std::lock_guard lock(mutex_);
        open_.erase(token);
        acceptNext = std::exchange(waitingForRoom_, nullptr);
    }
    if (acceptNext)
        acceptNext();
}

} // namespace tockwell::stats
