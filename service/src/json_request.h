#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace httplib {
struct Request;
}

namespace vellora::service {

// True for "application/json", with or without parameters ("; charset=utf-8").
bool is_json_content_type(std::string_view content_type);

// A request body read as a JSON object, and the fields a route takes from it. The first problem
// found is kept as the error text; later reads answer nothing.
class JsonRequest {
public:
    explicit JsonRequest(const httplib::Request& request);
    explicit JsonRequest(const std::string& body);

    bool ok() const { return !error_; }
    const std::string& error() const { return *error_; }

    std::optional<std::string> string_field(const std::string& name);
    // The field's text when it is there; nothing, and no error, when it is left out.
    std::optional<std::string> optional_string_field(const std::string& name);
    // The content of the last {"role": "user", "content": "..."} of the array `name`, which must
    // hold 1 to `most` such objects; a blank message is an error.
    std::optional<std::string> last_user_message(const std::string& name, std::size_t most);

private:
    void fail(std::string message);

    nlohmann::json body_;
    std::optional<std::string> error_;
};

} // namespace vellora::service
