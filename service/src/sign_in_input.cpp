#include "sign_in_input.h"

#include <algorithm>
#include <cctype>

namespace vellora::service {

namespace {

bool is_local_part_character(unsigned char c)
{
    return std::isalnum(c) ||
        std::string_view("!#$%&'*+/=?^_`{|}~.-").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_domain_label(std::string_view label)
{
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
        return false;
    return std::all_of(label.begin(), label.end(), [](unsigned char c) { return std::isalnum(c) || c == '-'; });
}

} // namespace

std::optional<std::string> normalized_email(std::string_view typed)
{
    const auto first = typed.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return std::nullopt;
    typed = typed.substr(first, typed.find_last_not_of(" \t\r\n") - first + 1);
    if (typed.size() > 254)
        return std::nullopt;
    const auto at = typed.find('@');
    if (at == std::string_view::npos || typed.find('@', at + 1) != std::string_view::npos)
        return std::nullopt;
    const std::string_view local = typed.substr(0, at);
    const std::string_view domain = typed.substr(at + 1);
    if (local.empty() || local.size() > 64 || local.front() == '.' || local.back() == '.' ||
        local.find("..") != std::string_view::npos || !std::all_of(local.begin(), local.end(), is_local_part_character))
        return std::nullopt;
    if (domain.find('.') == std::string_view::npos)
        return std::nullopt;
    std::size_t start = 0;
    while (true) {
        const auto dot = domain.find('.', start);
        if (!is_domain_label(domain.substr(start, dot == std::string_view::npos ? dot : dot - start)))
            return std::nullopt;
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    std::string address(typed);
    std::transform(address.begin(), address.end(), address.begin(), [](unsigned char c) {
        return static_cast<char>(std::tolower(c));
    });
    return address;
}

bool is_token_shaped(std::string_view token)
{
    return token.size() == 64 && std::all_of(token.begin(), token.end(), [](unsigned char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

} // namespace vellora::service
