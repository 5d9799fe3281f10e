// The Windows side of file_io.h, on the wide-character file calls: CreateFileW and ReadFile to
// read, and for a replace WriteFile, FlushFileBuffers, then ReplaceFileW over an existing file
// or MoveFileExW where there is none. POSIX builds use file_io.cpp instead.
#ifdef _WIN32

#include "storage/file_io.h"

#include "storage/temporary_siblings.h"

#include <windows.h>

#include <cstdint>
#include <system_error>
#include <utility>

namespace vellora::storage {

namespace {

class FileHandle {
public:
    explicit FileHandle(HANDLE handle) : handle_(handle) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle()
    {
        if (valid())
            CloseHandle(handle_);
    }

    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }

    bool close()
    {
        const HANDLE handle = std::exchange(handle_, INVALID_HANDLE_VALUE);
        return CloseHandle(handle) != 0;
    }

private:
    HANDLE handle_;
};

bool write_all(HANDLE file, std::string_view bytes)
{
    while (!bytes.empty()) {
        const DWORD chunk = bytes.size() > 1u << 30 ? 1u << 30 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0)
            return false;
        bytes.remove_prefix(written);
    }
    return true;
}

// Puts the written file in the place of `path`. ReplaceFileW keeps the old file's identity (its
// security, attributes and creation time) and fails when someone holds the old file open without
// sharing its deletion; the old contents then stay where they were. The old file goes to a backup
// name of ours, removed afterwards: without one, Wine leaves a stray copy of its own behind on
// such a failure. Where no file stands yet there is nothing to replace, and a move makes the new
// one appear at once.
bool put_in_place(const std::filesystem::path& temporary, const std::filesystem::path& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        // A folder is never replaced by a file (Wine would do it).
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            return false;
        const auto backup = temporary_sibling(path, old_content_kind);
        if (ReplaceFileW(
                path.c_str(), temporary.c_str(), backup.c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
            // A reader still holding the old file keeps it until it lets go.
            DeleteFileW(backup.c_str());
            return true;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
            // The old file was moved to the backup name but the new one could not follow: the
            // old one goes back, so the path never stays empty.
            MoveFileExW(backup.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH);
            return false;
        }
        // Gone in the meantime (another instance moved it away): fall through to the move.
        if (error != ERROR_FILE_NOT_FOUND)
            return false;
    }
    return MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

} // namespace

std::optional<std::string> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes)
{
    // Shared for writing and deletion too, so a reader never stands in the way of a save.
    FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        return std::nullopt;
    // Only a file on a disk: not a pipe or a console, nor a folder (which opens only with
    // FILE_FLAG_BACKUP_SEMANTICS, but is refused here all the same).
    if (GetFileType(file.get()) != FILE_TYPE_DISK)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(file.get(), &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::nullopt;
    const std::uint64_t size = (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    if (size > max_bytes)
        return std::nullopt;

    std::string content;
    char buffer[16384];
    for (;;) {
        DWORD count = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &count, nullptr))
            return std::nullopt;
        if (count == 0)
            return content;
        // The file may grow while it is read.
        if (count > max_bytes - content.size())
            return std::nullopt;
        content.append(buffer, count);
    }
}

bool replace_file(const std::filesystem::path& path, std::string_view bytes)
{
    std::filesystem::path temporary;
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 16 && handle == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = temporary_sibling(path, new_content_kind);
        handle = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            return false;
    }
    FileHandle file(handle);
    if (!file.valid())
        return false;

    const bool durable = write_all(file.get(), bytes) && FlushFileBuffers(file.get()) && file.close();
    if (!durable || !put_in_place(temporary, path)) {
        // Closed by now or by the guard; a failed replace leaves the written file in its place.
        if (file.valid())
            file.close();
        DeleteFileW(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace vellora::storage

#endif
