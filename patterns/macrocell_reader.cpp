#include <algorithm>
#include <bit>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "patterns/pattern_formats.h"
#include "patterns/pattern_rule.h"

// Macrocell files: a quadtree written bottom up, one node a line, numbered from 1 in order,
// 0 standing for an empty square. "k nw ne sw se" is a node of level k (a square of 2^k
// cells) made of four nodes of level k - 1; a line of ".", "*" and "$" is an 8 x 8 square
// of level 3, its rows from the top; a node of level 1, "1 a b c d", holds four cell states
// (Golly's multi-state files), of which every state but 0 counts as alive. The last node is
// the whole pattern.
namespace zelk {

namespace {

// Beyond it a square's coordinates no longer fit 64 bits.
constexpr int MaxLevel = 62;
// A longer line is no node; what it would say is cut there.
constexpr std::size_t LineLimit = 1024;
constexpr uint64_t None = ~uint64_t{0};

struct Node {
  // Nodes of level 3 and below keep their cells: bit 8 y + x for the cell in column x, row y.
  uint64_t cells = 0;
  uint32_t children[4] = {0, 0, 0, 0};  // nw, ne, sw, se
  int level = 0;
  // The live cells' rows and first column in the node's own square; minRow is None when empty.
  uint64_t minRow = None;
  uint64_t maxRow = 0;
  uint64_t minColumn = None;
};

uint64_t LeafRow(uint64_t cells, uint64_t row) { return (cells >> (8 * row)) & 0xFF; }

void MeasureCells(Node& node) {
  for (uint64_t row = 0; row < 8; ++row) {
    const uint64_t bits = LeafRow(node.cells, row);
    if (bits == 0) continue;
    if (node.minRow == None) node.minRow = row;
    node.maxRow = row;
    node.minColumn = std::min<uint64_t>(node.minColumn, uint64_t(std::countr_zero(bits)));
  }
}

class Macrocell {
 public:
  Macrocell(Universe& universe, Viewport& viewport) : universe_(universe), viewport_(viewport) {
    nodes_.emplace_back();  // node 0, the empty square of every level
  }

  void Line(std::string_view line) {
    if (line.empty()) return;
    const char first = line.front();
    if (first == '#') {
      // The first "#R" names the rule.
      if (line.size() >= 2 && line[1] == 'R' && !ruleNamed_) {
        RuleCapture capture;
        for (const char c : line.substr(2)) capture.Add(static_cast<unsigned char>(c));
        rule = capture.Take();
        ruleNamed_ = true;
      }
      return;
    }
    if (first == '.' || first == '*' || first == '$') {
      Leaf(line);
    } else if (first >= '0' && first <= '9') {
      Branch(line);
    }
  }

  // Makes the cells alive row by row from the top, each row from the left, so that the
  // record limit stops the load where it would stop the same pattern written as RLE.
  int Load() {
    if (nodes_.size() < 2) return 0;
    const uint32_t root = uint32_t(nodes_.size() - 1);
    const Node& top = nodes_[root];
    if (top.minRow == None) return 0;
    left_ = top.minColumn;
    up_ = top.minRow;
    try {
      for (uint64_t row = top.minRow; row != None; row = row == top.maxRow ? None : NextRow(root, row + 1)) {
        if (!EmitRow(root, 0, row, row)) break;
      }
    } catch (const std::bad_alloc&) {
      stopped_ = ReadOutOfMemory;
    }
    return stopped_;
  }

  std::string rule;

 private:
  uint32_t Add(Node node) {
    nodes_.push_back(node);
    return uint32_t(nodes_.size() - 1);
  }

  void Leaf(std::string_view line) {
    Node node;
    node.level = 3;
    uint64_t x = 0;
    uint64_t y = 0;
    for (const char c : line) {
      if (c == '$') {
        ++y;
        x = 0;
      } else if (c == '.' || c == '*') {
        if (c == '*' && x < 8 && y < 8) node.cells |= uint64_t{1} << (8 * y + x);
        ++x;
      }
    }
    MeasureCells(node);
    Add(node);
  }

