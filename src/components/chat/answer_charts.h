#pragma once

#include "framework/component.h"
#include "python_engine/run_answer.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellora {

// A chart as a bubble shows it: its pictures as data URIs, made once when the reply arrives (a
// bubble renders again at every key typed in the chat), and the SVG kept for saving.
struct ShownChart {
    std::string light_uri;
    std::string dark_uri;
    std::string svg;
    int width = 0;
    int height = 0;
};

// The charts of one reply, with the counts of those it does not show.
struct ReplyCharts {
    std::vector<ShownChart> charts;
    std::size_t left_out = 0;
    std::size_t too_large = 0;
};

// Nothing when the answer drew nothing and left nothing out.
std::shared_ptr<const ReplyCharts> reply_charts(RunAnswer& answer);

struct AnswerChartsProps {
    std::shared_ptr<const ReplyCharts> charts;
    bool operator==(const AnswerChartsProps&) const = default;
};

// The charts under a reply's summary, each as wide as the pane allows and drawn for the theme
// (light text on dark), with "Save chart…" under it: PNG at twice the shown size, or SVG, wherever
// the save dialog says. Past the bounds, a note says how many were not shown.
class AnswerCharts : public framework::ComponentWithProps<AnswerChartsProps> {
public:
    framework::Node render() override;

private:
    framework::Task<void> save_task(std::size_t index);

    // What the last save did, under the chart it saved.
    struct SaveNotice {
        std::size_t chart = 0;
        bool saved = false;
        std::string text;
    };
    framework::Signal<std::optional<SaveNotice>> notice_;
};

} // namespace vellora
