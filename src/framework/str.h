#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vellora::framework {

// Text held by a virtual DOM node. A `const char*` is borrowed, not copied: class strings repeat
// on every cell of a table, so not copying them matters. It must therefore point to text that
// lives for the whole program (a string literal); any other text comes in as a std::string or
// std::string_view and is owned.
class Str {
public:
    Str() = default;

    Str(const char* literal) : borrowed_(literal) {}                    // NOLINT(google-explicit-constructor)
    Str(std::string text) : owned_(std::move(text)), is_owned_(true) {} // NOLINT(google-explicit-constructor)
    Str(std::string_view text) : owned_(text), is_owned_(true) {}       // NOLINT(google-explicit-constructor)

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
    friend bool operator==(const Str& left, const char* right) { return left.view() == std::string_view(right); }
    friend bool operator==(const Str& left, std::string_view right) { return left.view() == right; }

private:
    std::string owned_;
    std::string_view borrowed_;
    bool is_owned_ = false;
};

} // namespace vellora::framework
