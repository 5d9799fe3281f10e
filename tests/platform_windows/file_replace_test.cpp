/*
 * Checks replace_file() and read_whole_file() on real files. The replace tests write a target,
 * optionally hold it open through a Reader with a chosen sharing mode, replace it, and then
 * compare the reader's view, the file's contents and the folder's listing. Whether the replace
 * succeeds or not, the target must be entirely old or entirely new, with no extra file beside it.
 * The read test covers the size limit and paths that are not regular files.
 */
#include "storage/file_io.h"

#include "support/temporary_folder.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace vellora::storage {
namespace {

using testing_support::TemporaryFolder;

// Binary mode keeps line ends as they are on disk. A file that cannot be opened gives an empty
// string, not an error.
std::string read_text(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const std::filesystem::path& path, const std::string& text)
{
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a caller opens or replaces the file.
    std::ofstream(path, std::ios::binary) << text;
}

// The order of a directory listing is unspecified; the callers here expect exactly one name, so
// they need no sorting.
std::vector<std::string> names_in(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

// A handle opened the way another program would open the file to read it.
class Reader {
public:
    // `sharing` states what others may do to the file while this handle is open. A failed open is
    // not thrown but shows in open(), which has to be checked before reading.
    Reader(const std::filesystem::path& path, DWORD sharing)
        : handle_(
              CreateFileW(path.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr))
    {
    }
    ~Reader()
    {
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    bool open() const { return handle_ != INVALID_HANDLE_VALUE; }

    // Everything from the start of the file the handle holds.
    std::string read_all() const
    {
        // Going back to the start makes the result independent of earlier reads through this
        // handle.
        SetFilePointer(handle_, 0, nullptr, FILE_BEGIN);
        std::string content;
        char buffer[4096];
        DWORD count = 0;
        // At the end of the file ReadFile succeeds with a count of 0, so the count, not only the
        // result, has to end the loop.
        while (ReadFile(handle_, buffer, sizeof buffer, &count, nullptr) && count > 0)
            content.append(buffer, count);
        return content;
    }

private:
    HANDLE handle_;
};

TEST(FileReplace, TheFileIsTheOldOrTheNewWholeAndAReaderKeepsTheOld)
{
    struct Case {
        std::string name;
        bool existing;
        std::optional<DWORD> reader_sharing; // nothing: no reader
        bool may_fail;                       // Windows refuses to replace a file so held
    };
    // Only the last reader shares deletion, and with it the replace must succeed. For the two rows
    // that may fail either outcome is accepted, but the checks on the contents still apply.
    const std::vector<Case> cases = {
        {"over an existing file", true, std::nullopt, false},
        {"over a missing file", false, std::nullopt, false},
        {"under a reader sharing reading only", true, FILE_SHARE_READ, true},
        {"under a reader sharing reading and writing", true, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
        {"under a reader sharing deletion too", true, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false},
    };
    const std::string old_text = "{\"old\": \"ancien · 旧\"}";
    // The padding takes the new text past 100,000 bytes, so a partly written file would match
    // neither text.
    const std::string new_text = "{\"new\": \"nouveau · 新\"}" + std::string(100000, ' ');
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        TemporaryFolder folder;
        const auto target = folder.path() / L"réglages 设置.json";
        if (entry.existing)
            write_text(target, old_text);
        // Optional, so that a row can go without a reader and the handle can be closed before the
        // end of the loop body.
        std::optional<Reader> reader;
        if (entry.reader_sharing) {
            reader.emplace(target, *entry.reader_sharing);
            ASSERT_TRUE(reader->open());
        }

        const bool replaced = replace_file(target, new_text);
        if (!entry.may_fail)
            EXPECT_TRUE(replaced);
        if (reader)
            EXPECT_EQ(reader->read_all(), old_text) << "the reader sees the contents it opened";
        reader.reset();
        // The reported result decides which text is expected: a false return with new contents
        // fails just as a true return with old ones.
        EXPECT_EQ(read_text(target), replaced ? new_text : old_text);
        EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{target.filename().string()})
            << "no temporary file is left behind";
    }
}

TEST(FileReplace, AFailedReplaceLeavesNothingBehind)
{
    TemporaryFolder folder;
    // A folder where the file should be: it cannot be replaced by a file.
    std::filesystem::create_directory(folder.path() / "settings.json");
    EXPECT_FALSE(replace_file(folder.path() / "settings.json", "new"));
    EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "settings.json"));
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"settings.json"});

    // Here the parent folder itself does not exist; the call has to return false, not create the
    // folder or throw.
    EXPECT_FALSE(replace_file(folder.path() / "missing folder" / "settings.json", "new"));
}

TEST(FileRead, OnlyARegularFileWithinTheLimitIsRead)
{
    TemporaryFolder folder;
    write_text(folder.path() / "ten.txt", "0123456789");
    std::filesystem::create_directory(folder.path() / "folder");
    struct Case {
        std::string name;
        std::filesystem::path path;
        std::size_t limit;
        std::optional<std::string> expected;
    };
    // The limit is inclusive: ten bytes are read with a limit of 10 and give nothing with 9. The
    // NUL device can be opened by name, but it is not a regular file.
    const std::vector<Case> cases = {
        {"a file at the limit", folder.path() / "ten.txt", 10, "0123456789"},
        {"a file over the limit", folder.path() / "ten.txt", 9, std::nullopt},
        {"a missing file", folder.path() / "none.txt", 100, std::nullopt},
        {"a folder", folder.path() / "folder", 100, std::nullopt},
        {"the NUL device", L"\\\\.\\NUL", 100, std::nullopt},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(read_whole_file(entry.path, entry.limit), entry.expected);
    }
}

} // namespace
} // namespace vellora::storage
