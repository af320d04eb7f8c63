#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace zelk {

// The file system's name for a UTF-16 file name; none when it has no such name
// (a lone surrogate cannot become UTF-8).
std::optional<std::filesystem::path> NativePath(const std::u16string& name);

// fopen with a binary mode ("rb", "wb") by the platform's own kind of name.
std::FILE* OpenNativeFile(const std::filesystem::path& path, bool forWriting);

// Renames from over to, replacing an existing file at to in one step.
bool RenameOver(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace zelk
