#pragma once

#include <string>
#include <string_view>

namespace vellora::service {

// A fresh 256-bit token from the operating system's secure random source, as 64 hex digits.
// Throws std::runtime_error when no random bytes can be had.
std::string random_token();

// The SHA-256 of `token` as 64 hex digits: what the store keeps in place of a token. Tokens carry
// 256 random bits, so an unsalted hash cannot be reversed, and a lookup by hash reveals nothing
// through its timing.
std::string token_hash(std::string_view token);

} // namespace vellora::service
