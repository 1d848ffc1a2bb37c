#pragma once

#include "store.h"

#include <memory>
#include <string>

namespace tockwell::stats {

// Opens the SQLite database file, creating it and its table when missing, in WAL mode.
// Throws StoreError when the file cannot be opened or is no usable database.
std::unique_ptr<Store> openSqliteStore(const std::string& file);

} // namespace tockwell::stats
