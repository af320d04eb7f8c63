/*
 * A shared table of small pattern files, each held as a string together with the live cells a
 * reader should find in it. A test loads the bytes of an entry and compares the result with its
 * cells. The entries pin down edge cases of the three text formats: line ends, odd numbers,
 * comments, and lines that are passed over.
 */
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "universe/universe.h"

namespace zelk::testing {

// Made-up Life 1.05, Life 1.06 and plaintext files with the cells they hold, moved so
// that their box starts at (0, 0); the Golly suite checks the same files against bgolly.
struct TextFormatCase {
  const char* name;
  // Built from a literal, so a zero byte would cut the text short there.
  std::string bytes;
  // Each cell is listed once, even when the file names it twice, as "2" and "2,5" do after "0 0".
  // The order is not fixed: some entries follow the file and not the rows, so sort before
  // comparing in order.
  std::vector<CellKey> cells;
};

// Lets GoogleTest print a failing entry by its name instead of dumping its bytes.
inline void PrintTo(const TextFormatCase& c, std::ostream* out) { *out << c.name; }

// Expected cells are worked out by placing and then moving. With "#P -5 -7" the row ".*" gives
// (-4, -7), and "#P 10 10" gives (10, 10); taking off the corner leaves (0, 0) and (14, 17).
// Numbers are cut to 32 bits: 4294967298 is 2^32 + 2 and becomes 2. One too long for 64 bits stops
// at 2^63 - 1, whose low 32 bits read as -1, so its cell lands left of column 0. A hex escape
// swallows every hex digit after it, so "\x1A" must be followed by something else, here a dot.
inline const TextFormatCase TextFormatCases[] = {
    {"life 1.05 glider without a block line", "#Life 1.05\n.*\n..*\n***\n", {{1, 0}, {2, 1}, {0, 2}, {1, 2}, {2, 2}}},
    {"life 1.05 blocks placed by #P", "#Life 1.05\n#D two blocks\n#N\n#P -5 -7\n.*\n#P 10 10\n*\n",
     {{0, 0}, {14, 17}}},
    {"life 1.05 rows: only * lives, every byte takes a column", "#Life 1.05\n#P 3 4\n.O*\n..x*\n", {{0, 0}, {1, 1}}},
    {"life 1.05 lines not starting with . or * are passed over", "#Life 1.05\n*\n\n  *\n\tx\nabc\n!\n.\n*\n",
     {{0, 0}, {0, 2}}},
    {"life 1.05 #P with one number moves only the left edge", "#Life 1.05\n#P 5 5\n*\n#P 1\n*\n", {{4, 0}, {0, 1}}},
    {"life 1.05 #P that cannot be read keeps the position", "#Life 1.05\n#P 5 5\n*\n#P x 1\n#p 9 9\n*\n",
     {{0, 0}, {0, 1}}},
    {"life 1.05 #P signs and spacing", "#Life 1.05\n#P 0 0\n*\n#P+2   -3\n*\n", {{2, 0}, {0, 3}}},
    {"life 1.05 rule and description lines are passed over", "#Life 1.05\n#R 23/3\n#D x 5 5\n#P 0 0\n**\n#P 0 0\n.*\n",
     {{0, 0}, {1, 0}}},
    {"life 1.05 an x y line places a cell and the next row", "#Life 1.05\n*\n3 3\n*\n*\n", {{0, 0}, {3, 3}, {0, 4}}},
    {"life 1.05 #P takes its left edge from the last x y line", "#Life 1.05\n#P 2 2\n4 4\n#P x\n*\n*\n",
     {{0, 0}, {0, 1}}},
    {"life 1.06 cells", "#Life 1.06\n0 0\n2 1\n-3 -4\n", {{0, 0}, {3, 4}, {5, 5}}},
    {"life 1.06 comments, blanks and other lines", "#Life 1.06\n0 0\n#C 5 5\n\nfoo\n  7 7\n+8 8\n2 1 7\n", {{0, 0}, {2, 1}}},
    {"life 1.06 a missing y keeps the last one", "#Life 1.06\n0 0\n2\n2,5\n3x 4\n-\n", {{0, 0}, {2, 0}, {3, 0}}},
    {"life 1.06 separators", "#Life 1.06\n0 0\n2\t+1\n-1-1\n", {{1, 1}, {3, 2}, {0, 0}}},
    {"life 1.06 numbers keep their low 32 bits", "#Life 1.06\n0 0\n4294967298 1\n", {{0, 0}, {2, 1}}},
    {"life 1.06 numbers past 64 bits stop at the limit", "#Life 1.06\n0 0\n99999999999999999999999 1\n",
     {{1, 0}, {0, 1}}},
    {"life 1.06 a header with more after it", "#Life 1.06 x\n1 1\n3 3", {{0, 0}, {2, 2}}},
    {"life 1.06 row lines work too", "#Life 1.06\n*.*\n3 3\n", {{0, 0}, {2, 0}, {3, 3}}},
    {"life line ends CR LF, CR and LF", "#Life 1.05\r\n*\r.*\r\n..*\n", {{0, 0}, {1, 1}, {2, 2}}},
    {"plaintext glider", "!Name: glider\n!\n.O\n..O\nOOO\n", {{1, 0}, {2, 1}, {0, 2}, {1, 2}, {2, 2}}},
    {"plaintext empty lines are rows, comments are not", "!x\n.O\n\n!mid\n..O\n", {{0, 0}, {1, 2}}},
    {"plaintext only . takes a column", "!x\nO\n. O\n\tO\n*aO\nX.O\n", {{0, 0}, {1, 1}, {0, 2}, {0, 3}, {1, 4}}},
    {"plaintext # lines are rows", "!\n.O\n#x\nO\n", {{1, 0}, {0, 2}}},
    {"plaintext leading empty rows and columns go", "!x\n....\n\n..O.\n...O\n", {{0, 0}, {1, 1}}},
    {"plaintext line ends CR LF, CR and LF", "!x\r\nO\r\r\n.O\rO", {{0, 0}, {1, 2}, {0, 3}}},
    {"plaintext LFs after a CR end no line", "!x\r\nO\r\n\n.O\r\n\n\n\nO\n\nO\r\rO", {{0, 0}, {1, 1}, {0, 2}, {0, 4}, {0, 6}}},
    {"plaintext an LF before a CR ends a line of its own", "!x\nO\n\r.O\n\r\nO\n", {{0, 0}, {1, 2}, {0, 4}}},
    {"plaintext 0x1A is a byte like others", "!x\nO\n\x1A.O\n", {{0, 0}, {1, 1}}},
};

}  // namespace zelk::testing
