/*
 * Checks the text the settings writer produces and that the reader turns it back into equal
 * settings. The layout is compared literally, since member order, indentation and the absence of a
 * final newline are part of the format. Text that is not valid UTF-8 makes the whole write yield
 * nothing. Optional members appear after the eight fixed ones, and only when they differ from
 * their defaults.
 */
#include "storage/settings_file_reader.h"
#include "storage/settings_file_writer.h"

#include "storage_test_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace vellora {
namespace {

using storage::read_settings_text;
using storage::write_settings_text;

TEST(SettingsFileWriter, WritesTheMembersInOrderWithTheKeyMapNestedOneLevelDeeper)
{
    AppSettings settings = storage_testing::signed_in_record();
    // The largest 32-bit unsigned value has to come out as a plain positive number.
    settings.pool_remaining = 4294967295;

    EXPECT_EQ(write_settings_text(settings),
        "{\n"
        "  \"license_key\": \"lic-0123456789abcdef\",\n"
        "  \"email\": \"ada@example.org\",\n"
        "  \"tier\": \"pro\",\n"
        "  \"pool_remaining\": 4294967295,\n"
        "  \"daily_requests_used\": 4,\n"
        "  \"daily_requests_limit\": 50,\n"
        "  \"language\": \"zh\",\n"
        "  \"api_keys\": {\n"
        "    \"openai\": \"sk-test-1\",\n"
        "    \"other\": \"key \\\"two\\\"\"\n"
        "  }\n"
        "}");
}

TEST(SettingsFileWriter, EscapesExactlyWhatJsonRequires)
{
    struct Case {
        const char* name;
        std::string text;
        std::string written; // as it appears between the quotes in the file
    };
    // The control character case passes its length of 4 explicitly, because its text starts with a
    // zero byte and would otherwise be taken as empty.
    const Case cases[] = {
        {"quotation mark", "say \"hi\"", "say \\\"hi\\\""},
        {"backslash", "a\\b", "a\\\\b"},
        {"short escapes", "\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
        {"other control characters in lower-case hex", std::string("\x00\x01\x1b\x1f", 4),
            "\\u0000\\u0001\\u001b\\u001f"},
        {"U+007F is above the escaped range", "\x7f", "\x7f"},
        {"solidus stays plain", "a/b", "a/b"},
        {"non-ASCII stays plain UTF-8", "caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80",
            "caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        AppSettings settings;
        settings.tier = test.text;
        // The same text serves as a member's value, a key's name and a key's value, so all three
        // places must escape alike.
        settings.api_keys = {{test.text, test.text}};
        const auto written = write_settings_text(settings);
        ASSERT_TRUE(written);
        // The surrounding indentation, comma and newline pin the match to one whole line. The
        // key's line below has no comma, being the only entry in its map.
        EXPECT_NE(written->find("  \"tier\": \"" + test.written + "\",\n"), std::string::npos) << *written;
        EXPECT_NE(written->find("    \"" + test.written + "\": \"" + test.written + "\"\n"), std::string::npos)
            << *written;
        EXPECT_EQ(read_settings_text(*written), settings);
    }
}

TEST(SettingsFileWriter, RefusesTextThatIsNotUtf8)
{
    const std::string broken = "caf\xC3";
    // Each entry spoils one text field, and the map needs two because its names and values can
    // each be invalid. The cases cover a cut-off character, a surrogate and an overlong form.
    const std::function<void(AppSettings&)> breakers[] = {
        [&](AppSettings& s) { s.license_key = broken; },
        [&](AppSettings& s) { s.email = broken; },
        [&](AppSettings& s) { s.tier = "\xED\xA0\x80"; }, // an encoded surrogate
        [&](AppSettings& s) { s.language = "\xC0\xAF"; }, // an overlong form
        [&](AppSettings& s) {
            s.api_keys = {{broken, "v"}};
        },
        [&](AppSettings& s) {
            s.api_keys = {{"k", broken}};
        },
    };
    for (std::size_t index = 0; index < std::size(breakers); ++index) {
        SCOPED_TRACE("field " + std::to_string(index));
        // Fresh settings each round leave just one bad field, so a field that goes unchecked
        // cannot hide behind another.
        AppSettings settings;
        breakers[index](settings);
        EXPECT_EQ(write_settings_text(settings), std::nullopt);
    }
}

TEST(SettingsFileWriter, TheChatCodeChoiceFollowsTheEightMembersOnlyWhenCodeWaitsForReview)
{
    AppSettings settings;
    // The default choice is left out of the file altogether.
    EXPECT_EQ(write_settings_text(settings)->find("chat_code_run"), std::string::npos);

    settings.chat_code_run = ChatCodeRun::after_review;
    const auto written = write_settings_text(settings);
    ASSERT_TRUE(written);
    // Matching the end of the text fixes the position after the key map, and also shows that an
    // empty map is written as {} on one line.
    EXPECT_TRUE(written->ends_with("  \"api_keys\": {},\n  \"chat_code_run\": \"after_review\"\n}")) << *written;
    EXPECT_EQ(read_settings_text(*written), settings);
}

TEST(SettingsFileWriter, TheClusterMembersAreWrittenOnlyWhenSet)
{
    AppSettings settings;
    const auto plain = write_settings_text(settings);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->find("dask_cluster"), std::string::npos);
    EXPECT_EQ(plain->find("open_on_cluster"), std::string::npos);

    settings.dask_cluster = "tcp://10.0.0.5:8786";
    settings.open_on_cluster = OpenOnCluster::always;
    const auto written = write_settings_text(settings);
    ASSERT_TRUE(written);
    // Both members are set here, so this also fixes their order and the missing comma after the
    // last one.
    EXPECT_TRUE(written->ends_with("  \"dask_cluster\": \"tcp://10.0.0.5:8786\",\n  \"open_on_cluster\": \"always\"\n}"))
        << *written;
    EXPECT_EQ(read_settings_text(*written), settings);
}

TEST(SettingsFileWriter, ReadsBackWhatItWrote)
{
    // Empty texts and a zero limit are real values and must come back as such, not be taken for
    // absent members and filled with defaults.
    AppSettings empty_texts;
    empty_texts.tier.clear();
    empty_texts.language.clear();
    empty_texts.daily_requests_limit = 0;
    AppSettings extremes = storage_testing::signed_in_record();
    // Puts all three counters at the 32-bit maximum, where a signed or narrower conversion on
    // either side would show.
    extremes.pool_remaining = extremes.daily_requests_used = extremes.daily_requests_limit = 4294967295;
    extremes.email = "\xE7\x94\xA8\xE6\x88\xB7@example.org";

    for (const AppSettings& settings : {AppSettings{}, storage_testing::signed_in_record(), empty_texts, extremes}) {
        const auto written = write_settings_text(settings);
        ASSERT_TRUE(written);
        EXPECT_EQ(read_settings_text(*written), settings) << *written;
    }
}

} // namespace
} // namespace vellora
