/*
 * Runs B3/S23 on an unordered map that keeps records for live cells and their neighbours, and
 * reads and writes patterns as RLE text. Edits and generations both go through ChangeCell, which
 * adjusts the neighbours' counts and puts the records it affects on the touched list. Step judges
 * only that list, so a pattern that stops changing costs almost nothing. Neighbour tables and
 * lists hold raw record pointers; they stay valid because the map never moves its elements and
 * Step erases only dead records with a count of zero.
 */
#include "bench/reference_life.h"

#include <algorithm>

namespace reference {

namespace {

constexpr int32_t Dx[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
constexpr int32_t Dy[8] = {-1, -1, -1, 0, 0, 1, 1, 1};

// Unsigned addition makes the grid wrap instead of overflowing a signed int: 2147483647 + 1 gives
// -2147483648.
int32_t Wrap(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

}  // namespace

std::size_t KeyHash::operator()(Key key) const noexcept {
  uint32_t hash = 0x811C9DC5u;
  for (uint32_t part : {static_cast<uint32_t>(key.x), static_cast<uint32_t>(key.y)}) {
    for (int byte = 0; byte < 4; ++byte) {
      hash ^= (part >> (8 * byte)) & 0xFFu;
      hash *= 16777619u;
    }
  }
  return hash;
}

Life::Life(int32_t maxRecords) : limit_(maxRecords) {
  map_.max_load_factor(1.0f);
  map_.reserve(Reservation);
}

Life::~Life() { Clear(); }

bool Life::IsAlive(int32_t x, int32_t y) const {
  const auto it = map_.find(Key{x, y});
  return it != map_.end() && it->second.alive;
}

void Life::Clear() {
  // A live record owns its table, so the tables go before the records. Clearing the map leaves the
  // touched list's pointers dangling, hence its count is zeroed below.
  for (auto& node : map_) {
    if (node.second.alive) delete[] node.second.neighbours;
  }
  map_.clear();
  generation = 0;
  population = 0;
  touchedCount_ = 0;
  minX = minY = 2147483647;
  maxX = maxY = -2147483647 - 1;
  recordCount = 0;
}

void Life::Append(std::vector<Node*>& list, int32_t& count, Node* node) {
  if (static_cast<std::size_t>(count) == list.size()) list.resize(list.size() + GrowthStep);
  list[count++] = node;
}

void Life::Touch(Node* node) {
  // The flag keeps a record on the list at most once; Step clears it when it takes the record up.
  if (!node->second.touched) Append(touched_, touchedCount_, node);
  node->second.touched = 1;
}

int Life::EditCell(bool kill, int32_t x, int32_t y) {
  if (recordCount >= limit_) return 1;
  auto it = map_.find(Key{x, y});
  if (kill) {
    if (it != map_.end() && it->second.alive) ChangeCell(&*it, true);
    return 0;
  }
  if (it == map_.end()) {
    it = map_.emplace(Key{x, y}, Record{}).first;
    ++recordCount;
  } else if (it->second.alive) {
    return 0;
  }
  return ChangeCell(&*it, false) != 0 ? 1 : 0;
}

int Life::ChangeCell(Node* node, bool kill) {
  Record& r = node->second;
  if (kill) {
    --population;
    Touch(node);
    for (int i = 0; i < 8; ++i) {
      // A birth stopped by the limit leaves the rest of its table empty.
      Node* n = r.neighbours[i];
      if (!n) continue;
      --n->second.liveNeighbours;
      Touch(n);
    }
    delete[] r.neighbours;
    r.neighbours = nullptr;
    r.alive = 0;
    return 0;
  }

  const Key key = node->first;
  r.neighbours = new Node*[8]();
  ++population;
  r.alive = 1;
  Touch(node);
  for (int i = 0; i < 8; ++i) {
    // The limit is tested before each neighbour, even one already in the map. By then the cell is
    // alive and counted, but the bounds stay as they were.
    if (recordCount >= limit_) return 1;
    const Key nk{Wrap(key.x, Dx[i]), Wrap(key.y, Dy[i])};
    auto it = map_.find(nk);
    if (it == map_.end()) {
      it = map_.emplace(nk, Record{}).first;
      ++recordCount;
    }
    ++it->second.liveNeighbours;
    Touch(&*it);
    // The slot is filled only after the count went up, so a later kill lowers exactly the counts
    // this birth raised.
    r.neighbours[i] = &*it;
  }
  if (key.x < minX) minX = key.x;
  if (key.y < minY) minY = key.y;
  if (key.x > maxX) maxX = key.x;
  if (key.y > maxY) maxY = key.y;
  return 0;
}

int Life::Step(uint64_t count) {
  if (count == 0) return 0;
  uint64_t done = 0;
  do {
    int32_t births = 0;
    int32_t deaths = 0;
    // Every touched cell is judged before any changes, since births and deaths must happen at
    // once. In a blinker the ends have one neighbour and die, the middle has two and stays, and
    // the dead cells on either side of the middle have three and are born.
    for (int32_t k = 0; k < touchedCount_; ++k) {
      Node* node = touched_[k];
      Record& r = node->second;
      r.touched = 0;
      if (r.liveNeighbours == 3) {
        if (!r.alive) Append(births_, births, node);
      } else if (r.liveNeighbours == 0 && !r.alive) {
        // With a count of zero no live cell's table points here, so the record can go.
        map_.erase(node->first);
        --recordCount;
      } else if ((r.liveNeighbours < 2 || r.liveNeighbours > 3) && r.alive) {
        Append(deaths_, deaths, node);
      }
    }
    touchedCount_ = 0;
    for (int32_t i = 0; i < births; ++i) {
      // A birth that meets the limit ends the run with this generation's deaths unapplied and the
      // generation uncounted.
      if (ChangeCell(births_[i], false) != 0) return 1;
    }
    for (int32_t i = 0; i < deaths; ++i) ChangeCell(deaths_[i], true);
    ++generation;
  } while (++done < count);
  return 0;
}

std::vector<Key> Life::LiveCells() const {
  std::vector<Key> cells;
  cells.reserve(static_cast<std::size_t>(population));
  for (const auto& node : map_) {
    if (node.second.alive) cells.push_back(node.first);
  }
  std::sort(cells.begin(), cells.end(), [](Key a, Key b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
  return cells;
}

std::vector<Key> ParseRle(const std::string& text) {
  std::vector<Key> cells;
  int32_t x = 0, y = 0;
  std::size_t lineStart = 0;
  while (lineStart < text.size()) {
    std::size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = text.size();
    std::string line;
    for (std::size_t i = lineStart; i < lineEnd; ++i) {
      if (text[i] != ' ') line.push_back(text[i]);
    }
    lineStart = lineEnd + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;

    const unsigned char first = static_cast<unsigned char>(line[0]);
    const bool accepted = (first >= '0' && first <= '9') || first == 'o' || first == 'b' || first == '$' ||
                          first == '!' || first == 0xEE;
    if (!accepted) continue;

    std::size_t countStart = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(line[i]);
      if (c == '!') return cells;
      if (c != 'o' && c != 'b' && c != '$' && c != 0xEE) continue;
      int64_t n = 0;
      // The count is the digits right after the previous tag, capped at each digit so that it
      // cannot overflow. "2b3o$" gives cells at x = 2, 3 and 4, then moves to the start of the
      // next row.
      for (std::size_t k = countStart; k < i && line[k] >= '0' && line[k] <= '9'; ++k) {
        n = std::min<int64_t>(n * 10 + (line[k] - '0'), 2147483647);
      }
      countStart = i + 1;
      const int32_t runs = n == 0 ? 1 : static_cast<int32_t>(n);
      if (c == 'o' || c == 0xEE) {
        for (int32_t k = 0; k < runs; ++k) {
          cells.push_back(Key{x, y});
          x = Wrap(x, 1);
        }
      } else if (c == 'b') {
        x = Wrap(x, runs);
      } else {
        y = Wrap(y, runs);
        x = 0;
      }
    }
  }
  return cells;
}

std::string FormatRle(std::vector<Key> cells) {
  std::sort(cells.begin(), cells.end(), [](Key a, Key b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
  int32_t minX = 2147483647, minY = 2147483647, maxX = -2147483647 - 1, maxY = -2147483647 - 1;
  for (Key k : cells) {
    minX = std::min(minX, k.x);
    minY = std::min(minY, k.y);
    maxX = std::max(maxX, k.x);
    maxY = std::max(maxY, k.y);
  }
  const auto extent = [](int32_t lo, int32_t hi) {
    return static_cast<int32_t>(static_cast<uint32_t>(hi) - static_cast<uint32_t>(lo) + 1u);
  };
  std::string text = "x = " + std::to_string(extent(minX, maxX)) + ", y = " + std::to_string(extent(minY, maxY)) +
                     ", rule = B3/S23\r\n";

  std::string line;
  const auto emit = [&](int64_t count, char tag) {
    std::string token = count >= 2 ? std::to_string(count) + tag : std::string(1, tag);
    // A token is never split: one that would push the line past 70 characters starts the next
    // line.
    if (line.size() + token.size() <= 70) {
      line += token;
    } else {
      text += line + "\r\n";
      line = token;
    }
  };

  std::size_t i = 0;
  int64_t previousRow = minY;
  while (i < cells.size()) {
    const int32_t row = cells[i].y;
    // Row gaps are counted from the previous occupied row: rows 0 and 3 are joined by "3$".
    if (row != minY) emit(int64_t(row) - previousRow, '$');
    previousRow = row;
    int64_t column = minX;
    // column starts at the box's left edge and then follows the end of the last run, so a gap
    // becomes dead cells. Those after a row's last run are left out. The cells must be distinct.
    while (i < cells.size() && cells[i].y == row) {
      if (cells[i].x > column) emit(int64_t(cells[i].x) - column, 'b');
      int64_t run = 0;
      column = cells[i].x;
      while (i < cells.size() && cells[i].y == row && cells[i].x == column + run) {
        ++run;
        ++i;
      }
      emit(run, 'o');
      column += run;
    }
  }
  text += line.size() <= 69 ? line + "!" : line + "\r\n!";
  return text;
}

}  // namespace reference
