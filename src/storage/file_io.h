#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vellora::storage {

// The whole content of the regular file at `path`, or nothing when it cannot be opened, a read
// fails (access denied, an input/output error), it is longer than `max_bytes`, or it is not a
// regular file: a folder, a FIFO (whose opening would wait for a writer) or a device such as
// /dev/zero (which never ends) in its place, directly or through a symbolic link.
// Blocks: blocking pool only.
std::optional<std::string> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes);

// Replaces the content of the file at `path` with `bytes` so that the file is at every moment
// either the old content or the new, whole: the bytes go to a new temporary file in the same
// folder, reach the disk, and only then is it renamed over `path`. On any failure the temporary
// file is removed and `path` is left as it was. Blocks: blocking pool only.
bool replace_file(const std::filesystem::path& path, std::string_view bytes);

// Removes the siblings that replace_file left beside `path` when the program was killed during a
// save (a temporary copy, or on Windows a backup of the old content), once they are older than
// `older_than`: a younger one may be a save under way in another instance of the program.
// Anything that cannot be removed stays. Blocks: blocking pool only.
void remove_stale_siblings(const std::filesystem::path& path, std::filesystem::file_time_type::duration older_than);

} // namespace vellora::storage
