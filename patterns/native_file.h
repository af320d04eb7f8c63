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

// Creates a new file at path for binary writing; null when something already has that name.
std::FILE* CreateNewNativeFile(const std::filesystem::path& path);

// The file that opening path for writing would write: the end of its chain of symbolic links.
std::filesystem::path LinkTarget(const std::filesystem::path& path);

// False when a file exists at path that the program may not write (read-only, no permission).
bool MayOverwrite(const std::filesystem::path& path);

// Gives to the permissions of an existing file at like; nothing when there is none.
void CopyPermissions(const std::filesystem::path& like, const std::filesystem::path& to);

// Renames from over to, replacing an existing file at to in one step.
bool RenameOver(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace zelk
