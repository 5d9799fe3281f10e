#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vellora {

// How the grid shows a table: the search text that narrows its rows and the column it sorts by.
struct TableView {
    std::string search;
    std::optional<std::size_t> sort_column;
    bool ascending = true;
    bool operator==(const TableView&) const = default;
};

// A view the engine has worked out for its current table: the view's number (0: none) and how many
// rows it shows.
struct ViewShape {
    std::uint64_t number = 0;
    std::uint64_t rows = 0;
    bool operator==(const ViewShape&) const = default;
};

} // namespace vellora
