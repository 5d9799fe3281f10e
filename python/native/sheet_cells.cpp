/*
 * Turns the XML of one worksheet into columns of typed cells during a single streaming parse.
 * SheetReader follows the nesting of sheet data, row and cell with flags, gathers a cell's text as
 * it arrives, and types and stores the cell when its closing tag comes. Rows and columns must
 * strictly ascend, which lets each column grow at its end only. The parse can stop early by an
 * exception that read_sheet_cells catches, after which finish evens out the column lengths. Shared
 * strings must be in the sheet beforehand, because indices are checked against them.
 */
#include "sheet_cells.h"

#include "civil_date.h"
#include "grouped_number.h"
#include "string_item_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace vellora::xlsx {

namespace {

// An exclusive bound: the first day after 9999-12-31, where Python's dates end.
constexpr std::int64_t day_of_year_one_end = days_from_civil(10000, 1, 1);

// Returns the one-based column. Letters are digits in base 26 that run from 1 to 26: in "AB12", A
// gives 1 and B gives 1 * 26 + 2 = 28. The row digits are checked but not used, as the row element
// sets the row.
std::uint64_t column_from_reference(std::string_view reference)
{
    std::uint64_t column = 0;
    std::size_t i = 0;
    for (; i < reference.size() && reference[i] >= 'A' && reference[i] <= 'Z'; ++i) {
        column = column * 26 + static_cast<std::uint64_t>(reference[i] - 'A' + 1);
        // 16384 is column XFD. Testing inside the loop stops a long run of letters before the
        // number can overflow.
        if (column > 16384)
            throw Unsupported("a cell reference beyond the last column");
    }
    // Both letters and digits are needed, so "AB", "12" and the lower-case "ab12" are all refused.
    if (i == 0 || i == reference.size())
        throw Unsupported("a cell reference that openpyxl would not read");
    for (std::size_t j = i; j < reference.size(); ++j) {
        if (reference[j] < '0' || reference[j] > '9')
            throw Unsupported("a cell reference that openpyxl would not read");
    }
    return column;
}

// Thrown once the rows asked for are read: the parse of the part stops there.
struct EnoughRows {};

class SheetReader : public XmlHandler {
public:
    // The sheet and the date styles are held by reference and must outlive the reader. Day zero is
    // 1899-12-30 rather than 1900-01-01, so that serials from 61 on, 1900-03-01, need no
    // correction; date_cell adjusts the ones below 60.
    SheetReader(Sheet& sheet, const std::vector<bool>& date_styles, bool date1904, const ReadLimits& limits)
        : sheet_(sheet), date_styles_(date_styles), limits_(limits),
          epoch_days_(date1904 ? days_from_civil(1904, 1, 1) : days_from_civil(1899, 12, 30)), date1904_(date1904)
    {
    }

    void start(std::string_view name, const char** attributes) override
    {
        if (in_inline_) {
            inline_text_.start(name);
            return;
        }
        if (in_cell_) {
            // From here on text() ignores the rest of this v, so only what comes before its first
            // child counts.
            if (in_value_)
                value_has_child_ = true;
            // Depth 0 means a direct child of the cell. Only the first v is read; a second one is
            // merely counted in the depth.
            if (in_main(name, "v") && depth_in_cell_ == 0 && !value_seen_) {
                in_value_ = true;
                value_seen_ = true;
                value_.clear();
            } else if (in_main(name, "is") && depth_in_cell_ == 0 && !inline_seen_) {
                in_inline_ = true;
                inline_seen_ = true;
                inline_text_.begin();
                // Returns before the depth is raised, because end() closes an inline string
                // without lowering it.
                return;
            }
            ++depth_in_cell_;
            return;
        }
        if (in_main(name, "c") && in_row_) {
            begin_cell(attributes);
        } else if (in_main(name, "row") && in_sheet_data_) {
            begin_row(attributes);
        } else if (in_main(name, "sheetData")) {
            in_sheet_data_ = true;
        }
    }

