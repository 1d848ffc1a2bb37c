# Writes OUTPUT, a C++ source that holds the bytes of every file under WEB_DIR, for webfiles.h.
# Run as: cmake -DWEB_DIR=<dir> -DOUTPUT=<file.cpp> -P embed-web-files.cmake
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${WEB_DIR}" "${WEB_DIR}/*")
list(FILTER files EXCLUDE REGEX "(^|/)\\.") # editor and VCS leftovers
list(SORT files)

set(arrays "")
set(entries "")
set(index 0)
foreach(file IN LISTS files)
    file(READ "${WEB_DIR}/${file}" hex HEX)
    file(SIZE "${WEB_DIR}/${file}" size)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
    # The trailing 0 keeps an empty file's array legal; it is not counted in the size.
    string(APPEND arrays "const unsigned char file${index}[] = {\n${bytes}0};\n")
    string(APPEND entries "        {\"/${file}\", {reinterpret_cast<const char*>(file${index}), ${size}}},\n")
    math(EXPR index "${index} + 1")
endforeach()

file(WRITE "${OUTPUT}" "// Generated from server/web by embed-web-files.cmake; do not edit.
#include \"webfiles.h\"

#include <array>

namespace tockwell::stats {

namespace {

${arrays}
} // namespace

std::span<const EmbeddedFile> embeddedWebFiles()
{
    static const std::array<EmbeddedFile, ${index}> files{{
${entries}    }};
    return files;
}

} // namespace tockwell::stats
")
