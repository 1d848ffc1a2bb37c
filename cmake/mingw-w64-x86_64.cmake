# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 GCC (g++-mingw-w64-x86-64-posix).
# The -posix compilers on purpose: Qt needs std::thread and std::mutex, which the
# win32-threads variant of MinGW's libstdc++ leaves out.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)

# Libraries, headers and packages come from the MinGW sysroot (and the prefixes Qt's own
# toolchain file adds), never from the Linux host; programs (moc, rcc, ninja) from the host.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
