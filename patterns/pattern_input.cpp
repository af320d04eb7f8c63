#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "patterns/native_file.h"
#include "patterns/rle.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace zelk {

namespace {

constexpr std::size_t BlockSize = 64 * 1024;
constexpr unsigned char GzipMagic0 = 0x1F;
constexpr unsigned char GzipMagic1 = 0x8B;
// Window bits for zlib: the largest window, gzip framing only.
constexpr int GzipWindowBits = 16 + MAX_WBITS;

bool StartsGzipMember(const char* bytes, std::size_t size) {
  return size >= 2 && static_cast<unsigned char>(bytes[0]) == GzipMagic0 &&
         static_cast<unsigned char>(bytes[1]) == GzipMagic1;
}

// Only a file on a disk can go back for a second pass; a seek on a pipe may even seem to work.
bool Seekable(std::FILE* file) {
#ifdef _WIN32
  return GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)))) == FILE_TYPE_DISK;
#else
  struct stat status;
  return fstat(fileno(file), &status) == 0 && (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode));
#endif
}

}  // namespace

struct RleInput::Inflater {
  z_stream stream{};
  bool ready = false;
  std::vector<char> input = std::vector<char>(BlockSize);
  bool memberEnded = false;
  bool finished = false;

  Inflater() { ready = inflateInit2(&stream, GzipWindowBits) == Z_OK; }
  ~Inflater() {
    if (ready) inflateEnd(&stream);
  }
  void Restart() {
    if (ready) inflateReset(&stream);
    stream.avail_in = 0;
    memberEnded = false;
    finished = false;
  }
};

RleInput::RleInput() = default;

RleInput::~RleInput() {
  if (file_ != nullptr) std::fclose(file_);
}

std::size_t RleInput::ReadRaw(char* into, std::size_t size) {
  if (file_ == nullptr) {
    const std::size_t n = std::min(size, bytes_.size() - bytesRead_);
    std::memcpy(into, bytes_.data() + bytesRead_, n);
    bytesRead_ += n;
    return n;
  }
  const std::size_t n = std::fread(into, 1, size, file_);
  if (n < size && std::ferror(file_)) readError_ = true;
  return n;
}

// Reads the first bytes: they tell whether the content is compressed.
bool RleInput::Start() {
  block_.resize(BlockSize);
  const std::size_t n = ReadRaw(block_.data(), BlockSize);
  if (readError_) return false;
  if (StartsGzipMember(block_.data(), n)) {
    inflater_ = std::make_unique<Inflater>();
    std::copy_n(block_.data(), n, inflater_->input.data());
    inflater_->stream.next_in = reinterpret_cast<Bytef*>(inflater_->input.data());
    inflater_->stream.avail_in = static_cast<uInt>(n);
    blockSize_ = 0;
    blockFresh_ = false;
    return true;
  }
  blockSize_ = n;
  blockFresh_ = true;
  return true;
}

std::unique_ptr<RleInput> RleInput::FromBytes(std::string bytes) {
  std::unique_ptr<RleInput> input(new RleInput());
  input->bytes_ = std::move(bytes);
  input->Start();
  return input;
}

bool RleInput::NextBlock() {
  if (blockFresh_) {
    blockFresh_ = false;
    return blockSize_ > 0;
  }
  return FillBlock();
}

std::string_view RleInput::PeekBlock() {
  if (!blockFresh_) blockFresh_ = FillBlock();
  return Block();
}

bool RleInput::FillBlock() {
  if (inflater_) return Inflate();
  blockSize_ = ReadRaw(block_.data(), block_.size());
  return blockSize_ > 0;
}

// Fills the block with inflated bytes. Members that follow one another are read as one
// content, as gzip reads them; bytes after the last member that start none are ignored.
bool RleInput::Inflate() {
  Inflater& z = *inflater_;
  blockSize_ = 0;
  if (z.finished) return false;
  if (!z.ready) {
    damaged_ = true;
    z.finished = true;
    return false;
  }
  z.stream.next_out = reinterpret_cast<Bytef*>(block_.data());
  z.stream.avail_out = static_cast<uInt>(block_.size());
  while (z.stream.avail_out > 0) {
    // Two bytes at hand, when the file has them, so that a following member can be seen.
    const std::size_t wanted = z.memberEnded ? 2 : 1;
    if (z.stream.avail_in < wanted) {
      const std::size_t kept = z.stream.avail_in;
      std::memmove(z.input.data(), z.stream.next_in, kept);
      const std::size_t n = ReadRaw(z.input.data() + kept, z.input.size() - kept);
      z.stream.next_in = reinterpret_cast<Bytef*>(z.input.data());
      z.stream.avail_in = static_cast<uInt>(kept + n);
      if (n == 0 && kept + n < wanted) {
        if (!z.memberEnded || readError_) damaged_ = true;
        z.finished = true;
        break;
      }
    }
    if (z.memberEnded) {
      if (!StartsGzipMember(reinterpret_cast<const char*>(z.stream.next_in), z.stream.avail_in)) {
        z.finished = true;
        break;
      }
      inflateReset(&z.stream);
      z.memberEnded = false;
    }
    const int result = inflate(&z.stream, Z_NO_FLUSH);
    if (result == Z_STREAM_END) {
      z.memberEnded = true;
    } else if (result != Z_OK && !(result == Z_BUF_ERROR && z.stream.avail_in == 0)) {
      damaged_ = true;
      z.finished = true;
      break;
    }
  }
  blockSize_ = block_.size() - z.stream.avail_out;
  return blockSize_ > 0;
}

bool RleInput::Rewind() {
  if (file_ != nullptr) {
    if (std::fseek(file_, 0, SEEK_SET) != 0) return false;
    std::clearerr(file_);
  }
  bytesRead_ = 0;
  readError_ = false;
  blockSize_ = 0;
  blockFresh_ = false;
  if (inflater_) inflater_->Restart();
  return true;
}

std::unique_ptr<RleInput> OpenRleFile(const std::filesystem::path& path, std::error_code& reason) {
  reason.clear();
  std::FILE* file = OpenNativeFile(path, reason);
  if (file == nullptr) return nullptr;
  std::unique_ptr<RleInput> input(new RleInput());
  input->file_ = file;
  input->seekable_ = Seekable(file);
  // Some systems open a folder as a file that fails at its first read: that counts as not opened.
  errno = 0;
  if (!input->Start()) {
    reason = std::error_code(errno != 0 ? errno : EIO, std::generic_category());
    return nullptr;
  }
  return input;
}

std::unique_ptr<RleInput> OpenRleFile(const std::u16string& path, std::error_code& reason) {
  const auto name = NativePath(path);
  if (!name) {
    reason = std::make_error_code(std::errc::illegal_byte_sequence);
    return nullptr;
  }
  return OpenRleFile(*name, reason);
}

std::unique_ptr<RleInput> OpenRleFile(const std::u16string& path) {
  std::error_code ignored;
  return OpenRleFile(path, ignored);
}

}  // namespace zelk
