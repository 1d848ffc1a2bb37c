#pragma once

// What the program says to the statistics server, for both sides of the wire: the paths,
// the count types, the report format's version, the two colour texts and the application
// key's form. Plain C++: the server has no Qt.

#include <algorithm>
#include <string_view>

namespace tockwell::protocol {

// GET <countPath>?type=<launchType|onlineType>&appkey=<key>
inline constexpr std::string_view countPath = "/api.php";
inline constexpr std::string_view launchType = "add";
inline constexpr std::string_view onlineType = "addOnlineNumber";

// POST <reportPath>, a form with version, content, appkey, other and color, in that order.
inline constexpr std::string_view reportPath = "/app/muyu/repo.php";
inline constexpr std::string_view formType = "application/x-www-form-urlencoded";
// The version of the report format, not of the program.
inline constexpr std::string_view reportVersion = "1.4";
inline constexpr std::string_view blackText = "Color(0xff000000)";
inline constexpr std::string_view whiteText = "Color(0xffffffff)";

// An application key is exactly 32 lowercase hexadecimal characters.
constexpr bool isApplicationKey(std::string_view key)
{
    return key.size() == 32 && std::all_of(key.begin(), key.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

} // namespace tockwell::protocol
