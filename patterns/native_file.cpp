#include "patterns/native_file.h"

#include <exception>
#include <system_error>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace zelk {

std::optional<std::filesystem::path> NativePath(const std::u16string& name) {
  try {
    return std::filesystem::path(name);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::FILE* OpenNativeFile(const std::filesystem::path& path, bool forWriting) {
#ifdef _WIN32
  return _wfopen(path.c_str(), forWriting ? L"wb" : L"rb");
#else
  return std::fopen(path.c_str(), forWriting ? "wb" : "rb");
#endif
}

std::FILE* CreateNewNativeFile(const std::filesystem::path& path) {
#ifdef _WIN32
  const int fd = _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  std::FILE* file = _fdopen(fd, "wb");
  if (file == nullptr) _close(fd);
#else
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "wb");
  if (file == nullptr) close(fd);
#endif
  return file;
}

std::filesystem::path LinkTarget(const std::filesystem::path& path) {
  std::filesystem::path target = path;
  std::error_code error;
  // Followed by hand, so that a link to a file not yet made leads to where it would be made;
  // a loop gives the link itself, which then cannot be opened.
  for (int hops = 0; hops < 40 && std::filesystem::is_symlink(target, error); ++hops) {
    const std::filesystem::path next = std::filesystem::read_symlink(target, error);
    if (error) return path;
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  return std::filesystem::is_symlink(target, error) ? path : target;
}

bool MayOverwrite(const std::filesystem::path& path) {
#ifdef _WIN32
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0;
#else
  return access(path.c_str(), W_OK) == 0 || errno == ENOENT;
#endif
}

void CopyPermissions(const std::filesystem::path& like, const std::filesystem::path& to) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(like, error);
  if (error || !std::filesystem::exists(status)) return;
  std::filesystem::permissions(to, status.permissions(), error);
}

bool RenameOver(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef _WIN32
  return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
  std::error_code error;
  std::filesystem::rename(from, to, error);
  return !error;
#endif
}

}  // namespace zelk
