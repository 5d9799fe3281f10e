#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellora {

// One table the loaded data went through: what made it and when.
struct DataStep {
    std::uint64_t id = 0; // names the step for as long as the program runs
    std::string title;
    std::optional<std::string> code; // absent for a load
    double ran_at = 0;               // seconds since the epoch
    bool failed_open = false;        // a file that could not be opened: the step holds no table
    bool operator==(const DataStep&) const = default;
};

// What the history says once, after a change: that the change cannot be undone (the table before
// it is too large to keep), or that the oldest steps were forgotten to stay within the budget.
enum class HistoryNotice { none, not_kept, dropped };

// Where the loaded data stands among the tables kept for undo and redo. `steps[position]` is the
// table loaded now; the steps after it were undone.
struct DataHistory {
    bool can_undo = false;
    bool can_redo = false;
    std::size_t position = 0;
    std::vector<DataStep> steps;
    HistoryNotice notice = HistoryNotice::none;
    bool can_save_script = false; // a file was loaded at or before the current step
    bool operator==(const DataHistory&) const = default;
};

// The engine's JSON reply (the history's status), as text or already parsed; nothing when it is
// not one.
std::optional<DataHistory> read_data_history(std::string_view json);
std::optional<DataHistory> read_data_history_value(const nlohmann::json& parsed);

enum class HistoryMove { stay, undo, redo };

} // namespace vellora
