#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vellora::framework {

// The link between the runtime and its page: JSON text both ways. The desktop web view is one
// implementation (script messages in, evaluated script out); tests use another.
class PageTransport {
public:
    using Receiver = std::function<void(std::string_view message)>;

    virtual ~PageTransport() = default;

    // Hands one batch to the page's runtime. Main thread only.
    virtual void send_to_page(std::string message) = 0;

    // Where messages from the page go; they arrive on the main thread.
    virtual void set_receiver(Receiver receiver) = 0;
};

} // namespace vellora::framework