    void end(std::string_view name) override
    {
        if (in_inline_) {
            if (in_main(name, "is"))
                in_inline_ = false;
            else
                inline_text_.end(name);
            return;
        }
        if (in_cell_) {
            // For <c><v>5</v></c>, v raises the depth to 1, its closing tag brings it back to 0
            // and ends the value, and the next closing tag, found at depth 0, must be the cell's
            // own.
            if (depth_in_cell_ > 0) {
                --depth_in_cell_;
                if (depth_in_cell_ == 0 && in_value_)
                    in_value_ = false;
                return;
            }
            finish_cell();
            return;
        }
        if (in_row_ && in_main(name, "row")) {
            in_row_ = false;
        } else if (in_main(name, "sheetData")) {
            in_sheet_data_ = false;
        }
    }

    void text(std::string_view piece) override
    {
        // One element's text can arrive in several pieces, so each is appended.
        if (in_inline_)
            inline_text_.text(piece);
        else if (in_value_ && depth_in_cell_ == 1 && !value_has_child_)
            value_.append(piece);
    }

    // Must run once after the parse: place() lengthens only the column it writes to, so until then
    // columns can be shorter than row_count.
    void finish()
    {
        for (auto& column : sheet_.columns)
            column.resize(sheet_.row_count);
    }

private:
    void begin_row(const char** attributes)
    {
        // A row without a number follows the one before it, and the first is row 1.
        std::uint64_t number = row_number_ + 1;
        if (const char* given = attribute(attributes, "r")) {
            const auto parsed = whole_number(given);
            if (!parsed || *parsed < 1)
                throw Unsupported("a row number that is not a positive whole number");
            number = static_cast<std::uint64_t>(*parsed);
        }
        // openpyxl skips rows that repeat or go back; such files are left to it.
        if (number <= row_number_)
            throw Unsupported("rows out of order");
        // A max_rows of zero means no limit. Otherwise one row more than max_rows is read: with
        // 10, row 11 is kept and row 12 ends the parse. The row's number decides, so gaps count as
        // rows.
        if (limits_.max_rows != 0 && number > limits_.max_rows + 1)
            throw EnoughRows{};
        row_number_ = number;
        column_number_ = 0;
        in_row_ = true;
    }

    void begin_cell(const char** attributes)
    {
        // Counts every cell element, even one that turns out empty and is never stored, so blank
        // cells use up the limit too.
        if (++cell_count_ > limits_.max_cells)
            throw LimitExceeded("it holds more than " + grouped(limits_.max_cells) + " cells");
        in_cell_ = true;
        depth_in_cell_ = 0;
        value_seen_ = inline_seen_ = in_value_ = value_has_child_ = false;
        value_.clear();
        const char* type = attribute(attributes, "t");
        type_ = type ? type : "n";
        style_ = 0;
        if (const char* style = attribute(attributes, "s")) {
            const auto parsed = whole_number(style);
            if (!parsed || *parsed < 0)
                throw Unsupported("a cell style that is not a whole number");
            style_ = static_cast<std::uint64_t>(*parsed);
        }
        std::uint64_t column = column_number_ + 1;
        if (const char* reference = attribute(attributes, "r"))
            column = column_from_reference(reference);
        // Refuses a repeated column as well as a step back; place() depends on this.
        if (column <= column_number_)
            throw Unsupported("cells out of order within a row");
        column_number_ = column;
    }

    void finish_cell()
    {
        in_cell_ = false;
        Cell cell;
        if (type_ == "inlineStr") {
            // inline_seen_ is tested first because inline_text_ is not cleared when a cell begins
            // and could still hold text from an earlier one.
            if (inline_seen_ && !inline_text_.value().empty()) {
                cell.kind = CellKind::InlineText;
                cell.text = static_cast<std::uint32_t>(sheet_.inline_strings.size());
                sheet_.inline_strings.push_back(std::move(inline_text_.value()));
                inline_text_.value().clear();
            }
        } else if (!value_.empty()) {
            cell = value_cell();
        }
        // An empty cell is not placed, so cells that carry only formatting do not widen or
        // lengthen the table.
        if (cell.kind == CellKind::Empty)
            return;
        place(cell);
    }

