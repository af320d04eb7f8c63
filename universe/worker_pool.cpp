#include "universe/worker_pool.h"

#include <algorithm>
#include <system_error>

#if defined(__linux__)
#include <sched.h>
#endif

namespace zelk {

namespace {

// A generation's jobs follow each other within a millisecond or so: a worker spins a millisecond
// or two for the next job before it sleeps, as waking a sleeping thread costs more than a small
// job (measured: a tenth of that let 2048^2 soups run slower on two threads than on one).
constexpr int SpinRounds = 40000;

inline void Pause() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  __builtin_ia32_pause();
#endif
}

}  // namespace

WorkerPool::WorkerPool(int threads) {
  const int wanted = std::max(threads, 1) - 1;
  parts_ = std::make_unique<Part[]>(static_cast<std::size_t>(wanted) + 1);
  asleep_ = std::make_unique<std::atomic<bool>[]>(static_cast<std::size_t>(wanted) + 1);
  workers_.reserve(static_cast<std::size_t>(wanted));
  for (int i = 0; i < wanted; ++i) {
    try {
      const std::size_t self = workers_.size() + 1;
      workers_.emplace_back([this, self] { Work(self); });
    } catch (const std::system_error&) {
      break;  // the threads made so far do the work
    }
  }
  using_ = Threads();
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_.store(true);
  }
  start_.notify_all();
  for (std::thread& t : workers_) t.join();
}

int WorkerPool::MachineThreads() {
#if defined(__linux__)
  // The processors this process may run on (taskset, a container's cpuset), not all the machine's:
  // threads beyond them wait their turn, and spinning workers then slow every generation down.
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) return CPU_COUNT(&allowed);
#endif
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

void WorkerPool::Take(uint32_t job, std::size_t self) {
  const std::size_t parts = partCount_.load(std::memory_order_relaxed);
  const std::size_t grain = grain_.load(std::memory_order_relaxed);
  for (std::size_t k = 0; k < parts; ++k) {
    Part& part = parts_[(self + k) % parts];
    uint64_t seen = part.claim.load(std::memory_order_acquire);
    for (;;) {
      if (static_cast<uint32_t>(seen >> 32) != job) return;
      const std::size_t end = part.end.load(std::memory_order_relaxed);
      const std::size_t begin = static_cast<uint32_t>(seen);
      if (begin >= end) break;
      // Items are numbered in the low half; the job's count fits there (see Run).
      if (!part.claim.compare_exchange_weak(seen, seen + grain, std::memory_order_acq_rel, std::memory_order_acquire)) {
        continue;
      }
      const std::size_t last = std::min(end, begin + grain);
      try {
        piece_.load(std::memory_order_relaxed)(context_.load(std::memory_order_relaxed), begin, last);
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!failure_ || begin < failedAt_) {
          failure_ = std::current_exception();
          failedAt_ = begin;
        }
      }
      done_.fetch_add(last - begin, std::memory_order_release);
      seen = part.claim.load(std::memory_order_acquire);
    }
  }
}

void WorkerPool::Work(std::size_t self) {
  uint32_t seen = 0;
  auto fresh = [&] { return job_.load(std::memory_order_acquire) != seen; };
  // Counted from the last job it took part in: jobs that leave it out do not keep it spinning.
  int spins = 0;
  for (;;) {
    for (; !fresh() && spins < SpinRounds && !stopping_.load(std::memory_order_relaxed); ++spins) Pause();
    if (!fresh()) {
      std::unique_lock<std::mutex> lock(mutex_);
      asleep_[self].store(true, std::memory_order_seq_cst);
      start_.wait(lock, [&] { return stopping_.load() || job_.load(std::memory_order_seq_cst) != seen; });
      asleep_[self].store(false, std::memory_order_relaxed);
    }
    if (stopping_.load()) return;
    seen = job_.load(std::memory_order_acquire);
    if (self < takers_.load(std::memory_order_relaxed)) {
      Take(seen, self);
      spins = 0;
    }
  }
}

void WorkerPool::Run(std::size_t count, std::size_t grain, bool inParts, Piece piece, void* context) {
  if (count == 0) return;
  grain = std::max<std::size_t>(grain, 1);
  // One thread taking part (as always where there are no workers) does it all here.
  if (using_ == 1 || count <= grain || count > 0x7FFFFFFFu) {
    piece(context, 0, count);
    return;
  }
  const std::size_t takers = static_cast<std::size_t>(using_);
  const std::size_t parts = inParts ? takers : 1;
  const uint32_t job = job_.load(std::memory_order_relaxed) + 1;
  piece_.store(piece, std::memory_order_relaxed);
  context_.store(context, std::memory_order_relaxed);
  grain_.store(grain, std::memory_order_relaxed);
  partCount_.store(parts, std::memory_order_relaxed);
  takers_.store(takers, std::memory_order_relaxed);
  done_.store(0, std::memory_order_relaxed);
  failure_ = nullptr;
  // In 64 bits: a 32-bit size_t would overflow for big counts.
  auto edge = [&](std::size_t i) { return static_cast<std::size_t>(uint64_t{count} * i / parts); };
  for (std::size_t i = 0; i < parts; ++i) {
    parts_[i].end.store(edge(i + 1), std::memory_order_relaxed);
    parts_[i].claim.store(uint64_t{job} << 32 | edge(i), std::memory_order_release);
  }
  // Against a worker going to sleep: it marks itself asleep, then looks at job_, which is stored
  // before the marks are read here (all in one total order), so that one of the two sees the
  // other. Taking the lock before notifying lets no sleeper miss the notice between its look and
  // its wait. Spinning workers, and sleeping ones the job leaves out, cost no lock.
  job_.store(job, std::memory_order_seq_cst);
  bool wake = false;
  for (std::size_t i = 1; i < takers; ++i) wake = wake || asleep_[i].load(std::memory_order_seq_cst);
  if (wake) {
    { std::lock_guard<std::mutex> lock(mutex_); }
    start_.notify_all();
  }
  Take(job, 0);
  while (done_.load(std::memory_order_acquire) != count) Pause();
  // Closes the job: a worker that has not claimed a piece of it yet claims none.
  for (std::size_t i = 0; i < parts; ++i) {
    parts_[i].claim.store((uint64_t{job} << 32) | 0xFFFFFFFFu, std::memory_order_release);
  }
  std::exception_ptr failure;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    failure.swap(failure_);
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace zelk
