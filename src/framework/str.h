#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vellora::framework {

// Text held by a virtual DOM node. A string literal is borrowed, not copied: class strings repeat
// on every cell of a table, so not copying them matters. Only an array of const characters can be
// borrowed, which in practice means a literal: a bare `const char*` (whose text may die before the
// node) or a writable buffer does not compile. Any other text comes in as a std::string or
// std::string_view and is owned.
class Str {
public:
    Str() = default;

    // Text converts to Str wherever a node takes one, as a literal does.
    // NOLINTBEGIN(google-explicit-constructor)
    template <std::size_t Size>
    Str(const char (&literal)[Size]) : borrowed_(literal)
    {
    }
    template <std::size_t Size>
    Str(char (&buffer)[Size]) = delete;
    Str(std::string text) : owned_(std::move(text)), is_owned_(true) {}
    Str(std::string_view text) : owned_(text), is_owned_(true) {}
    // NOLINTEND(google-explicit-constructor)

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
