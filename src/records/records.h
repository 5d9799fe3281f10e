#pragma once

#include "records/cell_table.h"
#include "records/table_view.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vellora {

// When code in a chat reply runs: as soon as the reply arrives, or only once the user has read it
// and chosen to run it.
enum class ChatCodeRun { at_once, after_review };

// Which files open on the Dask cluster: those larger than the threshold (a quarter of the physical
// memory), or every one.
enum class OpenOnCluster { when_larger, always };

// The user's settings and account, in memory. Signed in exactly while `license_key` is non-empty.
struct AppSettings {
    std::string license_key;
    std::string email;
    std::string tier = "starter";
    std::uint32_t pool_remaining = 0;
    std::uint32_t daily_requests_used = 0;
    std::uint32_t daily_requests_limit = 5;
    std::string language = "en";
    // Keys for other AI providers by name. Nothing in the program reads them today; they are kept
    // because settings files and the secret store already hold them, and a save must not drop them.
    std::map<std::string, std::string> api_keys;
    ChatCodeRun chat_code_run = ChatCodeRun::at_once;
    // The Dask cluster that computes large tables ("tcp://host:8786"); empty: one on this computer,
    // started when first needed.
    std::string dask_cluster;
    OpenOnCluster open_on_cluster = OpenOnCluster::when_larger;

    bool operator==(const AppSettings&) const = default;
};

// The session record a successful sign-in returns; its fields are copied into AppSettings.
struct UserSession {
    std::string email;
    std::string license_key;
    std::string tier;
    std::uint32_t pool_remaining = 0;
    std::uint32_t daily_requests_used = 0;
    std::uint32_t daily_requests_limit = 0;

    bool operator==(const UserSession&) const = default;
};

// A preview of the current table: column names and cell texts, or a failure text. The empty
// preview has neither columns, rows nor error; an error preview has only the error.
// `total_rows` is the table's own row count when the module reports it (the preview may hold
// only its first rows).
struct DataPreview {
    std::vector<std::string> columns;
    CellTable rows;
    std::optional<std::string> error;
    // How many columns the table has, when the preview leaves some of them out.
    std::optional<std::uint64_t> total_columns;
    // How many rows the table has, when the preview leaves some of them out.
    std::optional<std::uint64_t> total_rows;
    // The rows are the table's first ones only: the table lives in the engine, which answers for
    // its other rows, searched and sorted, in windows (python_engine/table_view.h).
    bool rows_in_engine = false;
    // For rows in the engine: the display width of each column's widest text in the whole table.
    std::vector<std::size_t> column_widths;
    // The rows are the first ones of a file still being read; its table follows.
    bool rows_follow = false;
    // The table is a Dask DataFrame computed on a cluster, not held in this program.
    bool on_cluster = false;
    // For rows in the engine: its view of the table when that view neither searches nor sorts
    // (its number and rows; number 0 otherwise), whose first rows these are.
    ViewShape view_shape;

    static DataPreview failure(std::string message)
    {
        DataPreview preview;
        preview.error = std::move(message);
        return preview;
    }

    bool operator==(const DataPreview&) const = default;
};

} // namespace vellora
