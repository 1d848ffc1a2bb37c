#include "minutecounts.h"

#include <algorithm>
#include <map>
#include <utility>

namespace tockwell::stats {

namespace {

void add(MinuteCounts& counts, const Record& record)
{
    switch (record.kind) {
    case Record::Kind::Launch:
        ++counts.launches;
        break;
    case Record::Kind::Online:
        ++counts.online;
        break;
    case Record::Kind::Report:
        ++counts.reports;
        counts.maxMerit = std::max(counts.maxMerit, record.merit);
        ++(record.colour == Colour::Black ? counts.black : counts.white);
        break;
    }
}

} // namespace

std::vector<MinuteCounts> tallyByMinute(std::span<const Record> records)
{
    std::map<std::pair<std::string, std::int64_t>, MinuteCounts> rows;
    for (const Record& record : records) {
        auto [row, added] = rows.try_emplace({record.appKey, record.minute});
        if (added) {
            row->second.appKey = record.appKey;
            row->second.minute = record.minute;
        }
        add(row->second, record);
    }
    std::vector<MinuteCounts> tallies;
    tallies.reserve(rows.size());
    for (auto& [key, counts] : rows)
        tallies.push_back(std::move(counts));
    return tallies;
}

std::vector<KeyTotals> tallyByKey(std::span<const MinuteCounts> minutes)
{
    std::vector<KeyTotals> totals;
    for (const MinuteCounts& counts : minutes) {
        if (counts.reports == 0)
            continue;
        if (totals.empty() || totals.back().appKey != counts.appKey)
            totals.push_back({counts.appKey});
        KeyTotals& key = totals.back();
        key.reports += counts.reports;
        key.maxMerit = std::max(key.maxMerit, counts.maxMerit);
        key.black += counts.black;
        key.white += counts.white;
    }
    return totals;
}

} // namespace tockwell::stats
