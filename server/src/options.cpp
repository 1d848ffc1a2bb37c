#include "options.h"

#include "reportprotocol.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <optional>
#include <utility>

namespace tockwell::stats {

const std::string_view usage = R"(Usage: tockwell-stats [OPTION]...
Counts the launches, online pings and merit reports of Tockwell and shows them on a dashboard.

  --address IP         listen on this address (default 127.0.0.1)
  --port N             listen on this port, 0 for any free one (default 8787)
  --database FILE      keep the figures in this SQLite file (default tockwell-stats.sqlite3)
  --postgres CONNINFO  keep the figures in PostgreSQL instead (a libpq connection string)
  --key KEY            accept reports with this application key, 32 lowercase hex digits;
                       repeat for several (default: the program's built-in key)
  --threads N          serve connections on N threads (default 2)
  --max-connections N  hold at most N connections; at the cap, the one that has waited longest
                       for its request makes room (default 16384)
  --head-timeout S     seconds for a request's head to arrive (default 5)
  --request-timeout S  seconds for the rest of a request, and for its answer (default 10)
  --help               show this help and exit
)";

namespace {

constexpr std::string_view defaultAppKey = TOCKWELL_DEFAULT_APP_KEY;
constexpr unsigned maxThreads = 64;
constexpr std::size_t mostConnections = 1'000'000;
constexpr unsigned longestTimeout = 3600;

template<typename Number>
Number number(std::string_view option, std::string_view text, Number lowest, Number highest)
{
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < lowest || value > highest)
        throw UsageError(std::string(option) + " needs a number from " + std::to_string(lowest) + " to "
                         + std::to_string(highest) + ", not \"" + std::string(text) + "\"");
    return value;
}

std::chrono::milliseconds seconds(std::string_view option, std::string_view text)
{
    return std::chrono::seconds(number<unsigned>(option, text, 1, longestTimeout));
}

// Takes the option's value, given as "--name value" or "--name=value".
class ArgumentReader {
public:
    explicit ArgumentReader(std::span<const std::string_view> arguments)
        : arguments_(arguments)
    {
    }

    bool atEnd() const { return next_ == arguments_.size(); }

    std::string_view option()
    {
        std::string_view argument = arguments_[next_++];
        const std::size_t equals = argument.find('=');
        if (argument.starts_with("--") && equals != std::string_view::npos) {
            inlineValue_ = argument.substr(equals + 1);
            argument = argument.substr(0, equals);
        }
        return argument;
    }

    std::string_view value(std::string_view option)
    {
        if (inlineValue_)
            return *std::exchange(inlineValue_, std::nullopt);
        if (atEnd())
            throw UsageError(std::string(option) + " needs a value");
        return arguments_[next_++];
    }

    void noValue(std::string_view option)
    {
        if (inlineValue_)
            throw UsageError(std::string(option) + " takes no value");
    }

private:
    std::span<const std::string_view> arguments_;
    std::size_t next_ = 0;
    std::optional<std::string_view> inlineValue_;
};

} // namespace

Options parseOptions(std::span<const std::string_view> arguments)
{
    Options options;
    bool databaseGiven = false;
    ArgumentReader reader(arguments);
    while (!reader.atEnd()) {
        const std::string_view option = reader.option();
        if (option == "--help") {
            reader.noValue(option);
            options.help = true;
        } else if (option == "--address") {
            options.server.address = reader.value(option);
        } else if (option == "--port") {
            options.server.port = number<std::uint16_t>(option, reader.value(option), 0, 65535);
        } else if (option == "--database") {
            options.database = reader.value(option);
            databaseGiven = true;
        } else if (option == "--postgres") {
            options.postgres = std::string(reader.value(option));
        } else if (option == "--key") {
            const std::string_view key = reader.value(option);
            if (!tockwell::protocol::isApplicationKey(key))
                throw UsageError("--key needs 32 lowercase hexadecimal digits");
            options.server.appKeys.emplace_back(key);
        } else if (option == "--threads") {
            options.server.threads = number<unsigned>(option, reader.value(option), 1, maxThreads);
        } else if (option == "--max-connections") {
            options.server.maxConnections = number<std::size_t>(option, reader.value(option), 1, mostConnections);
        } else if (option == "--head-timeout") {
            options.server.headTimeout = seconds(option, reader.value(option));
        } else if (option == "--request-timeout") {
            options.server.requestTimeout = seconds(option, reader.value(option));
        } else {
            throw UsageError("unknown option " + std::string(option) + " (see --help)");
        }
    }
    if (databaseGiven && options.postgres)
        throw UsageError("--database and --postgres exclude each other");
    if (options.server.appKeys.empty())
        options.server.appKeys.emplace_back(defaultAppKey);
    return options;
}

} // namespace tockwell::stats
