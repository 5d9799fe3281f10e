#pragma once

#include "framework/component.h"
#include "framework/signal.h"

#include <cstddef>
#include <string>

namespace vellora {

struct ClippedTextProps {
    std::string text;
    bool operator==(const ClippedTextProps&) const = default;
};

// A block of plain text (line breaks kept) that puts at most a bounded part of a long text into
// the page: the start of it, cut on a character boundary, then a "Show more" control that adds the
// next part. A text within the first part renders as the plain block alone.
class ClippedText : public framework::ComponentWithProps<ClippedTextProps> {
public:
    // How many bytes the block shows at first, and how many each "Show more" adds.
    static constexpr std::size_t kPartBytes = 10000;

    framework::Node render() override;

private:
    framework::Signal<std::size_t> shown_bytes_{kPartBytes};
};

} // namespace vellora
