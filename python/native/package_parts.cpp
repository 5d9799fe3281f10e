/*
 * Makes the XML parts of a one-sheet workbook as pairs of name and content. The bodies kept here
 * are constants without an XML declaration; fixed_package_parts puts one in front of each, splices
 * the creation time into the core properties and takes the theme ready made. The constants refer
 * to one another by part name, relationship id and style index, so a change in one can need a
 * matching change in another. The worksheet is declared in the content types and the workbook's
 * relationships but is not returned, so the caller has to add it under worksheet_part_name.
 */
#include "package_parts.h"

#include "civil_date.h"
#include "workbook_theme.h"

#include <algorithm>
#include <charconv>

namespace vellora::xlsx {

namespace {

// XML allows a declaration only at the very start of a document, so the bodies below leave it out
// and with_declaration joins it in front.
constexpr std::string_view xml_declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// Part names here begin with a slash, while the names in PackagePart do not. The relationship
// parts are covered by the default for "rels"; the other parts each have an override, because the
// default for "xml" says only that they are XML.
constexpr std::string_view content_types =
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/docProps/app.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/>"
    "<Override PartName=\"/docProps/core.xml\" "
    "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
    "<Override PartName=\"/xl/styles.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
    "<Override PartName=\"/xl/theme/theme1.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.theme+xml\"/>"
    "<Override PartName=\"/xl/workbook.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
    "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
    "</Types>";

// Targets are relative to the root of the package. This is where a reader starts: it finds the
// workbook through rId1, and the other parts from there.
constexpr std::string_view package_relationships =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"xl/workbook.xml\"/>"
    "<Relationship Id=\"rId2\" "
    "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" "
    "Target=\"docProps/core.xml\"/>"
    "<Relationship Id=\"rId3\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties\" "
    "Target=\"docProps/app.xml\"/>"
    "</Relationships>";

// Targets are relative to the folder of the workbook part, so "styles.xml" means xl/styles.xml.
// The ids are a separate set from those in package_relationships; rId1 must stay the worksheet,
// since the sheet element in the workbook names it.
constexpr std::string_view workbook_relationships =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
    "Target=\"worksheets/sheet1.xml\"/>"
    "<Relationship Id=\"rId2\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/theme\" "
    "Target=\"theme/theme1.xml\"/>"
    "<Relationship Id=\"rId3\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
    "Target=\"styles.xml\"/>"
    "</Relationships>";

// The sheet's r:id is looked up in workbook_relationships, and its name is repeated in the titles
// of app_properties. fullCalcOnLoad asks the application to recalculate when it opens the file.
constexpr std::string_view workbook =
    "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
    "<fileVersion appName=\"xl\" lastEdited=\"4\" lowestEdited=\"4\" rupBuild=\"4505\"/>"
    "<workbookPr defaultThemeVersion=\"124226\"/>"
    "<bookViews><workbookView xWindow=\"240\" yWindow=\"15\" windowWidth=\"16095\" windowHeight=\"9660\"/></bookViews>"
    "<sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/></sheets>"
    "<calcPr calcId=\"124519\" fullCalcOnLoad=\"1\"/>"
    "</workbook>";

// cellXfs in CellStyle's order: none, the header (bold, thin border, centred at the top, as
// pandas' Excel export makes it), a date and time, a date, a number of days.
constexpr std::string_view styles =
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<numFmts count=\"3\"><numFmt numFmtId=\"164\" formatCode=\"YYYY-MM-DD HH:MM:SS\"/>"
    "<numFmt numFmtId=\"165\" formatCode=\"YYYY-MM-DD\"/><numFmt numFmtId=\"166\" formatCode=\"0\"/></numFmts>"
    "<fonts count=\"2\">"
    "<font><sz val=\"11\"/><color theme=\"1\"/><name val=\"Calibri\"/><family val=\"2\"/><scheme val=\"minor\"/></font>"
    "<font><b/><sz val=\"11\"/><color theme=\"1\"/><name val=\"Calibri\"/><family val=\"2\"/>"
    "<scheme val=\"minor\"/></font>"
    "</fonts>"
    "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
    "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
    "<borders count=\"2\"><border><left/><right/><top/><bottom/><diagonal/></border>"
    "<border><left style=\"thin\"><color auto=\"1\"/></left><right style=\"thin\"><color auto=\"1\"/></right>"
    "<top style=\"thin\"><color auto=\"1\"/></top><bottom style=\"thin\"><color auto=\"1\"/></bottom><diagonal/>"
    "</border></borders>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
    "<cellXfs count=\"5\">"
    "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
    "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"1\" xfId=\"0\" applyFont=\"1\" applyBorder=\"1\" "
    "applyAlignment=\"1\"><alignment horizontal=\"center\" vertical=\"top\"/></xf>"
    "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
    "<xf numFmtId=\"165\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
    "<xf numFmtId=\"166\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
    "</cellXfs>"
    "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
    "<dxfs count=\"0\"/>"
    "<tableStyles count=\"0\" defaultTableStyle=\"TableStyleMedium9\" defaultPivotStyle=\"PivotStyleLight16\"/>"
    "</styleSheet>";

// Ends with the root element still open: fixed_package_parts appends the two times and the closing
// tag. The dcterms and xsi prefixes declared here are used by that appended text.
constexpr std::string_view core_properties_start =
    "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
    "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
    "<dc:creator></dc:creator><cp:lastModifiedBy></cp:lastModifiedBy>";

// The worksheet count of 1 and the title Sheet1 describe the same single sheet as the workbook
// constant, so they change together.
constexpr std::string_view app_properties =
    "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
    "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
    "<Application>Microsoft Excel</Application><DocSecurity>0</DocSecurity><ScaleCrop>false</ScaleCrop>"
    "<HeadingPairs><vt:vector size=\"2\" baseType=\"variant\"><vt:variant><vt:lpstr>Worksheets</vt:lpstr></vt:variant>"
    "<vt:variant><vt:i4>1</vt:i4></vt:variant></vt:vector></HeadingPairs>"
    "<TitlesOfParts><vt:vector size=\"1\" baseType=\"lpstr\"><vt:lpstr>Sheet1</vt:lpstr></vt:vector></TitlesOfParts>"
    "<Company></Company><LinksUpToDate>false</LinksUpToDate><SharedDoc>false</SharedDoc>"
    "<HyperlinksChanged>false</HyperlinksChanged><AppVersion>12.0000</AppVersion></Properties>";

std::string with_declaration(std::string_view body) { return std::string(xml_declaration).append(body); }

// `value` in `width` digits with leading zeros.
void append_digits(std::string& out, std::int64_t value, int width)
{
    // The longest 64-bit value, "-9223372036854775808", takes 20 characters, so to_chars cannot
    // run out of room and its error code needs no check.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    // 7 in two digits has one character, so one zero goes in front: "07". A value wider than
    // asked, such as 12024 in four digits, gives -1; without the max it would turn into a huge
    // unsigned count, with it the value is written whole.
    out.append(static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, width - (end - digits))), '0');
    out.append(digits, end);
}

} // namespace

