// POSIX file calls: std::fstream cannot tell a read error from the end of the file, nor make
// written bytes durable. Windows builds use the sibling file_io_windows.cpp instead.
#ifndef _WIN32

#include "storage/file_io.h"

#include "storage/temporary_siblings.h"

#include <cerrno>
#include <cstdint>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellora::storage {

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor()
    {
        if (descriptor_ >= 0)
            ::close(descriptor_);
    }

    int get() const { return descriptor_; }
    bool valid() const { return descriptor_ >= 0; }

    // Closing reports write-back errors of some file systems (NFS), so its result counts.
    bool close()
    {
        const int descriptor = std::exchange(descriptor_, -1);
        return ::close(descriptor) == 0;
    }

private:
    int descriptor_;
};

bool write_all(int descriptor, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Makes the rename itself survive a power loss; a failure here leaves a file that is still whole.
void sync_folder(const std::filesystem::path& folder)
{
    FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.valid())
        ::fsync(directory.get());
}

} // namespace

std::optional<std::string> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes)
{
    // Non-blocking, so that a FIFO opens at once instead of waiting for a writer; the check below
    // then refuses it before anything is read.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid())
        return std::nullopt;
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    if (static_cast<std::uintmax_t>(status.st_size) > max_bytes)
        return std::nullopt;
    std::string content;
    char buffer[16384];
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (count == 0)
            return content;
        // The file may grow while it is read.
        if (static_cast<std::size_t>(count) > max_bytes - content.size())
            return std::nullopt;
        content.append(buffer, static_cast<std::size_t>(count));
    }
}

bool replace_file(const std::filesystem::path& path, std::string_view bytes)
{
    std::filesystem::path temporary;
    int descriptor = -1;
    for (int attempt = 0; attempt < 16 && descriptor < 0; ++attempt) {
        temporary = temporary_sibling(path, new_content_kind);
        descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor < 0 && errno != EEXIST)
            return false;
    }
    FileDescriptor file(descriptor);
    if (!file.valid())
        return false;

    const bool durable = write_all(file.get(), bytes) && ::fsync(file.get()) == 0 && file.close();
    std::error_code error;
    if (!durable) {
        std::filesystem::remove(temporary, error);
        return false;
    }
    std::filesystem::rename(temporary, path, error);
    if (error) {
        std::filesystem::remove(temporary, error);
        return false;
    }
    sync_folder(path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path());
    return true;
}

} // namespace vellora::storage

#endif
