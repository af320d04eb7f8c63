#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "patterns/native_file.h"

namespace zelk {

namespace fs = std::filesystem;

namespace {

class Handle {
 public:
  explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  ~Handle() {
    if (*this) CloseHandle(handle_);
  }
  Handle(Handle&& other) noexcept : handle_(other.Release()) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  void Reset(HANDLE handle) {
    if (*this) CloseHandle(handle_);
    handle_ = handle;
  }
  HANDLE Release() {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }
  explicit operator bool() const { return handle_ != INVALID_HANDLE_VALUE; }
  bool Close() {
    const bool closed = CloseHandle(handle_) != 0;
    handle_ = INVALID_HANDLE_VALUE;
    return closed;
  }

 private:
  HANDLE handle_;
};

bool Fail(std::error_code& reason, DWORD error = GetLastError()) {
  reason = std::error_code(int(error), std::system_category());
  return false;
}

constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool WriteAll(HANDLE file, std::string_view bytes, std::error_code& reason) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const DWORD piece = DWORD(std::min<std::size_t>(bytes.size() - done, DWORD{1} << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data() + done, piece, &written, nullptr)) return Fail(reason);
    if (written == 0) return Fail(reason, ERROR_WRITE_FAULT);
    done += written;
  }
  return true;
}

bool SeekTo(HANDLE file, uint64_t offset) {
  LARGE_INTEGER at;
  at.QuadPart = LONGLONG(offset);
  return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) != 0;
}

bool ReadAll(HANDLE file, std::string& bytes) {
  if (!SeekTo(file, 0)) return false;
  char buffer[1 << 16];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &n, nullptr)) return false;
    if (n == 0) return true;
    bytes.append(buffer, n);
  }
}

std::wstring FreshName(const fs::path& besides, const wchar_t* extension) {
  static unsigned counter = 0;
  const auto stamp = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
  const uint64_t mixed = (stamp * 0x9E3779B97F4A7C15ull) ^ (uint64_t(GetCurrentProcessId()) << 20) ^ ++counter;
  wchar_t name[40];
  swprintf(name, 40, L"~zelk-%012llx%ls", static_cast<unsigned long long>(mixed & 0xFFFFFFFFFFFFull), extension);
  return (besides.has_parent_path() ? besides.parent_path() / name : fs::path(name)).wstring();
}

void Remove(const std::wstring& name) {
  SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(name.c_str());
}

// A new file next to target, shared with no one while it is written; security and attributes as given.
Handle MakeNewFile(const fs::path& target, SECURITY_ATTRIBUTES* security, DWORD attributes, std::wstring& name,
                   std::error_code& reason) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = FreshName(target, L".tmp");
    Handle file(CreateFileW(name.c_str(), GENERIC_WRITE, 0, security, CREATE_NEW, attributes, nullptr));
    if (file) return file;
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      Fail(reason, error);
      break;
    }
  }
  name.clear();
  return Handle();
}

// Written, flushed to the disk and closed; removed again on failure.
bool FillNewFile(Handle& file, const std::wstring& name, std::string_view bytes, std::error_code& reason) {
  if (WriteAll(file.get(), bytes, reason) && (FlushFileBuffers(file.get()) || !Fail(reason)) &&
      (file.Close() || !Fail(reason))) {
    return true;
  }
  file.Close();
  Remove(name);
  return false;
}

// The old file's access list, for new files that must not be readable by more.
bool SecurityOf(const fs::path& target, std::vector<unsigned char>& descriptor) {
  DWORD needed = 0;
  GetFileSecurityW(target.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
  if (needed == 0) return false;
  descriptor.resize(needed);
  return GetFileSecurityW(target.c_str(), DACL_SECURITY_INFORMATION, descriptor.data(), needed, &needed) != 0;
}

std::wstring HashTag(const std::wstring& text) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (const wchar_t c : text) hash = (hash ^ uint16_t(c)) * 0x100000001b3ull;
  wchar_t tag[24];
  swprintf(tag, 24, L".%016llx", static_cast<unsigned long long>(hash));
  return tag;
}

