// Which rows the grid shows and in what order: the number grammar, the cell comparison, the
// Unicode search and the stable sort that must survive any mix of cells.
#include "components/datagrid/grid_rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace vellora::grid {
namespace {

// Infinities can sit in the table because they equal themselves. NaN can't, so it is checked on
// its own after the loop.
TEST(ParseNumber, AcceptsExactlyTheNumberGrammar)
{
    // Out of range is still a number: "1e999" overflows to infinity and "1e-999" underflows to 0.
    // Spaces, thousands separators, hex and non-ASCII digits give no value at all, so such cells
    // are ordered as text.
    const struct {
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {"10", 10},
        {"-2.5", -2.5},
        {"+3", 3},
        {".5", 0.5},
        {"5.", 5},
        {"1e3", 1000},
        {"1E-2", 0.01},
        {"2e+2", 200},
        {"007", 7},
        {"1e999", INFINITY},
        {"-1e999", -INFINITY},
        {"1e-999", 0},
        {"inf", INFINITY},
        {"-Infinity", -INFINITY},
        {"INF", INFINITY},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"1,000", std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
        {"e3", std::nullopt},
        {"1e", std::nullopt},
        {"1e+", std::nullopt},
        {"--1", std::nullopt},
        {"0x10", std::nullopt},
        {"infinit", std::nullopt},
        {"1.2.3", std::nullopt},
        {"١٢", std::nullopt},
    };
    for (const auto& test : cases) {
        const auto parsed = parse_number(test.text);
        // This has to stop the test on a mismatch: past it, a parsed value guarantees that
        // test.value holds one too, so both can be dereferenced below.
        ASSERT_EQ(parsed.has_value(), test.value.has_value()) << '"' << test.text << '"';
        if (parsed) {
            EXPECT_EQ(*parsed, *test.value) << '"' << test.text << '"';
        }
    }
    EXPECT_TRUE(std::isnan(*parse_number("NaN")));
    EXPECT_TRUE(std::isnan(*parse_number("-nan")));
}

// Both cells must parse as numbers to be compared by value; one that doesn't turns the pair into a
// byte comparison. So "10" sorts before "9x", because '1' < '9', although 10 is greater than 9.
TEST(CompareCells, NumbersByValueOtherwiseBytes)
{
    // The result is exactly -1, 0 or 1. A NaN ties with any number, which makes ties
    // non-transitive: 5 ties with NaN and NaN with 9, yet 5 < 9. "é" follows "z" because its first
    // UTF-8 byte, 0xC3, is above 0x7A.
    const struct {
        const char* left;
        const char* right;
        int expected;
    } cases[] = {
        {"9", "10", -1},
        {"100", "10", 1},
        {"1e3", "999", 1},
        {"1.0", "1", 0},
        {"nan", "5", 0},
        {"5", "NaN", 0},
        {"-inf", "-1e308", -1},
        {"B", "a", -1},
        {"a", "b", -1},
        {"ab", "a", 1},
        {" 5", "4", -1},
        {"10", "9x", -1},
        {"", "0", -1},
        {"é", "z", 1},
    };
    for (const auto& test : cases)
        EXPECT_EQ(compare_cells(test.left, test.right), test.expected) << test.left << " vs " << test.right;
}

std::vector<std::string> column_of(
    const std::vector<Row>& rows, const std::vector<std::size_t>& order, std::size_t column)
{
    std::vector<std::string> values;
    for (auto index : order)
        values.push_back(column < rows[index].size() ? rows[index][column] : "<none>");
    return values;
}

std::vector<Row> single_column(const std::vector<std::string>& cells)
{
    std::vector<Row> rows;
    for (const auto& text : cells)
        rows.push_back({text});
    return rows;
}

TEST(VisibleRows, SortsAscendingAndDescending)
{
    const struct {
        std::vector<std::string> cells;
        std::vector<std::string> ascending;
    } cases[] = {
        {{"10", "9", "100"}, {"9", "10", "100"}},
        {{"b", "B", "a"}, {"B", "a", "b"}},
        {{"1e3", "999"}, {"999", "1e3"}},
        {{" 5", "4", "6"}, {" 5", "4", "6"}},
        {{"inf", "-inf", "0"}, {"-inf", "0", "inf"}},
    };
    for (const auto& test : cases) {
        const auto rows = single_column(test.cells);
        EXPECT_EQ(column_of(rows, visible_rows(rows, 1, "", {0, true}), 0), test.ascending);
        // Reversing gives the descending order only because no two cells in these cases tie. Tied
        // rows keep their input order in both directions, so a case with ties would need its own
        // descending list.
        auto descending = test.ascending;
        std::reverse(descending.begin(), descending.end());
        EXPECT_EQ(column_of(rows, visible_rows(rows, 1, "", {0, false}), 0), descending);
    }
}

TEST(VisibleRows, EqualCellsKeepTheirOrderBothWays)
{
    // The NaN ties with 1 and with 0 although 0 < 1, so no order can honour every pair: 0 goes
    // before "first", "first" before the tied "second", and "second" before the tied "fourth". The
    // ascending expectation settles this with 0 in front.
    const std::vector<Row> rows = {{"1", "first"}, {"nan", "second"}, {"1.0", "third"}, {"0", "fourth"}};
    EXPECT_EQ(column_of(rows, visible_rows(rows, 2, "", {0, true}), 1),
        (std::vector<std::string>{"fourth", "first", "second", "third"}));
    // Not the ascending list reversed: "first", "second" and "third" tie and stay in input order,
    // and only the 0 moves to the end.
    EXPECT_EQ(column_of(rows, visible_rows(rows, 2, "", {0, false}), 1),
        (std::vector<std::string>{"first", "second", "third", "fourth"}));
}

TEST(VisibleRows, ShortRowsSortAsEmptyCells)
{
    // Row "y" has no cell in column 1 and counts as "", which is before "a" and "b" in byte order.
    const std::vector<Row> rows = {{"x", "b"}, {"y"}, {"z", "a"}};
    EXPECT_EQ(column_of(rows, visible_rows(rows, 2, "", {1, true}), 0), (std::vector<std::string>{"y", "z", "x"}));
}

TEST(VisibleRows, ASortColumnBeyondTheTableLeavesTheOrder)
{
    // No column is in ascending order already, so sorting by any of them would show up as a
    // changed order. With three columns, 3 is the first index out of range and 4 lies further out.
    const std::vector<Row> rows = {{"3", "c", "z"}, {"1", "a", "y"}, {"2", "b", "x"}};
    EXPECT_EQ(visible_rows(rows, 3, "", {4, true}), (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(visible_rows(rows, 3, "", {3, false}), (std::vector<std::size_t>{0, 1, 2}));
}

TEST(VisibleRows, MixedColumnsNeverBreakTheSort)
{
    // A fixed seed draws the same rows on each run, so a failure can be repeated.
    std::mt19937 random(42);
    // The pool makes the comparison inconsistent on purpose: "1" and "10" both tie with "nan", yet
    // 1 < 10. A standard sort given such a comparison directly has undefined behaviour, so the
    // grid must order these cells in a way that tolerates it.
    const std::vector<std::string> pool = {"1", "10", "a", "B", "nan", "", "-inf", "2e5", "x9", " 7", "7", "ä", "NaN"};
    std::vector<Row> rows;
    for (int i = 0; i < 2000; ++i)
        rows.push_back({pool[random() % pool.size()]});
    for (bool ascending : {true, false}) {
        auto order = visible_rows(rows, 1, "", {0, ascending});
        ASSERT_EQ(order.size(), rows.size());
        // Once sorted, the indices must read 0, 1, 2 and so on; a lost or doubled row would leave
        // some position with a different number.
        std::sort(order.begin(), order.end());
        for (std::size_t i = 0; i < order.size(); ++i)
            ASSERT_EQ(order[i], i) << "every row appears exactly once";
    }
}

TEST(VisibleRows, SearchUsesFullUnicodeLowerCase)
{
    // Row 2 matches "e" only through "Ørsted" in its second column, so the search has to look at
    // every cell of a row.
    const std::vector<Row> rows = {
        {"Émile", "Paris"},
        {"emile", "lyon"},
        {"ZOË", "Ørsted"},
        {"Straße", "x"},
        {"42", "İstanbul"},
    };
    // Both sides are lower-cased, but accents are kept: "EMILE" finds row 1 and not "Émile".
    // Lower-casing leaves "ß" as it is, so "STRASSE" doesn't find "Straße".
    const struct {
        const char* search;
        std::vector<std::size_t> expected;
    } cases[] = {
        {"ÉMILE", {0}},
        {"émile", {0}},
        {"EMILE", {1}},
        {"zoë", {2}},
        {"ØRSTED", {2}},
        {"e", {0, 1, 2, 3}},
        {"STRASSE", {}},
        {"İ", {4}},
        {"nothing at all", {}},
        {"", {0, 1, 2, 3, 4}},
    };
    for (const auto& test : cases)
        EXPECT_EQ(visible_rows(rows, 2, test.search, {}), test.expected) << test.search;
}

TEST(VisibleRows, SearchAndSortTogether)
{
    // The results are indices into the original rows, not positions among the matches. "AP" keeps
    // rows 0 and 3, whose second cells are "3" and "0", so ascending gives {3, 0}.
    const std::vector<Row> rows = {{"apple", "3"}, {"banana", "1"}, {"cherry", "2"}, {"apricot", "0"}};
    EXPECT_EQ(visible_rows(rows, 2, "AP", {1, true}), (std::vector<std::size_t>{3, 0}));
    EXPECT_EQ(visible_rows(rows, 2, "AP", {1, false}), (std::vector<std::size_t>{0, 3}));
}

// The caches a large preview is searched and sorted with give exactly the orders that reading
// every cell gives.
TEST(VisibleRows, CachedSearchAndSortKeysGiveTheSameOrders)
{
    std::mt19937 random(7);
    // Numbers, texts and NaN are mixed so that the order depends on how the sort proceeds, not
    // just on the values; the cached path has to arrive at the very same sequence.
    const std::vector<std::string> pool = {"1", "10", "Émile", "b", "B", "nan", "", "-inf", "2e5", " 7", "7", "ÄB",
        "x9", "北京", "Zürich", "ZÜRICH", "\u212A" /* Kelvin sign, lower-cased to an ASCII k */, "Kk", "İ"};
    std::vector<Row> rows;
    for (int i = 0; i < 500; ++i) {
        Row row;
        // Zero to three cells, so each of the three columns is missing from some rows.
        const std::size_t cells = random() % 4; // short rows too
        for (std::size_t c = 0; c < cells; ++c)
            row.push_back(pool[random() % pool.size()]);
        rows.push_back(std::move(row));
    }
    // The lowered texts cover whole rows and serve every column, while the sort keys belong to one
    // column and are built anew for each.
    const auto lowered = search_cache(rows);
    for (std::size_t column = 0; column < 3; ++column) {
        const auto keys = sort_keys(rows, column);
        for (const char* search : {"", "b", "ÉMILE", "ä", "7", "zzz", "北", "zü", "ÜR", "k", "i", "ich"}) {
            for (bool ascending : {true, false}) {
                const SortOrder order{column, ascending};
                // The call without caches is the reference. RowCaches is given the addresses of
                // lowered and keys, so both must stay alive during the call.
                EXPECT_EQ(visible_rows(rows, 3, search, order, RowCaches{&lowered, &keys}),
                    visible_rows(rows, 3, search, order))
                    << "column " << column << " search " << search << " ascending " << ascending;
            }
        }
    }
}

// A column that orders consistently keeps the ascending order of all its rows; every search and
// both directions read off it give exactly what sorting the rows gives. A column that mixes numbers
// and texts, or holds a NaN, keeps none and is sorted each time.
TEST(VisibleRows, AKeptAscendingOrderGivesTheSortsOrders)
{
    // Ties are built in: "1", "1.0" and "007" differ in text, but the first two are equal in
    // value, and "1e400" overflows to tie with "inf". "nan?" isn't a number, so its column stays
    // all text.
    const struct {
        const char* name;
        std::vector<std::string> pool;
        bool keeps_order;
    } cases[] = {
        {"numbers with ties", {"1", "1.0", "10", "9", "-2", "2e1", "-0", "0", "inf", "-inf", "1e400", "007"}, true},
        {"texts with ties", {"b", "B", "a", "", "ab", "Émile", "北京", "a\u00A0", "ä", " 7", "nan?"}, true},
        {"numbers and texts", {"1", "10", "b", "9", "x9"}, false},
        {"numbers and a NaN", {"1", "nan", "2", "NaN"}, false},
    };
    std::mt19937 random(11);
    for (const auto& test : cases) {
        std::vector<Row> rows;
        // The second column cycles through "r0" to "r36", so "r1" finds r1 and r10 to r19: a
        // subset scattered over the rows, whatever the sorted column holds.
        for (int i = 0; i < 400; ++i)
            rows.push_back({test.pool[random() % test.pool.size()], "r" + std::to_string(i % 37)});
        const auto keys = sort_keys_with_order(rows, 0);
        // An empty ascending list is how the keys say that no order was kept.
        EXPECT_EQ(keys.ascending.size(), test.keeps_order ? rows.size() : 0u) << test.name;
        const auto lowered = search_cache(rows);
        for (const char* search : {"", "r1", "r3", "1", "b", "zzz"}) {
            for (bool ascending : {true, false}) {
                const SortOrder order{0, ascending};
                EXPECT_EQ(visible_rows(rows, 2, search, order, RowCaches{&lowered, &keys}),
                    visible_rows(rows, 2, search, order))
                    << test.name << ", search " << search << ", ascending " << ascending;
            }
        }
    }

    // Rows shorter than the sort column hold an empty text: a column of numbers with one is mixed.
    const std::vector<Row> short_rows = {{"x", "2"}, {"y"}, {"z", "1"}};
    EXPECT_TRUE(sort_keys_with_order(short_rows, 1).ascending.empty());
    // The missing cell fits in with texts: "" (row 1), "a" (row 2), "b" (row 0) gives {1, 2, 0}.
    const std::vector<Row> short_texts = {{"x", "b"}, {"y"}, {"z", "a"}};
    const auto keys = sort_keys_with_order(short_texts, 1);
    EXPECT_EQ(keys.ascending, (std::vector<std::uint32_t>{1, 2, 0}));
    EXPECT_EQ(
        visible_rows(short_texts, 2, "", {1, false}, RowCaches{nullptr, &keys}), (std::vector<std::size_t>{0, 2, 1}));
}

// A column of plain numbers takes a faster path than a mixed one; both order alike and keep
// equal values in their order.
TEST(VisibleRows, NumberColumnsSortLikeMixedOnes)
{
    std::mt19937 random(3);
    std::vector<Row> numbers;
    // The cast comes before the subtraction because the generator's result is unsigned, and 3 - 10
    // would wrap around. Twenty values over 300 rows guarantee ties.
    for (int i = 0; i < 300; ++i)
        numbers.push_back({std::to_string(static_cast<int>(random() % 20) - 10), std::to_string(i)});
    auto mixed = numbers;
    mixed.push_back({"word", "300"}); // sorts after every number, byte order: '-' and digits < 'w'
    for (bool ascending : {true, false}) {
        auto plain = visible_rows(numbers, 2, "", {0, ascending});
        auto with_word = visible_rows(mixed, 2, "", {0, ascending});
        // The word comes last ascending and first descending, so it is looked up. It is sure to be
        // found, since the empty search keeps every row. Having the highest index, it leaves the
        // other indices comparable once removed.
        with_word.erase(std::find(with_word.begin(), with_word.end(), std::size_t{300}));
        EXPECT_EQ(plain, with_word) << ascending;
    }
}

TEST(VisibleRows, ASearchNeverMatchesAcrossTwoCells)
{
    const std::vector<Row> rows = {{"ab", "cd"}, {"b", ""}};
    const auto lowered = search_cache(rows);
    // "bc" would match if the cells were simply joined, and the other two if a zero byte between
    // them could be searched for. The explicit lengths keep the zero bytes, at which a plain
    // literal would be cut off.
    for (const std::string& search : {std::string("bc"), std::string("b\0c", 3), std::string("\0", 1)}) {
        EXPECT_EQ(visible_rows(rows, 2, search, {}, RowCaches{&lowered, nullptr}), std::vector<std::size_t>{}) << search;
    }
    EXPECT_EQ(visible_rows(rows, 2, "B", {}, RowCaches{&lowered, nullptr}), (std::vector<std::size_t>{0, 1}));
}

} // namespace
} // namespace vellora::grid
