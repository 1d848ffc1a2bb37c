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
    }

    ~Connection() { owner_.remove(waiting_); }

    void start(Connections::Token waiting)
    {
        waiting_ = waiting;
        asio::post(socket_.get_executor(), [self = shared_from_this()] { self->readHead(); });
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

    // Reads what has come and parses it, until the request is whole: one read for a request that
    // arrives in one piece. The head has its own deadline; the body then gets the longer one.
    void readHead()
    {
        parser_.emplace();
        parser_->header_limit(headerLimit);
        parser_->body_limit(bodyLimit);
        phase_ = Phase::Reading;
        timedOut_ = bodyDeadline_ = keepAlive_ = false;
        armDeadline(services_.headTimeout);
        readSome();
    }

    void readSome()
    {
        http::async_read_some(
            socket_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code error, std::size_t) { self->onSome(error); });
    }

    void onSome(beast::error_code error)
    {
        if (error || parser_->is_done())
            return onRead(error);
        if (parser_->is_header_done() && !bodyDeadline_) {
            bodyDeadline_ = true;
            armDeadline(services_.timeout);
        }
        readSome();
    }

    void onRead(beast::error_code error)
    {
        // Closed for shutdown or for room after the request had come in: dropped unanswered, so not stored either.
        if (!socket_.is_open())
            return;
        if (!error)
            handle();
        else if (timedOut_ && answered_ > 0 && !parser_->got_some())
            return; // a kept-alive connection with no further request: closed without a word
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
        owner_.stopWaiting(*std::exchange(waiting_, std::nullopt));
        const auto& request = parser_->get();
        keepAlive_ = request.keep_alive();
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
        armDeadline(services_.timeout);
        response_ = {};
        response_.version(11);
        response_.result(answer.status);
        response_.set(http::field::server, "tockwell-stats");
        response_.set(http::field::content_type, answer.contentType);
        response_.set(http::field::cache_control, "no-store");
        response_.set("X-Content-Type-Options", "nosniff");
        if (!answer.allow.empty())
            response_.set(http::field::allow, answer.allow);
        // A refused request ends its connection: only a client that is answered keeps it.
        response_.keep_alive(keepAlive_ && answer.status < 400 && !owner_.stopping());
        response_.body() = std::move(answer.body);
        response_.prepare_payload();
        http::async_write(socket_, response_, [self = shared_from_this()](beast::error_code error, std::size_t) {
            if (error)
                return;
            ++self->answered_;
            if (self->response_.keep_alive())
                self->next();
            else if (self->wholeRequestRead())
                self->socket_.shutdown(tcp::socket::shutdown_send, error); // and closed as the connection ends
            else
                self->linger();
        });
    }

    // The next request on a kept-alive connection, unless the server is stopping meanwhile.
    void next()
    {
        waiting_ = owner_.startWaiting(shared_from_this());
        if (waiting_)
            readHead();
    }

    bool wholeRequestRead()
    {
        beast::error_code error;
        return parser_->is_done() && buffer_.size() == 0 && socket_.available(error) == 0 && !error;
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

    void armDeadline(std::chrono::milliseconds timeout)
    {
        deadline_.expires_after(timeout);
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
    std::optional<http::request_parser<http::string_body>> parser_; // one for each request
    http::response<http::string_body> response_;
    std::array<char, 1024> drain_;
    Phase phase_ = Phase::Reading;
    bool timedOut_ = false;
    bool bodyDeadline_ = false;
    bool keepAlive_ = false;
    unsigned answered_ = 0;
    const Services& services_;
    Connections& owner_;
    std::optional<Connections::Token> waiting_;
};

Connections::Connections(const Services& services, std::size_t capacity)
    : services_(services)
    , capacity_(capacity)
{
}

bool Connections::hasRoom(std::function<void()> onRoom)
{
    const std::lock_guard lock(mutex_);
    const bool room = roomLocked();
    if (!room)
        onRoom_ = std::move(onRoom);
    return room;
}

void Connections::serve(tcp::socket socket)
{
    auto connection = std::make_shared<Connection>(std::move(socket), services_, *this);
    std::shared_ptr<Connection> oldest;
    Token token;
    {
        const std::lock_guard lock(mutex_);
        ++open_;
        if (open_ - leaving_.size() > capacity_ && !waiting_.empty()) {
            oldest = waiting_.front().connection.lock();
            waiting_.front().leaving = true;
            leaving_.splice(leaving_.end(), waiting_, waiting_.begin());
        }
        token = waiting_.insert(waiting_.end(), {connection});
    }
    connection->start(token);
    if (oldest)
        oldest->closeIfWaiting();
}

std::optional<Connections::Token> Connections::startWaiting(const std::shared_ptr<Connection>& connection)
{
    const std::lock_guard lock(mutex_);
    if (stopping_)
        return std::nullopt;
    return waiting_.insert(waiting_.end(), {connection});
}

bool Connections::stopping() const
{
    return stopping_;
}

void Connections::closeWaiting()
{
    std::vector<std::shared_ptr<Connection>> connections;
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        for (const auto* list : {&waiting_, &leaving_})
            for (const Waiting& waiting : *list)
                if (auto connection = waiting.connection.lock())
                    connections.push_back(std::move(connection));
    }
    for (const auto& connection : connections)
        connection->closeIfWaiting();
}

void Connections::stopWaiting(Token token)
{
    const std::lock_guard lock(mutex_);
    (token->leaving ? leaving_ : waiting_).erase(token);
}

void Connections::remove(std::optional<Token> waiting)
{
    std::function<void()> onRoom;
    {
        const std::lock_guard lock(mutex_);
        --open_;
        if (waiting)
            ((*waiting)->leaving ? leaving_ : waiting_).erase(*waiting);
        if (roomLocked())
            onRoom = std::exchange(onRoom_, nullptr);
    }
    if (onRoom)
        onRoom();
}

bool Connections::roomLocked() const
{
    return open_ - leaving_.size() < capacity_ || !waiting_.empty();
}

} // namespace tockwell::stats
