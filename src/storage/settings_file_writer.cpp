#include "storage/settings_file_writer.h"

#include "framework/utf8.h"
#include "storage/optional_members.h"

#include <nlohmann/json.hpp>

namespace vellora::storage {

namespace {

bool all_text_is_utf8(const AppSettings& settings)
{
    for (const std::string* text : {&settings.license_key, &settings.email, &settings.tier, &settings.language}) {
        if (!framework::is_valid_utf8(*text))
            return false;
    }
    for (const auto& [name, value] : settings.api_keys) {
        if (!framework::is_valid_utf8(name) || !framework::is_valid_utf8(value))
            return false;
    }
    return true;
}

} // namespace

std::optional<std::string> write_settings_text(const AppSettings& settings)
{
    // Checked here rather than left to the serialiser's exception, so the rule is ours.
    if (!all_text_is_utf8(settings))
        return std::nullopt;

    // ordered_json keeps insertion order, which is the order the file promises. Its indented
    // dump already writes exactly the escapes the file form asks for: \" \\ \b \t \n \f \r,
    // \u00xx in lower case for the other control characters, everything else as UTF-8.
    nlohmann::ordered_json keys = nlohmann::ordered_json::object();
    for (const auto& [name, value] : settings.api_keys)
        keys[name] = value;

    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    record["license_key"] = settings.license_key;
    record["email"] = settings.email;
    record["tier"] = settings.tier;
    record["pool_remaining"] = settings.pool_remaining;
    record["daily_requests_used"] = settings.daily_requests_used;
    record["daily_requests_limit"] = settings.daily_requests_limit;
    record["language"] = settings.language;
    record["api_keys"] = std::move(keys);
    // Written only when it differs from the default: a file of the default record stays the
    // eight members it has always been.
    if (settings.chat_code_run == ChatCodeRun::after_review)
        record[kChatCodeRunMember] = kChatCodeRunAfterReview;
    if (!settings.dask_cluster.empty())
        record[kDaskClusterMember] = settings.dask_cluster;
    if (settings.open_on_cluster == OpenOnCluster::always)
        record[kOpenOnClusterMember] = kOpenOnClusterAlways;
    return record.dump(2, ' ', /*ensure_ascii=*/false);
}

} // namespace vellora::storage
