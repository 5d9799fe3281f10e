// What replace_file leaves behind when the program is killed during a save: the temporary copy
// (and, on Windows, the backup of the old content) beside the file, under names no one else uses.
#include "storage/file_io.h"

#include <string_view>

namespace vellora::storage {

namespace {

// "<file name><kind><ten letters or digits>", as replace_file names its siblings.
bool is_sibling_of(std::string_view name, std::string_view file_name)
{
    constexpr std::size_t suffix_length = 10;
    for (const std::string_view kind : {".tmp-", ".old-"}) {
        if (name.size() != file_name.size() + kind.size() + suffix_length || !name.starts_with(file_name) ||
            name.substr(file_name.size(), kind.size()) != kind)
            continue;
        bool suffix = true;
        for (const char character : name.substr(file_name.size() + kind.size()))
            suffix = suffix && ((character >= '0' && character <= '9') || (character >= 'a' && character <= 'z'));
        if (suffix)
            return true;
    }
    return false;
}

} // namespace

void remove_stale_siblings(const std::filesystem::path& path, std::filesystem::file_time_type::duration older_than)
{
    const std::string file_name = path.filename().string();
    const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    const auto stale_before = std::filesystem::file_time_type::clock::now() - older_than;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error)
        return;
    for (const auto& entry : entries) {
        std::error_code entry_error;
        if (!is_sibling_of(entry.path().filename().string(), file_name) || !entry.is_regular_file(entry_error))
            continue;
        const auto written = entry.last_write_time(entry_error);
        if (!entry_error && written < stale_before)
            std::filesystem::remove(entry.path(), entry_error);
    }
}

} // namespace vellora::storage
