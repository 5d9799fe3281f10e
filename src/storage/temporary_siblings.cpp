// The names of replace_file's temporary siblings, and the removal of those that a save killed
// halfway left behind.
#include "storage/temporary_siblings.h"

#include "storage/file_io.h"

#include <random>
#include <string>

namespace vellora::storage {

namespace {

// Names are drawn from this set and recognised by it, so changing the set or the length below
// would leave siblings written under the old rule unrecognised and on disk.
constexpr std::string_view suffix_characters = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr std::size_t suffix_length = 10;

} // namespace

std::filesystem::path temporary_sibling(const std::filesystem::path& path, std::string_view kind)
{
    // One generator per thread needs no lock; it is seeded once, on the thread's first call.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::string suffix(kind);
    for (std::size_t index = 0; index < suffix_length; ++index)
        suffix += suffix_characters[generator() % suffix_characters.size()];
    // += appends to the last component without a separator, so the sibling stays in the target's
    // folder: "data/a.csv" with ".tmp-" becomes "data/a.csv.tmp-" and ten characters.
    auto sibling = path;
    sibling += suffix;
    return sibling;
}

bool is_temporary_sibling(std::string_view name, std::string_view file_name)
{
    for (const std::string_view kind : {new_content_kind, old_content_kind}) {
        // The exact length comes first and keeps both substr calls in range. For "a.csv" a sibling
        // has 5 + 5 + 10 = 20 characters.
        if (name.size() != file_name.size() + kind.size() + suffix_length || !name.starts_with(file_name) ||
            name.substr(file_name.size(), kind.size()) != kind)
            continue;
        if (name.substr(file_name.size() + kind.size()).find_first_not_of(suffix_characters) == std::string_view::npos)
            return true;
    }
    return false;
}

void remove_stale_siblings(const std::filesystem::path& path, std::filesystem::file_time_type::duration older_than)
{
    const std::string file_name = path.filename().string();
    // A bare file name has an empty parent path, which cannot be opened as a folder.
    const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    const auto stale_before = std::filesystem::file_time_type::clock::now() - older_than;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error)
        return;
    for (const auto& entry : entries) {
        std::error_code entry_error;
        if (!is_temporary_sibling(entry.path().filename().string(), file_name) || !entry.is_regular_file(entry_error))
            continue;
        const auto written = entry.last_write_time(entry_error);
        // A younger sibling may belong to a save still under way, so it stays, as does one whose
        // time cannot be read.
        if (!entry_error && written < stale_before)
            std::filesystem::remove(entry.path(), entry_error);
    }
}

} // namespace vellora::storage
