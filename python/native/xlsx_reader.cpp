#include "xlsx_reader.h"

#include "civil_date.h"
#include "grouped_number.h"

#include <expat.h>
#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace vellora::xlsx {

namespace {

constexpr std::string_view main_namespace = "http://schemas.openxmlformats.org/spreadsheetml/2006/main|";
constexpr std::string_view package_relationships_namespace =
    "http://schemas.openxmlformats.org/package/2006/relationships|";
constexpr std::string_view content_types_namespace = "http://schemas.openxmlformats.org/package/2006/content-types|";
constexpr std::string_view relationship_id_attribute =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships|id";
constexpr std::string_view shared_strings_type =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml";
constexpr std::string_view workbook_types[] = {
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml",
    "application/vnd.ms-excel.sheet.macroEnabled.main+xml",
    "application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml",
    "application/vnd.ms-excel.template.macroEnabled.main+xml",
};

// Entries smaller than this may compress as well as they like: the ratio guards against bombs,
// and a tiny part cannot be one.
constexpr std::uint64_t ratio_checked_from_bytes = 1 << 20;
constexpr std::size_t read_chunk_bytes = 256 * 1024;

constexpr std::int64_t day_of_year_one_end = days_from_civil(10000, 1, 1);

struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
struct ParserFree {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

// One XML part streamed through expat; the handler gets element starts and ends with the names
// as "namespace|local" and the character data in between.
class XmlHandler {
public:
    // An exception must not unwind through expat: the callbacks park it here and stop the parser.
    std::exception_ptr failure;
    XML_Parser parser = nullptr;

    virtual ~XmlHandler() = default;
    virtual void start(std::string_view name, const char** attributes) = 0;
    virtual void end(std::string_view name) = 0;
    virtual void text(std::string_view) {}
};

const char* attribute(const char** attributes, std::string_view name)
{
    for (; *attributes; attributes += 2) {
        if (name == attributes[0])
            return attributes[1];
    }
    return nullptr;
}

bool in_main(std::string_view name, std::string_view local)
{
    return name.size() == main_namespace.size() + local.size() && name.starts_with(main_namespace) &&
        name.substr(main_namespace.size()) == local;
}

class Archive {
public:
    Archive(const std::string& path, const ReadLimits& limits) : limits_(limits)
    {
        int error = 0;
        archive_.reset(zip_open(path.c_str(), ZIP_RDONLY, &error));
        if (!archive_)
            throw Unsupported("not a readable zip archive");
        const zip_int64_t entries = zip_get_num_entries(archive_.get(), 0);
        std::uint64_t total = 0;
        for (zip_int64_t index = 0; index < entries; ++index) {
            zip_stat_t stat;
            if (zip_stat_index(archive_.get(), static_cast<zip_uint64_t>(index), 0, &stat) != 0)
                throw Unsupported("unreadable zip directory");
            if (!(stat.valid & ZIP_STAT_SIZE) || !(stat.valid & ZIP_STAT_COMP_SIZE) || !(stat.valid & ZIP_STAT_NAME))
                throw Unsupported("incomplete zip directory");
            total += stat.size;
            if (total > limits_.max_uncompressed_bytes)
                throw LimitExceeded(
                    "its parts unpack to more than " + grouped(limits_.max_uncompressed_bytes) + " bytes");
            if (stat.size >= ratio_checked_from_bytes &&
                static_cast<double>(stat.size) >
                    limits_.max_expansion_ratio * static_cast<double>(std::max<zip_uint64_t>(stat.comp_size, 1)))
                throw LimitExceeded(std::string("the part '") + stat.name + "' expands more than " +
                    grouped(static_cast<std::uint64_t>(limits_.max_expansion_ratio)) + " times");
            sizes_.emplace(stat.name, stat.size);
        }
    }

    bool contains(const std::string& name) const { return sizes_.contains(name); }

