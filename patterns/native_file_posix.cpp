#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "patterns/native_file.h"

namespace zelk {

namespace fs = std::filesystem;

namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd(const Fd&) = delete;
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now, for the close's own result.
  int Close() {
    const int result = close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

bool Fail(std::error_code& reason, int error = errno) {
  reason = std::error_code(error, std::generic_category());
  return false;
}

// Through short writes and interruptions; at offset when it is not negative.
bool WriteAll(int fd, std::string_view bytes, off_t offset, std::error_code& reason) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t piece = std::min<std::size_t>(bytes.size() - done, std::size_t{1} << 30);
    const ssize_t n = offset >= 0 ? pwrite(fd, bytes.data() + done, piece, offset + off_t(done))
                                  : write(fd, bytes.data() + done, piece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(reason);
    if (n == 0) return Fail(reason, EIO);
    done += std::size_t(n);
  }
  return true;
}

bool Sync(int fd, std::error_code& reason) {
  while (fsync(fd) != 0) {
    if (errno != EINTR) return Fail(reason);
  }
  return true;
}

// A pipe whose reader has gone answers EPIPE; the signal that comes with it would end the program.
bool WriteToStream(int fd, std::string_view bytes, std::error_code& reason) {
  sigset_t pipeSignal, previous;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  const bool written = WriteAll(fd, bytes, -1, reason);
  if (!written && reason.value() == EPIPE && !sigismember(&previous, SIGPIPE)) {
    const timespec none{0, 0};
    while (sigtimedwait(&pipeSignal, nullptr, &none) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return written;
}

// The file that opening path would reach, its links followed by hand so that a link to a file
// not yet made leads to where it would be made. A link into /proc names an open file rather than
// a place in a folder (/dev/stdout): viaProc tells so.
fs::path FollowLinks(const fs::path& path, bool& viaProc) {
  fs::path target = path;
  std::error_code error;
  viaProc = path.string().starts_with("/proc/");
  for (int hops = 0; hops < 40 && fs::is_symlink(target, error); ++hops) {
    const fs::path next = fs::read_symlink(target, error);
    if (error) return path;
    target = next.is_absolute() ? next : target.parent_path() / next;
    viaProc = viaProc || target.string().starts_with("/proc/");
  }
  return target;
}

// The descriptor of this process that a name through /dev/fd, /dev/stdout, /dev/stderr or
// /proc/self/fd stands for, links followed; -1 for any other name. Opening such a name would
// make a new opening of a regular file, at its start, not the one the shell redirected.
int OwnDescriptorNamed(const fs::path& path) {
  std::error_code error;
  const fs::path ownFolder = fs::canonical("/proc/self/fd", error);
  if (error) return -1;
  const fs::path threadFolder = fs::canonical("/proc/thread-self/fd", error);
  fs::path hop = path;
  for (int hops = 0; hops < 40; ++hops) {
    const std::string name = hop.filename().string();
    if (!name.empty() && name.size() < 10 && name.find_first_not_of("0123456789") == std::string::npos) {
      const fs::path folder = fs::canonical(hop.has_parent_path() ? hop.parent_path() : fs::path("."), error);
      if (!error && (folder == ownFolder || folder == threadFolder)) return std::stoi(name);
    }
    if (!fs::is_symlink(hop, error)) return -1;
    const fs::path next = fs::read_symlink(hop, error);
    if (error) return -1;
    hop = next.is_absolute() ? next : hop.parent_path() / next;
  }
  return -1;
}

// The folder's descriptor for making files in it and, when it may be read, for flushing it.
Fd OpenFolder(const fs::path& file, bool& flushable) {
  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  Fd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  flushable = bool(fd);
  if (!fd) return Fd(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  return fd;
}

std::string FreshName() {
  static unsigned counter = 0;
  const auto stamp = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
  const uint64_t mixed = (stamp * 0x9E3779B97F4A7C15ull) ^ (uint64_t(getpid()) << 20) ^ ++counter;
  char name[32];
  std::snprintf(name, sizeof name, ".zelk-%012llx", static_cast<unsigned long long>(mixed & 0xFFFFFFFFFFFFull));
  return name;
}

// A new file in the folder, unnamed while the system allows it, so that a save killed
// half-way leaves nothing behind; named is empty then. Its mode before the umask is mode.
Fd MakeNewFile(int folder, mode_t mode, std::string& named, std::error_code& reason) {
  named.clear();
  Fd fd(openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
  if (fd || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)) {
    if (!fd) Fail(reason);
    return fd;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    named = FreshName();
    Fd file(openat(folder, named.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode));
    if (file || errno != EEXIST) {
      if (!file) {
        Fail(reason);
        named.clear();
      }
      return file;
    }
  }
  Fail(reason, EEXIST);
  named.clear();
  return Fd();
}

// Gives the unnamed file a name in the folder; exclusive, so no file is ever overwritten.
bool LinkUnnamed(int fd, int folder, const std::string& name, std::error_code& reason) {
  if (linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0) return true;
  // Linking by the descriptor alone needs a privilege; its /proc name does not.
  if (errno != ENOENT && errno != EPERM) return Fail(reason);
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  return Fail(reason);
}

bool ReadAll(int fd, std::string& bytes) {
  char buffer[1 << 16];
  for (off_t at = 0;;) {
    const ssize_t n = pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    bytes.append(buffer, std::size_t(n));
    at += n;
  }
}

enum class Replaced { Done, Failed, NotKept };

uint64_t HashOf(std::string_view text) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : text) hash = (hash ^ uint8_t(c)) * 0x100000001b3ull;
  return hash;
}

std::string Hex(uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// prefix, name and suffix; a name that would be too long is cut and told apart by a hash of the
// whole.
std::string NameAfter(const std::string& prefix, const std::string& name, std::string suffix) {
  if (prefix.size() + name.size() + suffix.size() <= NAME_MAX) return prefix + name + suffix;
  suffix = "." + Hex(HashOf(name)) + suffix;
  std::size_t keep = NAME_MAX - prefix.size() - suffix.size();
  while (keep > 0 && (uint8_t(name[keep]) & 0xC0) == 0x80) --keep;
  return prefix + name.substr(0, keep) + suffix;
}

// The new file, complete, reaches the disk and then takes name in the folder in place of whatever
// had it. An unnamed file gets a name of passage first, .NAME.zelk-new, which a save killed in
// that moment leaves behind and the next one clears; or, when direct, what had the name is
// removed and the file linked there at once. NotKept: a rename cannot bring it there (the name is
// a mount point, as a bind-mounted file is); the new file is gone then and nothing was changed.
Replaced NameNewFile(Fd& fd, std::string& named, int folder, bool flushable, const std::string& name, bool direct,
                     std::error_code& reason) {
  auto discard = [&] {
    if (!named.empty()) unlinkat(folder, named.c_str(), 0);
  };
  if (!Sync(fd.get(), reason)) {
    discard();
    return Replaced::Failed;
  }
  const bool linked = named.empty();
  if (linked) {
    named = direct ? name : NameAfter(".", name, ".zelk-new");
    unlinkat(folder, named.c_str(), 0);
    // Another user's file of that name, in a shared folder, may not be removable.
    for (int attempt = 0; !LinkUnnamed(fd.get(), folder, named, reason); ++attempt) {
      if (reason.value() != EEXIST || direct || attempt == 100) {
        named.clear();
        return Replaced::Failed;
      }
      named = FreshName();
    }
  }
  if (fd.Close() != 0) {
    Fail(reason);
    discard();
    return Replaced::Failed;
  }
  if (!(linked && direct) && renameat(folder, named.c_str(), folder, name.c_str()) != 0) {
    const int error = errno;
    discard();
    if (error == EBUSY || error == EXDEV) return Replaced::NotKept;
    Fail(reason, error);
    return Replaced::Failed;
  }
  if (flushable && !Sync(folder, reason)) return Replaced::Failed;
  return Replaced::Done;
}

// The names of the file's extended attributes; a file system without them has none.
bool ListAttributes(int fd, std::vector<std::string>& names) {
  names.clear();
  for (;;) {
    const ssize_t size = flistxattr(fd, nullptr, 0);
    if (size < 0) return errno == ENOTSUP;
    std::string list(std::size_t(size), '\0');
    const ssize_t listed = flistxattr(fd, list.data(), list.size());
    if (listed < 0 && errno == ERANGE) continue;
    if (listed < 0) return false;
    list.resize(std::size_t(listed));
    for (std::size_t at = 0; at < list.size();) {
      const std::size_t end = std::min(list.find('\0', at), list.size());
      names.emplace_back(list, at, end - at);
      at = end + 1;
    }
    return true;
  }
}

bool ReadAttribute(int fd, const std::string& name, std::string& value) {
  for (;;) {
    const ssize_t size = fgetxattr(fd, name.c_str(), nullptr, 0);
    if (size < 0) return false;
    value.assign(std::size_t(size), '\0');
    const ssize_t read = fgetxattr(fd, name.c_str(), value.data(), value.size());
    if (read < 0 && errno == ERANGE) continue;
    if (read < 0) return false;
    value.resize(std::size_t(read));
    return true;
  }
}

// The new file gets exactly the old one's extended attributes: its access list
// (system.posix_acl_access) among them, and none that the folder's default list gave it, so that
// nobody gains or loses access. False when one cannot be read, set or taken away.
bool CopyAttributes(int from, int to) {
  std::vector<std::string> oldNames, newNames;
  if (!ListAttributes(from, oldNames) || !ListAttributes(to, newNames)) return false;
  for (const std::string& name : newNames) {
    if (std::find(oldNames.begin(), oldNames.end(), name) == oldNames.end() && fremovexattr(to, name.c_str()) != 0) {
      return false;
    }
  }
  for (const std::string& name : oldNames) {
    std::string value, present;
    if (!ReadAttribute(from, name, value)) return false;
    if (ReadAttribute(to, name, present) && present == value) continue;
    if (fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0) return false;
  }
  return true;
}

// Replaces the file at target (whose state is old, open as existing) by a complete new one.
// NotKept: a new file could not have the old one's folder entry, owner, group or attributes, and
// nothing was changed.
Replaced ReplaceFile(const fs::path& target, int existing, const struct stat& old, std::string_view bytes,
                     std::error_code& reason) {
  bool flushable = false;
  Fd folder = OpenFolder(target, flushable);
  if (!folder) return Replaced::NotKept;
  std::string named;
  // Readable by its maker alone until it has the old file's owner, group, attributes and mode.
  Fd fd = MakeNewFile(folder.get(), S_IRUSR | S_IWUSR, named, reason);
  if (!fd) return Replaced::NotKept;
  auto discard = [&] {
    if (!named.empty()) unlinkat(folder.get(), named.c_str(), 0);
  };
  if (fchown(fd.get(), old.st_uid, old.st_gid) != 0) {
    discard();
    return Replaced::NotKept;
  }
  if (!WriteAll(fd.get(), bytes, -1, reason)) {
    discard();
    return Replaced::Failed;
  }
  // After the bytes: a write takes away the set-user-ID bit and file capabilities.
  if (!CopyAttributes(existing, fd.get()) || fchmod(fd.get(), old.st_mode & 07777) != 0) {
    discard();
    return Replaced::NotKept;
  }
  return NameNewFile(fd, named, folder.get(), flushable, target.filename().string(), false, reason);
}

// A complete copy of the old text while a file is rewritten in place, so that a save killed
// half-way leaves it whole somewhere: NAME.zelk-old beside the file or, where that cannot be
// made, NAME.HASH.zelk-old in the temporary folder, HASH telling the folders apart.
class KeptCopy {
 public:
  // Written, flushed and named, folder entry too, or false with the reason.
  bool Make(const fs::path& target, std::string_view old, std::error_code& reason) {
    const std::string name = target.filename().string();
    bool flushable = false;
    Fd beside = OpenFolder(target, flushable);
    if (beside && Put(std::move(beside), flushable, NameAfter("", name, ".zelk-old"), old, reason)) return true;
    std::error_code noTemporary, noFolder;
    const fs::path temporary = fs::temp_directory_path(noTemporary);
    const fs::path folder = fs::absolute(target, noFolder).lexically_normal().parent_path();
    if (noTemporary || noFolder) return Fail(reason, (noTemporary ? noTemporary : noFolder).value());
    Fd elsewhere(open(temporary.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!elsewhere) return Fail(reason);
    reason.clear();
    const std::string tagged = NameAfter("", name, "." + Hex(HashOf(folder.string())) + ".zelk-old");
    return Put(std::move(elsewhere), true, tagged, old, reason);
  }
  void Remove() {
    if (folder_) unlinkat(folder_.get(), name_.c_str(), 0);
  }

 private:
  bool Put(Fd folder, bool flushable, const std::string& name, std::string_view old, std::error_code& reason) {
    std::string named;
    Fd fd = MakeNewFile(folder.get(), S_IRUSR | S_IWUSR, named, reason);
    if (!fd) return false;
    if (!WriteAll(fd.get(), old, -1, reason)) {
      if (!named.empty()) unlinkat(folder.get(), named.c_str(), 0);
      return false;
    }
    // The old text is still in the file: a stale copy may go before this one is named.
    if (NameNewFile(fd, named, folder.get(), flushable, name, true, reason) != Replaced::Done) {
      if (!reason) Fail(reason, EBUSY);
      return false;
    }
    folder_ = std::move(folder);
    name_ = name;
    return true;
  }

  Fd folder_;
  std::string name_;
};

// The old content is copied aside and kept in memory, so that a kill leaves it whole and a
// failure gives it back. Room for the new content is taken before the first byte changes, so that
// a full disk fails with the file as it was.
bool RewriteInPlace(const fs::path& path, const fs::path& target, int fd, const struct stat& old,
                    std::string_view bytes, std::error_code& reason) {
  std::string kept;
  {
    // The open file itself, by its /proc name; by its own name where there is no /proc.
    Fd reading(open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!reading && errno == ENOENT) reading = Fd(open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!reading) return Fail(reason);
    struct stat same;
    if (fstat(reading.get(), &same) != 0) return Fail(reason);
    if (same.st_ino != old.st_ino || same.st_dev != old.st_dev) return Fail(reason, EAGAIN);
    if (!ReadAll(reading.get(), kept)) return Fail(reason);
  }
  KeptCopy copy;
  if (!copy.Make(target, kept, reason)) return false;
  const off_t oldSize = off_t(kept.size());
  const off_t newSize = off_t(bytes.size());
  if (newSize > oldSize) {
    int error = fallocate(fd, FALLOC_FL_KEEP_SIZE, oldSize, newSize - oldSize) == 0 ? 0 : errno;
    if (error == EOPNOTSUPP) error = posix_fallocate(fd, oldSize, newSize - oldSize);
    if (error != 0) {
      (void)!ftruncate(fd, oldSize);
      copy.Remove();
      return Fail(reason, error);
    }
  }
  bool written = WriteAll(fd, bytes, 0, reason);
  if (written && newSize < oldSize && ftruncate(fd, newSize) != 0) written = Fail(reason);
  if (written && Sync(fd, reason)) {
    copy.Remove();
    return true;
  }
  // The copy stays where the old bytes could not be put back.
  std::error_code ignored;
  if (WriteAll(fd, kept, 0, ignored) && ftruncate(fd, oldSize) == 0 && Sync(fd, ignored)) copy.Remove();
  return false;
}

// No file at target yet: made complete and flushed before it takes the name.
bool SaveNewFile(const fs::path& target, std::string_view bytes, std::error_code& reason) {
  bool flushable = false;
  Fd folder = OpenFolder(target, flushable);
  if (!folder) return Fail(reason);
  if (target.filename().empty()) return Fail(reason, EISDIR);
  std::string named;
  Fd fd = MakeNewFile(folder.get(), 0666, named, reason);
  if (!fd) return false;
  const std::string name = target.filename().string();
  auto discard = [&] {
    if (!named.empty()) unlinkat(folder.get(), named.c_str(), 0);
  };
  if (!WriteAll(fd.get(), bytes, -1, reason) || !Sync(fd.get(), reason)) {
    discard();
    return false;
  }
  if (named.empty()) {
    if (!LinkUnnamed(fd.get(), folder.get(), name, reason)) return false;
  } else if (renameat(folder.get(), named.c_str(), folder.get(), name.c_str()) != 0) {
    Fail(reason);
    discard();
    return false;
  }
  if (fd.Close() != 0) return Fail(reason);
  return !flushable || Sync(folder.get(), reason);
}

}  // namespace

std::FILE* OpenNativeFile(const fs::path& path, std::error_code& reason) {
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) Fail(reason, errno != 0 ? errno : EIO);
  return file;
}

bool SaveNativeFile(const fs::path& path, std::string_view bytes, std::error_code& reason) {
  reason.clear();
  if (path.empty()) return Fail(reason, ENOENT);
  // Written where that opening stands, as a redirection of the shell writes.
  if (const int own = OwnDescriptorNamed(path); own >= 0) {
    Fd stream(fcntl(own, F_DUPFD_CLOEXEC, 0));
    if (!stream) return Fail(reason);
    if (!WriteToStream(stream.get(), bytes, reason)) return false;
    return stream.Close() == 0 || Fail(reason);
  }
  // Opened as writing to the name would open it, links followed and permissions checked,
  // but neither made nor emptied: what it is decides how it is written.
  Fd existing(open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
  if (!existing) {
    if (errno != ENOENT) return Fail(reason);
    bool viaProc = false;
    return SaveNewFile(FollowLinks(path, viaProc), bytes, reason);
  }
  struct stat old;
  if (fstat(existing.get(), &old) != 0) return Fail(reason);
  if (!S_ISREG(old.st_mode)) {
    if (!WriteToStream(existing.get(), bytes, reason)) return false;
    return existing.Close() == 0 || Fail(reason);
  }
  bool viaProc = false;
  const fs::path target = FollowLinks(path, viaProc);
  struct stat named;
  const bool replaceable = !viaProc && old.st_nlink == 1 && stat(target.c_str(), &named) == 0 &&
                           named.st_dev == old.st_dev && named.st_ino == old.st_ino;
  if (replaceable) {
    const Replaced replaced = ReplaceFile(target, existing.get(), old, bytes, reason);
    if (replaced != Replaced::NotKept) return replaced == Replaced::Done;
    reason.clear();
  }
  if (!RewriteInPlace(path, target, existing.get(), old, bytes, reason)) return false;
  return existing.Close() == 0 || Fail(reason);
}

std::string ReasonText(const std::error_code& reason) { return std::strerror(reason.value()); }

}  // namespace zelk
