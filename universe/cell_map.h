#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "universe/system_memory.h"

namespace zelk {

// The record store: a chained hash table whose buckets and links are 32-bit node numbers,
// with the nodes in fixed chunks so that records never move, not even when the bucket array
// doubles. The maximum load factor is 1.0.
template <class Cell, class Hash>
class CellMap {
  struct Node {
    alignas(Cell) unsigned char storage[sizeof(Cell)];
    uint32_t next;  // chain link as node number + 1 (0 ends); FreeBit marks a free node
    Cell* cell() { return std::launder(reinterpret_cast<Cell*>(storage)); }
    const Cell* cell() const { return std::launder(reinterpret_cast<const Cell*>(storage)); }
  };
  static constexpr uint32_t FreeBit = 0x80000000u;
  // 2 MB of nodes on a 64-bit build: one huge page.
  static constexpr uint32_t ChunkBits = 16;
  static constexpr uint32_t ChunkSize = 1u << ChunkBits;
  static constexpr std::size_t SmallestBucketCount = 8;

 public:
  // Buckets for reserveFor records: the smallest power of two not below it.
  explicit CellMap(std::size_t reserveFor) {
    std::size_t count = SmallestBucketCount;
    while (count < reserveFor) count *= 2;
    // Faulted in now, as a standard container's reserve zero-fills its buckets: records that
    // scatter over the array in the first generations then find their pages already there.
    SetBuckets(count, true);
  }
  ~CellMap() { FreeZeroed(buckets_, bucket_count() * sizeof(uint32_t)); }
  CellMap(const CellMap&) = delete;
  CellMap& operator=(const CellMap&) = delete;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t bucket_count() const { return static_cast<std::size_t>(mask_) + 1; }
  float max_load_factor() const { return 1.0f; }

  template <class Key>
  Cell* Find(Key key, uint32_t hash) const {
    for (uint32_t n = buckets_[hash & mask_]; n != 0;) {
      Node& node = At(n - 1);
      if (node.cell()->first == key) return node.cell();
      n = node.next;
    }
    return nullptr;
  }

  // Room for extra more records: after it, that many inserts allocate nothing and cannot fail.
  void Reserve(std::size_t extra) {
    if (size_ + extra > bucket_count()) {
      std::size_t count = bucket_count();
      while (count < size_ + extra) count *= 2;
      Rehash(count);
    }
    while (freeCount_ + (chunks_.size() << ChunkBits) - highWater_ < extra) {
      chunks_.reserve(chunks_.size() + 1);
      chunks_.push_back(AllocateChunk<Node, ChunkSize>());
    }
  }

  // The key must be absent.
  template <class Key, class Value>
  Cell* Insert(Key key, uint32_t hash, const Value& value) {
    if (size_ + 1 > bucket_count()) Rehash(2 * bucket_count());
    uint32_t index;
    if (freeHead_ != 0) {
      index = freeHead_ - 1;
      freeHead_ = At(index).next & ~FreeBit;
      --freeCount_;
    } else {
      if ((highWater_ >> ChunkBits) == chunks_.size()) chunks_.push_back(AllocateChunk<Node, ChunkSize>());
      index = highWater_++;
    }
    Node& node = At(index);
    Cell* cell = ::new (static_cast<void*>(node.storage)) Cell(key, value);
    uint32_t& bucket = buckets_[hash & mask_];
    node.next = bucket;
    bucket = index + 1;
    ++size_;
    return cell;
  }

  void Erase(const Cell* cell, uint32_t hash) {
    uint32_t* link = &buckets_[hash & mask_];
    while (*link != 0) {
      Node& node = At(*link - 1);
      if (node.cell() == cell) {
        const uint32_t index = *link - 1;
        *link = node.next;
        node.next = FreeBit | freeHead_;
        freeHead_ = index + 1;
        ++freeCount_;
        --size_;
        return;
      }
      link = &node.next;
    }
  }

  // Frees every node and returns to the smallest bucket array, taken first so that a failure
  // leaves the map as it was.
  void Clear() {
    SetBuckets(SmallestBucketCount);
    chunks_.clear();
    chunks_.shrink_to_fit();
    highWater_ = 0;
    freeHead_ = 0;
    freeCount_ = 0;
    size_ = 0;
  }

  void PrefetchBucket(uint32_t hash) const {
#if defined(__GNUC__)
    __builtin_prefetch(&buckets_[hash & mask_]);
#else
    (void)hash;
#endif
  }

  // The first record of the bucket's chain, once the bucket itself is in the cache.
  void PrefetchChain(uint32_t hash) const {
#if defined(__GNUC__)
    const uint32_t n = buckets_[hash & mask_];
    if (n != 0) __builtin_prefetch(At(n - 1).storage);
#else
    (void)hash;
#endif
  }

  class const_iterator {
   public:
    using value_type = Cell;
    using reference = const Cell&;
    using pointer = const Cell*;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::forward_iterator_tag;

    const_iterator() = default;
    reference operator*() const { return *map_->At(index_).cell(); }
    pointer operator->() const { return map_->At(index_).cell(); }
    const_iterator& operator++() {
      ++index_;
      Skip();
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.index_ == b.index_; }

   private:
    friend class CellMap;
    const_iterator(const CellMap* map, uint32_t index) : map_(map), index_(index) { Skip(); }
    void Skip() {
      while (index_ < map_->highWater_ && (map_->At(index_).next & FreeBit)) ++index_;
    }
    const CellMap* map_ = nullptr;
    uint32_t index_ = 0;
  };

  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, highWater_); }

 private:
  static uint32_t HashOf(const Cell& cell) { return static_cast<uint32_t>(Hash{}(cell.first)); }

  // The new array is taken before the old one is given back: a failure changes nothing.
  void SetBuckets(std::size_t count, bool faultIn = false) {
    if (count > static_cast<std::size_t>(-1) / sizeof(uint32_t)) throw std::bad_alloc();
    auto* buckets = static_cast<uint32_t*>(AllocateZeroed(count * sizeof(uint32_t), faultIn));
    if (buckets_) FreeZeroed(buckets_, bucket_count() * sizeof(uint32_t));
    buckets_ = buckets;
    mask_ = static_cast<uint32_t>(count - 1);
  }

  // Relinks every node into a larger bucket array; the nodes stay where they are.
  void Rehash(std::size_t count) {
    SetBuckets(count);
    for (uint32_t i = 0; i < highWater_; ++i) {
      Node& node = At(i);
      if (node.next & FreeBit) continue;
      uint32_t& bucket = buckets_[HashOf(*node.cell()) & mask_];
      node.next = bucket;
      bucket = i + 1;
    }
  }

  Node& At(uint32_t index) const { return chunks_[index >> ChunkBits][index & (ChunkSize - 1)]; }

  uint32_t* buckets_ = nullptr;
  uint32_t mask_ = 0;
  std::vector<ZeroedChunk<Node, ChunkSize>> chunks_;
  uint32_t highWater_ = 0;
  uint32_t freeHead_ = 0;
  std::size_t freeCount_ = 0;
  std::size_t size_ = 0;
};

}  // namespace zelk