    // Streams one part through `handler`; the part may not hold more than its declared size.
    void parse(const std::string& name, XmlHandler& handler)
    {
        const auto size = sizes_.find(name);
        if (size == sizes_.end())
            throw Unsupported("the workbook has no part '" + name + "'");
        std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen(archive_.get(), name.c_str(), 0));
        if (!file)
            throw Unsupported("the part '" + name + "' cannot be opened");
        std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserFree> parser(XML_ParserCreateNS(nullptr, '|'));
        if (!parser)
            throw std::bad_alloc();
        handler.parser = parser.get();
        handler.failure = nullptr;
        XML_SetUserData(parser.get(), &handler);
        XML_SetElementHandler(
            parser.get(),
            [](void* data, const XML_Char* element, const XML_Char** attributes) {
                guarded(data, [&](XmlHandler& target) { target.start(element, attributes); });
            },
            [](void* data, const XML_Char* element) {
                guarded(data, [&](XmlHandler& target) { target.end(element); });
            });
        XML_SetCharacterDataHandler(parser.get(), [](void* data, const XML_Char* text, int length) {
            guarded(data, [&](XmlHandler& target) {
                target.text(std::string_view(text, static_cast<std::size_t>(length)));
            });
        });
        // Workbooks have no document type declarations; one is refused rather than expanded.
        XML_SetStartDoctypeDeclHandler(
            parser.get(), [](void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
                guarded(data, [](XmlHandler&) { throw Unsupported("a part declares a document type"); });
            });

        std::uint64_t read = 0;
        for (;;) {
            void* buffer = XML_GetBuffer(parser.get(), static_cast<int>(read_chunk_bytes));
            if (!buffer)
                throw std::bad_alloc();
            const zip_int64_t got = zip_fread(file.get(), buffer, read_chunk_bytes);
            if (got < 0)
                throw Unsupported("the part '" + name + "' is damaged");
            read += static_cast<std::uint64_t>(got);
            if (read > size->second)
                throw LimitExceeded("the part '" + name + "' holds more than it declares");
            const auto status = XML_ParseBuffer(parser.get(), static_cast<int>(got), got == 0);
            if (handler.failure)
                std::rethrow_exception(handler.failure);
            if (status == XML_STATUS_ERROR)
                throw Unsupported("the part '" + name +
                    "' is not well-formed XML: " + XML_ErrorString(XML_GetErrorCode(parser.get())));
            if (got == 0)
                break;
        }
    }

private:
    template <typename Call>
    static void guarded(void* data, Call call)
    {
        auto& handler = *static_cast<XmlHandler*>(data);
        if (handler.failure)
            return;
        try {
            call(handler);
        } catch (...) {
            handler.failure = std::current_exception();
            XML_StopParser(handler.parser, XML_FALSE);
        }
    }

    ReadLimits limits_;
    std::unique_ptr<zip_t, ZipCloser> archive_;
    std::unordered_map<std::string, std::uint64_t> sizes_;
};

// "a/b/../c" -> "a/c"; a leading "/" means the package root.
std::string resolve_part(const std::string& base_folder, const std::string& target)
{
    std::string joined = target.starts_with('/') ? target.substr(1) : base_folder + target;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= joined.size()) {
        const auto slash = std::min(joined.find('/', start), joined.size());
        const std::string piece = joined.substr(start, slash - start);
        if (piece == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!piece.empty() && piece != ".") {
            parts.push_back(piece);
        }
        start = slash + 1;
    }
    std::string resolved;
    for (const auto& piece : parts)
        resolved += (resolved.empty() ? "" : "/") + piece;
    return resolved;
}

