#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// The engine's design read literally, kept apart from the program's own engine so the
// two can be measured against each other: a standard unordered map with the FNV-1a hash
// at load factor 1.0 reserved for 22,000,000 records, new[] neighbour tables and work
// lists that grow by a million entries.
namespace reference {

struct Key {
  int32_t x;
  int32_t y;
  friend bool operator==(Key, Key) = default;
};

struct KeyHash {
  std::size_t operator()(Key key) const noexcept;
};

struct Record;
using Node = std::pair<const Key, Record>;

struct Record {
  Node** neighbours = nullptr;
  uint8_t touched = 0;
  uint8_t alive = 0;
  uint8_t liveNeighbours = 0;
};

constexpr int32_t Reservation = 22'000'000;
constexpr std::size_t GrowthStep = 1'000'000;

class Life {
 public:
  explicit Life(int32_t maxRecords = Reservation);
  ~Life();
  Life(const Life&) = delete;
  Life& operator=(const Life&) = delete;

  uint64_t generation = 0;
  int32_t population = 0;
  int32_t minX = 2147483647;
  int32_t minY = 2147483647;
  int32_t maxX = -2147483647 - 1;
  int32_t maxY = -2147483647 - 1;
  int32_t recordCount = 0;

  bool IsAlive(int32_t x, int32_t y) const;
  void Clear();
  // 1 when the record limit stopped the operation.
  int EditCell(bool kill, int32_t x, int32_t y);
  int Step(uint64_t count);

  // The live cells sorted by row, then column.
  std::vector<Key> LiveCells() const;

 private:
  int ChangeCell(Node* node, bool kill);
  void Touch(Node* node);
  static void Append(std::vector<Node*>& list, int32_t& count, Node* node);

  std::unordered_map<Key, Record, KeyHash> map_;
  int32_t limit_;
  std::vector<Node*> touched_;
  int32_t touchedCount_ = 0;
  std::vector<Node*> births_;
  std::vector<Node*> deaths_;
};

// The live cells of an RLE text, from (0, 0) on, read by the same lenient rules as the
// program's reader: header and unrecognised lines skipped, spaces ignored, counts of 0 as 1.
std::vector<Key> ParseRle(const std::string& text);

// The RLE text of the given live cells (any order), in the program's output format.
std::string FormatRle(std::vector<Key> cells);

}  // namespace reference
