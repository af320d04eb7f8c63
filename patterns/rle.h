#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "universe/universe.h"
#include "view/viewport.h"

namespace zelk {

// Longest body line the writer produces.
constexpr std::size_t RleLineLimit = 70;

// A pattern file opened for reading: its bytes, inflated on the way when the file is
// gzip-compressed. Opening comes first and on its own, so that a caller learns that a
// file cannot be read before it changes anything.
class RleInput {
 public:
  ~RleInput();
  RleInput(const RleInput&) = delete;
  RleInput& operator=(const RleInput&) = delete;

  // Bytes held in memory, read exactly as a file of the same bytes would be.
  static std::unique_ptr<RleInput> FromBytes(std::string bytes);

  // True once reading has met damage in compressed content, or its early end; the
  // bytes before it were delivered.
  bool Damaged() const { return damaged_; }

  // For the readers: the next block of content bytes; false at the end.
  bool NextBlock();
  std::string_view Block() const { return {block_.data(), blockSize_}; }
  // The first block, left to be handed out again by NextBlock.
  std::string_view PeekBlock();
  // Back to the first byte, for a second pass; false when the source cannot go back.
  bool Rewind();
  // Whether Rewind can work: false for a pipe, a terminal or a socket.
  bool CanRewind() const { return seekable_; }

 private:
  struct Inflater;
  RleInput();
  bool Start();
  std::size_t ReadRaw(char* into, std::size_t size);
  bool FillBlock();
  bool Inflate();

  std::FILE* file_ = nullptr;
  std::string bytes_;  // the source when made from bytes
  std::size_t bytesRead_ = 0;
  bool readError_ = false;
  bool seekable_ = true;
  std::vector<char> block_;
  std::size_t blockSize_ = 0;
  bool blockFresh_ = false;  // the block holds bytes not yet handed out
  std::unique_ptr<Inflater> inflater_;  // set for gzip-compressed content
  bool damaged_ = false;

  friend std::unique_ptr<RleInput> OpenRleFile(const std::filesystem::path& path, std::error_code& reason);
};

// Null when the file cannot be opened for reading, with the reason of the call that failed.
std::unique_ptr<RleInput> OpenRleFile(const std::u16string& path);
std::unique_ptr<RleInput> OpenRleFile(const std::u16string& path, std::error_code& reason);
std::unique_ptr<RleInput> OpenRleFile(const std::filesystem::path& path, std::error_code& reason);

// What stopped a load early; the cells read until then stay.
constexpr int ReadStoppedAtLimit = 1;
constexpr int ReadOutOfMemory = 2;

// What a load gives back.
struct ReadResult {
  // 0 when the whole file was read, else what stopped it.
  int stopped = 0;
  // The rule the file names (RLE's "rule =", the "#R" line of Life 1.05 and macrocells), blanks
  // around it dropped; empty when it names none. Its cells run as B3/S23 whatever it says.
  std::string rule;
};

// Makes the file's live cells alive and fits the scale to them. The format is told by
// the content: Life 1.05 and 1.06, plaintext and macrocell patterns are moved so that
// their box starts at (0, 0); every other file is RLE, read from (0, 0) on.
ReadResult ReadRleFile(Universe& universe, Viewport& viewport, RleInput& file, const ClientRect& clientRect);

// True when a rule text names B3/S23 in one of its usual spellings: B3/S23, S23/B3 or 23/3 (the
// digits in any order, the slash left out between letters), or "Life"; any case, blanks around.
bool IsLifeRule(std::string_view rule);

// The whole file the writer saves for the live cells, line ends as CR LF bytes. The cells are
// sorted in bands of rows holding about cellsAtATime of them, one walk of the live cells a band.
std::string ComposeRleText(const Universe& universe, uint64_t cellsAtATime = uint64_t{1} << 21);

// Saves the live cells. True only when the whole file was written; a failed save
// leaves an existing file as it was and tells the reason of the call that failed.
bool WriteRleFile(const Universe& universe, const std::u16string& path);
bool WriteRleFile(const Universe& universe, const std::u16string& path, std::error_code& reason);
bool WriteRleFile(const Universe& universe, const std::filesystem::path& path, std::error_code& reason);

}  // namespace zelk
