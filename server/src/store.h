#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tockwell::stats {

enum class Colour { Black, White };

// One counted event; stores aggregate them per application key and minute.
struct Record {
    enum class Kind { Launch, Online, Report } kind;
    std::string appKey;
    std::int64_t minute;
    std::int64_t merit = 0;
    Colour colour = Colour::Black;
};

struct Figures {
    std::int64_t launchesSince = 0, onlineSince = 0, totalKnocks = 0, highestMerit = 0, black = 0, white = 0;
    std::vector<std::pair<std::int64_t, std::int64_t>> knocksPerMinute;
};

class StoreError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Store {
public:
    virtual ~Store() = default;
    // Writes all records in one transaction; returns only when they are durable. Throws StoreError.
    virtual void write(std::span<const Record> records) = 0;
    // launchesSince counts minutes >= launchesFrom, onlineSince minutes >= onlineFrom, knocksPerMinute minutes >=
    // curveFrom.
    virtual Figures figures(std::int64_t launchesFrom, std::int64_t onlineFrom, std::int64_t curveFrom) = 0;
};

} // namespace tockwell::stats
