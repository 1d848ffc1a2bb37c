#pragma once

#include "store.h"

#include <memory>
#include <string>

namespace tockwell::stats {

// Connects to the PostgreSQL database named by a libpq connection string and creates its table
// when missing; several servers may share one database. Throws StoreError when the database
// cannot be reached or used. The connection string is never part of a message (it may hold a
// password).
std::unique_ptr<Store> openPostgresStore(const std::string& connectionString);

} // namespace tockwell::stats