    Cell value_cell()
    {
        Cell cell;
        if (type_ == "n") {
            number_cell(cell);
        } else if (type_ == "s") {
            const auto index = whole_number(value_);
            if (!index || *index < 0 || static_cast<std::uint64_t>(*index) >= sheet_.shared_strings.size())
                throw Unsupported("a shared string index out of range");
            // An empty shared string leaves the cell empty, just as an empty inline string does.
            if (!sheet_.shared_strings[static_cast<std::size_t>(*index)].empty()) {
                cell.kind = CellKind::SharedText;
                cell.text = static_cast<std::uint32_t>(*index);
            }
        } else if (type_ == "b") {
            const auto flag = whole_number(value_);
            if (!flag)
                throw Unsupported("a boolean cell that is not a number");
            cell.kind = CellKind::Boolean;
            cell.boolean = *flag != 0;
        } else if (type_ == "e") {
            cell.kind = CellKind::Error;
        } else if (type_ == "str") {
            cell.kind = CellKind::InlineText;
            cell.text = static_cast<std::uint32_t>(sheet_.inline_strings.size());
            sheet_.inline_strings.push_back(value_);
        } else {
            throw Unsupported("a cell of type '" + type_ + "'");
        }
        return cell;
    }

    void number_cell(Cell& cell)
    {
        // Text without a point or exponent is parsed as an integer to keep all its digits:
        // 9007199254740993 stays exact, where a double would round it to 9007199254740992.
        const bool written_as_integer = value_.find_first_of(".eE") == std::string::npos;
        double value = 0;
        if (written_as_integer) {
            const auto integer = whole_number(value_);
            if (!integer)
                throw Unsupported("an integer that does not fit in 64 bits");
            cell.kind = CellKind::Integer;
            cell.integer = *integer;
            value = static_cast<double>(*integer);
        } else {
            // The whole text must be consumed, so "1.5x" fails, and from_chars accepts neither
            // leading spaces nor a plus sign.
            const auto [end, error] = std::from_chars(value_.data(), value_.data() + value_.size(), value);
            if (error != std::errc() || end != value_.data() + value_.size() || !std::isfinite(value))
                throw Unsupported("a number that is not finite or not plain");
            // A whole number becomes an integer, as pandas does with openpyxl's floats.
            if (value == std::floor(value) && std::fabs(value) < 9.2e18) {
                cell.kind = CellKind::Integer;
                cell.integer = static_cast<std::int64_t>(value);
            } else if (value == std::floor(value)) {
                // At 9.2e18 and above a cast could pass the 64-bit limit of about 9.22e18, so the
                // double is kept: "2.5e3" becomes the integer 2500, "1e19" ends up here.
                cell.kind = CellKind::BigInteger;
                cell.real = value;
            } else {
                cell.kind = CellKind::Real;
                cell.real = value;
            }
        }
        // Runs last, since a date style replaces the kind chosen above. A style index past the end
        // of the list counts as no date.
        if (style_ < date_styles_.size() && date_styles_[style_])
            date_cell(cell, value);
    }

