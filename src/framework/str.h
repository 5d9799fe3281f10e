#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vellora::framework {

// Text held by a virtual DOM node. A string literal is borrowed (class strings repeat on every
// cell of a table, so not copying them matters); any other text is owned.
class Str {
public:
    Str() = default;

    // Only string literals come in through here: they live for the whole program.
    template <std::size_t Size>
    Str(const char (&literal)[Size]) : borrowed_(literal, Size - 1) // NOLINT(google-explicit-constructor)
    {
    }
    Str(std::string text) : owned_(std::move(text)), is_owned_(true) {} // NOLINT(google-explicit-constructor)
    Str(std::string_view text) : owned_(text), is_owned_(true) {}        // NOLINT(google-explicit-constructor)

    std::string_view view() const { return is_owned_ ? std::string_view(owned_) : borrowed_; }
    operator std::string_view() const { return view(); } // NOLINT(google-explicit-constructor)
    std::string str() const { return std::string(view()); }
    bool empty() const { return view().empty(); }

    friend bool operator==(const Str& left, const Str& right)
    {
        const auto a = left.view();
        const auto b = right.view();
        return a.size() == b.size() && (a.data() == b.data() || a == b);
    }
    friend bool operator==(const Str& left, std::string_view right) { return left.view() == right; }

private:
    std::string owned_;
    std::string_view borrowed_;
    bool is_owned_ = false;
};

} // namespace vellora::framework
