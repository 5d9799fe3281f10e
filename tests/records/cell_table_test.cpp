// The compact cell table: rows of any length, cells read back exactly, equality by content.
#include "records/cell_table.h"

#include <gtest/gtest.h>

namespace vellora {
namespace {

TEST(CellTable, ReadsBackEveryCellOfRaggedRows)
{
    const CellTable::Rows rows = {{"a", "", "ccc"}, {}, {"名字", std::string("nul\0inside", 10)}, {""}};
    const CellTable table(rows);
    ASSERT_EQ(table.size(), 4u);
    EXPECT_EQ(table.to_rows(), rows);
    EXPECT_EQ(table.row_size(1), 0u);
    EXPECT_EQ(table.cell(2, 1), std::string_view("nul\0inside", 10));
    // Past the end of a short row a cell is empty, never the next row's.
    EXPECT_EQ(table.cell(1, 0), "");
    EXPECT_EQ(table.cell(3, 1), "");
    EXPECT_EQ(table.text_bytes(), 1u + 3u + 6u + 10u);
}

TEST(CellTable, EqualityIsByContent)
{
    const CellTable table{{"a", "b"}, {"c"}};
    const CellTable copy = table; // NOLINT(performance-unnecessary-copy-initialization): copies share
    EXPECT_TRUE(copy.shares_storage_with(table));
    EXPECT_EQ(CellTable({{"a", "b"}, {"c"}}), table);
    EXPECT_FALSE(CellTable({{"a", "b"}, {"c"}}).shares_storage_with(table));

    // Same text, cells cut differently; same cells, rows cut differently.
    EXPECT_NE(CellTable({{"ab"}, {"c"}}), table);
    EXPECT_NE(CellTable({{"a"}, {"b", "c"}}), table);
    EXPECT_NE(CellTable({{"a", "b"}, {"c"}, {}}), table);
    EXPECT_EQ(CellTable(), CellTable(CellTable::Rows{}));
    EXPECT_NE(CellTable(), CellTable({{}}));
}

TEST(CellTable, BuilderStartsAnotherTableAfterFinishing)
{
    CellTable::Builder builder;
    builder.add_cell("first"); // a cell before any row starts the first row
    builder.start_row();
    builder.add_cell("x");
    builder.add_cell("y");
    EXPECT_EQ(builder.cells_in_row(), 2u);
    const CellTable first = builder.finish();
    EXPECT_EQ(first.to_rows(), (CellTable::Rows{{"first"}, {"x", "y"}}));

    builder.start_row();
    const CellTable second = builder.finish();
    EXPECT_EQ(second.to_rows(), (CellTable::Rows{{}}));
    EXPECT_EQ(first.to_rows(), (CellTable::Rows{{"first"}, {"x", "y"}}));
    EXPECT_TRUE(builder.finish().empty());
}

} // namespace
} // namespace vellora