// name and suffix; a name that would pass the 255 characters of a name is cut and told apart by a
// hash of the whole.
std::wstring NameAfter(const std::wstring& name, std::wstring suffix) {
  if (name.size() + suffix.size() <= 255) return name + suffix;
  suffix = HashTag(name) + suffix;
  return name.substr(0, 255 - suffix.size()) + suffix;
}

// NAME.zelk-old beside the file or, where it cannot be made there, NAME.HASH.zelk-old in the
// temporary folder, HASH telling folders apart: a complete copy of the old content, flushed, while
// the file is rewritten in place, so that a save killed half-way leaves it whole somewhere.
bool KeepCopy(const fs::path& target, std::string_view old, std::wstring& copy, std::error_code& reason) {
  std::vector<unsigned char> descriptor;
  const bool secured = SecurityOf(target, descriptor);
  SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor.data(), FALSE};
  std::error_code unknown;
  const fs::path full = fs::absolute(target, unknown);
  if (unknown) return Fail(reason, ERROR_PATH_NOT_FOUND);
  const std::wstring name = full.filename().wstring();
  std::vector<std::pair<fs::path, std::wstring>> places = {{full.parent_path(), NameAfter(name, L".zelk-old")}};
  wchar_t temporary[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, temporary);
  if (length > 0 && length <= MAX_PATH) {
    const std::wstring tagged = NameAfter(name, HashTag(full.parent_path().wstring()) + L".zelk-old");
    places.emplace_back(std::wstring(temporary, length), tagged);
  }
  for (const auto& [folder, copyName] : places) {
    copy = (folder / copyName).wstring();
    std::wstring fresh;
    Handle file = MakeNewFile(folder / name, secured ? &security : nullptr, FILE_ATTRIBUTE_NORMAL, fresh, reason);
    if (!file || !FillNewFile(file, fresh, old, reason)) continue;
    // In place of a copy that a killed save left.
    if (MoveFileExW(fresh.c_str(), copy.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      reason.clear();
      return true;
    }
    Fail(reason);
    Remove(fresh);
  }
  copy.clear();
  return false;
}

bool RewriteInPlace(const fs::path& path, std::string_view bytes, std::error_code& reason) {
  Handle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, ShareAll, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return Fail(reason);
  std::string kept;
  if (!ReadAll(file.get(), kept)) return Fail(reason);
  const uint64_t oldSize = kept.size();
  std::wstring copy;
  if (!KeepCopy(path, kept, copy, reason)) return false;
  auto restore = [&] {
    std::error_code ignored;
    if (SeekTo(file.get(), 0) && WriteAll(file.get(), kept, ignored) && SeekTo(file.get(), oldSize) &&
        SetEndOfFile(file.get()) && FlushFileBuffers(file.get())) {
      Remove(copy);
    }
  };
  // The room for the new content is taken before the first byte changes, so that a full disk
  // fails with the file as it was.
  if (bytes.size() > oldSize && (!SeekTo(file.get(), bytes.size()) || !SetEndOfFile(file.get()))) {
    Fail(reason);
    restore();
    return false;
  }
  if (!SeekTo(file.get(), 0) || !WriteAll(file.get(), bytes, reason) || !SeekTo(file.get(), bytes.size()) ||
      !SetEndOfFile(file.get()) || !FlushFileBuffers(file.get())) {
    if (!reason) Fail(reason);
    restore();
    return false;
  }
  Remove(copy);
  return file.Close() || Fail(reason);
}

enum class Replaced { Done, Failed, NotKept };

