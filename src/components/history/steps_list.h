#pragma once

#include "framework/component.h"
#include "framework/signal.h"
#include "python_engine/data_history.h"

#include <cstdint>
#include <set>

namespace vellora {

// The steps the loaded data went through, under a header button: each with its title, when it
// ran and its code on demand; the current one marked, undone ones shown as such, and each other
// one with a way to go back (or forward) to it.
class StepsList : public framework::Component {
public:
    framework::Node render() override;

private:
    framework::Node step_row(const DataStep& step, std::size_t index, std::size_t position);

    framework::Signal<bool> open_{false};
    framework::Signal<std::set<std::uint64_t>> code_shown_;
};

} // namespace vellora
