#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "universe/universe.h"
#include "view/viewport.h"

namespace zelk {

// Longest body line the writer produces.
constexpr std::size_t RleLineLimit = 70;

// A pattern file opened for reading. Opening comes first and on its own, so that a
// caller learns that a file cannot be read before it changes anything.
class RleInput {
 public:
  ~RleInput();
  RleInput(const RleInput&) = delete;
  RleInput& operator=(const RleInput&) = delete;

  // Bytes held in memory, read exactly as a file of the same bytes would be.
  static std::unique_ptr<RleInput> FromBytes(std::string bytes);

 private:
  explicit RleInput(std::FILE* file);
  // Replaces the block with the next bytes of the file; false at its end or on an error.
  bool NextBlock();

  std::FILE* file_;
  std::vector<char> block_;
  std::size_t blockSize_ = 0;
  bool blockFresh_ = false;  // the block holds bytes not yet handed out

  friend std::unique_ptr<RleInput> OpenRleFile(const std::filesystem::path& path, std::error_code& reason);
  friend int ReadRleFile(Universe&, Viewport&, RleInput&, const ClientRect&);
};

// Null when the file cannot be opened for reading, with the reason of the call that failed.
std::unique_ptr<RleInput> OpenRleFile(const std::u16string& path);
std::unique_ptr<RleInput> OpenRleFile(const std::u16string& path, std::error_code& reason);
std::unique_ptr<RleInput> OpenRleFile(const std::filesystem::path& path, std::error_code& reason);

// What stopped a load early; the cells read until then stay.
constexpr int ReadStoppedAtLimit = 1;
constexpr int ReadOutOfMemory = 2;

// Makes the file's live cells alive from (0, 0) on and fits the scale to them.
// 0 when the whole file was read, else what stopped it.
int ReadRleFile(Universe& universe, Viewport& viewport, RleInput& file, const ClientRect& clientRect);

// The whole file the writer saves for the live cells, line ends as CR LF bytes.
std::string ComposeRleText(const Universe& universe);

// Saves the live cells. True only when the whole file was written; a failed save
// leaves an existing file as it was and tells the reason of the call that failed.
bool WriteRleFile(const Universe& universe, const std::u16string& path);
bool WriteRleFile(const Universe& universe, const std::u16string& path, std::error_code& reason);
bool WriteRleFile(const Universe& universe, const std::filesystem::path& path, std::error_code& reason);

}  // namespace zelk
