#pragma once

#include "store.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tockwell::stats {

// The largest merit or count a report may carry: more than a knock a millisecond for thirty years,
// and far below 2^53, so the dashboard's numbers stay exact.
inline constexpr std::int64_t largestCount = 1'000'000'000'000;

// Current Unix minute (Unix seconds / 60).
using MinuteClock = std::function<std::int64_t()>;
std::int64_t unixMinuteNow();

struct Request {
    std::string_view method;
    std::string_view target;
    std::string_view contentType;
    std::string_view body;
};

struct Answer {
    unsigned status = 200;
    std::string_view contentType;
    std::string body;
    std::string_view allow = {}; // the allowed method, for 405
};

Answer jsonAnswer(unsigned status, std::string body);
Answer errorAnswer(unsigned status, std::string_view reason);
Answer okAnswer();

// A record to make durable; answered by okAnswer() once it is.
struct StoreRecord {
    Record record;
};

// The figures for the dashboard, read from the store.
struct StatsQuery {
    static constexpr std::int64_t onlineWindowMinutes = 5;
    static constexpr std::int64_t curveMinutes = 1440;
    // "Today" starts at most this long ago, in any time zone and on a day with a clock change; an
    // earlier start is taken as this one, so that reading the launches costs the same however long the history.
    static constexpr std::int64_t earliestTodayMinutes = 2 * 1440;

    std::int64_t now;
    std::int64_t todayFrom;

    Answer answer(Store& store) const; // throws StoreError
};

using Action = std::variant<Answer, StoreRecord, StatsQuery>;

// Checks a request strictly and decides what it asks for.
class Router {
public:
    Router(const std::vector<std::string>& appKeys, MinuteClock clock);

    Action route(const Request& request) const;

private:
    Action count(std::optional<std::string_view> query, std::string_view body) const;
    Action report(std::optional<std::string_view> query, const Request& request) const;
    Action stats(std::optional<std::string_view> query, std::string_view body) const;
    bool knows(std::string_view appKey) const;

    std::set<std::string, std::less<>> appKeys_;
    MinuteClock clock_;
};

} // namespace tockwell::stats
