// Which rows of a long list the page holds for a scroll position.
#include "components/datagrid/row_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vellora::grid {
namespace {

TEST(RowWindow, FollowsTheScrollPositionWithAMargin)
{
    // 1,000 rows of 40 px seen through 400 px, 20 rows of margin on each side.
    const struct {
        double offset;
        RowWindow expected;
    } cases[] = {
        {0, {0, 30}},         // top: nothing above, the view's 10 rows and the margin below
        {39, {0, 31}},        // a part row more at the bottom of the view
        {800, {0, 50}},       // the margin above reaches the top
        {4000, {80, 130}},    // rows 100 to 109 in view
        {4020, {80, 131}},    // half a row further
        {39600, {970, 1000}}, // the bottom: the last row in view
        {1e9, {970, 1000}},   // past the end (the page clamps a moment later)
        {-50, {0, 30}},       // an elastic overscroll above the top
        {std::numeric_limits<double>::quiet_NaN(), {0, 30}},
    };
    for (const auto& test : cases)
        EXPECT_EQ(row_window({test.offset, 400, 40}, 1000, 20, 60), test.expected) << test.offset;
}

TEST(RowWindow, ALeadWidensTheWindowWhereTheListIsHeading)
{
    const struct {
        double lead;
        RowWindow expected;
    } cases[] = {
        {0, {80, 130}},
        {400, {80, 140}},  // scrolling down by 10 rows a step: 10 more rows below
        {-400, {70, 130}}, // and up: 10 more above
        {-1e9, {0, 130}},  // never past the list
        {1e9, {80, 1000}},
        {std::numeric_limits<double>::infinity(), {80, 130}},
    };
    for (const auto& test : cases)
        EXPECT_EQ(row_window({4000, 400, 40, test.lead}, 1000, 20, 60), test.expected) << test.lead;
}

TEST(RowWindow, TheShownWindowStaysWhileItHoldsTheViewAndAMargin)
{
    // 1,000 rows of 40 px seen through 400 px; the window [80, 130) is shown.
    const RowWindow shown{80, 130};
    const struct {
        const char* what;
        RowWindow shown;
        RowGeometry geometry;
        std::size_t rows;
        RowWindow expected;
    } cases[] = {
        {"view well inside", shown, {4000, 400, 40}, 1000, shown},
        {"5 rows held below the view", shown, {4600, 400, 40}, 1000, shown},
        {"4 rows below the view", shown, {4640, 400, 40, 40}, 1000, {96, 147}},
        {"heading down, the next step of 2 rows held too", shown, {4520, 400, 40, 80}, 1000, shown},
        {"heading down, the next step of 3 rows not held", shown, {4520, 400, 40, 120}, 1000, {93, 146}},
        {"heading up, the next step of 3 rows not held", shown, {3480, 400, 40, -120}, 1000, {64, 117}},
        {"a fling's step is never held", shown, {4000, 400, 40, 1800}, 1000, {80, 175}},
        {"5 rows held above the view", shown, {3400, 400, 40}, 1000, shown},
        {"4 rows above the view", shown, {3360, 400, 40}, 1000, {64, 114}},
        {"a jump far away", shown, {20000, 400, 40}, 1000, {480, 530}},
        {"the list shrank below the window", shown, {4000, 400, 40}, 100, {70, 100}},
        {"the top, a window from row 0", {0, 30}, {0, 400, 40}, 1000, {0, 30}},
        {"near the end of the list, no margin to hold", {970, 1000}, {39600, 400, 40}, 1000, {970, 1000}},
        {"no window yet", {}, {4000, 400, 40}, 1000, {80, 130}},
        {"row height not measured", shown, {4000, 400, 0}, 1000, {0, 60}},
    };
    for (const auto& test : cases)
        EXPECT_EQ(next_row_window(test.shown, test.geometry, test.rows, 20, 60, 5), test.expected) << test.what;
}

TEST(RowWindow, ShortListsAndUnmeasuredRows)
{
    const struct {
        const char* what;
        RowGeometry geometry;
        std::size_t rows;
        RowWindow expected;
    } cases[] = {
        {"no rows", {500, 400, 40}, 0, {0, 0}},
        {"fewer rows than the view", {0, 400, 40}, 5, {0, 5}},
        {"scrolled, then the list shrank", {30000, 400, 40}, 12, {0, 12}},
        {"row height not measured", {4000, 400, 0}, 1000, {0, 60}},
        {"row height not measured, few rows", {0, 400, 0}, 7, {0, 7}},
        {"view not measured yet", {0, 0, 40}, 1000, {0, 21}},
        {"a view taller than the list", {0, 5000, 40}, 100, {0, 100}},
    };
    for (const auto& test : cases)
        EXPECT_EQ(row_window(test.geometry, test.rows, 20, 60), test.expected) << test.what;
}

// A list of a million 40 px rows is 40 million pixels: laid out 8 million pixels tall, the page's
// scroll range stands for the whole list's, and the rows in view are laid out where the view is.
TEST(ScrollSpace, AListTallerThanThePageCanHoldIsLaidOutShorterAndReachesItsEnd)
{
    const ScrollSpace tall = scroll_space(1'000'000, 40, 400, 8'000'000);
    EXPECT_EQ(tall.page_height, 8'000'000);
    const struct {
        const char* what;
        double page_offset;
        double list_offset;
    } cases[] = {
        {"top", 0, 0},
        {"end", 8'000'000 - 400, 40'000'000 - 400},
        {"past the end", 9'000'000, 40'000'000 - 400},
        {"middle", (8'000'000 - 400) / 2.0, (40'000'000 - 400) / 2.0},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        const double offset = tall.list_offset(test.page_offset);
        EXPECT_DOUBLE_EQ(offset, test.list_offset);
        const RowWindow window = row_window(RowGeometry{offset, 400, 40}, 1'000'000, 20, 60);
        const auto [above, below] = tall.spacers(window, test.page_offset, offset);
        // The page keeps its height, and the first row in view sits at the view's top.
        EXPECT_DOUBLE_EQ(above + static_cast<double>(window.end - window.first) * 40 + below, 8'000'000);
        const double first_in_view = std::floor(offset / 40);
        EXPECT_NEAR(above + (first_in_view - static_cast<double>(window.first)) * 40,
            std::min(test.page_offset, 8'000'000.0 - 400), 40);
    }

    // A list the page can hold is laid out whole, its offsets the page's.
    const ScrollSpace whole = scroll_space(1'000, 40, 400, 8'000'000);
    EXPECT_EQ(whole.list_offset(1234), 1234);
    EXPECT_EQ(whole.spacers(RowWindow{100, 150}, 4000, 4000), (std::pair<double, double>{4000, 850 * 40}));
}

// Each row in the page keeps its element while it stays in the window; rows coming in take the
// elements of the rows that left, so a jump rewrites the same elements and a step moves a few.
TEST(RowWindow, RowsComingIntoTheWindowTakeTheElementsOfTheRowsThatLeft)
{
    using Slots = std::vector<std::size_t>;
    const struct {
        const char* what;
        RowWindow before;
        Slots before_slots;
        RowWindow now;
        std::size_t next_slot; // before the call
        Slots expected;
        std::size_t next_slot_after;
    } cases[] = {
        {"the first window", {0, 0}, {}, {0, 4}, 0, {0, 1, 2, 3}, 4},
        {"the same window", {10, 14}, {7, 3, 9, 1}, {10, 14}, 10, {7, 3, 9, 1}, 10},
        {"a jump to rows far away", {0, 4}, {0, 1, 2, 3}, {996, 1000}, 4, {0, 1, 2, 3}, 4},
        {"a step down", {0, 4}, {0, 1, 2, 3}, {2, 6}, 4, {2, 3, 0, 1}, 4},
        {"a step up", {2, 6}, {2, 3, 0, 1}, {0, 4}, 4, {0, 1, 2, 3}, 4},
        {"a window that grows", {0, 2}, {5, 6}, {0, 4}, 10, {5, 6, 10, 11}, 12},
        {"a window that shrinks", {0, 4}, {0, 1, 2, 3}, {1, 3}, 4, {1, 2}, 4},
        {"no rows", {0, 4}, {0, 1, 2, 3}, {0, 0}, 4, {}, 4},
    };
    for (const auto& test : cases) {
        std::size_t next_slot = test.next_slot;
        EXPECT_EQ(recycled_slots(test.before, test.before_slots, test.now, next_slot), test.expected) << test.what;
        EXPECT_EQ(next_slot, test.next_slot_after) << test.what;
    }
}

} // namespace
} // namespace vellora::grid
