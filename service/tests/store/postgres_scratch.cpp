#include "postgres_scratch.h"

#include <libpq-fe.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>

namespace vellora::service::testing {

namespace {

void run(const std::string& url, const std::string& sql)
{
    std::unique_ptr<PGconn, decltype(&PQfinish)> connection(PQconnectdb(url.c_str()), &PQfinish);
    if (PQstatus(connection.get()) != CONNECTION_OK)
        throw std::runtime_error(std::string("cannot reach the test server: ") + PQerrorMessage(connection.get()));
    std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(connection.get(), sql.c_str()), &PQclear);
    if (PQresultStatus(result.get()) != PGRES_COMMAND_OK && PQresultStatus(result.get()) != PGRES_TUPLES_OK)
        throw std::runtime_error(sql + ": " + PQresultErrorMessage(result.get()));
}

std::string with_database(const std::string& url, const std::string& database)
{
    const auto slash = url.find("@/");
    const auto query = url.find('?', slash);
    return url.substr(0, slash + 2) + database + url.substr(query);
}

} // namespace

PostgresScratchDatabase::PostgresScratchDatabase()
{
    const char* state = std::getenv("VELLORA_TEST_POSTGRES_STATE");
    if (!state)
        throw std::runtime_error(
            "VELLORA_TEST_POSTGRES_STATE is not set: run the store tests through ctest, whose "
            "fixture starts the PostgreSQL server");
    std::ifstream file(state);
    if (!std::getline(file, folder_) || !std::getline(file, admin_url_))
        throw std::runtime_error(std::string("no PostgreSQL server state in ") + state);
    static std::atomic<int> made = 0;
    name_ = "scratch_" + std::to_string(std::random_device{}() % 1000000000u) + "_" + std::to_string(made++);
    run(admin_url_, "CREATE DATABASE " + name_);
    url_ = with_database(admin_url_, name_);
}

PostgresScratchDatabase::~PostgresScratchDatabase()
{
    try {
        run(admin_url_, "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    } catch (const std::exception&) {
        // The server goes away with the run anyway.
    }
}

void PostgresScratchDatabase::execute(const std::string& sql) const { run(url_, sql); }

} // namespace vellora::service::testing
