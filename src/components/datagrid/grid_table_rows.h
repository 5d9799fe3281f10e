#pragma once

#include "framework/component.h"
#include "records/cell_table.h"

#include <cstddef>

namespace vellora {

// The cells of one data row. The table is shared, not copied: each set of properties keeps the
// table it points into alive, so properties of another preview's table are never equal (the row
// renders again, and the page gets only the cells that changed), and an old preview's table goes
// as soon as the rows on screen have moved to the new one.
struct GridCellsProps {
    CellTable rows;
    std::size_t row = 0;
    bool operator==(const GridCellsProps& other) const
    {
        return rows.shares_storage_with(other.rows) && row == other.row;
    }
};

class GridCells : public framework::ComponentWithProps<GridCellsProps> {
public:
    framework::Node render() override;
};

// One data row: its stripe comes from its place among the visible rows. The grid keeps a row
// element at its place through a sort or a search, so its stripe stays and only the texts of its
// cells change. With `on_measure` set the row listens for the page's measurement of it.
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
