#include "store_choice.h"

#include "postgres_store.h"
#include "sqlite_store.h"

#include <sys/stat.h>

namespace vellora::service {

OpenedStore open_store(const ServiceOptions& options)
{
    if (!options.database_url.empty()) {
        return OpenedStore{std::make_unique<PostgresStore>(options.database_url, options.database_connections),
            "the database " + redacted_database_url(options.database_url)};
    }
    // Accounts and sessions are the user's own: the folder this creates and the database files
    // are readable by the owner only. A folder that exists keeps its permissions.
    umask(077);
    std::filesystem::create_directories(options.data_folder);
    return OpenedStore{
        std::make_unique<SqliteStore>(options.data_folder / "service.sqlite3"), options.data_folder.string()};
}

} // namespace vellora::service
