#pragma once

// The files replace_file writes beside its target: the target's name, a kind (".tmp-" for the new
// content; on Windows ".old-" for the old one, on its way out) and ten letters or digits.
#include <filesystem>
#include <string_view>

namespace vellora::storage {

inline constexpr std::string_view new_content_kind = ".tmp-";
inline constexpr std::string_view old_content_kind = ".old-";

// A name no other save (in this process or another instance of the program) is likely to use;
// the caller creates the file exclusively, and a clash just means another draw.
std::filesystem::path temporary_sibling(const std::filesystem::path& path, std::string_view kind);

// Whether `name` is one of `file_name`'s temporary siblings.
bool is_temporary_sibling(std::string_view name, std::string_view file_name);

} // namespace vellora::storage
