#include "form.h"

#include <charconv>

namespace tockwell::stats {

namespace {

std::optional<std::string> decodeComponent(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            decoded += ' ';
        } else if (text[i] != '%') {
            decoded += text[i];
        } else {
            unsigned char byte = 0;
            const char* hex = text.data() + i + 1;
            if (text.size() - i < 3 || std::from_chars(hex, hex + 2, byte, 16).ptr != hex + 2)
                return std::nullopt;
            decoded += char(byte);
            i += 2;
        }
    }
    return decoded;
}

} // namespace

std::optional<FormFields> decodeForm(std::string_view text)
{
    FormFields fields;
    while (!text.empty()) {
        const std::size_t end = text.find('&');
        const std::string_view pair = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (end != std::string_view::npos && text.empty())
            return std::nullopt; // a trailing "&" leaves an empty pair

        const std::size_t equals = pair.find('=');
        if (equals == std::string_view::npos)
            return std::nullopt;
        auto name = decodeComponent(pair.substr(0, equals));
        auto value = decodeComponent(pair.substr(equals + 1));
        if (!name || !value || !fields.try_emplace(std::move(*name), std::move(*value)).second)
            return std::nullopt;
    }
    return fields;
}

} // namespace tockwell::stats
