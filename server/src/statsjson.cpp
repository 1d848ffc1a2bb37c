/*
 * Builds the dashboard's JSON answer by plain string concatenation, turning a StatsView and the
 * Figures it refers to into one compact object.
 */
#include "statsjson.h"

namespace tockwell::stats {

std::string statsJson(const StatsView& view)
{
    const auto number = [](std::int64_t value) { return std::to_string(value); };
    const Figures& figures = view.figures;
    // The pairs {10,2} and {11,1} become "[10,2],[11,1]". The outer brackets come with the return,
    // so a curve without points gives "[]".
    std::string curve;
    for (const auto& [minute, knocks] : figures.knocksPerMinute)
        curve += (curve.empty() ? "[" : ",[") + number(minute) + "," + number(knocks) + "]";
    return "{\"now\":" + number(view.now) + ",\"todayFrom\":" + number(view.todayFrom) + ",\"launchesToday\":"
        + number(figures.launchesSince) + ",\"onlineNow\":" + number(figures.onlineSince) + ",\"onlineWindowMinutes\":"
        + number(view.onlineWindowMinutes) + ",\"totalKnocks\":" + number(figures.totalKnocks)
        + ",\"highestMerit\":" + number(figures.highestMerit) + ",\"colours\":{\"black\":" + number(figures.black)
        + ",\"white\":" + number(figures.white) + "},\"knocksPerMinute\":[" + curve + "]}";
}

} // namespace tockwell::stats
