#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace zelk {

// The file system's name for a UTF-16 file name; none when it has no such name
// (a lone surrogate cannot become UTF-8).
std::optional<std::filesystem::path> NativePath(const std::u16string& name);

// fopen "rb" by the platform's own kind of name; null with the reason of the call that failed.
std::FILE* OpenNativeFile(const std::filesystem::path& path, std::error_code& reason);

// Makes bytes the whole content of the file at path, as opening it for writing would name it
// (links followed), so that no crash or failure leaves it half written:
// - a name of one of the process's open descriptors (/dev/stdout, /dev/fd/N, /proc/self/fd/N)
//   is written through that descriptor, where it stands, as a redirection of the shell writes;
// - a file that is not a regular one (a pipe, a device) is written as it is and never replaced;
// - a regular file is replaced by a complete new one that was flushed to the disk first, with
//   the old one's mode, owner and group, and on Linux its access list and extended attributes
//   (on Windows its attributes and security); where a replacement cannot keep those (other
//   links, an owner that cannot be given back, an attribute that may not be set, a folder that
//   may not be written, a name that is a mount point) it is rewritten in place. A rewrite first
//   puts a flushed copy of the old content beside the file (NAME.zelk-old) or, where it cannot
//   be made there, in the temporary folder (NAME.HASH.zelk-old, HASH telling folders apart), and
//   removes it once the new content is on the disk; a failed rewrite puts the old content back.
// False with the reason of the call that failed; the old content is then still there.
bool SaveNativeFile(const std::filesystem::path& path, std::string_view bytes, std::error_code& reason);

// The reason in words, UTF-8.
std::string ReasonText(const std::error_code& reason);

}  // namespace zelk
