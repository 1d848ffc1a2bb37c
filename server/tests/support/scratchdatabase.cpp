/*
 * Creates a database of its own on construction and drops it on destruction, each over a
 * short-lived connection to the cluster.
 */
#include "scratchdatabase.h"

#include <QString>

#include <pqxx/pqxx>

#include <unistd.h>

namespace {

// Together with the process id this keeps names apart, both within one run and between runs side
// by side.
int databasesMade = 0;

} // namespace

ScratchDatabase::ScratchDatabase()
    : cluster_(qEnvironmentVariable(testClusterVariable).toStdString())
    , name_("tockwell_case_" + std::to_string(getpid()) + "_" + std::to_string(++databasesMade))
{
    pqxx::connection admin(cluster_);
    // PostgreSQL refuses CREATE DATABASE and DROP DATABASE inside a transaction block, hence
    // nontransaction.
    pqxx::nontransaction(admin).exec0("CREATE DATABASE " + admin.quote_name(name_));
}

ScratchDatabase::~ScratchDatabase()
{
    pqxx::connection admin(cluster_);
    pqxx::nontransaction(admin).exec0("DROP DATABASE " + admin.quote_name(name_) + " WITH (FORCE)");
}

// The later of two keywords wins in a connection string.
std::string ScratchDatabase::connectionString() const
{
    return cluster_ + " dbname=" + name_;
}

void ScratchDatabase::dropConnections()
{
    pqxx::connection admin(cluster_);
    pqxx::nontransaction(admin).exec_params(
        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = $1 AND pid <> pg_backend_pid()", name_);
}