  // "k a b c d"; a line that says less, or names a level out of range, is an empty node so that
  // the numbers of the nodes after it stay right.
  void Branch(std::string_view line) {
    uint64_t numbers[5] = {0, 0, 0, 0, 0};
    int count = 0;
    std::size_t i = 0;
    while (count < 5) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      if (i >= line.size() || line[i] < '0' || line[i] > '9') break;
      uint64_t value = 0;
      for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        value = value > (None - 9) / 10 ? None : value * 10 + uint64_t(line[i] - '0');
      }
      numbers[count++] = value;
    }
    Node node;
    if (count < 5 || numbers[0] < 1 || numbers[0] > MaxLevel) {
      Add(node);
      return;
    }
    node.level = int(numbers[0]);
    if (node.level == 1) {
      for (int q = 0; q < 4; ++q) {
        if (numbers[q + 1] != 0) node.cells |= uint64_t{1} << (8 * (q / 2) + q % 2);
      }
      MeasureCells(node);
      Add(node);
      return;
    }
    // A child that is not an earlier node one level down counts as empty.
    for (int q = 0; q < 4; ++q) {
      const uint64_t child = numbers[q + 1];
      if (child < nodes_.size() && nodes_[child].level == node.level - 1) node.children[q] = uint32_t(child);
    }
    const uint64_t half = uint64_t{1} << (node.level - 1);
    if (node.level <= 3) {
      // Small enough to keep as cells, which is how the rows are read out.
      for (int q = 0; q < 4; ++q) {
        const uint64_t cells = nodes_[node.children[q]].cells;
        for (uint64_t row = 0; row < half; ++row) {
          node.cells |= LeafRow(cells, row) << (8 * (row + (q / 2) * half) + (q % 2) * half);
        }
      }
      node.children[0] = node.children[1] = node.children[2] = node.children[3] = 0;
      MeasureCells(node);
      Add(node);
      return;
    }
    for (int q = 0; q < 4; ++q) {
      const Node& child = nodes_[node.children[q]];
      if (child.minRow == None) continue;
      const uint64_t dy = (q / 2) * half;
      const uint64_t dx = (q % 2) * half;
      node.minRow = std::min(node.minRow, child.minRow + dy);
      node.maxRow = std::max(node.maxRow, child.maxRow + dy);
      node.minColumn = std::min(node.minColumn, child.minColumn + dx);
    }
    Add(node);
  }

  // The first row at or below row that holds a live cell of the node; None when there is none.
  uint64_t NextRow(uint32_t index, uint64_t row) const {
    const Node& node = nodes_[index];
    if (node.minRow == None || node.maxRow < row) return None;
    if (node.minRow >= row) return node.minRow;
    if (node.level <= 3) {
      while (LeafRow(node.cells, row) == 0) ++row;
      return row;
    }
    const uint64_t half = uint64_t{1} << (node.level - 1);
    if (row < half) {
      const uint64_t found = std::min(NextRow(node.children[0], row), NextRow(node.children[1], row));
      if (found != None) return found;
      row = half;
    }
    const uint64_t found = std::min(NextRow(node.children[2], row - half), NextRow(node.children[3], row - half));
    return found == None ? None : found + half;
  }

  // Row row of the node, whose left edge is column left, is row y of the whole pattern.
  // False when a birth stopped the load.
  bool EmitRow(uint32_t index, uint64_t left, uint64_t row, uint64_t y) {
    const Node& node = nodes_[index];
    if (node.minRow == None || row < node.minRow || row > node.maxRow) return true;
    if (node.level <= 3) {
      for (uint64_t bits = LeafRow(node.cells, row); bits != 0; bits &= bits - 1) {
        if (!Birth(left + uint64_t(std::countr_zero(bits)), y)) return false;
      }
      return true;
    }
    const uint64_t half = uint64_t{1} << (node.level - 1);
    const int q = row < half ? 0 : 2;
    const uint64_t inner = row < half ? row : row - half;
    const uint32_t west = node.children[q];
    const uint32_t east = node.children[q + 1];
    return EmitRow(west, left, inner, y) && EmitRow(east, left + half, inner, y);
  }

  bool Birth(uint64_t x, uint64_t y) {
    const int32_t cellX = static_cast<int32_t>(static_cast<uint32_t>(x - left_));
    const int32_t cellY = static_cast<int32_t>(static_cast<uint32_t>(y - up_));
    if (universe_.EditCell(false, viewport_, cellX, cellY) != 0) {
      stopped_ = ReadStoppedAtLimit;
      return false;
    }
    return true;
  }

  Universe& universe_;
  Viewport& viewport_;
  std::vector<Node> nodes_;
  bool ruleNamed_ = false;
  uint64_t left_ = 0;
  uint64_t up_ = 0;
  int stopped_ = 0;
};

}  // namespace

int ReadMacrocell(Universe& universe, Viewport& viewport, RleInput& file, std::string& rule) {
  Macrocell macrocell(universe, viewport);
  std::string line;
  bool afterCr = false;
  try {
    while (file.NextBlock()) {
      for (const char c : file.Block()) {
        if (c == '\n' || c == '\r') {
          if (!(c == '\n' && afterCr)) {
            macrocell.Line(line);
            line.clear();
          }
          afterCr = c == '\r';
          continue;
        }
        afterCr = false;
        if (line.size() < LineLimit) line += c;
      }
    }
    macrocell.Line(line);
  } catch (const std::bad_alloc&) {
    rule = macrocell.rule;
    return ReadOutOfMemory;
  }
  rule = macrocell.rule;
  return macrocell.Load();
}

}  // namespace zelk
