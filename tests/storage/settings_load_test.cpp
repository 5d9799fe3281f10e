// How load_settings reads settings.json in a temporary config folder: every reading rule as a
// table of file texts and the record each must give. A rejected text gives the default record.
#include "storage/settings_store.h"

#include "app_state/shared_state.h"
#include "framework/task.h"
#include "support/test_executor.h"

#include "storage_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace vellora {
namespace {

using storage_testing::SettingsStoreTest;

// A settings file as its members, each a name and the JSON text of its value, so cases can
// drop, replace or add one member without repeating the rest.
using Members = std::vector<std::pair<std::string, std::string>>;

// The order matters as much as the values: array_text writes them in this order, and the array
// test swaps entries by index. All eight values differ from those of a default AppSettings, so a
// file that was wrongly rejected cannot pass for one that was read.
Members all_members()
{
    return {
        {"license_key", R"("plain-key")"},
        {"email", R"("ada@example.org")"},
        {"tier", R"("pro")"},
        {"pool_remaining", "120"},
        {"daily_requests_used", "4"},
        {"daily_requests_limit", "50"},
        {"language", R"("zh")"},
        {"api_keys", R"({"openai": "sk-test-1"})"},
    };
}

// The record all_members() describes.
AppSettings all_members_record()
{
    // Starting from a default AppSettings leaves the settings that all_members() does not name,
    // such as chat_code_run and dask_cluster, at their defaults, which is what a load of that text
    // must give.
    AppSettings settings;
    settings.license_key = "plain-key";
    settings.email = "ada@example.org";
    settings.tier = "pro";
    settings.pool_remaining = 120;
    settings.daily_requests_used = 4;
    settings.daily_requests_limit = 50;
    settings.language = "zh";
    settings.api_keys = {{"openai", "sk-test-1"}};
    return settings;
}

// Values go in as raw JSON text with no quoting, escaping or checking, so a case can pass text
// that is not valid JSON. Names repeated in the list are repeated in the object.
std::string object_text(const Members& members)
{
    std::string text = "{";
    // The text is longer than its opening brace only once a member is in, so the first member gets
    // no comma: a with 1 and b with 2 become {"a": 1, "b": 2}.
    for (const auto& [name, value] : members)
        text += (text.size() > 1 ? ", \"" : "\"") + name + "\": " + value;
    return text + "}";
}

// Writes the same list without its names, so a value's place is all that tells the loader which
// member it belongs to.
std::string array_text(const Members& members)
{
    std::string text = "[";
    // The size test for the comma relies on value texts that are not empty: after an empty first
    // value the text would still be one character long and the next comma would be left out.
    for (const auto& member : members)
        text += (text.size() > 1 ? ", " : "") + member.second;
    return text + "]";
}

// The list is taken by value, so the caller's copy stays whole. A name that is not in the list
// changes nothing.
Members without(Members members, const std::string& name)
{
    std::erase_if(members, [&](const auto& member) { return member.first == name; });
    return members;
}

// Replaces the member's value, or adds the member at the end.
Members with(Members members, const std::string& name, const std::string& value)
{
    // Only the first member of that name is replaced, and it keeps its place, so the order that
    // array_text relies on is undisturbed.
    auto found = std::find_if(members.begin(), members.end(), [&](const auto& member) { return member.first == name; });
    if (found != members.end())
        found->second = value;
    else
        members.emplace_back(name, value);
    return members;
}

// Adds the member at the end even when one of that name is there already.
Members plus(Members members, const std::string& name, const std::string& value)
{
    // There is no search for the name first, unlike in with(), because the duplicate cases need
    // the same name in the text twice.
    members.emplace_back(name, value);
    return members;
}

// Change is called with an AppSettings& and edits the record of all_members(), so an expected
// result states only how it differs from that record.
template <class Change>
AppSettings changed(Change change)
{
    AppSettings settings = all_members_record();
    change(settings);
    return settings;
}

// One row of a table: text is the whole content of settings.json, and name only labels a failure.
struct Case {
    std::string name;
    std::string text;
    std::optional<AppSettings> loaded; // nothing: the file is rejected
};

class SettingsLoad : public SettingsStoreTest {
protected:
    // The cases share one fixture and overwrite the same file in turn, so a table may hold
    // accepted and rejected texts in any order.
    void expect_loads(const std::vector<Case>& cases)
    {
        for (const auto& test : cases) {
            SCOPED_TRACE(test.name + ": " + test.text);
            write_settings_file(test.text);
            // A rejected file and one that spells out the defaults give equal records here. A
            // rejection therefore shows only because the texts also carry values that are not
            // defaults, such as the tier "pro".
            EXPECT_EQ(load(), test.loaded.value_or(AppSettings{}));
            EXPECT_EQ(settings_file_text(), test.text) << "loading never changes the file";
        }
    }
};

TEST_F(SettingsLoad, NoFileGivesTheDefaultsAndCreatesNothing)
{
    EXPECT_EQ(load(), AppSettings{});
    // The folder is checked rather than the file, so a load that made only the empty folder would
    // fail as well.
    EXPECT_FALSE(std::filesystem::exists(config_folder() / "Vellora-AI"));
}

TEST_F(SettingsLoad, MembersAreMatchedByNameAndTheTwoCountersMayBeMissing)
{
    Members reversed = all_members();
    std::reverse(reversed.begin(), reversed.end());

    // A missing limit gives 0 although a default AppSettings has 5, so a missing counter is not
    // simply left at its default. The "window" member repeats "x" and "size" inside its value and
    // is still skipped, whereas a repeated name at the top level rejects the file. The list is a
    // vector because the loop below adds to it.
    std::vector<Case> cases = {
        {"all members", object_text(all_members()), all_members_record()},
        {"any order", object_text(reversed), all_members_record()},
        {"whitespace between every token",
            "\n{\n\t\"license_key\" :\r\n\"plain-key\" ,\"email\":\"ada@example.org\",\"tier\":\"pro\","
            "\"pool_remaining\":120,\"daily_requests_used\":4,\"daily_requests_limit\":50,\"language\":\"zh\","
            "\"api_keys\":{ \"openai\" : \"sk-test-1\" }}",
            all_members_record()},
        {"limit missing becomes 0, not 5", object_text(without(all_members(), "daily_requests_limit")),
            changed([](AppSettings& s) { s.daily_requests_limit = 0; })},
        {"used missing becomes 0", object_text(without(all_members(), "daily_requests_used")),
            changed([](AppSettings& s) { s.daily_requests_used = 0; })},
        {"members of other names are skipped whatever they hold",
            object_text(with(with(with(all_members(), "theme", R"("dark")"), "window",
                                 R"({"size": [1, 2.5, {"x": null, "x": true}], "size": -1})"),
                "history", R"([[], {}, "a", 1e9, false])")),
            all_members_record()},
        {"empty key map", object_text(with(all_members(), "api_keys", "{}")),
            changed([](AppSettings& s) { s.api_keys.clear(); })},
    };
    // These six are all the members except the two daily counters. Lacking any one of them rejects
    // the whole file, not just that member.
    for (const char* required : {"license_key", "email", "tier", "pool_remaining", "language", "api_keys"})
        cases.push_back(
            {std::string(required) + " missing", object_text(without(all_members(), required)), std::nullopt});
    expect_loads(cases);
}

TEST_F(SettingsLoad, NumbersMustBeWholeAndWithinUnsigned32Bits)
{
    auto pool = [](const std::string& value) { return object_text(with(all_members(), "pool_remaining", value)); };
    // The largest value is 2^32 - 1, and 18446744073709551616 is 2^64, one more than an unsigned
    // 64-bit integer holds. The form counts as well as the value: 1.0 and 1e2 are whole numbers
    // but are refused for their fraction and exponent. The last two rows show that a counter which
    // may be missing must still be valid when it is there.
    expect_loads({
        {"largest", pool("4294967295"), changed([](AppSettings& s) { s.pool_remaining = 4294967295; })},
        {"zero", pool("0"), changed([](AppSettings& s) { s.pool_remaining = 0; })},
        {"minus zero is zero", pool("-0"), changed([](AppSettings& s) { s.pool_remaining = 0; })},
        {"one above the largest", pool("4294967296"), std::nullopt},
        {"beyond 64 bits", pool("18446744073709551616"), std::nullopt},
        {"negative", pool("-1"), std::nullopt},
        {"fraction", pool("1.0"), std::nullopt},
        {"exponent", pool("1e2"), std::nullopt},
        {"leading zero", pool("0120"), std::nullopt},
        {"limit too large", object_text(with(all_members(), "daily_requests_limit", "4294967296")), std::nullopt},
        {"used negative", object_text(with(all_members(), "daily_requests_used", "-4")), std::nullopt},
    });
}

TEST_F(SettingsLoad, AValueOfTheWrongTypeRejectsTheFile)
{
    // One wrong type costs the whole file, even in daily_requests_used, which could have been left
    // out. In the key map the rule reaches the values inside: they must be strings, so a number,
    // null or object there rejects the file too.
    expect_loads({
        {"null for a number", object_text(with(all_members(), "pool_remaining", "null")), std::nullopt},
        {"string for a number", object_text(with(all_members(), "pool_remaining", R"("120")")), std::nullopt},
        {"boolean for a number", object_text(with(all_members(), "daily_requests_used", "true")), std::nullopt},
        {"number for a string", object_text(with(all_members(), "license_key", "5")), std::nullopt},
        {"null for a string", object_text(with(all_members(), "tier", "null")), std::nullopt},
        {"array for a string", object_text(with(all_members(), "email", R"(["a"])")), std::nullopt},
        {"object for a string", object_text(with(all_members(), "language", R"({"code": "zh"})")), std::nullopt},
        {"array for the key map", object_text(with(all_members(), "api_keys", R"(["sk"])")), std::nullopt},
        {"null for the key map", object_text(with(all_members(), "api_keys", "null")), std::nullopt},
        {"number in the key map", object_text(with(all_members(), "api_keys", R"({"a": 1})")), std::nullopt},
        {"nested object in the key map", object_text(with(all_members(), "api_keys", R"({"a": {"b": "c"}})")),
            std::nullopt},
        {"null in the key map", object_text(with(all_members(), "api_keys", R"({"a": null})")), std::nullopt},
    });
}

TEST_F(SettingsLoad, TheRecordMayBeAnArrayOfExactlyEightValuesInMemberOrder)
{
    // The object form may leave out the two counters, but the array form has no names to show
    // which value is absent, so its length must be exactly eight.
    Members seven = without(all_members(), "api_keys");
    // No member is called "extra", so with() adds it as a ninth value at the end.
    Members nine = with(all_members(), "extra", R"("x")");
    Members swapped = all_members();
    // Swaps license_key with pool_remaining, which puts a number where a string belongs and a
    // string where a number belongs. Swapping two strings, such as email and tier, would leave
    // every type right and so would not test the order.
    std::swap(swapped[0], swapped[3]);
    expect_loads({
        {"eight values", array_text(all_members()), all_members_record()},
        {"seven values", array_text(seven), std::nullopt},
        {"nine values", array_text(nine), std::nullopt},
        {"values out of order", array_text(swapped), std::nullopt},
        {"empty array", "[]", std::nullopt},
    });
}

TEST_F(SettingsLoad, ADuplicateNameRejectsTheFile)
{
    // The repeated values are equal, so the rejection comes from the repeated name and not from
    // values that disagree. It also holds for the name "x", which the loader otherwise skips, and
    // for names inside the key map.
    expect_loads({
        {"a member twice with the same value", object_text(plus(all_members(), "tier", R"("pro")")), std::nullopt},
        {"a counter that may be missing, twice", object_text(plus(all_members(), "daily_requests_used", "4")),
            std::nullopt},
        {"a member of another name twice", object_text(plus(plus(all_members(), "x", "1"), "x", "1")), std::nullopt},
        {"a name twice in the key map", object_text(with(all_members(), "api_keys", R"({"a": "1", "a": "1"})")),
            std::nullopt},
    });
}

TEST_F(SettingsLoad, TheChatCodeChoiceFallsBackToAtOnceWithoutLosingTheRestOfTheFile)
{
    const auto reviewed = changed([](AppSettings& s) { s.chat_code_run = ChatCodeRun::after_review; });
    // chat_code_run is not among all_members(), so with() adds it as a ninth member after the
    // eight.
    auto choice = [](const std::string& value) { return object_text(with(all_members(), "chat_code_run", value)); };
    // This member is more lenient than the eight: an unknown text or a wrong type gives the
    // default and the other values are still read. The last two rows mark the limits of that: a
    // repeated name, or a missing required member such as tier, still rejects the file.
    expect_loads({
        {"an older file without the member", object_text(all_members()), all_members_record()},
        {"after review", choice(R"("after_review")"), reviewed},
        {"at once", choice(R"("at_once")"), all_members_record()},
        {"a value it does not know", choice(R"("later")"), all_members_record()},
        {"case counts", choice(R"("After_Review")"), all_members_record()},
        {"the empty text", choice(R"("")"), all_members_record()},
        {"a number", choice("1"), all_members_record()},
        {"a fraction", choice("0.5"), all_members_record()},
        {"a negative number", choice("-1"), all_members_record()},
        {"true", choice("true"), all_members_record()},
        {"null", choice("null"), all_members_record()},
        {"an array holding the value", choice(R"(["after_review"])"), all_members_record()},
        {"an object holding the value", choice(R"({"chat_code_run": "after_review"})"), all_members_record()},
        {"twice, as any member",
            object_text(
                plus(with(all_members(), "chat_code_run", R"("after_review")"), "chat_code_run", R"("after_review")")),
            std::nullopt},
        {"the other members' rules still hold",
            object_text(with(without(all_members(), "tier"), "chat_code_run", R"("after_review")")), std::nullopt},
    });
}

TEST_F(SettingsLoad, TheClusterMembersAreReadWhenThereAndLeaveTheDefaultOtherwise)
{
    const auto named = changed([](AppSettings& s) { s.dask_cluster = "tcp://10.0.0.5:8786"; });
    const auto always = changed([](AppSettings& s) { s.open_on_cluster = OpenOnCluster::always; });
    auto member = [](const char* name, const std::string& value) {
        return object_text(with(all_members(), name, value));
    };
    // A number for dask_cluster leaves the default, where a number for email or tier would reject
    // the file. Being optional does not excuse a repeated name, so the cluster given twice is
    // rejected.
    expect_loads({
        {"a file without them", object_text(all_members()), all_members_record()},
        {"a named cluster", member("dask_cluster", R"("tcp://10.0.0.5:8786")"), named},
        {"a cluster named by a number", member("dask_cluster", "8786"), all_members_record()},
        {"every file on the cluster", member("open_on_cluster", R"("always")"), always},
        {"a value it does not know", member("open_on_cluster", R"("sometimes")"), all_members_record()},
        {"the cluster twice",
            object_text(plus(with(all_members(), "dask_cluster", R"("tcp://a:1")"), "dask_cluster", R"("tcp://b:1")")),
            std::nullopt},
    });
}

TEST_F(SettingsLoad, OnlyWellFormedUtf8WithoutAByteOrderMarkIsRead)
{
    // The value must bring its own quotes, since object_text adds none around it. That lets a case
    // place raw bytes directly inside the JSON string.
    auto email = [](const std::string& value) { return object_text(with(all_members(), "email", value)); };
    // In the accepted row the escaped pair d83d de00 joins into U+1F600, four bytes in UTF-8,
    // while the raw three-byte character passes through unchanged. The bytes C0 AF are a two-byte
    // form of the slash, which needs one byte, and ED A0 80 would encode the surrogate U+D800. The
    // last row shows that the text is checked even where its value is not used.
    expect_loads({
        {"byte-order mark", "\xEF\xBB\xBF" + object_text(all_members()), std::nullopt},
        {"UTF-8 and escapes decode", email("\"caf\\u00e9 \\ud83d\\ude00 \xE4\xB8\xAD\""),
            changed([](AppSettings& s) { s.email = "caf\xC3\xA9 \xF0\x9F\x98\x80 \xE4\xB8\xAD"; })},
        {"a truncated sequence", email("\"caf\xC3\""), std::nullopt},
        {"a stray continuation byte", email("\"\x80\""), std::nullopt},
        {"an overlong form", email("\"\xC0\xAF\""), std::nullopt},
        {"an encoded surrogate", email("\"\xED\xA0\x80\""), std::nullopt},
        {"Latin-1 text", email("\"caf\xE9\""), std::nullopt},
        {"an escaped lone surrogate", email(R"("\ud800")"), std::nullopt},
        {"a raw control character in a string", email("\"a\tb\""), std::nullopt},
        {"invalid UTF-8 in a skipped member", object_text(with(all_members(), "x", "\"\xFF\"")), std::nullopt},
    });
}

TEST_F(SettingsLoad, AnythingButWhitespaceAfterTheRecordRejectsTheFile)
{
    const std::string whole = object_text(all_members());
    std::string trailing_comma = whole;
    // Inserting at size() - 1 puts the comma just before the closing brace, so the text ends in
    // ",}".
    trailing_comma.insert(trailing_comma.size() - 1, ",");
    // The row with the NUL byte passes the length 3 explicitly, because a string built from the
    // bare literal would stop at the NUL and add nothing to the record.
    expect_loads({
        {"trailing whitespace", whole + " \n\t\r\n", all_members_record()},
        {"trailing comma after the last member", trailing_comma, std::nullopt},
        {"a second object", whole + "{}", std::nullopt},
        {"a word", whole + " x", std::nullopt},
        {"a NUL byte and more", whole + std::string("\0 x", 3), std::nullopt},
        {"a comment", whole + " // saved", std::nullopt},
    });
}

TEST_F(SettingsLoad, TextThatIsNoRecordAtAllGivesTheDefaults)
{
    // The empty object is valid JSON but lacks the required members. The cut at 60 characters
    // falls inside the name "tier", after a complete license_key and email, so it also shows that
    // nothing already parsed is kept.
    expect_loads({
        {"empty", "", std::nullopt},
        {"whitespace", " \n", std::nullopt},
        {"null", "null", std::nullopt},
        {"a string", R"("settings")", std::nullopt},
        {"a number", "42", std::nullopt},
        {"an empty object", "{}", std::nullopt},
        {"cut short", object_text(all_members()).substr(0, 60), std::nullopt},
    });
}

// A save killed halfway leaves its temporary copy beside settings.json, which nothing else would
// ever remove; the next start removes such copies once they are older than a save takes, and
// nothing else.
TEST_F(SettingsStoreTest, StartUpRemovesTheCopiesThatKilledSavesLeft)
{
    // Written first because it creates the folder the copies go into, and because its email shows
    // later that the load itself went through.
    write_settings_file(object_text(all_members()));
    const auto folder = settings_file().parent_path();
    const auto an_hour_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    // Removal takes both age and an exact name: settings.json, then .tmp- or .old-, then ten
    // lowercase letters or digits. "short" has only five characters, and 0a1b2c3d4_ has ten but
    // ends in an underscore, so both stay however old they are.
    const struct {
        const char* name;
        bool old;
        bool removed;
    } files[] = {
        {"settings.json.tmp-0a1b2c3d4e", true, true},
        {"settings.json.old-zz99zz99zz", true, true},
        {"settings.json.tmp-9f8e7d6c5b", false, false}, // a save under way in another instance
        {"settings.json.tmp-short", true, false},
        {"settings.json.tmp-0a1b2c3d4_", true, false},
        {"other.json.tmp-0a1b2c3d4e", true, false},
        {"settings.json.bak", true, false},
    };
    for (const auto& file : files) {
        // The write has to come before the time is set back, since writing sets the modification
        // time to now. Files not marked old keep that fresh time.
        storage_testing::write_text(folder / file.name, "{}");
        if (file.old)
            std::filesystem::last_write_time(folder / file.name, an_hour_ago);
    }
    // As the program starts.
    framework::TaskScope scope;
    scope.spawn(storage::start_up_load());
    // The load finishes only while the executor runs, so the shared settings and the folder are
    // looked at after it is idle.
    testing_support::executor().run_until_idle();
    EXPECT_EQ(shared_settings().peek().email, "ada@example.org");
    // Compares both ways, so a copy left behind fails the test just as a wrongly removed file
    // does.
    for (const auto& file : files)
        EXPECT_EQ(std::filesystem::exists(folder / file.name), !file.removed) << file.name;
}

} // namespace
} // namespace vellora