std::string folder_of(const std::string& part)
{
    const auto slash = part.rfind('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

struct ContentTypes : XmlHandler {
    std::string workbook;
    std::string shared_strings;
    void start(std::string_view name, const char** attributes) override
    {
        if (name.substr(0, content_types_namespace.size()) != content_types_namespace ||
            name.substr(content_types_namespace.size()) != "Override")
            return;
        const char* part = attribute(attributes, "PartName");
        const char* type = attribute(attributes, "ContentType");
        if (!part || !type || part[0] != '/')
            return;
        if (type == shared_strings_type && shared_strings.empty())
            shared_strings = part + 1;
        for (auto workbook_type : workbook_types) {
            if (type == workbook_type && workbook.empty())
                workbook = part + 1;
        }
    }
    void end(std::string_view) override {}
};

struct Relationships : XmlHandler {
    struct Target {
        std::string type;
        std::string path;
    };
    std::unordered_map<std::string, Target> by_id;
    void start(std::string_view name, const char** attributes) override
    {
        if (name.substr(0, package_relationships_namespace.size()) != package_relationships_namespace ||
            name.substr(package_relationships_namespace.size()) != "Relationship")
            return;
        const char* id = attribute(attributes, "Id");
        const char* target = attribute(attributes, "Target");
        const char* type = attribute(attributes, "Type");
        const char* mode = attribute(attributes, "TargetMode");
        if (id && target && !(mode && std::string_view(mode) == "External"))
            by_id[id] = Target{type ? type : "", target};
    }
    void end(std::string_view) override {}
};

struct WorkbookSheets : XmlHandler {
    std::vector<std::string> relationship_ids; // in workbook order
    bool date1904 = false;
    void start(std::string_view name, const char** attributes) override
    {
        if (in_main(name, "sheet")) {
            const char* id = attribute(attributes, relationship_id_attribute.data());
            // A sheet without a relationship is dropped by openpyxl as well.
            if (id && *id)
                relationship_ids.emplace_back(id);
        } else if (in_main(name, "workbookPr")) {
            if (const char* value = attribute(attributes, "date1904"))
                date1904 = std::string_view(value) == "1" || std::string_view(value) == "true";
        }
    }
    void end(std::string_view) override {}
};

std::optional<std::int64_t> whole_number(std::string_view text)
{
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

struct Styles : XmlHandler {
    std::unordered_map<long long, std::string> custom_formats;
    std::vector<long long> cell_format_ids;
    int depth_in_cell_xfs = 0;
    void start(std::string_view name, const char** attributes) override
    {
        if (in_main(name, "numFmt")) {
            const char* id = attribute(attributes, "numFmtId");
            const char* code = attribute(attributes, "formatCode");
            if (!id || !code)
                throw Unsupported("a number format without id or code");
            const auto number = whole_number(id);
            if (!number)
                throw Unsupported("a number format with a bad id");
            custom_formats[*number] = code;
        } else if (in_main(name, "cellXfs")) {
            ++depth_in_cell_xfs;
        } else if (depth_in_cell_xfs && in_main(name, "xf")) {
            const char* id = attribute(attributes, "numFmtId");
            const auto number = id ? whole_number(id) : std::optional<std::int64_t>(0);
            if (!number)
                throw Unsupported("a cell format with a bad number format id");
            cell_format_ids.push_back(*number);
        }
    }
    void end(std::string_view name) override
    {
        if (in_main(name, "cellXfs"))
            --depth_in_cell_xfs;
    }
};

// The formats with ids 14-22 and 45-47 are the built-in dates and times; other built-in ids
// (including the unnamed locale ones) are not taken as dates.
bool builtin_is_date(long long id) { return (id >= 14 && id <= 22) || (id >= 45 && id <= 47); }

// Text of a string item (<si> or <is>): its own <t> and the <t> of each rich-text run; phonetic
// runs (<rPh>) are not part of the value.
class StringItemText {
public:
    void start(std::string_view name)
    {
        ++depth_;
        if (in_main(name, "t") && (depth_ == 2 || (depth_ == 3 && in_run_))) {
            collecting_ = true;
            seen_child_ = false;
        } else if (depth_ == 2 && in_main(name, "r")) {
            in_run_ = true;
        } else if (collecting_) {
            // The value of <t> is its text before any child element.
            seen_child_ = true;
        }
    }
    void end(std::string_view name)
    {
        if (collecting_ && in_main(name, "t") && (depth_ == 2 || depth_ == 3))
            collecting_ = false;
        else if (depth_ == 2 && in_main(name, "r"))
            in_run_ = false;
        --depth_;
    }
    void text(std::string_view piece)
    {
        if (collecting_ && !seen_child_)
            value_.append(piece);
    }
    void begin() { value_.clear(), depth_ = 1, in_run_ = collecting_ = false; }
    std::string& value() { return value_; }

private:
    std::string value_;
    int depth_ = 0;
    bool in_run_ = false;
    bool collecting_ = false;
    bool seen_child_ = false;
};

struct SharedStrings : XmlHandler {
    std::vector<std::string>& strings;
    StringItemText item;
    bool inside = false;
    std::uint64_t max_items;
    SharedStrings(std::vector<std::string>& target, std::uint64_t limit) : strings(target), max_items(limit) {}
    void start(std::string_view name, const char**) override
    {
        if (inside) {
            item.start(name);
        } else if (in_main(name, "si")) {
            inside = true;
            item.begin();
        }
    }
    void end(std::string_view name) override
    {
        if (!inside)
            return;
        if (in_main(name, "si")) {
            inside = false;
            // openpyxl drops this marker from shared strings (its writer's escape of "_x").
            std::string& text = item.value();
            // One pass, as str.replace: a marker that an erase brings together is kept.
            for (std::size_t at = 0; (at = text.find("x005F_", at)) != std::string::npos;)
                text.erase(at, 6);
            if (strings.size() >= max_items)
                throw LimitExceeded("it holds more than " + grouped(max_items) + " shared strings");
            strings.push_back(std::move(text));
            text.clear();
        } else {
            item.end(name);
        }
    }
    void text(std::string_view piece) override
    {
        if (inside)
            item.text(piece);
    }
};

std::uint64_t column_from_reference(std::string_view reference)
{
    std::uint64_t column = 0;
    std::size_t i = 0;
    for (; i < reference.size() && reference[i] >= 'A' && reference[i] <= 'Z'; ++i) {
        column = column * 26 + static_cast<std::uint64_t>(reference[i] - 'A' + 1);
        if (column > 16384)
            throw Unsupported("a cell reference beyond the last column");
    }
    if (i == 0 || i == reference.size())
        throw Unsupported("a cell reference that openpyxl would not read");
    for (std::size_t j = i; j < reference.size(); ++j) {
        if (reference[j] < '0' || reference[j] > '9')
            throw Unsupported("a cell reference that openpyxl would not read");
    }
    return column;
}

class SheetReader : public XmlHandler {
public:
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
            if (in_value_)
                value_has_child_ = true;
            if (in_main(name, "v") && depth_in_cell_ == 0 && !value_seen_) {
                in_value_ = true;
                value_seen_ = true;
                value_.clear();
            } else if (in_main(name, "is") && depth_in_cell_ == 0 && !inline_seen_) {
                in_inline_ = true;
                inline_seen_ = true;
                inline_text_.begin();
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
        if (in_inline_)
            inline_text_.text(piece);
        else if (in_value_ && depth_in_cell_ == 1 && !value_has_child_)
            value_.append(piece);
    }

    void finish()
    {
        for (auto& column : sheet_.columns)
            column.resize(sheet_.row_count);
    }

private:
    void begin_row(const char** attributes)
    {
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
        row_number_ = number;
        column_number_ = 0;
        in_row_ = true;
    }

    void begin_cell(const char** attributes)
    {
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
        if (column <= column_number_)
            throw Unsupported("cells out of order within a row");
        column_number_ = column;
    }

    void finish_cell()
    {
        in_cell_ = false;
        Cell cell;
        if (type_ == "inlineStr") {
            if (inline_seen_ && !inline_text_.value().empty()) {
                cell.kind = CellKind::InlineText;
                cell.text = static_cast<std::uint32_t>(sheet_.inline_strings.size());
                sheet_.inline_strings.push_back(std::move(inline_text_.value()));
                inline_text_.value().clear();
            }
        } else if (!value_.empty()) {
            cell = value_cell();
        }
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
            const auto [end, error] = std::from_chars(value_.data(), value_.data() + value_.size(), value);
            if (error != std::errc() || end != value_.data() + value_.size() || !std::isfinite(value))
                throw Unsupported("a number that is not finite or not plain");
            // A whole number becomes an integer, as pandas does with openpyxl's floats.
            if (value == std::floor(value) && std::fabs(value) < 9.2e18) {
                cell.kind = CellKind::Integer;
                cell.integer = static_cast<std::int64_t>(value);
            } else if (value == std::floor(value)) {
                cell.kind = CellKind::BigInteger;
                cell.real = value;
            } else {
                cell.kind = CellKind::Real;
                cell.real = value;
            }
        }
        if (style_ < date_styles_.size() && date_styles_[style_])
            date_cell(cell, value);
    }

    // Excel serial number to date and time as openpyxl computes it: whole days from the epoch plus
    // the fraction rounded to milliseconds; a value below one is a time of day, and the 1900 epoch
    // counts its phantom 29 February 1900 for values below 60.
    void date_cell(Cell& cell, double value)
    {
        if (!(std::fabs(value) < 1e8)) {
            cell.kind = CellKind::Error; // out of the date range: openpyxl makes it an error cell
            return;
        }
        double day = std::floor(value);
        const double fraction = value - day;
        const auto milliseconds = static_cast<std::int64_t>(std::nearbyint(fraction * 86400.0 * 1000.0));
        if (value >= 0 && value < 1 && milliseconds < 86400000) {
            cell.kind = CellKind::Time;
            cell.micros = milliseconds * 1000;
            return;
        }
        if (value > 0 && value < 60 && !date1904_)
            day += 1;
        const std::int64_t total_ms = static_cast<std::int64_t>(day) * 86400000 + milliseconds;
        const std::int64_t days =
            epoch_days_ + (total_ms >= 0 ? total_ms / 86400000 : -((-total_ms + 86399999) / 86400000));
        const std::int64_t ms_of_day = total_ms - (days - epoch_days_) * 86400000;
        if (days < 0 || days >= day_of_year_one_end) {
            cell.kind = CellKind::Error;
            return;
        }
        cell.kind = CellKind::Date;
        cell.micros = (days * 86400000 + ms_of_day) * 1000;
    }

    void place(const Cell& cell)
    {
        const std::size_t row = static_cast<std::size_t>(row_number_ - 1);
        const std::size_t column = static_cast<std::size_t>(column_number_ - 1);
        const std::uint64_t width = std::max<std::uint64_t>(sheet_.columns.size(), column + 1);
        // Every row is padded to the widest and every row up to the last is kept, so the table's
        // extent is what counts against the cell limit.
        if (width * (row + 1) > limits_.max_cells)
            throw LimitExceeded("its cells span more than " + grouped(limits_.max_cells) + " cells");
        if (sheet_.columns.size() <= column)
            sheet_.columns.resize(column + 1);
        auto& target = sheet_.columns[column];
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

Sheet read_first_sheet(const std::string& path, const ReadLimits& limits)
{
    Archive archive(path, limits);

    ContentTypes types;
    archive.parse("[Content_Types].xml", types);
    if (types.workbook.empty())
        throw Unsupported("no workbook part");

    Relationships workbook_relationships;
    const std::string workbook_folder = folder_of(types.workbook);
    const std::string relationships_part =
        workbook_folder + "_rels/" + types.workbook.substr(workbook_folder.size()) + ".rels";
    if (archive.contains(relationships_part))
        archive.parse(relationships_part, workbook_relationships);

    WorkbookSheets book;
    archive.parse(types.workbook, book);
    std::string sheet_part;
    for (const auto& id : book.relationship_ids) {
        const auto found = workbook_relationships.by_id.find(id);
        if (found == workbook_relationships.by_id.end())
            throw Unsupported("a sheet without its relationship");
        const std::string part = resolve_part(workbook_folder, found->second.path);
        if (!archive.contains(part))
            continue;
        if (found->second.type.find("chartsheet") != std::string::npos)
            continue;
        sheet_part = part;
        break;
    }
    if (sheet_part.empty())
        throw Unsupported("no worksheet");

    std::vector<bool> date_styles;
    if (archive.contains("xl/styles.xml")) {
        Styles styles;
        archive.parse("xl/styles.xml", styles);
        for (const auto id : styles.cell_format_ids) {
            const auto custom = styles.custom_formats.find(id);
            date_styles.push_back(
                custom != styles.custom_formats.end() ? is_date_format(custom->second) : builtin_is_date(id));
        }
    }

    Sheet sheet;
    if (!types.shared_strings.empty()) {
        SharedStrings strings(sheet.shared_strings, limits.max_cells);
        archive.parse(types.shared_strings, strings);
    }
    SheetReader reader(sheet, date_styles, book.date1904, limits);
    archive.parse(sheet_part, reader);
    reader.finish();
    return sheet;
}

} // namespace vellora::xlsx
