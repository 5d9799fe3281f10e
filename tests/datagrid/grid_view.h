/*
 * Reads the mounted page back as plain texts and heights, and plays the browser's part by sending
 * it measure and scroll events. The readers start from the table body and sort its rows into
 * spacers, the no-match row and data rows by their attributes alone. The event helpers share one
 * fixed geometry, so a test can work out which rows to expect: 400 px of view over 40 px rows
 * shows ten.
 */
#pragma once

// Reading the rendered grid back the way a user reads it.
#include "framework/mounted_node.h"
#include "support/test_page.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vellora::testing_support {

inline const framework::MountedNode* first_tag(TestUi& ui, std::string_view tag)
{
    return ui.find([&](const framework::MountedNode& node) { return node.tag() == tag; });
}

// The attribute's presence decides, whatever its value.
inline bool is_spacer(const framework::MountedNode& row) { return row.attribute("aria-hidden") != nullptr; }

// The data rows in the page (neither the spacers nor the no-match row).
inline std::vector<const framework::MountedNode*> data_rows(TestUi& ui)
{
    std::vector<const framework::MountedNode*> rows;
    const auto* body = first_tag(ui, "tbody");
    if (!body)
        return rows;
    for (const auto* row : element_children(*body)) {
        const auto cells = element_children(*row);
        // The count is checked first, so cells[0] is read only when it exists. The colspan keeps a
        // one-column table's data rows from being taken for the no-match row.
        if (is_spacer(*row) || (cells.size() == 1 && cells[0]->attribute("colspan")))
            continue;
        rows.push_back(row);
    }
    return rows;
}

// Cell texts of every data row in the page.
inline std::vector<std::vector<std::string>> shown_rows(TestUi& ui)
{
    std::vector<std::vector<std::string>> rows;
    for (const auto* row : data_rows(ui)) {
        const auto cells = element_children(*row);
        std::vector<std::string> texts;
        for (const auto* cell : cells)
            texts.push_back(cell->text_content());
        rows.push_back(std::move(texts));
    }
    return rows;
}

inline const framework::MountedNode* no_match_cell(TestUi& ui)
{
    // Spacer cells are ruled out through their parent row, so a colspan on one of them can't pass
    // for the message.
    return ui.find([](const framework::MountedNode& node) {
        return node.tag() == "td" && node.attribute("colspan") && !is_spacer(*node.parent);
    });
}

// The heights (from the style) of the spacer rows above and below the data rows; -1 for none.
inline std::pair<int, int> spacer_heights(TestUi& ui)
{
    std::pair<int, int> heights{-1, -1};
    const auto* body = first_tag(ui, "tbody");
    if (!body)
        return heights;
    // Flips at the first row that isn't a spacer, the no-match row included. Spacers met before it
    // count as above, later ones as below.
    bool seen_data = false;
    for (const auto* row : element_children(*body)) {
        if (!is_spacer(*row)) {
            seen_data = true;
            continue;
        }
        const auto style = std::string(element_children(*row).at(0)->attribute("style")->view());
        // Reads the number after the first colon: for "height: 800px", stoi skips the space and
        // stops at "px", giving 800. The style must therefore begin with the height.
        const int height = std::stoi(style.substr(style.find(':') + 1));
        (seen_data ? heights.second : heights.first) = height;
    }
    return heights;
}

inline std::vector<std::string> header_texts(TestUi& ui)
{
    std::vector<std::string> texts;
    for (const auto* th : ui.find_all([](const framework::MountedNode& node) { return node.tag() == "th"; }))
        texts.push_back(th->text_content());
    return texts;
}

inline std::pair<std::string, std::string> footer(TestUi& ui)
{
    // Without this bar the result is two empty strings; with it, at() throws if there are fewer
    // than two children.
    const auto* bar = ui.by_class(
        "p-2 border-t border-slate-200 dark:border-slate-700 bg-slate-50 dark:bg-slate-900 text-xs text-slate-500 dark:text-slate-400 flex justify-between items-center gap-4");
    if (!bar)
        return {};
    const auto spans = element_children(*bar);
    return {spans.at(0)->text_content(), spans.at(1)->text_content()};
}

inline std::string error_banner(TestUi& ui)
{
    const auto* node = ui.by_class("bg-red-50 text-red-700 p-2 text-xs border-b border-red-200");
    return node ? node->text_content() : std::string();
}

inline bool shows_empty_state(TestUi& ui) { return ui.by_text("📁", "div") != nullptr; }

// The page's geometry as the grid hears of it: a view 400 px tall, rows 40 px apart.
inline constexpr double kViewHeight = 400;
inline constexpr double kRowDistance = 40;

inline bool asks_to_be_measured(const framework::MountedNode& node)
{
    return node.tag() == "tr" && node.listener("measure");
}

// Dereferenced unchecked, so the grid's scroller must already be in the page.
inline const framework::MountedNode& grid_scroller(TestUi& ui) { return *ui.with_class("overflow-auto"); }

// The page measures the view and, once, the first data row.
inline void measure_grid_page(TestUi& ui)
{
    EventDetails view;
    view.client_height = kViewHeight;
    ui.fire(grid_scroller(ui), "measure", view);
    // Looked up after the view's event, so the row comes from the page as that event left it.
    const auto* row = ui.find(asks_to_be_measured);
    // A failure here leaves only this helper; the calling test runs on.
    ASSERT_TRUE(row) << "the first data row asks to be measured";
    EventDetails size;
    // One pixel less than the distance to the next row, so a grid that took the height for the row
    // distance would place rows differently.
    size.height = kRowDistance - 1;
    size.next_sibling_offset = kRowDistance;
    ui.fire(*row, "measure", size);
}

inline void scroll_grid_to(TestUi& ui, double top)
{
    EventDetails details;
    details.scroll_top = top;
    details.client_height = kViewHeight;
    ui.fire(grid_scroller(ui), "scroll", details);
}

} // namespace vellora::testing_support
