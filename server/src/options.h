#pragma once

#include "serversettings.h"

#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tockwell::stats {

struct Options {
    ServerSettings server;
    std::string database = "tockwell-stats.sqlite3";
    std::optional<std::string> postgres; // a libpq connection string, used instead of the database file
    bool help = false;
};

class UsageError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads the arguments after the program name; throws UsageError with a one-line reason.
Options parseOptions(std::span<const std::string_view> arguments);

extern const std::string_view usage;

} // namespace tockwell::stats
