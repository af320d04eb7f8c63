#pragma once

#include <string>
#include <string_view>

#include "patterns/rle.h"

// The pattern formats besides RLE, for the reader.
namespace zelk {

// Life is both Life 1.05 (blocks of "." and "*" rows placed by "#P x y") and Life 1.06
// ("x y" a line): their readers are one, as in the programs that wrote them.
enum class PatternFormat { Rle, Life, Plaintext, Macrocell };

// Told by the start of the content: its first line.
PatternFormat DetectPatternFormat(std::string_view start);

// Reads a Life or plaintext pattern in two passes, the first finding where its box
// starts, the second making the cells alive moved by that much; a source that cannot go
// back is read once, its cells moved when its box is known. 0, or what stopped it; rule
// gets what a "#R" line names.
int ReadCellLines(Universe& universe, Viewport& viewport, RleInput& file, PatternFormat format, std::string& rule);

// Reads Golly's macrocell pattern, moved so that its box starts at (0, 0). 0, or what stopped it.
int ReadMacrocell(Universe& universe, Viewport& viewport, RleInput& file, std::string& rule);

}  // namespace zelk