    // Excel serial number to date and time as openpyxl computes it: whole days from the epoch plus
    // the fraction rounded to milliseconds; a value below one is a time of day, and the 1900 epoch
    // counts its phantom 29 February 1900 for values below 60.
    void date_cell(Cell& cell, double value)
    {
        // The bound also keeps the day count times 86400000 below 8.64e15, well inside 64 bits.
        if (!(std::fabs(value) < 1e8)) {
            cell.kind = CellKind::Error; // out of the date range: openpyxl makes it an error cell
            return;
        }
        // Rounding down keeps the fraction non-negative: -0.25 is day -1 plus 0.75.
        double day = std::floor(value);
        const double fraction = value - day;
        const auto milliseconds = static_cast<std::int64_t>(std::nearbyint(fraction * 86400.0 * 1000.0));
        // A fraction just under one can round up to a full 86400000 milliseconds; that is no time
        // of day, so it goes on and becomes a date.
        if (value >= 0 && value < 1 && milliseconds < 86400000) {
            cell.kind = CellKind::Time;
            cell.micros = milliseconds * 1000;
            return;
        }
        // Serial 1 becomes 2 days after 1899-12-30, which is 1900-01-01.
        if (value > 0 && value < 60 && !date1904_)
            day += 1;
        const std::int64_t total_ms = static_cast<std::int64_t>(day) * 86400000 + milliseconds;
        // Division truncates towards zero, so negative totals are rounded down by hand: -21600000
        // ms gives day -1, and the next line leaves 64800000 ms, 18:00 on 1899-12-29.
        const std::int64_t days =
            epoch_days_ + (total_ms >= 0 ? total_ms / 86400000 : -((-total_ms + 86399999) / 86400000));
        const std::int64_t ms_of_day = total_ms - (days - epoch_days_) * 86400000;
        // Serial 3000000 passes the first bound, yet lies beyond the year 9999.
        if (days < 0 || days >= day_of_year_one_end) {
            cell.kind = CellKind::Error;
            return;
        }
        cell.kind = CellKind::Date;
        // Counted from the same day zero as days_from_civil, not from 1970; a Time cell counts
        // from midnight instead.
        cell.micros = (days * 86400000 + ms_of_day) * 1000;
    }

    void place(const Cell& cell)
    {
        const auto row = static_cast<std::size_t>(row_number_ - 1);
        const auto column = static_cast<std::size_t>(column_number_ - 1);
        // A lone cell at XFD1000 counts as 16384 * 1000 = 16384000 cells. The check comes before
        // any resize, so an oversized table is never allocated.
        const std::uint64_t width = std::max<std::uint64_t>(sheet_.columns.size(), column + 1);
        // Every row is padded to the widest and every row up to the last is kept, so the table's
        // extent is what counts against the cell limit.
        if (width * (row + 1) > limits_.max_cells)
            throw LimitExceeded("its cells span more than " + grouped(limits_.max_cells) + " cells");
        if (sheet_.columns.size() <= column)
            sheet_.columns.resize(column + 1);
        auto& target = sheet_.columns[column];
        // Only ever pads: with rows and columns ascending, the column holds at most `row` cells
        // here. A repeated position would make this drop the earlier cell.
        target.resize(row);
        target.push_back(cell);
        sheet_.row_count = std::max(sheet_.row_count, row + 1);
    }

    Sheet& sheet_;
    const std::vector<bool>& date_styles_;
    ReadLimits limits_;
    std::int64_t epoch_days_;
    bool date1904_;

    bool in_sheet_data_ = false;
    bool in_row_ = false;
    bool in_cell_ = false;
    bool in_value_ = false;
    bool in_inline_ = false;
    bool value_seen_ = false;
    bool inline_seen_ = false;
    bool value_has_child_ = false;
    // Elements open inside the current cell, not counting an inline string or its contents.
    int depth_in_cell_ = 0;
    std::uint64_t row_number_ = 0;
    std::uint64_t column_number_ = 0;
    std::uint64_t cell_count_ = 0;
    std::uint64_t style_ = 0;
    std::string type_;
    std::string value_;
    StringItemText inline_text_;
};

} // namespace

void read_sheet_cells(Archive& archive, const std::string& part, const std::vector<bool>& date_styles, bool date1904,
    const ReadLimits& limits, Sheet& sheet)
{
    SheetReader reader(sheet, date_styles, date1904, limits);
    // EnoughRows is a normal end of reading, so the cells stored so far stand and finish() still
    // runs. Other exceptions pass through and leave the sheet partly filled.
    try {
        archive.parse(part, reader);
    } catch (const EnoughRows&) {
    }
    reader.finish();
}

} // namespace vellora::xlsx
