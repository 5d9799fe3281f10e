/*
 * Follows a chain of small XML parts to find where a workbook keeps its worksheets: the content
 * types name the workbook part, its folder gives the place of the relationships, and these turn a
 * sheet's relationship id into a part name. The handlers just collect what they meet; ids are
 * joined to parts and formats to styles after parsing, so the order of elements inside a part does
 * not matter. Both public functions go through read_workbook, which keeps their numbering of
 * worksheets the same. Whatever breaks the chain is thrown as Unsupported.
 */
#include "workbook_structure.h"

#include <string_view>
#include <unordered_map>

namespace vellora::xlsx {

namespace {

// The closing bar belongs to the constant: element names arrive as "namespace|local", so cutting
// off this prefix leaves the bare local name.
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

// Gives a relationship target as a member name without a leading slash. With base "xl/", the
// target "../custom/a.xml" joins to "xl/../custom/a.xml", where ".." removes "xl" and leaves
// "custom/a.xml"; the target "/xl/a.xml" ignores the base and gives "xl/a.xml".
std::string resolve_part(const std::string& base_folder, const std::string& target)
{
    std::string joined = target.starts_with('/') ? target.substr(1) : base_folder + target;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= joined.size()) {
        // Without a further slash, find returns npos and min brings it down to the size, so the
        // last piece is taken whole and start then passes the size, ending the loop.
        const auto slash = std::min(joined.find('/', start), joined.size());
        const std::string piece = joined.substr(start, slash - start);
        if (piece == "..") {
            // A ".." with nothing left to remove is dropped, so a path cannot climb above the
            // package root.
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

// Keeps the slash so that a name can be appended directly: "xl/workbook.xml" gives "xl/", and a
// part at the root gives an empty string.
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
        // Part names here are absolute, while the archive is asked for members without the slash;
        // part + 1 below drops it.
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
        // External targets are left out, so a sheet that points to one fails later as having no
        // relationship. A repeated id keeps its last target.
        if (id && target && !(mode && std::string_view(mode) == "External"))
            by_id[id] = Target{type ? type : "", target};
    }
    void end(std::string_view) override {}
};

struct WorkbookSheets : XmlHandler {
    struct Listed {
        std::string relationship_id;
        std::string name;
        bool hidden = false;
    };
    std::vector<Listed> sheets; // in workbook order
    bool date1904 = false;
    void start(std::string_view name, const char** attributes) override
    {
        if (in_main(name, "sheet")) {
            const char* id = attribute(attributes, relationship_id_attribute.data());
            const char* sheet_name = attribute(attributes, "name");
            const char* state = attribute(attributes, "state");
            // A sheet without a relationship is dropped by openpyxl as well.
            if (id && *id)
                sheets.push_back(Listed{id, sheet_name ? sheet_name : "",
                    state && (std::string_view(state) == "hidden" || std::string_view(state) == "veryHidden")});
        } else if (in_main(name, "workbookPr")) {
            if (const char* value = attribute(attributes, "date1904"))
                date1904 = std::string_view(value) == "1" || std::string_view(value) == "true";
        }
    }
    void end(std::string_view) override {}
};

struct Styles : XmlHandler {
    std::unordered_map<long long, std::string> custom_formats;
    // The index is the style number that cells refer to, so every xf must add exactly one entry; a
    // bad id therefore throws, since skipping it would shift all later styles.
    std::vector<long long> cell_format_ids;
    // Nonzero inside cellXfs. The xf elements of cellStyleXfs have the same name but are not what
    // cells index, and counting them would shift the numbers.
    int depth_in_cell_xfs = 0;
    bool root_seen = false;
    void start(std::string_view name, const char** attributes) override
    {
        if (!root_seen) {
            root_seen = true;
            // A styles part in another namespace (a damaged one, say) would leave every cell
            // unformatted, its dates shown as serial numbers; openpyxl reads its formats.
            if (!in_main(name, "styleSheet"))
                throw Unsupported("a styles part this reader does not understand");
        }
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
            // A missing id counts as format 0, which is no built-in date; an id that is present
            // but not wholly a number, such as "14x", is refused.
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

struct Workbook {
    std::vector<WorksheetEntry> worksheets;
    bool date1904 = false;
};

// `types` is filled for the caller too, which takes the shared strings part from it.
Workbook read_workbook(Archive& archive, ContentTypes& types)
{
    archive.parse("[Content_Types].xml", types);
    if (types.workbook.empty())
        throw Unsupported("no workbook part");

    Relationships workbook_relationships;
    const std::string workbook_folder = folder_of(types.workbook);
    // For "xl/workbook.xml" this is "xl/_rels/workbook.xml.rels".
    const std::string relationships_part =
        workbook_folder + "_rels/" + types.workbook.substr(workbook_folder.size()) + ".rels";
    if (archive.contains(relationships_part))
        archive.parse(relationships_part, workbook_relationships);

    WorkbookSheets book;
    archive.parse(types.workbook, book);
    Workbook workbook{{}, book.date1904};
    for (const auto& listed : book.sheets) {
        const auto found = workbook_relationships.by_id.find(listed.relationship_id);
        // An unknown id makes the whole workbook Unsupported, whereas the sheets skipped below
        // merely take no position: with a worksheet, a chart sheet and a worksheet listed,
        // position 1 is the third sheet.
        if (found == workbook_relationships.by_id.end())
            throw Unsupported("a sheet without its relationship");
        const std::string part = resolve_part(workbook_folder, found->second.path);
        if (!archive.contains(part))
            continue;
        if (found->second.type.find("chartsheet") != std::string::npos)
            continue;
        workbook.worksheets.push_back(WorksheetEntry{listed.name, part, listed.hidden});
    }
    return workbook;
}

} // namespace

std::vector<WorksheetEntry> list_worksheets(Archive& archive)
{
    ContentTypes types;
    return read_workbook(archive, types).worksheets;
}

FirstSheet locate_worksheet(Archive& archive, std::size_t position)
{
    ContentTypes types;
    const Workbook book = read_workbook(archive, types);
    if (position >= book.worksheets.size())
        throw Unsupported("no worksheet");
    FirstSheet first;
    first.part = book.worksheets[position].part;

    // Without this part date_styles stays empty.
    if (archive.contains("xl/styles.xml")) {
        Styles styles;
        archive.parse("xl/styles.xml", styles);
        for (const auto id : styles.cell_format_ids) {
            // A format the workbook defines wins over the built-in meaning of its id: id 14
            // defined as "0.00" is judged by that code, not taken as a date.
            const auto custom = styles.custom_formats.find(id);
            first.date_styles.push_back(
                custom != styles.custom_formats.end() ? is_date_format(custom->second) : builtin_is_date(id));
        }
    }

    first.shared_strings_part = types.shared_strings;
    first.date1904 = book.date1904;
    return first;
}

} // namespace vellora::xlsx
