#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vellora {

// The cell texts of a table, row by row: one block of text and the end of every cell in it, so a
// 100,000 × 10 table costs its text and four bytes a cell rather than a string object per cell.
// Rows may differ in length. A table never changes once built, and copies share it.
class CellTable {
public:
    using Rows = std::vector<std::vector<std::string>>;
    class Builder;

    CellTable() = default;
    // From rows of strings: tables are written this way in tests and small callers.
    CellTable(const Rows& rows); // NOLINT(google-explicit-constructor)
    CellTable(std::initializer_list<std::vector<std::string>> rows);

    std::size_t size() const { return storage_ ? storage_->row_ends.size() : 0; }
    bool empty() const { return size() == 0; }
    std::size_t row_size(std::size_t row) const { return row_end(row) - row_begin(row); }
    // The text of one cell; the empty text past the end of a short row.
    std::string_view cell(std::size_t row, std::size_t column) const
    {
        const std::size_t index = row_begin(row) + column;
        if (index >= row_end(row))
            return {};
        const std::size_t begin = index == 0 ? 0 : storage_->cell_ends[index - 1];
        return std::string_view(storage_->text).substr(begin, storage_->cell_ends[index] - begin);
    }
    // The bytes of all cell texts together, and what the table occupies in memory.
    std::size_t text_bytes() const { return storage_ ? storage_->text.size() : 0; }
    std::size_t memory_bytes() const;

    Rows to_rows() const;
    // True when both are the same table, not merely equal ones: a cheap test of "unchanged".
    bool shares_storage_with(const CellTable& other) const { return storage_ == other.storage_; }
    friend bool operator==(const CellTable& left, const CellTable& right);

private:
    struct Storage {
        std::string text;
        std::vector<std::uint32_t> cell_ends; // one past each cell's last byte in `text`
        std::vector<std::uint32_t> row_ends;  // one past each row's last cell in `cell_ends`
    };

    std::size_t row_begin(std::size_t row) const { return row == 0 ? 0 : storage_->row_ends[row - 1]; }
    std::size_t row_end(std::size_t row) const { return storage_->row_ends[row]; }

    std::shared_ptr<const Storage> storage_;
};

// Builds a table a row at a time. A table holds at most 4 GiB of text and 4 Gi cells; past that
// add_cell throws std::length_error.
class CellTable::Builder {
public:
    Builder();
    void reserve(std::size_t rows, std::size_t cells, std::size_t text_bytes);
    void start_row();
    void add_cell(std::string_view text);
    // The cells added so far to the row being built.
    std::size_t cells_in_row() const;
    CellTable finish();

private:
    std::shared_ptr<Storage> storage_;
};

} // namespace vellora
