/*
 * Tests how KnownLocalAppDataFolder turns the shell's answer into a path, and how the settings
 * folder follows from it. One test asks the real shell; the others pass in stand_in_lookup(),
 * which replies from the two globals answer_result and answer_text. A test therefore sets both
 * before it calls locate(). A failed call, a missing or empty name and broken UTF-16 must all come
 * out as no answer.
 */
#include "platform/windows/known_folder.h"

#include "storage/settings_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vellora::platform {
namespace {

TEST(KnownLocalAppDataFolder, TheShellNamesAnExistingAbsoluteFolder)
{
    const auto folder = KnownLocalAppDataFolder().locate();
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->is_absolute()) << folder->string();
    EXPECT_TRUE(std::filesystem::is_directory(*folder)) << folder->string();
}

// What the stand-in lookup answers for the current case.
HRESULT answer_result = S_OK;
std::optional<std::wstring> answer_text;

// Answers as the shell does: the text in memory the caller frees with CoTaskMemFree.
HRESULT WINAPI stand_in_lookup(REFKNOWNFOLDERID folder, DWORD, HANDLE, PWSTR* path)
{
    // Runs within locate(), so asking for another folder fails whichever test is running.
    EXPECT_TRUE(IsEqualGUID(folder, FOLDERID_LocalAppData));
    *path = nullptr;
    if (answer_text) {
        // Room for the terminator is included: "C:\partial" has 10 characters and takes (10 + 1) *
        // 2 = 22 bytes.
        const std::size_t bytes = (answer_text->size() + 1) * sizeof(wchar_t);
        *path = static_cast<PWSTR>(CoTaskMemAlloc(bytes));
        std::memcpy(*path, answer_text->c_str(), bytes);
    }
    // Independent of the text, so a case can fail and still hand out memory.
    return answer_result;
}

TEST(KnownLocalAppDataFolder, AFailedCallOrABrokenNameIsNoAnswer)
{
    struct Case {
        std::string name;
        HRESULT result;
        std::optional<std::wstring> text;
        std::optional<std::filesystem::path> expected;
    };
    // In UTF-16 a high surrogate such as 0xD83D is valid only directly before a low one. The last
    // three rows break that pairing at the end, in the middle and with a low surrogate alone,
    // while the key symbol in the second row is a proper pair and must survive.
    const std::vector<Case> cases = {
        {"a plain folder", S_OK, L"C:\\Users\\ada\\AppData\\Local",
            std::filesystem::path(L"C:\\Users\\ada\\AppData\\Local")},
        {"non-ASCII, with a surrogate pair", S_OK, L"C:\\Users\\Zoë 张\U0001F511\\AppData\\Local",
            std::filesystem::path(L"C:\\Users\\Zoë 张\U0001F511\\AppData\\Local")},
        {"the call fails without an answer", E_FAIL, std::nullopt, std::nullopt},
        {"the call fails and still allocates", E_INVALIDARG, L"C:\\partial", std::nullopt},
        {"the folder is not there", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), std::nullopt, std::nullopt},
        {"success without a name", S_OK, std::nullopt, std::nullopt},
        {"an empty name", S_OK, L"", std::nullopt},
        {"a high surrogate at the end", S_OK, std::wstring(L"C:\\Users\\x") + wchar_t(0xD83D), std::nullopt},
        {"a high surrogate before a plain character", S_OK, std::wstring(L"C:\\Users\\") + wchar_t(0xD83D) + L"x",
            std::nullopt},
        {"a low surrogate alone", S_OK, std::wstring(L"C:\\") + wchar_t(0xDC00) + L"\\Local", std::nullopt},
    };
    const KnownLocalAppDataFolder folder(&stand_in_lookup);
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        answer_result = entry.result;
        answer_text = entry.text;
        EXPECT_EQ(folder.locate(), entry.expected);
    }
}

// Without an answer the settings live beside the program's working folder.
TEST(KnownLocalAppDataFolder, TheSettingsFolderFallsBackToTheCurrentFolder)
{
    KnownLocalAppDataFolder failing(&stand_in_lookup);
    answer_result = E_FAIL;
    answer_text.reset();
    // The address of a local object is registered, so it must be replaced before that object is
    // destroyed; the nullptr at the end does this for `shell`.
    set_local_app_data_folder(&failing);
    EXPECT_EQ(storage::settings_folder(), std::filesystem::path(".") / "Vellora-AI");

    KnownLocalAppDataFolder shell;
    set_local_app_data_folder(&shell);
    EXPECT_EQ(storage::settings_folder(), *shell.locate() / "Vellora-AI");
    set_local_app_data_folder(nullptr);
}

} // namespace
} // namespace vellora::platform