// The system's replacement keeps the old file's attributes and security; the new file starts
// with them too, where the replacement would not bring them over.
Replaced ReplaceTarget(const fs::path& target, DWORD attributes, std::string_view bytes, std::error_code& reason) {
  // The new file gets the old one's access list from the start, so it is never readable by more.
  std::vector<unsigned char> descriptor;
  if (!SecurityOf(target, descriptor)) return Replaced::NotKept;
  SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor.data(), FALSE};
  std::wstring name;
  constexpr DWORD Kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                        FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  const DWORD startAttributes = (attributes & Kept) != 0 ? attributes & Kept : FILE_ATTRIBUTE_NORMAL;
  Handle file = MakeNewFile(target, &security, startAttributes, name, reason);
  if (!file) {
    reason.clear();
    return Replaced::NotKept;
  }
  if (!FillNewFile(file, name, bytes, reason)) return Replaced::Failed;
  // With a backup name a failed replacement leaves both files under their own names.
  const std::wstring backup = FreshName(target, L".bak");
  DWORD flags = REPLACEFILE_WRITE_THROUGH | REPLACEFILE_IGNORE_MERGE_ERRORS;
  BOOL replaced = ReplaceFileW(target.c_str(), name.c_str(), backup.c_str(), flags, nullptr, nullptr);
  if (!replaced && GetLastError() == ERROR_INVALID_PARAMETER) {
    flags &= ~DWORD{REPLACEFILE_WRITE_THROUGH};
    replaced = ReplaceFileW(target.c_str(), name.c_str(), backup.c_str(), flags, nullptr, nullptr);
  }
  if (replaced) {
    Remove(backup);
    return Replaced::Done;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) MoveFileExW(backup.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
  Remove(name);
  if (error == ERROR_UNABLE_TO_REMOVE_REPLACED) return Replaced::NotKept;
  Fail(reason, error);
  return Replaced::Failed;
}

bool SaveNewFile(const fs::path& target, std::string_view bytes, std::error_code& reason) {
  std::wstring name;
  Handle file = MakeNewFile(target, nullptr, FILE_ATTRIBUTE_NORMAL, name, reason);
  if (!file) return false;
  if (!FillNewFile(file, name, bytes, reason)) return false;
  // Not over a file that appeared meanwhile.
  if (MoveFileExW(name.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  Fail(reason);
  Remove(name);
  return false;
}

}  // namespace

std::FILE* OpenNativeFile(const fs::path& path, std::error_code& reason) {
  Handle file(CreateFileW(path.c_str(), GENERIC_READ, ShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                          nullptr));
  if (!file) {
    Fail(reason);
    return nullptr;
  }
  const int fd = _open_osfhandle(intptr_t(file.get()), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    reason = std::error_code(errno, std::generic_category());
    return nullptr;
  }
  // From here on the descriptor owns the handle.
  file.Release();
  std::FILE* stream = _fdopen(fd, "rb");
  if (stream == nullptr) {
    reason = std::error_code(errno, std::generic_category());
    _close(fd);
  }
  return stream;
}

bool SaveNativeFile(const fs::path& path, std::string_view bytes, std::error_code& reason) {
  reason.clear();
  if (path.empty()) return Fail(reason, ERROR_PATH_NOT_FOUND);
  Handle existing(CreateFileW(path.c_str(), GENERIC_WRITE, ShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr));
  if (!existing) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) return Fail(reason, error);
    return SaveNewFile(path, bytes, reason);
  }
  // A device or a pipe is written as it is.
  if (GetFileType(existing.get()) != FILE_TYPE_DISK) {
    if (!WriteAll(existing.get(), bytes, reason)) return false;
    return existing.Close() || Fail(reason);
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(existing.get(), &information)) return Fail(reason);
  existing.Close();
  // Refused as opening it for writing refuses it; a privileged user's open may not.
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) return Fail(reason, ERROR_ACCESS_DENIED);
  if (information.nNumberOfLinks == 1) {
    const Replaced replaced = ReplaceTarget(path, information.dwFileAttributes, bytes, reason);
    if (replaced != Replaced::NotKept) return replaced == Replaced::Done;
  }
  return RewriteInPlace(path, bytes, reason);
}

std::string ReasonText(const std::error_code& reason) {
  if (reason.category() != std::system_category()) return std::strerror(reason.value());
  wchar_t* text = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, DWORD(reason.value()), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring wide(text != nullptr ? text : L"", length);
  if (text != nullptr) LocalFree(text);
  while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' ' || wide.back() == L'.')) {
    wide.pop_back();
  }
  if (wide.empty()) return "error " + std::to_string(reason.value());
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(std::size_t(std::max(size, 0)), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), utf8.data(), size, nullptr, nullptr);
  return utf8;
}

}  // namespace zelk
