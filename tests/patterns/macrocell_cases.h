#pragma once

#include <string>
#include <vector>

#include "patterns/text_format_cases.h"

namespace zelk::testing {

// Made-up macrocell files with the cells they hold, moved so that their box starts at
// (0, 0); the Golly suite checks the same files against bgolly.
inline const TextFormatCase MacrocellCases[] = {
    {"macrocell a glider in a leaf", "[M2] (zelk)\n.*$..*$***$\n4 0 0 1 0\n", {{1, 0}, {2, 1}, {0, 2}, {1, 2}, {2, 2}}},
    {"macrocell the quadrants nw ne sw se", "[M2] (zelk)\n*$\n.*$\n$*$\n4 1 2 3 0\n5 0 0 0 4\n",
     {{0, 0}, {9, 0}, {0, 9}}},
    {"macrocell shared nodes and empty ones", "[M2] (zelk)\n#C shared\n**$\n4 1 0 0 1\n5 2 2 0 2\n",
     {{0, 0}, {1, 0}, {8, 8}, {9, 8}, {16, 0}, {17, 0}, {24, 8}, {25, 8}, {16, 16}, {17, 16}, {24, 24}, {25, 24}}},
    {"macrocell the box starts where the cells do", "[M2] (zelk)\n$$$*$\n*$\n4 1 0 0 0\n4 0 0 0 2\n5 3 0 0 4\n",
     {{0, 0}, {24, 21}}},
    {"macrocell a high level", "[M2] (zelk)\n*$\n4 0 0 0 1\n5 0 0 2 0\n6 0 3 0 3\n7 4 0 0 4\n8 0 5 0 0\n",
     {{0, 0}, {0, 32}, {64, 64}, {64, 96}}},
    {"macrocell line ends CR LF and comments", "[M2] (zelk)\r\n#R B3/S23\r\n#G 100\r\n*$\r\n$*$\r\n4 1 0 0 2\r\n",
     {{0, 0}, {8, 9}}},
};

}  // namespace zelk::testing
