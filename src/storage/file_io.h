#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vellora::storage {

// The whole content of the file at `path`, or nothing when it cannot be opened or a read fails
// (a folder in its place, access denied, an input/output error). Blocks: blocking pool only.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Replaces the content of the file at `path` with `bytes` so that the file is at every moment
// either the old content or the new, whole: the bytes go to a new temporary file in the same
// folder, reach the disk, and only then is it renamed over `path`. On any failure the temporary
// file is removed and `path` is left as it was. Blocks: blocking pool only.
bool replace_file(const std::filesystem::path& path, std::string_view bytes);

} // namespace vellora::storage
