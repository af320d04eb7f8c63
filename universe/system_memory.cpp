#include "universe/system_memory.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <thread>
#endif

namespace zelk {

#if defined(__linux__)

namespace {

constexpr std::size_t HugePage = std::size_t{2} << 20;

// Blocks below a huge page stay with the heap, where small ones share pages.
bool FromSystem(std::size_t bytes) { return bytes >= HugePage; }

std::size_t PageRounded(std::size_t bytes) {
  static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

}  // namespace

namespace {

void* Map(std::size_t bytes, bool huge, bool faultIn) {
  if (!FromSystem(bytes)) {
    void* block = std::calloc(1, bytes);
    if (!block) throw std::bad_alloc();
    return block;
  }
  // Huge pages need an aligned start: map a huge page more than needed and trim both ends.
  // A part past the last whole huge page stays in small pages.
  const std::size_t length = PageRounded(bytes);
  if (length + HugePage < length) throw std::bad_alloc();
  void* raw = mmap(nullptr, length + HugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + HugePage - 1) & ~static_cast<std::uintptr_t>(HugePage - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const std::size_t tail = HugePage - (aligned - start);
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + length), tail);
  void* block = reinterpret_cast<void*>(aligned);
#if defined(MADV_HUGEPAGE)
  if (huge) madvise(block, length, MADV_HUGEPAGE);  // advice only: without huge pages the block still works
#endif
  if (faultIn) FaultIn(block, length);
  return block;
}

}  // namespace

void FaultIn(void* block, std::size_t bytes) noexcept {
  if (!FromSystem(bytes)) return;
  // A write per page; a read alone would only map the shared zero page.
  volatile unsigned char* bytesOf = static_cast<unsigned char*>(block);
  const std::size_t length = PageRounded(bytes);
  for (std::size_t at = 0; at < length; at += PageRounded(1)) bytesOf[at] = 0;
}

void* AllocateZeroed(std::size_t bytes, bool faultIn) { return Map(bytes, true, faultIn); }
void* AllocateZeroedSmallPages(std::size_t bytes) { return Map(bytes, false, false); }

void FreeZeroed(void* block, std::size_t bytes) noexcept {
  if (!block) return;
  if (FromSystem(bytes)) {
    munmap(block, PageRounded(bytes));
  } else {
    std::free(block);
  }
}

namespace {

// One thread for the whole process, started at the first request and never stopped: it only
// sleeps between requests. The kernel fills the pages (MADV_POPULATE_WRITE), so no byte of a block
// is written by two threads.
class Faulter {
 public:
  static Faulter* Get() {
    static Faulter* const faulter = Start();  // never freed: blocks may be freed at exit
    // A forked child has no copy of the thread: it faults its pages in itself.
    return faulter && faulter->process_ == getpid() ? faulter : nullptr;
  }

  void Ask(void* block, std::size_t bytes, bool huge) {
    std::lock_guard<std::mutex> lock(mutex_);
    asked_.push_back({block, bytes, huge});
    wake_.notify_one();
  }

  bool HugeSlow() const { return hugeSlow_.load(std::memory_order_relaxed); }

  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return asked_.empty() && !busy_; });
  }

 private:
  static Faulter* Start() {
#if defined(MADV_POPULATE_WRITE)
    // With one core the faults would only move to another thread of the same core.
    if (std::thread::hardware_concurrency() < 2) return nullptr;
    auto* faulter = new (std::nothrow) Faulter;
    if (!faulter) return nullptr;
    // A small stack: the thread only sleeps and calls the kernel, and the address space of a
    // process may be tightly limited.
    pthread_attr_t attributes;
    pthread_t thread;
    bool started = pthread_attr_init(&attributes) == 0;
    if (started) {
      started = pthread_attr_setstacksize(&attributes, 64 * 1024) == 0 &&
                pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
                pthread_create(&thread, &attributes, &Faulter::Main, faulter) == 0;
      pthread_attr_destroy(&attributes);
    }
    if (!started) {
      delete faulter;
      return nullptr;
    }
    return faulter;
#else
    return nullptr;
#endif
  }

  static void* Main(void* faulter) {
    static_cast<Faulter*>(faulter)->Run();
    return nullptr;
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return !asked_.empty(); });
      const Request asked = asked_.front();
      asked_.pop_front();
      busy_ = true;
      lock.unlock();
#if defined(MADV_POPULATE_WRITE)
      const auto start = std::chrono::steady_clock::now();
      // Fails harmlessly on older kernels.
      if (madvise(asked.block, PageRounded(asked.bytes), MADV_POPULATE_WRITE) == 0 && asked.huge) {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        hugeSlow_.store(static_cast<double>(asked.bytes) > SmallPagesRate * seconds, std::memory_order_relaxed);
      }
#endif
      lock.lock();
      busy_ = false;
      if (asked_.empty()) done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  struct Request {
    void* block;
    std::size_t bytes;
    bool huge;
  };
  // Bytes a second that faults of pages of the usual size make resident, about, where huge pages
  // come quickly several times that.
  static constexpr double SmallPagesRate = 1.5e9;
  std::deque<Request> asked_;
  bool busy_ = false;
  std::atomic<bool> hugeSlow_{false};
  const pid_t process_ = getpid();
};

}  // namespace

bool FaultInSoon(void* block, std::size_t bytes, bool huge) noexcept {
  if (!FromSystem(bytes)) return false;
  Faulter* faulter = Faulter::Get();
  if (!faulter) return false;
  try {
    faulter->Ask(block, bytes, huge);
  } catch (...) {
    return false;
  }
  return true;
}

bool HugePagesSlow() noexcept {
  const Faulter* faulter = Faulter::Get();
  return faulter && faulter->HugeSlow();
}

void FaultsDone() noexcept {
  if (Faulter* faulter = Faulter::Get()) faulter->Wait();
}

#else

// calloc leaves the untouched part of a large block to the system's zero pages.
void* AllocateZeroed(std::size_t bytes, bool) {
  void* block = std::calloc(1, bytes);
  if (!block) throw std::bad_alloc();
  return block;
}

void FreeZeroed(void* block, std::size_t) noexcept { std::free(block); }

void* AllocateZeroedSmallPages(std::size_t bytes) { return AllocateZeroed(bytes); }

bool FaultInSoon(void*, std::size_t, bool) noexcept { return false; }
void FaultIn(void*, std::size_t) noexcept {}
void FaultsDone() noexcept {}
bool HugePagesSlow() noexcept { return false; }

#endif

}  // namespace zelk
