#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace zelk {

// A growable array of record pointers whose length grows by a fixed step, the new entries
// zero. The zeros come from calloc, which takes a large block from the system's zero pages
// without writing it, so a list a million entries long costs only the pages its entries reach.
template <class T, std::size_t GrowthStep>
class WorkList {
 public:
  WorkList() = default;
  ~WorkList() { std::free(data_); }
  WorkList(const WorkList&) = delete;
  WorkList& operator=(const WorkList&) = delete;

  std::size_t size() const { return size_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }

  // Stores at count, growing the list first when count has reached its length.
  void Append(int32_t& count, T value) {
    if (static_cast<std::size_t>(count) == size_) Grow();
    data_[count++] = value;
  }

  // A length of at least entries, in whole steps; the list is as it was when this fails.
  void Reserve(std::size_t entries) {
    if (entries > size_) Grow((entries - size_ + GrowthStep - 1) / GrowthStep);
  }

 private:
  [[gnu::noinline]] void Grow(std::size_t steps = 1) {
    const std::size_t size = size_ + steps * GrowthStep;
    if (steps > static_cast<std::size_t>(-1) / GrowthStep || size < size_ ||
        size > static_cast<std::size_t>(-1) / sizeof(T)) {
      throw std::bad_alloc();
    }
    T* data = static_cast<T*>(std::calloc(size, sizeof(T)));
    if (!data) throw std::bad_alloc();
    if (size_ != 0) std::memcpy(data, data_, size_ * sizeof(T));
    std::free(data_);
    data_ = data;
    size_ = size;
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace zelk
