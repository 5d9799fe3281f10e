#pragma once

#include <functional>
#include <string>

namespace vellora::framework {

// What the page tells a handler about a DOM event. Mouse events fill the pointer fields, key
// events `key`, input and change events the field's `value` (and `checked`).
struct Event {
    std::string type;
    double client_x = 0;
    double screen_x = 0;
    int button = 0;
    std::string key;
    std::string value;
    bool checked = false;
};

using EventHandler = std::function<void(const Event&)>;

} // namespace vellora::framework
