#include "storage/settings_file_reader.h"

#include "framework/utf8.h"
#include "storage/optional_members.h"

#include <nlohmann/json.hpp>

#include <array>
#include <bitset>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <utility>

namespace vellora::storage {

namespace {

enum class Field : std::size_t {
    license_key,
    email,
    tier,
    pool_remaining,
    daily_requests_used,
    daily_requests_limit,
    language,
    api_keys,
};
constexpr std::size_t field_count = 8;

constexpr std::array<std::string_view, field_count> field_names = {
    "license_key",
    "email",
    "tier",
    "pool_remaining",
    "daily_requests_used",
    "daily_requests_limit",
    "language",
    "api_keys",
};

std::optional<Field> field_named(std::string_view name)
{
    for (std::size_t index = 0; index < field_count; ++index) {
        if (field_names[index] == name)
            return static_cast<Field>(index);
    }
    return std::nullopt;
}

// The members written only when they differ from the default. Unlike the eight, they never reject
// the file for their value: a value they do not know leaves the default.
enum class Optional : std::size_t { chat_code_run, dask_cluster, open_on_cluster };
constexpr std::size_t optional_count = 3;
constexpr std::array<std::string_view, optional_count> optional_names = {
    kChatCodeRunMember, kDaskClusterMember, kOpenOnClusterMember};

// Where the value the parser hands over next belongs.
struct Target {
    enum class Kind { field, optional_member, unknown_member, nowhere };
    Kind kind = Kind::nowhere;
    Field field = Field::license_key;
    Optional optional = Optional::chat_code_run;
    // A value of a kind this member does not take is stepped over, not refused.
    bool lenient() const { return kind == Kind::unknown_member || kind == Kind::optional_member; }
};

// Builds the record straight from the parser's events, so each rule is checked where the token
// is seen: duplicates at the key, types at the value, required members at the closing brace.
// Returning false stops the parse, which then rejects the whole text.
class RecordBuilder final : public nlohmann::json_sax<nlohmann::json> {
public:
    std::optional<AppSettings> finish()
    {
        if (!complete_)
            return std::nullopt;
        if (form_ == Form::array)
            return next_array_index_ == field_count ? std::optional(record_) : std::nullopt;

        for (std::size_t index = 0; index < field_count; ++index) {
            const auto field = static_cast<Field>(index);
            if (seen_[index])
                continue;
            if (field == Field::daily_requests_used)
                record_.daily_requests_used = 0;
            else if (field == Field::daily_requests_limit)
                record_.daily_requests_limit = 0; // not the in-memory default of 5
            else
                return std::nullopt;
        }
        return record_;
    }

    bool null() override { return other_value(); }
    bool boolean(bool) override { return other_value(); }
    bool binary(binary_t&) override { return other_value(); }
    bool number_float(number_float_t, const string_t&) override { return other_value(); }

    // The parser reports integers with a minus sign here; only "-0" is in range.
    bool number_integer(number_integer_t value) override
    {
        return number(value == 0 ? std::optional<std::uint32_t>(0) : std::nullopt);
    }

    bool number_unsigned(number_unsigned_t value) override
    {
        if (value > std::numeric_limits<std::uint32_t>::max())
            return number(std::nullopt);
        return number(static_cast<std::uint32_t>(value));
    }

    bool string(string_t& value) override
    {
        if (skipped_depth_ > 0)
            return true;
        if (inside_api_keys_) {
            record_.api_keys.emplace(std::move(pending_api_key_), std::move(value));
            return true;
        }
        const Target target = take_target();
        if (target.kind == Target::Kind::unknown_member)
            return true;
        if (target.kind == Target::Kind::optional_member) {
            take_optional(target.optional, std::move(value));
            return true;
        }
        if (target.kind != Target::Kind::field)
            return false;
        switch (target.field) {
        case Field::license_key:
            record_.license_key = std::move(value);
            return true;
        case Field::email:
            record_.email = std::move(value);
            return true;
        case Field::tier:
            record_.tier = std::move(value);
            return true;
        case Field::language:
            record_.language = std::move(value);
            return true;
        default:
            return false;
        }
    }

    bool start_object(std::size_t) override
    {
        if (skipped_depth_ > 0) {
            ++skipped_depth_;
            return true;
        }
        if (inside_api_keys_)
            return false;
        if (form_ == Form::none) {
            form_ = Form::object;
            return true;
        }
        const Target target = take_target();
        if (target.lenient()) {
            skipped_depth_ = 1;
            return true;
        }
        if (target.kind == Target::Kind::field && target.field == Field::api_keys) {
            inside_api_keys_ = true;
            return true;
        }
        return false;
    }

