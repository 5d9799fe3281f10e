/*
 * Stores a table's cells as one text with two lists of end offsets, and builds, compares and
 * unpacks that form. The builder appends cells to storage it alone holds; finish hands the storage
 * to a table, which from then on only reads it. The rows {"ab", "c"} and {"d"} become the text
 * "abcd", cell ends 2, 3, 4 and row ends 2, 3.
 */
#include "records/cell_table.h"

#include <limits>
#include <stdexcept>

namespace vellora {

namespace {

constexpr std::size_t kLargestOffset = std::numeric_limits<std::uint32_t>::max();

} // namespace

CellTable::CellTable(const Rows& rows)
{
    // A first pass adds up the sizes, so that the builder can reserve once and not regrow while
    // cells are added.
    std::size_t cells = 0;
    std::size_t bytes = 0;
    for (const auto& row : rows) {
        cells += row.size();
        for (const auto& text : row)
            bytes += text.size();
    }
    Builder builder;
    builder.reserve(rows.size(), cells, bytes);
    for (const auto& row : rows) {
        builder.start_row();
        for (const auto& text : row)
            builder.add_cell(text);
    }
    *this = builder.finish();
}

CellTable::CellTable(std::initializer_list<std::vector<std::string>> rows) : CellTable(Rows(rows)) {}

std::size_t CellTable::memory_bytes() const
{
    if (!storage_)
        return 0;
    // Counts reserved capacity, not just used bytes. Tables that share storage each report the
    // full amount.
    return sizeof(Storage) + storage_->text.capacity() + storage_->cell_ends.capacity() * sizeof(std::uint32_t) +
        storage_->row_ends.capacity() * sizeof(std::uint32_t);
}

CellTable::Rows CellTable::to_rows() const
{
    Rows rows(size());
    for (std::size_t row = 0; row < rows.size(); ++row) {
        rows[row].reserve(row_size(row));
        for (std::size_t column = 0; column < row_size(row); ++column)
            rows[row].emplace_back(cell(row, column));
    }
    return rows;
}

bool operator==(const CellTable& left, const CellTable& right)
{
    if (left.storage_ == right.storage_)
        return true;
    // A table without rows may have no storage, so this must come before the pointers are
    // followed.
    if (left.empty() || right.empty())
        return left.empty() && right.empty();
    // Equal cells give equal text and equal ends.
    const auto& a = *left.storage_;
    const auto& b = *right.storage_;
    // The text alone is not enough: "ab", "c" and "a", "bc" both give "abc", but their cell ends
    // are 2, 3 and 1, 3.
    return a.row_ends == b.row_ends && a.cell_ends == b.cell_ends && a.text == b.text;
}

CellTable::Builder::Builder() : storage_(std::make_shared<Storage>()) {}

void CellTable::Builder::reserve(std::size_t rows, std::size_t cells, std::size_t text_bytes)
{
    storage_->row_ends.reserve(rows);
    storage_->cell_ends.reserve(cells);
    storage_->text.reserve(text_bytes);
}

void CellTable::Builder::start_row()
{
    // A new row ends where it begins, so it counts as empty until add_cell moves its end.
    storage_->row_ends.push_back(static_cast<std::uint32_t>(storage_->cell_ends.size()));
}

void CellTable::Builder::add_cell(std::string_view text)
{
    auto& storage = *storage_;
    if (storage.row_ends.empty())
        start_row();
    // Subtracting from the limit avoids a sum that could overflow; the stored text never exceeds
    // the limit, so the difference cannot wrap. The test precedes the append, so a refused cell
    // leaves no partial text.
    if (text.size() > kLargestOffset - storage.text.size() || storage.cell_ends.size() >= kLargestOffset)
        throw std::length_error("the table's text is too large to show (more than 4 GiB or 4 Gi cells)");
    storage.text.append(text);
    storage.cell_ends.push_back(static_cast<std::uint32_t>(storage.text.size()));
    ++storage.row_ends.back();
}

std::size_t CellTable::Builder::cells_in_row() const
{
    const auto& storage = *storage_;
    if (storage.row_ends.empty())
        return 0;
    // A row begins where the one before it ends, and the first at 0.
    const std::size_t begin = storage.row_ends.size() == 1 ? 0 : storage.row_ends[storage.row_ends.size() - 2];
    return storage.row_ends.back() - begin;
}

CellTable CellTable::Builder::finish()
{
    CellTable table;
    if (!storage_->row_ends.empty()) {
        storage_->text.shrink_to_fit();
        storage_->cell_ends.shrink_to_fit();
        storage_->row_ends.shrink_to_fit();
        table.storage_ = std::move(storage_);
    }
    // Fresh storage lets the builder start another table without touching the finished one.
    storage_ = std::make_shared<Storage>();
    return table;
}

} // namespace vellora
