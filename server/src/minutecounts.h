#pragma once

#include "store.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tockwell::stats {

// What a batch adds to one stored row: the counts of one application key in one minute.
struct MinuteCounts {
    std::string appKey;
    std::int64_t minute = 0;
    std::int64_t launches = 0, online = 0, reports = 0, maxMerit = 0, black = 0, white = 0;
};

// Folds records into one entry per key and minute, so a store upserts each row once per batch.
std::vector<MinuteCounts> tallyByMinute(std::span<const Record> records);

// What a batch adds to a key's all-time figures, kept beside the minutes so that reading them
// costs the same however long the history.
struct KeyTotals {
    std::string appKey;
    std::int64_t reports = 0, maxMerit = 0, black = 0, white = 0;
};

// One entry per key that has reports among the minutes, which come sorted by key (as tallyByMinute gives them).
std::vector<KeyTotals> tallyByKey(std::span<const MinuteCounts> minutes);

} // namespace tockwell::stats
