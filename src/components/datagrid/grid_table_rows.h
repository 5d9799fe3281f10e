#pragma once

#include "framework/component.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace vellora {

using GridRows = std::vector<std::vector<std::string>>;

// The cells of one data row. The rows are shared, not copied: each set of properties keeps the
// rows it points into alive, so properties of another preview's rows are never equal (the row
// renders again, and the page gets only the cells that changed), and an old preview's rows go
// as soon as the rows on screen have moved to the new one.
struct GridCellsProps {
    std::shared_ptr<const GridRows> rows;
    std::size_t row = 0;
    bool operator==(const GridCellsProps& other) const { return rows == other.rows && row == other.row; }
};

class GridCells : public framework::ComponentWithProps<GridCellsProps> {
public:
    framework::Node render() override;
};

// One data row: its stripe comes from its place among the visible rows. A sort or a search that
// moves a row to the other stripe rewrites its class and leaves its cells alone. With
// `on_measure` set the row listens for the page's measurement of it.
struct GridRowProps {
    GridCellsProps cells;
    bool odd = false;
    framework::EventHandler on_measure;
    bool operator==(const GridRowProps& other) const
    {
        return cells == other.cells && odd == other.odd &&
            static_cast<bool>(on_measure) == static_cast<bool>(other.on_measure);
    }
};

class GridRow : public framework::ComponentWithProps<GridRowProps> {
public:
    framework::Node render() override;
};

} // namespace vellora