std::string w3c_date_time(std::int64_t unix_seconds)
{
    constexpr std::int64_t seconds_per_day = 86'400;
    const auto [days, seconds] = split_days(unix_seconds, seconds_per_day);
    // unix_epoch_days moves the count from 1970-01-01 to the day zero that civil_from_days works
    // from.
    const CivilDate date = civil_from_days(days + unix_epoch_days);
    std::string out;
    append_digits(out, date.year, 4);
    out += '-';
    append_digits(out, date.month, 2);
    out += '-';
    append_digits(out, date.day, 2);
    out += 'T';
    // With 25689 seconds into the day, 25689 / 3600 gives 07, 25689 / 60 % 60 is 428 % 60 and
    // gives 08, and 25689 % 60 gives 09.
    append_digits(out, seconds / 3600, 2);
    out += ':';
    append_digits(out, seconds / 60 % 60, 2);
    out += ':';
    append_digits(out, seconds % 60, 2);
    // Z marks UTC, which holds because the seconds are never shifted to a local time zone.
    out += 'Z';
    return out;
}

// A part added here also needs a content type in content_types and a relationship that leads to
// it, or a reader will not recognise it.
std::vector<PackagePart> fixed_package_parts(std::int64_t created_unix_seconds)
{
    // Formatted once and used twice, so a new workbook has equal creation and modification times.
    const std::string created = w3c_date_time(created_unix_seconds);
    std::string core = with_declaration(core_properties_start);
    core.append("<dcterms:created xsi:type=\"dcterms:W3CDTF\">")
        .append(created)
        .append("</dcterms:created><dcterms:modified xsi:type=\"dcterms:W3CDTF\">")
        .append(created)
        .append("</dcterms:modified></cp:coreProperties>");
    // PackagePart::name is only a view. The names below are string literals, which last as long as
    // the program; a name put together at run time would dangle once this function returns.
    std::vector<PackagePart> parts;
    parts.push_back({"[Content_Types].xml", with_declaration(content_types)});
    parts.push_back({"_rels/.rels", with_declaration(package_relationships)});
    parts.push_back({"docProps/app.xml", with_declaration(app_properties)});
    parts.push_back({"docProps/core.xml", std::move(core)});
    parts.push_back({"xl/workbook.xml", with_declaration(workbook)});
    parts.push_back({"xl/_rels/workbook.xml.rels", with_declaration(workbook_relationships)});
    parts.push_back({"xl/styles.xml", with_declaration(styles)});
    // The theme text is copied just as office_theme_xml gives it, with no declaration put in front
    // here.
    parts.push_back({"xl/theme/theme1.xml", std::string(office_theme_xml())});
    return parts;
}

} // namespace vellora::xlsx
