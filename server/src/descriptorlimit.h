#pragma once

#include <cstddef>

namespace tockwell::stats {

// Raises the process's limit on open files, as far as the system allows, to hold this many
// connections besides the files the server needs anyway. Returns how many connections it can hold.
std::size_t makeRoomForConnections(std::size_t connections);

} // namespace tockwell::stats
