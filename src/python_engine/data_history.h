#pragma once

#include "framework/task.h"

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
    bool operator==(const DataStep&) const = default;
};

// Where the loaded data stands among the tables kept for undo and redo. `steps[position]` is the
// table loaded now; the steps after it were undone. `notice` says, once, that steps were
// forgotten to stay within the memory budget, or that the last change cannot be undone.
struct DataHistory {
    bool can_undo = false;
    bool can_redo = false;
    std::size_t position = 0;
    std::vector<DataStep> steps;
    std::string notice;
    bool can_save_script = false; // a file was loaded at or before the current step
    bool operator==(const DataHistory&) const = default;
};

// The engine's JSON reply; nothing when the text is not one.
std::optional<DataHistory> read_data_history(std::string_view json);

enum class HistoryMove { stay, undo, redo };

// Moves the loaded data one step back or forward (or not at all) and tells where it then stands.
// With an engine that cannot answer, an empty history (nothing to undo or redo).
framework::Task<DataHistory> move_in_history(HistoryMove move);

// Goes back or forward to the step `id` (an undo or redo of as many steps as it takes); an unknown
// step leaves the data where it is.
framework::Task<DataHistory> go_to_step(std::uint64_t id);

namespace blocking {
DataHistory move_in_history(HistoryMove move);
DataHistory go_to_step(std::uint64_t id);
} // namespace blocking

} // namespace vellora
