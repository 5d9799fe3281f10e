// How wide a cell's text is, in character widths.
#include "components/datagrid/column_widths.h"

#include <gtest/gtest.h>

namespace vellora::grid {
namespace {

TEST(DisplayWidth, CountsCharactersWideOnesTwice)
{
    const struct {
        const char* text;
        std::size_t width;
    } cases[] = {
        {"", 0}, {"abc 12", 6}, {"北京", 4}, {"Zürich", 6}, {"e\xCC\x81", 1}, // e and a combining acute accent
        {"한국어", 6},                                                        // Hangul syllables
        {"ｆｕｌｌ", 8},                                                      // full-width Latin
        {"😀!", 3},
        {"\xFF\xFE"
         "a",
            3},          // bytes that are not UTF-8 count one each
        {"\xE4\xB8", 2}, // a sequence cut short
    };
    for (const auto& test : cases)
        EXPECT_EQ(display_width(test.text), test.width) << test.text;
}

TEST(ColumnWidths, TakeTheWidestCellOfEveryRowAndIgnoreExtraCells)
{
    const CellTable rows{{"a", "北京市", "extra cell that is long"}, {"abcd"}, {"ab", "xyzw"}};
    EXPECT_EQ(column_widths(rows, 2), (std::vector<std::size_t>{4, 6}));
    EXPECT_EQ(column_widths(CellTable(), 3), (std::vector<std::size_t>{0, 0, 0}));
}

} // namespace
} // namespace vellora::grid
