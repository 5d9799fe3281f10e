#pragma once

#include <filesystem>
#include <string>

namespace vellora {

// A chosen path as text for the Python side: its bytes as UTF-8, with every byte sequence that is
// not UTF-8 replaced by U+FFFD (such a path then names no file, and the load reports it).
std::string path_text(const std::filesystem::path& path);

} // namespace vellora
