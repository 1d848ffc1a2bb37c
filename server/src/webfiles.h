#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace tockwell::stats {

struct WebFile {
    std::string_view contentType;
    std::string_view bytes;
};

// The dashboard's files as requested by path ("/" is the page itself), from the copies built in.
std::optional<WebFile> findWebFile(std::string_view path);

// Every file of server/web under its path from there ("/index.html"); generated at build time.
struct EmbeddedFile {
    std::string_view path;
    std::string_view bytes;
};
std::span<const EmbeddedFile> embeddedWebFiles();

} // namespace tockwell::stats
