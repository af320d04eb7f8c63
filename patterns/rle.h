#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "universe/universe.h"
#include "view/viewport.h"

namespace zelk {

// A pattern file opened for reading. Opening comes first and on its own, so that a
// caller learns that a file cannot be read before it changes anything.
class RleInput {
 public:
  ~RleInput();
  RleInput(const RleInput&) = delete;
  RleInput& operator=(const RleInput&) = delete;

 private:
  explicit RleInput(std::FILE* file) : file_(file) {}
  std::FILE* file_;
  friend std::unique_ptr<RleInput> OpenRleFile(const std::u16string& path);
  friend int ReadRleFile(Universe&, Viewport&, RleInput&, const ClientRect&);
};

// Null when the file cannot be opened for reading.
std::unique_ptr<RleInput> OpenRleFile(const std::u16string& path);

// Makes the file's live cells alive from (0, 0) on and fits the scale to them.
// 1 when the record limit stopped the load (the cells read so far stay).
int ReadRleFile(Universe& universe, Viewport& viewport, RleInput& file, const ClientRect& clientRect);

// Saves the live cells. True only when the whole file was written; a failed save
// leaves an existing file as it was.
bool WriteRleFile(const Universe& universe, const std::u16string& path);

}  // namespace zelk
