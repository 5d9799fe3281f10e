/*
 * Makes random tokens and the hashes they are looked up by, both written as lower-case hex by one
 * shared helper.
 */
#include "secret_tokens.h"

#include <openssl/evp.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vellora::service {

namespace {

std::string hex(const unsigned char* bytes, std::size_t count)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        // High half first: the byte 0xaf becomes "af".
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0f]);
    }
    return text;
}

} // namespace

std::string random_token()
{
    std::array<unsigned char, 32> bytes{};
    std::size_t filled = 0;
    // getrandom may give fewer bytes than asked or be interrupted by a signal, so the loop goes on
    // from `filled` until all 32 are there.
    while (filled < bytes.size()) {
        const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error(std::string("no secure random bytes: ") + std::strerror(errno));
        }
        filled += static_cast<std::size_t>(got);
    }
    return hex(bytes.data(), bytes.size());
}

std::string token_hash(std::string_view token)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(token.data(), token.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    // The buffer fits the largest digest; `length` is 32 for SHA-256, so only those bytes become
    // the 64 digits.
    return hex(digest.data(), length);
}

} // namespace vellora::service
