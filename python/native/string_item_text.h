#pragma once

// Gathers a string item's text from expat's callbacks: shared strings and inline cells share it.
#include "xml_part.h"

#include <string>
#include <string_view>

namespace vellora::xlsx {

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

} // namespace vellora::xlsx
