/*
 * Works out which rows of a table a search and a sort leave visible, and in what order, as a list
 * of row numbers; the table itself is never rearranged. visible_rows first filters by the lowered
 * search text, then orders what is left by one column, where two numeric cells compare by value
 * and other pairs byte by byte. search_cache and sort_keys_with_order do the costly lowering,
 * parsing and sorting ahead of time, so that later calls can reuse it. Both refer to rows by
 * number, so they fit only the rows they were built from.
 */
#include "components/datagrid/grid_rows.h"

#include "text/text_case.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace vellora::grid {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Folds only `text`, so `lower_word` must already be lower case: "INF" equals "inf", but nothing
// with a capital in `lower_word` could match.
bool equals_ignoring_case(std::string_view text, std::string_view lower_word)
{
    if (text.size() != lower_word.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != lower_word[i])
            return false;
    }
    return true;
}

// A value too large or too small for a double: which way it went decides infinity or zero.
double out_of_range_value(std::string_view digits_and_exponent)
{
    // Adds the exponent to the position of the first significant digit. "1e400" gives 1 + 400,
    // above zero, so infinity; "0.001e-400" gives -2 - 400, so zero. The sign is not seen here:
    // parse_number strips it first and puts it back on the result.
    long long exponent = 0;
    const auto e = digits_and_exponent.find_first_of("eE");
    if (e != std::string_view::npos) {
        std::string_view exponent_text = digits_and_exponent.substr(e + 1);
        bool negative = false;
        if (!exponent_text.empty() && (exponent_text[0] == '+' || exponent_text[0] == '-')) {
            negative = exponent_text[0] == '-';
            exponent_text.remove_prefix(1);
        }
        for (char c : exponent_text) {
            exponent = exponent * 10 + (c - '0');
            // Stopping here keeps an exponent of any length from overflowing; by then its sign
            // alone decides the outcome for any mantissa of realistic length.
            if (exponent > 1'000'000'000)
                break;
        }
        if (negative)
            exponent = -exponent;
    }
    const std::string_view mantissa = digits_and_exponent.substr(0, e);
    // Position of the first significant digit relative to the decimal point.
    long long magnitude = 0;
    const auto point = mantissa.find('.');
    const std::string_view whole = mantissa.substr(0, point);
    const auto first_significant = whole.find_first_not_of('0');
    if (first_significant != std::string_view::npos) {
        // Leading zeros don't count: "0012" has its first significant digit two places before the
        // point, so the magnitude is 2.
        magnitude = static_cast<long long>(whole.size() - first_significant);
    } else if (point != std::string_view::npos) {
        const std::string_view fraction = mantissa.substr(point + 1);
        const auto first = fraction.find_first_not_of('0');
        magnitude = first == std::string_view::npos ? -1'000'000'000 : -static_cast<long long>(first);
    }
    return magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

} // namespace

// Reads the whole text as a number or gives nothing: there is no trimming, so " 5" and "5 kg" are
// words. The grammar is checked by hand first because from_chars alone would accept a prefix,
// reading "1e" as 1. ".5" and "5." both pass, having one mantissa digit.
std::optional<double> parse_number(std::string_view text)
{
    bool negative = false;
    std::string_view rest = text;
    // The sign comes off here because from_chars refuses a leading '+'. A second sign, as in
    // "--5", then fails the digit scan below.
    if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
        negative = rest[0] == '-';
        rest.remove_prefix(1);
    }
    // The words are tried before the digit scan, which would turn them down for having no mantissa
    // digit.
    if (equals_ignoring_case(rest, "inf") || equals_ignoring_case(rest, "infinity"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (equals_ignoring_case(rest, "nan"))
        return std::numeric_limits<double>::quiet_NaN();

    // digits [ "." digits ] [ ("e"|"E") [sign] digits ], with at least one mantissa digit.
    std::size_t i = 0;
    std::size_t mantissa_digits = 0;
    while (i < rest.size() && is_digit(rest[i])) {
        ++i;
        ++mantissa_digits;
    }
    if (i < rest.size() && rest[i] == '.') {
        ++i;
        while (i < rest.size() && is_digit(rest[i])) {
            ++i;
            ++mantissa_digits;
        }
    }
    if (mantissa_digits == 0)
        return std::nullopt;
    if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
        ++i;
        if (i < rest.size() && (rest[i] == '+' || rest[i] == '-'))
            ++i;
        std::size_t exponent_digits = 0;
        while (i < rest.size() && is_digit(rest[i])) {
            ++i;
            ++exponent_digits;
        }
        if (exponent_digits == 0)
            return std::nullopt;
    }
    // Anything left after the number makes the text a word, so "12abc" is not 12.
    if (i != rest.size())
        return std::nullopt;

    double value = 0;
    // The scan has already fixed the form, so what remains to go wrong here is mainly the range.
    // Out of range becomes infinity or zero instead of a refusal, so "1e400" still sorts as a
    // number.
    const auto result = std::from_chars(rest.data(), rest.data() + rest.size(), value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range)
        value = out_of_range_value(rest);
    else if (result.ec != std::errc() || result.ptr != rest.data() + rest.size())
        return std::nullopt;
    return negative ? -value : value;
}

// Gives -1, 0 or 1. "9" comes before "10" by value, while a pair with a word in it compares as
// bytes. Mixing the two rules can run in a circle: "9" < "10" by value, "10" < "1a" and "1a" < "9"
// by bytes. A NaN equals every number, so equality doesn't carry over from pair to pair either.
int compare_cells(std::string_view left, std::string_view right)
{
    const auto x = parse_number(left);
    if (x) {
        if (const auto y = parse_number(right)) {
            if (std::isnan(*x) || std::isnan(*y))
                return 0;
            return *x < *y ? -1 : (*x > *y ? 1 : 0);
        }
    }
    const int order = left.compare(right);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

namespace {

// A bottom-up merge sort that stays stable and in bounds whatever the comparison answers: the
// cell comparison is not a total order on columns that mix numbers and words.
template <class Less>
void robust_stable_sort(std::vector<std::size_t>& items, Less less)
{
    // Each pass merges neighbouring runs of `width` items from `items` into `buffer`, then swaps
    // the two, so `items` holds the latest result when the loop ends. Five items take passes of
    // width 1, 2 and 4. std::stable_sort would have undefined behaviour with an inconsistent
    // comparison; here each index is bounded by the run ends, whatever `less` says.
    std::vector<std::size_t> buffer(items.size());
    for (std::size_t width = 1; width < items.size(); width *= 2) {
        for (std::size_t start = 0; start < items.size(); start += 2 * width) {
            // At the end of the list a run may be short or have no partner; clamping both ends
            // leaves the right run empty, and the left one is copied over as it is.
            const std::size_t middle = std::min(start + width, items.size());
            const std::size_t end = std::min(start + 2 * width, items.size());
            std::size_t left = start;
            std::size_t right = middle;
            std::size_t out = start;
            while (left < middle && right < end) {
                // Take from the right only when it is strictly smaller: equal items keep their order.
                if (less(items[right], items[left]))
                    buffer[out++] = items[right++];
                else
                    buffer[out++] = items[left++];
            }
            while (left < middle)
                buffer[out++] = items[left++];
            while (right < end)
                buffer[out++] = items[right++];
        }
        items.swap(buffer);
    }
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Joins the bits of all bytes and tests once: the result reaches 0x80 only if some byte has its
// top bit set. Empty text counts as ASCII.
bool is_ascii(std::string_view text)
{
    unsigned char any = 0;
    for (const char c : text)
        any |= static_cast<unsigned char>(c);
    return any < 0x80;
}

// Whether full lower-casing of `text` gives what lower-casing its ASCII letters gives.
bool lowers_like_ascii(std::string_view text)
{
    if (is_ascii(text))
        return true;
    const std::string lowered = lower_case(text);
    // A change of length already shows that the full lower-casing did more than fold ASCII
    // letters, and the loop below relies on equal lengths to index both strings.
    if (lowered.size() != text.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (ascii_lower(text[i]) != lowered[i])
            return false;
    }
    return true;
}

// Whether `text` with its ASCII letters lower-cased contains `lowered_needle`.
bool contains_folding_ascii(std::string_view text, std::string_view lowered_needle)
{
    // The needle must come already lowered, since only `text` is folded. In "Total", the needle
    // "ta" is tried at 'T', fails on 'o', and is found at the second 't'.
    if (lowered_needle.empty())
        return true;
    if (lowered_needle.size() > text.size())
        return false;
    const char first = lowered_needle[0];
    const char first_upper = first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : first;
    // Cannot wrap below zero, because a needle longer than the text has just been turned away.
    const std::size_t last_start = text.size() - lowered_needle.size();
    for (std::size_t i = 0; i <= last_start; ++i) {
        if (text[i] != first && text[i] != first_upper)
            continue;
        std::size_t k = 1;
        while (k < lowered_needle.size() && ascii_lower(text[i + k]) == lowered_needle[k])
            ++k;
        if (k == lowered_needle.size())
            return true;
    }
    return false;
}

} // namespace

// Parses each cell of the column once, so that sorting doesn't parse on every comparison. Cells
// that are not numbers keep the resized defaults, and `ascending` is left alone, which
// visible_rows takes to mean that no ready order exists.
SortKeys sort_keys(const CellTable& rows, std::size_t column)
{
    SortKeys keys;
    keys.numbers.resize(rows.size());
    keys.is_number.resize(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (const auto number = parse_number(rows.cell(i, column))) {
            keys.numbers[i] = *number;
            keys.is_number[i] = true;
        }
    }
    return keys;
}

// Keeps lowered text only for rows where folding ASCII letters is not enough. A row missing from
// the cache is therefore a promise that contains_folding_ascii suffices for each of its cells, and
// row_matches relies on it.
SearchCache search_cache(const CellTable& rows)
{
    SearchCache cache;
    for (std::size_t row = 0; row < rows.size(); ++row) {
        bool plain = true;
        for (std::size_t column = 0; column < rows.row_size(row) && plain; ++column)
            plain = lowers_like_ascii(rows.cell(row, column));
        if (plain)
            continue;
        std::string joined;
        for (std::size_t column = 0; column < rows.row_size(row); ++column) {
            // The separator keeps a match from running over a cell border: "ab" and "cd" must not
            // match "bc".
            if (column > 0)
                joined.push_back('\0');
            joined += lower_case(rows.cell(row, column));
        }
        // The two lists run in parallel, and the row numbers ascend because the loop does;
        // CachedRows needs both.
        cache.rows.push_back(static_cast<std::uint32_t>(row));
        cache.lowered_rows.push_back(std::move(joined));
    }
    return cache;
}

namespace {

// Orders two cells of the sort column by their keys: by value when both are numbers (a NaN on
// either side is equal), otherwise byte by byte, as compare_cells does.
int compare_keyed(const SortKeys& keys, std::size_t x, std::string_view x_text, std::size_t y, std::string_view y_text)
{
    // The keys stand in for parsing, so the answer is that of compare_cells on the same two cells.
    if (keys.is_number[x] && keys.is_number[y]) {
        const double a = keys.numbers[x];
        const double b = keys.numbers[y];
        if (std::isnan(a) || std::isnan(b))
            return 0;
        return a < b ? -1 : (a > b ? 1 : 0);
    }
    const int order = x_text.compare(y_text);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// Finds a row's entry in the search cache, walking forward: rows are asked for in ascending order.
class CachedRows {
public:
    explicit CachedRows(const SearchCache& cache) : cache_(cache) {}
    // Null means the row is not in the cache. The position never moves back, so a whole pass over
    // the rows costs one walk of the cache, but asking for an earlier row again could wrongly give
    // null. Use a fresh object for each pass.
    const std::string* lowered(std::size_t row)
    {
        while (next_ < cache_.rows.size() && cache_.rows[next_] < row)
            ++next_;
        if (next_ < cache_.rows.size() && cache_.rows[next_] == row)
            return &cache_.lowered_rows[next_];
        return nullptr;
    }

private:
    const SearchCache& cache_;
    std::size_t next_ = 0;
};

// `needle` must be lowered already. With a cache, a row found there is searched in its joined text
// and any other row by ASCII folding; without one, each cell goes through contains_lowered.
bool row_matches(const CellTable& rows, std::size_t row, const std::string& needle, CachedRows* cached)
{
    if (cached) {
        // The joined text would let a needle with a NUL match across cells: such a needle is
        // looked for cell by cell.
        if (const std::string* lowered = cached->lowered(row)) {
            if (needle.find('\0') == std::string::npos)
                return lowered->find(needle) != std::string::npos;
        } else {
            for (std::size_t column = 0; column < rows.row_size(row); ++column) {
                if (contains_folding_ascii(rows.cell(row, column), needle))
                    return true;
            }
            return false;
        }
    }
    for (std::size_t column = 0; column < rows.row_size(row); ++column) {
        if (contains_lowered(rows.cell(row, column), needle))
            return true;
    }
    return false;
}

// Whether rows a and b hold equal cells in the sort column: the end of a run of equal cells.
bool equal_keyed(const SortKeys& keys, const CellTable& rows, std::size_t column, std::size_t a, std::size_t b)
{
    return compare_keyed(keys, a, rows.cell(a, column), b, rows.cell(b, column)) == 0;
}

// `ascending` with its runs of equal cells kept in place and the runs' order reversed: the stable
// descending order of the same rows.
void turn_to_descending(
    std::vector<std::size_t>& ascending, const SortKeys& keys, const CellTable& rows, std::size_t column)
{
    // Reversing everything also reverses rows with equal cells, so each run is turned back. With
    // 5, 5, 7 in rows 0, 1, 2, the order 0, 1, 2 becomes 2, 1, 0 and then 2, 0, 1.
    std::reverse(ascending.begin(), ascending.end());
    std::size_t run = 0;
    // Goes one step past the last item so that the final run is closed too; the size test comes
    // first and keeps that step from reading beyond the end.
    for (std::size_t i = 1; i <= ascending.size(); ++i) {
        if (i == ascending.size() || !equal_keyed(keys, rows, column, ascending[run], ascending[i])) {
            std::reverse(ascending.begin() + static_cast<std::ptrdiff_t>(run),
                ascending.begin() + static_cast<std::ptrdiff_t>(i));
            run = i;
        }
    }
}

// `visible` (ascending row numbers) in the order of `order`, read off the keys' ascending order of
// every row.
void order_from_ascending(
    std::vector<std::size_t>& visible, const CellTable& rows, const SortKeys& keys, const SortOrder& order)
{
    const auto& ascending = keys.ascending;
    // Row numbers in `visible` are distinct, so equal sizes mean that every row is shown and the
    // order can be copied whole.
    if (visible.size() == ascending.size()) {
        std::copy(ascending.begin(), ascending.end(), visible.begin());
    } else {
        // Marks the shown rows, then picks them out of the full order: with 2, 0, 1 as the order
        // and rows 0 and 2 shown, the result is 2, 0. The marks are complete before `visible` is
        // overwritten. This costs one walk over all rows instead of a sort.
        std::vector<bool> shown(ascending.size());
        for (const std::size_t row : visible)
            shown[row] = true;
        std::size_t out = 0;
        for (const std::uint32_t row : ascending) {
            if (shown[row])
                visible[out++] = row;
        }
    }
    if (!order.ascending)
        turn_to_descending(visible, keys, rows, *order.column);
}

} // namespace

// Adds a ready ascending order to the keys, but only where the comparison is consistent: all cells
// numbers without NaN, or no numbers at all. A mixed column comes back with `ascending` empty and
// is sorted on each visible_rows call.
SortKeys sort_keys_with_order(const CellTable& rows, std::size_t column)
{
    SortKeys keys = sort_keys(rows, column);
    const std::size_t numbers = static_cast<std::size_t>(std::count(keys.is_number.begin(), keys.is_number.end(), true));
    const bool all_numbers = numbers == rows.size() &&
        std::none_of(keys.numbers.begin(), keys.numbers.end(), [](double value) { return std::isnan(value); });
    // The row limit has to be checked before the order is filled, since it stores row numbers in
    // 32 bits.
    if (!(all_numbers || numbers == 0) || rows.size() > std::numeric_limits<std::uint32_t>::max())
        return keys;
    keys.ascending.resize(rows.size());
    if (all_numbers) {
        // Value and row side by side keep the sort in the cache.
        std::vector<std::pair<double, std::uint32_t>> keyed(rows.size());
        for (std::size_t i = 0; i < keyed.size(); ++i)
            keyed[i] = {keys.numbers[i], static_cast<std::uint32_t>(i)};
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (std::size_t i = 0; i < keyed.size(); ++i)
            keys.ascending[i] = keyed[i].second;
    } else {
        for (std::size_t i = 0; i < keys.ascending.size(); ++i)
            keys.ascending[i] = static_cast<std::uint32_t>(i);
        // No cell here is a number, so comparing bytes matches what compare_keyed would answer;
        // equal cells stay in table order.
        std::stable_sort(keys.ascending.begin(), keys.ascending.end(), [&](std::uint32_t a, std::uint32_t b) {
            return rows.cell(a, column) < rows.cell(b, column);
        });
    }
    return keys;
}

// Gives the row numbers to show, in order. Without a sort column, or with one at or past
// `column_count`, they stay in table order. Cached keys must come from the same sort column: only
// their row count is checked here.
std::vector<std::size_t> visible_rows(const CellTable& rows, std::size_t column_count, const std::string& search_text,
    const SortOrder& order, const RowCaches& caches)
{
    std::vector<std::size_t> visible;
    visible.reserve(rows.size());
    if (search_text.empty()) {
        for (std::size_t i = 0; i < rows.size(); ++i)
            visible.push_back(i);
    } else {
        const std::string needle = lower_case(search_text);
        std::optional<CachedRows> cached;
        if (caches.search)
            cached.emplace(*caches.search);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (row_matches(rows, i, needle, cached ? &*cached : nullptr))
                visible.push_back(i);
        }
    }

    if (order.column && *order.column < column_count) {
        const std::size_t column = *order.column;
        SortKeys computed;
        const SortKeys* keys = caches.sort_keys;
        // Keys of a different length belong to another set of rows and would be indexed wrongly,
        // so they are worked out afresh.
        if (!keys || keys->numbers.size() != rows.size()) {
            computed = sort_keys(rows, column);
            keys = &computed;
        }
        // `ascending` is as long as the table only when sort_keys_with_order could fill it;
        // otherwise the sort is done below.
        if (keys->ascending.size() == rows.size() && !rows.empty()) {
            order_from_ascending(visible, rows, *keys, order);
            return visible;
        }
        // A column of numbers without NaN is ordered by value alone, a total order: sorted as
        // value and index side by side, which keeps the sort in the cache.
        const bool plain_numbers = std::all_of(visible.begin(), visible.end(), [&](std::size_t i) {
            return keys->is_number[i] && !std::isnan(keys->numbers[i]);
        });
        // Only the visible rows are tested, so a mixed column still takes this path once a search
        // has left nothing but numbers.
        if (plain_numbers) {
            std::vector<std::pair<double, std::size_t>> keyed;
            keyed.reserve(visible.size());
            for (const std::size_t i : visible)
                keyed.emplace_back(keys->numbers[i], i);
            // Descending swaps the operands instead of reversing the result, so rows with equal
            // values keep table order both ways, as turn_to_descending also arranges.
            const auto by_value = [ascending = order.ascending](const auto& a, const auto& b) {
                return ascending ? a.first < b.first : b.first < a.first;
            };
            std::stable_sort(keyed.begin(), keyed.end(), by_value);
            for (std::size_t i = 0; i < keyed.size(); ++i)
                visible[i] = keyed[i].second;
            return visible;
        }
        // Reached when the visible cells include a word or a NaN, where the order can be
        // inconsistent; hence robust_stable_sort and not std::stable_sort.
        const auto less = [&](std::size_t a, std::size_t b) {
            return compare_keyed(*keys, a, rows.cell(a, column), b, rows.cell(b, column)) < 0;
        };
        if (order.ascending)
            robust_stable_sort(visible, less);
        else
            robust_stable_sort(visible, [&](std::size_t a, std::size_t b) { return less(b, a); });
    }
    return visible;
}

} // namespace vellora::grid
