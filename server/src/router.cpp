#include "router.h"

#include "form.h"
#include "reportprotocol.h"
#include "statsjson.h"
#include "webfiles.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <initializer_list>
#include <optional>

namespace tockwell::stats {

namespace {

using namespace tockwell::protocol;

constexpr std::string_view statsPath = "/api/stats";

struct Target {
    std::string_view path;
    std::optional<std::string_view> query;
};

Target splitTarget(std::string_view target)
{
    const std::size_t mark = target.find('?');
    if (mark == std::string_view::npos)
        return {target, std::nullopt};
    return {target.substr(0, mark), target.substr(mark + 1)};
}

// Plain decimal digits only: no sign, no spaces, and within int64.
std::optional<std::int64_t> decimal(std::string_view text)
{
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::int64_t value = 0;
    if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc())
        return std::nullopt;
    return value;
}

// A report's count: decimal, and no more than largestCount.
std::optional<std::int64_t> reportCount(std::string_view text)
{
    const std::optional<std::int64_t> value = decimal(text);
    return value && *value <= largestCount ? value : std::nullopt;
}

bool hasExactly(const FormFields& fields, std::initializer_list<std::string_view> names)
{
    return fields.size() == names.size()
        && std::all_of(names.begin(), names.end(), [&](std::string_view name) { return fields.contains(name); });
}

const std::string& field(const FormFields& fields, std::string_view name)
{
    return fields.find(name)->second;
}

// The media type must be a form; parameters such as the charset the program adds do not matter.
bool isForm(std::string_view contentType)
{
    std::string_view mediaType = contentType.substr(0, contentType.find(';'));
    while (!mediaType.empty() && (mediaType.back() == ' ' || mediaType.back() == '\t'))
        mediaType.remove_suffix(1);
    return std::equal(mediaType.begin(), mediaType.end(), formType.begin(), formType.end(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

std::optional<Colour> colourOf(std::string_view text)
{
    if (text == blackText)
        return Colour::Black;
    if (text == whiteText)
        return Colour::White;
    return std::nullopt;
}

Answer methodNotAllowed(std::string_view allow)
{
    Answer answer = errorAnswer(405, "method not allowed");
    answer.allow = allow;
    return answer;
}

std::int64_t utcMidnight(std::int64_t minute)
{
    constexpr std::int64_t minutesPerDay = 1440;
    return minute - ((minute % minutesPerDay) + minutesPerDay) % minutesPerDay;
}

} // namespace

std::int64_t unixMinuteNow()
{
    using namespace std::chrono;
    return duration_cast<minutes>(system_clock::now().time_since_epoch()).count();
}

Answer jsonAnswer(unsigned status, std::string body)
{
    return {status, "application/json", std::move(body)};
}

Answer errorAnswer(unsigned status, std::string_view reason)
{
    return jsonAnswer(status, "{\"error\":\"" + std::string(reason) + "\"}");
}

Answer okAnswer()
{
    return jsonAnswer(200, R"({"ok":true})");
}

Answer StatsQuery::answer(Store& store) const
{
    const Figures figures = store.figures(todayFrom, now - onlineWindowMinutes + 1, now - curveMinutes + 1);
    return jsonAnswer(200, statsJson({now, todayFrom, onlineWindowMinutes, figures}));
}

Router::Router(const std::vector<std::string>& appKeys, MinuteClock clock)
    : appKeys_(appKeys.begin(), appKeys.end())
    , clock_(std::move(clock))
{
}

Action Router::route(const Request& request) const
{
    const auto [path, query] = splitTarget(request.target);
    const bool get = request.method == "GET";
    if (path == countPath)
        return get ? count(query, request.body) : methodNotAllowed("GET");
    if (path == reportPath)
        return request.method == "POST" ? report(query, request) : methodNotAllowed("POST");
    if (path == statsPath)
        return get ? stats(query, request.body) : methodNotAllowed("GET");
    if (const std::optional<WebFile> file = findWebFile(path))
        return get ? Answer{200, file->contentType, std::string(file->bytes)} : methodNotAllowed("GET");
    return errorAnswer(404, "not found");
}

Action Router::count(std::optional<std::string_view> query, std::string_view body) const
{
    const std::optional<FormFields> fields = decodeForm(query.value_or(""));
    if (!body.empty() || !fields || !hasExactly(*fields, {"type", "appkey"}))
        return errorAnswer(400, "expected exactly the query fields type and appkey");
    const std::string& appKey = field(*fields, "appkey");
    if (!knows(appKey))
        return errorAnswer(403, "unknown application key");
    const std::string& type = field(*fields, "type");
    if (type == launchType)
        return StoreRecord{{Record::Kind::Launch, appKey, clock_()}};
    if (type == onlineType)
        return StoreRecord{{Record::Kind::Online, appKey, clock_()}};
    return errorAnswer(400, "unknown type");
}

Action Router::report(std::optional<std::string_view> query, const Request& request) const
{
    if (query || !isForm(request.contentType))
        return errorAnswer(400, "expected a form body and no query");
    const std::optional<FormFields> fields = decodeForm(request.body);
    if (!fields || !hasExactly(*fields, {"version", "content", "appkey", "other", "color"}))
        return errorAnswer(400, "expected exactly the fields version, content, appkey, other and color");
    const std::string& appKey = field(*fields, "appkey");
    if (!knows(appKey))
        return errorAnswer(403, "unknown application key");
    if (field(*fields, "version") != reportVersion)
        return errorAnswer(400, "unsupported version");
    const std::optional<std::int64_t> merit = reportCount(field(*fields, "content"));
    if (!merit || !reportCount(field(*fields, "other")))
        return errorAnswer(400, "content and other must be decimal counts up to 10^12");
    const std::optional<Colour> colour = colourOf(field(*fields, "color"));
    if (!colour)
        return errorAnswer(400, "unknown color");
    return StoreRecord{{Record::Kind::Report, appKey, clock_(), *merit, *colour}};
}

Action Router::stats(std::optional<std::string_view> query, std::string_view body) const
{
    const std::optional<FormFields> fields = decodeForm(query.value_or(""));
    if (!body.empty() || !fields || fields->size() != fields->count("from"))
        return errorAnswer(400, "only the query field from is known");
    const std::int64_t now = clock_();
    if (fields->empty())
        return StatsQuery{now, utcMidnight(now)};
    const std::optional<std::int64_t> from = decimal(field(*fields, "from"));
    if (!from)
        return errorAnswer(400, "from must be a Unix minute");
    return StatsQuery{now, std::max(*from, now - StatsQuery::earliestTodayMinutes)};
}

bool Router::knows(std::string_view appKey) const
{
    return appKeys_.contains(appKey);
}

} // namespace tockwell::stats
