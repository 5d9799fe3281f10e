/*
 * Turns the charts a code run drew into pictures a bubble can show, and saves one of them to a
 * file on request. reply_charts empties the answer's chart list into a shared, constant record,
 * which render then only reads. A click on a save button starts save_task, which asks for a path,
 * writes the SVG text or a PNG through run_blocking, and puts the outcome in notice_, where the
 * next render finds it.
 */
#include "components/chat/answer_charts.h"

#include "app_state/translation.h"
#include "components/ui/button.h"
#include "framework/callback_result.h"
#include "framework/run_blocking.h"
#include "platform/native_dialogs.h"
#include "platform/svg_rasterizer.h"
#include "text/base64.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <utility>

namespace vellora {

using framework::el;
using framework::Node;

namespace {

// Base64 spares the escaping that characters such as # and % in the SVG would need inside a URI.
std::string svg_uri(const std::string& svg) { return "data:image/svg+xml;base64," + base64(svg); }

bool is_svg_path(const std::filesystem::path& path)
{
    // Lower-cased, so "Plot.SVG" counts as SVG too; a path with another extension, or none, is
    // written as PNG. The lambda takes unsigned char because tolower is undefined for negative
    // values.
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) {
        return static_cast<char>(std::tolower(c));
    });
    return extension == ".svg";
}

// Nothing on success, the reason otherwise.
std::optional<std::string> write_text_file(const std::filesystem::path& path, const std::string& text)
{
    // Binary mode keeps the line ends of the text as they are, and trunc replaces what an existing
    // file held.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return "the file could not be opened for writing";
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes what is still buffered, so a disk that fills up is noticed by the check
    // below. Left to the destructor, that error would be lost.
    out.close();
    if (!out)
        return "the file could not be written";
    return std::nullopt;
}

} // namespace

std::shared_ptr<const ReplyCharts> reply_charts(RunAnswer& answer)
{
    // Charts that were all left out or too large still give a record, because render must show the
    // notes about them.
    if (answer.charts.empty() && answer.charts_left_out == 0 && answer.charts_too_large == 0)
        return nullptr;
    auto charts = std::make_shared<ReplyCharts>();
    for (AnswerChart& chart : answer.charts) {
        // The order matters: a braced list is evaluated from left to right, so svg_uri reads
        // chart.svg before the third element moves it away.
        charts->charts.push_back(
            ShownChart{svg_uri(chart.svg), svg_uri(chart.svg_dark), std::move(chart.svg), chart.width, chart.height});
    }
    // Only the light SVG was moved out. Clearing drops the dark one as well, which would otherwise
    // stay with the run outcome kept in the message.
    answer.charts.clear();
    charts->left_out = answer.charts_left_out;
    charts->too_large = answer.charts_too_large;
    return charts;
}

Node AnswerCharts::render()
{
    const auto& charts = props().charts;
    if (!charts)
        return Node();
    const auto& notice = notice_.get();
    std::vector<Node> items;
    for (std::size_t i = 0; i < charts->charts.size(); ++i) {
        const ShownChart& chart = charts->charts[i];
        const std::string width = std::to_string(chart.width);
        const std::string height = std::to_string(chart.height);
        ButtonProps save;
        save.variant = "outline";
        save.size = "sm";
        save.class_name = "h-7 text-xs";
        // Captures the index alone, since the click comes after this render has returned;
        // save_task looks the chart up again.
        save.onclick = [this, i](const framework::Event&) { spawn(save_task(i)); };
        save.children = t("Save chart…");
        // One picture per scheme; the page shows the one its scheme asks for.
        const auto picture = [&](framework::Str classes, const std::string& uri) {
            return el("img")
                .cls(std::move(classes))
                .attr("src", uri)
                .attr("width", width)
                .attr("height", height)
                .attr("alt", t("Chart"));
        };
        items.push_back(
            el("figure")
                .cls("answer-chart space-y-1")
                .children(picture("chart-light block max-w-full h-auto dark:hidden", chart.light_uri),
                    picture("chart-dark hidden max-w-full h-auto dark:block", chart.dark_uri),
                    el("div")
                        .cls("flex items-center gap-2 flex-wrap")
                        .children(framework::component<Button>(std::move(save)),
                            notice && notice->chart == i
                                ? el("span")
                                      .cls(notice->saved
                                              ? framework::Str(
                                                    "text-[10px] text-slate-500 dark:text-slate-400 [overflow-wrap:anywhere]")
                                              : framework::Str(
                                                    "text-[10px] text-red-600 dark:text-red-400 [overflow-wrap:anywhere]"))
                                      .text(notice->text)
                                      .build()
                                : Node())));
    }
    std::vector<std::string> notes;
    if (charts->left_out > 0)
        notes.push_back(
            std::to_string(charts->left_out) + " " + t("more charts not shown; a reply shows only the first few"));
    if (charts->too_large > 0)
        notes.push_back(std::to_string(charts->too_large) + " " + t("charts too large to show"));
    for (const auto& note : notes)
        items.push_back(el("div").cls("chart-note text-[11px] text-amber-700 dark:text-amber-400").text(note));
    return el("div").cls("answer-charts space-y-3").children(std::move(items));
}

framework::Task<void> AnswerCharts::save_task(std::size_t index)
{
    // The reply's charts are shared and never change: holding them keeps this chart alive.
    const std::shared_ptr<const ReplyCharts> charts = props().charts;
    // The props are read at the time of the click, so the index is checked against the charts held
    // now.
    if (!charts || index >= charts->charts.size())
        co_return;
    auto& dialogs = service<platform::NativeDialogs>();
    std::vector<platform::FileFilter> filters{{t("PNG image"), {"png"}}, {t("SVG image"), {"svg"}}};
    using ChosenPath = std::optional<std::filesystem::path>;
    // The captured references stay valid while the dialog is open, because filters lives in the
    // frame of this suspended coroutine.
    auto choice = framework::callback_result<ChosenPath>([&dialogs, &filters](std::function<void(ChosenPath)> done) {
        dialogs.choose_save_destination(filters, "chart.png", std::move(done));
    });
    const ChosenPath chosen = co_await choice;
    // Without a chosen path nothing is written, and the notice of an earlier save stays.
    if (!chosen)
        co_return;

    std::optional<std::string> failure;
    if (is_svg_path(*chosen)) {
        // The lambda owns the path and a share of the charts, so the work does not lean on this
        // coroutine's locals.
        auto writing = framework::run_blocking(
            [path = *chosen, charts, index] { return write_text_file(path, charts->charts[index].svg); });
        failure = co_await writing;
    } else {
        // Twice the shown size, so that the picture stays sharp where it is used.
        auto& rasterizer = service<platform::SvgRasterizer>();
        // A chart shown at 640 by 480 becomes a PNG of 1280 by 960. Both formats are made from the
        // light drawing, even when the page shows the dark one.
        auto drawing = framework::run_blocking([&rasterizer, path = *chosen, charts, index] {
            const ShownChart& shown = charts->charts[index];
            return rasterizer.write_png(shown.svg, shown.width * 2, shown.height * 2, path);
        });
        failure = co_await drawing;
    }
    // There is one notice for the whole reply: saving chart 2 after chart 0 removes the text under
    // chart 0. An empty failure means success, which also picks grey over red in render.
    notice_.set(SaveNotice{index, !failure,
        failure ? t("Could not save the chart:") + " " + *failure : t("Saved to") + " " + chosen->filename().string()});
}

} // namespace vellora
