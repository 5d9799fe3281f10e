/*
 * Turns the progress report of a long-running job into translated text and a status line.
 * work_progress_view builds the nodes and asks progress_figures for the wording, which chooses a
 * sentence by the unit and formats its amounts with byte_size_text or grouped_count. Nothing is
 * kept between calls, so each view depends only on its arguments and the current translation.
 */
#include "components/datagrid/work_progress.h"

#include "app_state/translation.h"
#include "text/placeholders.h"

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <string_view>
#include <utility>

namespace vellora::grid {

using framework::el;
using framework::Node;

std::string byte_size_text(std::uint64_t bytes)
{
    if (bytes < 1000)
        return std::to_string(bytes) + " B";
    // Integer division cuts rather than rounds, so 999,999 bytes read "999 KB" and never "1000
    // KB".
    if (bytes < 1'000'000)
        return std::to_string(bytes / 1000) + " KB";
    const double value = static_cast<double>(bytes);
    const bool giga = bytes >= 1'000'000'000;
    // 12,345,678 bytes scale to 12.345678, which gets one decimal and reads "12.3 MB".
    const double scaled = value / (giga ? 1e9 : 1e6);
    // Three significant digits: 1.05, 12.3, 345.
    const int decimals = scaled < 10 ? 2 : scaled < 100 ? 1 : 0;
    // Even the largest 64-bit count, about 18446744074 GB, fits in this buffer.
    char text[32];
    std::snprintf(text, sizeof text, "%.*f %s", decimals, scaled, giga ? "GB" : "MB");
    return text;
}

std::string grouped_count(std::uint64_t count)
{
    std::string digits = std::to_string(count);
    // Working from the right keeps the positions still to come unshifted: 1234567 becomes 1234,567
    // and then 1,234,567. The index is signed so that a number of one or two digits starts below
    // zero and skips the loop; three digits start at 0, which avoids a leading comma.
    for (auto at = static_cast<long>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

std::string progress_figures(const LongWork::Progress& progress)
{
    using Unit = LongWork::Unit;
    if (progress.unit == Unit::none)
        return {};
    const bool bytes = progress.unit == Unit::read_bytes || progress.unit == Unit::unpacked_bytes;
    const auto amount = [bytes](std::uint64_t value) { return bytes ? byte_size_text(value) : grouped_count(value); };
    // Without a total only bytes read have a sentence of their own; the other units show no
    // figures.
    if (progress.total == 0)
        return progress.unit == Unit::read_bytes
            ? filled(t("{done} read"), {{"done", amount(progress.done)}})
            : std::string();
    std::string pattern;
    switch (progress.unit) {
    case Unit::read_bytes:
        pattern = t("{done} of {total} read");
        break;
    case Unit::unpacked_bytes:
        pattern = t("{done} of {total} unpacked");
        break;
    case Unit::read_rows:
        pattern = t("{done} of {total} rows read");
        break;
    case Unit::written_rows:
        pattern = t("{done} of {total} rows written");
        break;
    // Not reached, as this unit returned before the switch.
    case Unit::none:
        break;
    }
    return filled(std::move(pattern), {{"done", amount(progress.done)}, {"total", amount(progress.total)}});
}

Node work_progress_view(
    const std::string& label, const LongWork::Progress& progress, bool cancelling, framework::EventHandler cancel)
{
    // A total of 0 means the extent is unknown: the bar then pulses at a third of its width, the
    // percentage is left out and aria-valuenow is empty.
    const bool known = progress.total > 0;
    // Rounding down keeps an almost finished job from showing 100%: a fraction of 0.999 reads 99%.
    const int percent = static_cast<int>(std::floor(progress.fraction() * 100));
    std::string figures = progress_figures(progress);
    return el("div")
        .cls("flex items-center gap-2 min-w-0")
        .attr("data-work-progress", "")
        .children(el("span").cls("text-slate-600 dark:text-slate-300 whitespace-nowrap").text(label),
            el("div")
                .cls("w-40 h-2 rounded-full bg-slate-200 dark:bg-slate-700 overflow-hidden flex-shrink-0")
                .attr("role", "progressbar")
                .attr("aria-label", t("Progress"))
                .attr("aria-valuemin", "0")
                .attr("aria-valuemax", "100")
                .attr("aria-valuenow", known ? std::to_string(percent) : std::string())
                .child(el("div")
                           .cls(known ? framework::Str("h-full bg-blue-600 dark:bg-blue-500")
                                      : framework::Str("h-full w-1/3 bg-blue-600 dark:bg-blue-500 animate-pulse"))
                           .style(known ? "width: " + std::to_string(percent) + "%" : std::string())),
            known ? el("span").cls("tabular-nums whitespace-nowrap").text(std::to_string(percent) + "%").build() : Node(),
            figures.empty() ? Node()
                            : el("span").cls("tabular-nums whitespace-nowrap truncate").text(std::move(figures)).build(),
            el("button")
                .cls("px-2 py-0.5 bg-white dark:bg-slate-800 border border-slate-300 dark:border-slate-600 text-slate-700 dark:text-slate-200 rounded hover:bg-slate-100 dark:hover:bg-slate-700 disabled:opacity-50 transition-colors")
                .disabled(cancelling)
                .on("click", std::move(cancel))
                .text(t("Cancel")));
}

} // namespace vellora::grid
