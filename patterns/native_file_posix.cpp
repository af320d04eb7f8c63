#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <string>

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
  Fd& operator=(const Fd&) = delete;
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

// The old content is kept in memory, and first the room for the new one is taken, so that a
// failure gives the old bytes back.
bool RewriteInPlace(const fs::path& path, int fd, const struct stat& old, std::string_view bytes,
                    std::error_code& reason) {
  std::string kept;
  bool haveOld = false;
  {
    Fd reading(open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    struct stat same;
    if (reading && fstat(reading.get(), &same) == 0 && same.st_ino == old.st_ino && same.st_dev == old.st_dev) {
      haveOld = ReadAll(reading.get(), kept);
    }
  }
  const off_t oldSize = haveOld ? off_t(kept.size()) : old.st_size;
  const off_t newSize = off_t(bytes.size());
  if (newSize > oldSize) {
    const int error = posix_fallocate(fd, oldSize, newSize - oldSize);
    if (error != 0) {
      (void)!ftruncate(fd, oldSize);
      return Fail(reason, error);
    }
  }
  if (!WriteAll(fd, bytes, 0, reason)) {
    std::error_code ignored;
    if (haveOld) WriteAll(fd, kept, 0, ignored);
    (void)!ftruncate(fd, oldSize);
    fsync(fd);
    return false;
  }
  if (newSize < oldSize && ftruncate(fd, newSize) != 0) return Fail(reason);
  return Sync(fd, reason);
}

enum class Replaced { Done, Failed, NotKept };

// Replaces the file at target (whose state is old) by a complete new one. NotKept: a new file
// could not have the old one's folder entry, owner or group, and nothing was changed.
Replaced ReplaceFile(const fs::path& target, const struct stat& old, std::string_view bytes,
                     std::error_code& reason) {
  bool flushable = false;
  Fd folder = OpenFolder(target, flushable);
  if (!folder) return Replaced::NotKept;
  std::string named;
  // Readable by its maker alone until it has the old file's owner, group and mode.
  Fd fd = MakeNewFile(folder.get(), S_IRUSR | S_IWUSR, named, reason);
  if (!fd) return Replaced::NotKept;
  auto discard = [&] {
    if (!named.empty()) unlinkat(folder.get(), named.c_str(), 0);
  };
  if (fchown(fd.get(), old.st_uid, old.st_gid) != 0 || fchmod(fd.get(), old.st_mode & 07777) != 0) {
    discard();
    return Replaced::NotKept;
  }
  if (!WriteAll(fd.get(), bytes, -1, reason) || !Sync(fd.get(), reason)) {
    discard();
    return Replaced::Failed;
  }
  if (named.empty()) {
    // The new file is complete on the disk before it gets a name.
    for (int attempt = 0; attempt < 100; ++attempt) {
      named = FreshName();
      if (LinkUnnamed(fd.get(), folder.get(), named, reason)) break;
      named.clear();
      if (reason.value() != EEXIST) return Replaced::Failed;
    }
    if (named.empty()) return Replaced::Failed;
  }
  if (fd.Close() != 0) {
    Fail(reason);
    discard();
    return Replaced::Failed;
  }
  if (renameat(folder.get(), named.c_str(), folder.get(), target.filename().c_str()) != 0) {
    Fail(reason);
    discard();
    return Replaced::Failed;
  }
  if (flushable && !Sync(folder.get(), reason)) return Replaced::Failed;
  return Replaced::Done;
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
    const Replaced replaced = ReplaceFile(target, old, bytes, reason);
    if (replaced != Replaced::NotKept) return replaced == Replaced::Done;
    reason.clear();
  }
  if (!RewriteInPlace(path, existing.get(), old, bytes, reason)) return false;
  return existing.Close() == 0 || Fail(reason);
}

std::string ReasonText(const std::error_code& reason) { return std::strerror(reason.value()); }

}  // namespace zelk
