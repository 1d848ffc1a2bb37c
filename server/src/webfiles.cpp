/*
 * Answers a request path with the bytes of a built-in file and a content type chosen by the path's
 * ending. The whole path is compared with the embedded names, so no directory is read.
 */
#include "webfiles.h"

#include <algorithm>
#include <array>
#include <utility>

namespace tockwell::stats {

namespace {

constexpr std::string_view binaryType = "application/octet-stream";

constexpr std::array<std::pair<std::string_view, std::string_view>, 11> contentTypes{{
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".txt", "text/plain; charset=utf-8"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
    {".map", "application/json"},
}};

std::string_view contentTypeOf(std::string_view path)
{
    // Each ending includes its dot, so "/a.mjs" does not match ".js" and the order of the table
    // does not matter. Case counts: "/a.PNG" gets binaryType.
    const auto known = std::find_if(contentTypes.begin(), contentTypes.end(),
                                    [&](const auto& entry) { return path.ends_with(entry.first); });
    return known == contentTypes.end() ? binaryType : known->second;
}

} // namespace

std::optional<WebFile> findWebFile(std::string_view path)
{
    // Rewritten before both lookups, since "/" itself has no ending and would get binaryType.
    if (path == "/")
        path = "/index.html";
    const std::span<const EmbeddedFile> files = embeddedWebFiles();
    const auto file = std::find_if(files.begin(), files.end(), [&](const EmbeddedFile& f) { return f.path == path; });
    if (file == files.end())
        return std::nullopt;
    return WebFile{contentTypeOf(path), file->bytes};
}

} // namespace tockwell::stats
