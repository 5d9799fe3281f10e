#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vellora {

// Where the project's own service listens on this machine when nothing else is configured
// (`vellora-service` with its default options).
inline constexpr std::string_view kDefaultServiceUrl = "http://127.0.0.1:47600";

// The base address of the chat and sign-in service: VELLORA_SERVICE_URL when it is set and not
// empty, otherwise kDefaultServiceUrl; trailing slashes removed, so paths such as "/chat" are
// appended as they are.
std::string service_base_url();

// Why `url` must not be sent the credential, or nothing when it may. The session credential
// travels to this address and the code that comes back is run, so only https is accepted, or
// plain http to a loopback host (127.0.0.0/8, ::1, localhost).
std::optional<std::string> refusal_for_service_address(std::string_view url);

} // namespace vellora