    bool key(string_t& name) override
    {
        if (skipped_depth_ > 0)
            return true;
        if (inside_api_keys_) {
            // Which of two values for one name would be meant is anyone's guess: reject.
            if (record_.api_keys.contains(name))
                return false;
            pending_api_key_ = std::move(name);
            return true;
        }
        if (auto field = field_named(name)) {
            const auto index = static_cast<std::size_t>(*field);
            if (seen_[index])
                return false;
            seen_[index] = true;
            pending_ = Target{Target::Kind::field, *field};
            return true;
        }
        for (std::size_t index = 0; index < optional_count; ++index) {
            if (optional_names[index] != name)
                continue;
            if (optional_seen_[index])
                return false;
            optional_seen_[index] = true;
            pending_ = Target{Target::Kind::optional_member, Field::license_key, static_cast<Optional>(index)};
            return true;
        }
        if (!unknown_names_.insert(std::move(name)).second)
            return false;
        pending_ = Target{Target::Kind::unknown_member, Field::license_key};
        return true;
    }

    bool end_object() override
    {
        if (skipped_depth_ > 0) {
            --skipped_depth_;
            return true;
        }
        if (inside_api_keys_) {
            inside_api_keys_ = false;
            return true;
        }
        complete_ = true;
        return true;
    }

    bool start_array(std::size_t) override
    {
        if (skipped_depth_ > 0) {
            ++skipped_depth_;
            return true;
        }
        if (inside_api_keys_)
            return false;
        if (form_ == Form::none) {
            form_ = Form::array;
            return true;
        }
        if (take_target().lenient()) {
            skipped_depth_ = 1;
            return true;
        }
        return false;
    }

    bool end_array() override
    {
        if (skipped_depth_ > 0) {
            --skipped_depth_;
            return true;
        }
        // No array but the record itself is ever entered without skipping.
        complete_ = true;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    enum class Form { none, object, array };

    // The object form names the target with the key just read; the array form by position.
    Target take_target()
    {
        if (form_ == Form::object)
            return std::exchange(pending_, Target{});
        if (form_ == Form::array && next_array_index_ < field_count)
            return Target{Target::Kind::field, static_cast<Field>(next_array_index_++)};
        return Target{};
    }

    bool other_value()
    {
        if (skipped_depth_ > 0)
            return true;
        if (inside_api_keys_)
            return false;
        return take_target().lenient();
    }

    bool number(std::optional<std::uint32_t> value)
    {
        if (skipped_depth_ > 0)
            return true;
        if (inside_api_keys_)
            return false;
        const Target target = take_target();
        if (target.lenient())
            return true;
        if (target.kind != Target::Kind::field || !value)
            return false;
        switch (target.field) {
        case Field::pool_remaining:
            record_.pool_remaining = *value;
            return true;
        case Field::daily_requests_used:
            record_.daily_requests_used = *value;
            return true;
        case Field::daily_requests_limit:
            record_.daily_requests_limit = *value;
            return true;
        default:
            return false;
        }
    }

    void take_optional(Optional member, std::string value)
    {
        switch (member) {
        case Optional::chat_code_run:
            record_.chat_code_run = value == kChatCodeRunAfterReview ? ChatCodeRun::after_review : ChatCodeRun::at_once;
            return;
        case Optional::dask_cluster:
            record_.dask_cluster = std::move(value);
            return;
        case Optional::open_on_cluster:
            record_.open_on_cluster = value == kOpenOnClusterAlways ? OpenOnCluster::always : OpenOnCluster::when_larger;
            return;
        }
    }

    AppSettings record_;
    Form form_ = Form::none;
    bool complete_ = false;
    Target pending_;
    std::size_t next_array_index_ = 0;
    std::bitset<field_count> seen_;
    std::bitset<optional_count> optional_seen_;
    std::set<std::string> unknown_names_;
    bool inside_api_keys_ = false;
    std::string pending_api_key_;
    int skipped_depth_ = 0; // nesting inside the value of a member that is not ours
};

} // namespace

std::optional<AppSettings> read_settings_text(std::string_view text)
{
    // The JSON parser would quietly step over a byte-order mark, and it takes a NUL byte for the
    // end of the input, so "{...}\0garbage" would pass. Neither belongs in a settings file.
    if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos || !framework::is_valid_utf8(text))
        return std::nullopt;

    RecordBuilder builder;
    const bool parsed = nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json,
        /*strict=*/true, /*ignore_comments=*/false);
    if (!parsed)
        return std::nullopt;
    return builder.finish();
}

} // namespace vellora::storage
