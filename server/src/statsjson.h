#pragma once

#include "store.h"

#include <cstdint>
#include <string>

namespace tockwell::stats {

// The dashboard's figures as the JSON object of GET /api/stats. Numbers only, so no text
// needs escaping.
struct StatsView {
    std::int64_t now;
    std::int64_t todayFrom;
    std::int64_t onlineWindowMinutes;
    const Figures& figures;
};

std::string statsJson(const StatsView& view);

} // namespace tockwell::stats
