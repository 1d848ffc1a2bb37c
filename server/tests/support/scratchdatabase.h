#pragma once

#include <string>

// The PostgreSQL cluster the tests may use, named by this variable (see with-postgres.sh);
// without it the PostgreSQL cases are skipped.
inline constexpr const char* testClusterVariable = "TOCKWELL_STATS_TEST_POSTGRES";

// A fresh database on the test cluster, dropped with everything connected to it.
class ScratchDatabase {
public:
    ScratchDatabase();
    ~ScratchDatabase();
    ScratchDatabase(const ScratchDatabase&) = delete;
    ScratchDatabase& operator=(const ScratchDatabase&) = delete;

    std::string connectionString() const;
    // Ends every session on the database, as its restart would.
    void dropConnections();

private:
    std::string cluster_;
    std::string name_;
};
