/*
 * Lays out the window: a header with account badges, undo buttons and the settings button above
 * three panes with two draggable borders. A drag lives in resize_drag_: start_resize stores the
 * pointer position and both widths on a handle's mouse-down, resize_step derives the new width on
 * mouse moves, and end_resize clears the drag on mouse-up. render and body read these signals to
 * choose the cursor and the pane widths. Moves and releases are handled on the root element, so
 * the pointer may leave the narrow handle during a drag.
 */
#include "layout/main_layout.h"

#include "app_state/shared_state.h"
#include "app_state/translation.h"
#include "components/chat/chat_panel.h"
#include "components/datagrid/data_grid.h"
#include "components/history/data_steps.h"
#include "components/history/undo_buttons.h"
#include "components/history/undo_shortcuts.h"
#include "components/scripts/script_library.h"
#include "components/settings/cluster_placement.h"
#include "components/settings/settings_modal.h"
#include "platform/window_shell.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <vector>

namespace vellora {

using framework::el;
using framework::Event;
using framework::Node;

namespace {

// Limits in CSS pixels, applied while dragging. The starting widths from PaneWidths, 200 and 350,
// lie inside them, and each minimum has to stay below its maximum for within to act as a clamp.
constexpr double kScriptLibraryMinWidth = 180.0;
constexpr double kScriptLibraryMaxWidth = 350.0;
constexpr double kChatMinWidth = 250.0;
constexpr double kChatMaxWidth = 600.0;

// Lower bound first, then the upper one: with lower < upper this is std::clamp, spelled out so the
// order the limits apply in is plain.
double within(double width, double lower, double upper) { return std::min(std::max(width, lower), upper); }

// The stroke is currentColor and nothing is filled, so the icon follows the text colour of the
// button around it, dark mode and hover included.
Node cog_icon()
{
    return el("svg")
        .cls("w-5 h-5")
        .attr("fill", "none")
        .attr("stroke", "currentColor")
        .attr("viewBox", "0 0 24 24")
        .attr("stroke-width", "1.5")
        .children(
            el("path")
                .attr("stroke-linecap", "round")
                .attr("stroke-linejoin", "round")
                .attr("d",
                    "M10.325 4.317c.426-1.756 2.924-1.756 3.35 0a1.724 1.724 0 002.573 1.066c1.543-.94 3.31.826 2.37 2.37a1.724 1.724 0 001.065 2.572c1.756.426 1.756 2.924 0 3.35a1.724 1.724 0 00-1.066 2.573c.94 1.543-.826 3.31-2.37 2.37a1.724 1.724 0 00-2.572 1.065c-.426 1.756-2.924 1.756-3.35 0a1.724 1.724 0 00-2.573-1.066c-1.543.94-3.31-.826-2.37-2.37a1.724 1.724 0 00-1.065-2.572c-1.756-.426-1.756-2.924 0-3.35a1.724 1.724 0 001.066-2.573c-.94-1.543.826-3.31 2.37-2.37.996.608 2.296.07 2.572-1.065z"),
            el("path")
                .attr("stroke-linecap", "round")
                .attr("stroke-linejoin", "round")
                .attr("d", "M15 12a3 3 0 11-6 0 3 3 0 016 0z"));
}

// The small stroked icons of the account badges.
Node badge_icon(framework::Str classes, framework::Str path)
{
    // The classes set the size and may set the colour: with just "w-3 h-3" the stroke takes the
    // surrounding badge's text colour, as the developer badge does with amber.
    return el("svg")
        .cls(std::move(classes))
        .attr("fill", "none")
        .attr("viewBox", "0 0 24 24")
        .attr("stroke", "currentColor")
        .attr("stroke-width", "2")
        .child(el("path").attr("stroke-linecap", "round").attr("stroke-linejoin", "round").attr("d", std::move(path)));
}

constexpr char kLightningPath[] = "M13 10V3L4 14h7v7l9-11h-7z";
constexpr char kStackPath[] =
    "M19 11H5m14 0a2 2 0 012 2v6a2 2 0 01-2 2H5a2 2 0 01-2-2v-6a2 2 0 012-2m14 0V9a2 2 0 00-2-2M5 11V9a2 2 0 012-2m0 0V5a2 2 0 012-2h6a2 2 0 012 2v2M7 7h10";

// Chosen afresh on every render from the shared settings, so sign-in, sign-out and the counters
// of each chat answer show up at once.
std::vector<Node> account_badges(const AppSettings& settings)
{
    std::vector<Node> badges;
    // An empty license key counts as signed out: the guest badge stands alone, and the tier and
    // counters are not looked at.
    if (settings.license_key.empty()) {
        badges.push_back(
            el("span")
                .cls("px-1.5 py-0.5 rounded text-[10px] font-bold uppercase tracking-wider bg-slate-100 dark:bg-slate-800 text-slate-400 border border-slate-200 dark:border-slate-700")
                .text(t("Guest")));
        return badges;
    }

    // These two tiers get the grey badge; any other value, an unknown one included, gets the
    // gradient. The text goes through t, so a tier without a table entry shows its stored name.
    const bool plain_tier = settings.tier == "starter" || settings.tier == "free";
    badges.push_back(
        el("span")
            .cls(plain_tier
                    ? framework::Str(
                          "px-1.5 py-0.5 rounded text-[10px] font-bold uppercase tracking-wider bg-slate-100 dark:bg-slate-800 text-slate-500 border border-slate-200 dark:border-slate-700")
                    : framework::Str(
                          "px-1.5 py-0.5 rounded text-[10px] font-bold uppercase tracking-wider tier-badge-gradient shadow-sm"))
            .text(t(settings.tier)));

    // The developer tier shows an infinity sign in place of the daily counters.
    if (settings.tier == "developer") {
        badges.push_back(
            el("div")
                .cls("flex items-center gap-1 text-[10px] font-medium text-amber-600 dark:text-amber-500")
                .children(badge_icon("w-3 h-3", kLightningPath), el("span").text("∞")));
    } else {
        badges.push_back(
            el("div")
                .cls("flex items-center gap-1 text-[10px] font-medium text-slate-500 dark:text-slate-400")
                .title(t("Daily Requests Used / Limit"))
                .children(badge_icon("w-3 h-3 text-amber-500", kLightningPath),
                    el("span").text(std::to_string(settings.daily_requests_used) + " / " +
                        std::to_string(settings.daily_requests_limit))));
    }

    // A pool of zero adds no badge, so an account without a pool and one that has used it up look
    // alike here.
    if (settings.pool_remaining != 0) {
        badges.push_back(
            el("div")
                .cls("flex items-center gap-1 text-[10px] font-medium text-slate-500 dark:text-slate-400")
                .title(t("Request Pool"))
                .children(badge_icon("w-3 h-3 text-blue-500", kStackPath),
                    el("span").text(std::to_string(settings.pool_remaining))));
    }
    return badges;
}

} // namespace

std::string pane_width_style(double width)
{
    // Without a format argument to_chars writes the shortest text that reads back as `width`.
    char digits[64];
    // The shortest text of a double takes at most 24 characters, so the conversion cannot run out
    // of room in 64.
    const auto written = std::to_chars(std::begin(digits), std::end(digits), width);
    std::string style = "width: ";
    style.append(digits, written.ptr);
    // Without flex-shrink: 0 the row could squeeze the pane below its set width. For 212.5 the
    // result is "width: 212.5px; flex-shrink: 0;".
    style.append("px; flex-shrink: 0;");
    return style;
}

Node MainLayout::render()
{
    // While a drag is stored, the root shows the resize cursor and turns text selection off, so
    // dragging across a pane does not mark its text.
    const bool resizing = resize_drag_.get().has_value();
    // The dialog gets a pointer to settings_visible_, the same signal the header's button sets to
    // true, so both work on one flag.
    return framework::fragment(framework::component<ClusterPlacement>(),
        framework::component<SettingsModal>(SettingsModalProps{&settings_visible_}),
        el("div")
            .cls(resizing
                    ? framework::Str(
                          "flex flex-col h-screen w-screen overflow-hidden bg-slate-50 dark:bg-slate-950 select-none cursor-col-resize")
                    : framework::Str("flex flex-col h-screen w-screen overflow-hidden bg-slate-50 dark:bg-slate-950"))
            .on("mousemove", [this](const Event& event) { resize_step(event); })
            .on("mouseup", [this](const Event&) { end_resize(); })
            .attr("data-window-keys", "")
            .on("keydown",
                [this](const Event& event) {
                    // A key that is no undo shortcut gives no value and is ignored; otherwise the
                    // move is handed to move_data as a spawned task.
                    if (const auto move = shortcut_move(event))
                        spawn(move_data(*move));
                })
            .children(header(), body()));
}

Node MainLayout::header()
{
    // A mouse-down on the header starts a window move unless a child stops the event. The title is
    // positioned absolutely, so its centring does not depend on the widths of the spacer and the
    // badges.
    return el("div")
        .cls("relative h-10 border-b border-slate-200 dark:border-slate-800 flex items-center justify-between px-4 bg-white dark:bg-slate-900 text-slate-600 dark:text-slate-300 select-none")
        .on("mousedown", [this](const Event&) { move_window(); })
        .children(el("div").cls("pl-20"),
            el("div")
                .cls("flex items-center gap-2 text-sm font-medium")
                .style("position: absolute; left: 50%; transform: translateX(-50%); white-space: nowrap;")
                .children(el("span").cls("text-slate-400").text(t("Project")),
                    el("span").cls("text-slate-800 dark:text-gray-100").text(t("Untitled Analysis"))),
            // Pressing a badge or the button must never start a window move.
            el("div")
                .cls("flex items-center gap-3")
                .stop("mousedown")
                .children(el("div")
                              .cls("flex items-center gap-3 pr-2 border-r border-slate-200 dark:border-slate-800 h-5")
                              .children(account_badges(shared_settings().get())),
                    framework::component<UndoButtons>(),
                    el("button")
                        .cls("p-2 rounded-md hover:bg-slate-100 dark:hover:bg-slate-800 transition-colors text-slate-500 hover:text-slate-700 dark:text-slate-400 dark:hover:text-slate-200")
                        .title(t("Settings"))
                        .on("click", [this](const Event&) { settings_visible_.set(true); })
                        .child(cog_icon())));
}

Node MainLayout::body()
{
    const PaneWidths& widths = pane_widths_.get();
    // The pane is captured by value, so each of the two handles starts a drag for its own pane,
    // the one placed directly after it.
    const auto border_handle = [this](ResizedPane pane) {
        return el("div")
            .cls("w-1 h-full cursor-col-resize hover:bg-blue-400 active:bg-blue-600 transition-colors bg-slate-100 dark:bg-slate-800 z-10 -ml-0.5")
            .on("mousedown", [this, pane](const Event& event) { start_resize(pane, event); })
            .build();
    };
    // The panes take no properties, so this layout's re-renders (one per mouse move during a
    // drag) change only the two width styles and never render the panes again.
    return el("div")
        .cls("flex-1 flex overflow-hidden")
        .child(
            el("div")
                .cls("flex-1 flex h-full overflow-hidden relative bg-white dark:bg-slate-900")
                .children(
                    el("div")
                        .cls("flex-1 h-full border-r border-slate-200 dark:border-slate-700 flex flex-col overflow-hidden bg-white dark:bg-slate-900")
                        .child(framework::component<DataGrid>()),
                    border_handle(ResizedPane::ScriptLibrary),
                    el("div")
                        .style(pane_width_style(widths.script_library))
                        .cls("h-full border-r border-slate-200 dark:border-slate-700 flex flex-col bg-slate-50 dark:bg-slate-950 overflow-hidden")
                        .child(framework::component<ScriptLibrary>()),
                    border_handle(ResizedPane::Chat),
                    el("div")
                        .style(pane_width_style(widths.chat))
                        .cls("h-full flex flex-col bg-white overflow-hidden self-stretch")
                        .child(framework::component<ChatPanel>())));
}

// Takes a snapshot that stays unchanged for the whole drag, and resize_step measures against it.
// Both widths are stored, though just the one that pane selects is used.
void MainLayout::start_resize(ResizedPane pane, const Event& event)
{
    const PaneWidths& widths = pane_widths_.peek();
    resize_drag_.set(ResizeDrag{pane, event.client_x, widths.script_library, widths.chat});
}

void MainLayout::resize_step(const Event& event)
{
    const std::optional<ResizeDrag>& drag = resize_drag_.peek();
    // Mouse moves without a drag arrive here too; they must leave before pane_widths_ is opened
    // for writing, since nothing has changed.
    if (!drag)
        return;
    // With a script library of 200 pressed at x 900, the pointer at 850 gives dx -50 and width
    // 250; at 600 it gives 500, held at 350. Back at 800 the width is 300, because the start
    // values still count.
    const double dx = event.client_x - drag->start_x;
    // Both panes sit right of their handle: moving the pointer left widens them.
    auto widths = pane_widths_.write();
    if (drag->pane == ResizedPane::ScriptLibrary)
        widths->script_library =
            within(drag->start_script_library_width - dx, kScriptLibraryMinWidth, kScriptLibraryMaxWidth);
    else
        widths->chat = within(drag->start_chat_width - dx, kChatMinWidth, kChatMaxWidth);
}

void MainLayout::end_resize()
{
    // Every mouse-up in the window lands here; only one that ends a drag changes anything.
    if (resize_drag_.peek())
        resize_drag_.set(std::nullopt);
}

void MainLayout::move_window()
{
    // A full-screen window stays where it is. The main function provides WindowShell before it
    // mounts the root component, so the lookup has something to find.
    auto& shell = service<platform::WindowShell>();
    if (!shell.is_full_screen())
        shell.start_window_move();
}

} // namespace vellora
