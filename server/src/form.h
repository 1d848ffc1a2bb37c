#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tockwell::stats {

using FormFields = std::map<std::string, std::string, std::less<>>;

// Decodes application/x-www-form-urlencoded text, a query or a form body. Empty text has no fields.
// Nothing when the text is malformed: an empty pair, a pair without "=", a bad %-escape or a name given twice.
std::optional<FormFields> decodeForm(std::string_view text);

} // namespace tockwell::stats
