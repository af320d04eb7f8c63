#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace zelk {

// Threads that share out the items of one job at a time with the thread that asks for it. Each
// item is done by exactly one thread and writes only what belongs to it, so a job's result does
// not depend on how its items were shared out. The asking thread takes pieces too and waits only
// for pieces begun, never for a worker to wake: a late worker finds nothing left.
class WorkerPool {
 public:
  // Up to threads - 1 workers beside the calling thread; fewer when the system gives fewer.
  explicit WorkerPool(int threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int Threads() const { return static_cast<int>(workers_.size()) + 1; }

  // The threads that take part in the jobs from now on, the calling one among them: at least one,
  // at most Threads(). The others spin a while, then sleep till a job wants them again.
  void Use(int threads) { using_ = std::clamp(threads, 1, Threads()); }
  int Using() const { return using_; }

  // Calls work(begin, end) over [0, count) in pieces of grain items, on every thread, and returns
  // when all are done. An exception thrown by a piece reaches the caller here, once the other
  // pieces have finished; the one of the first such piece is passed on.
  template <class F>
  void ForEach(std::size_t count, std::size_t grain, F&& work) {
    Run(count, grain, false, Bind(work), const_cast<void*>(static_cast<const void*>(&work)));
  }

  // As ForEach, but each thread begins with its own of Threads() equal parts of [0, count) and
  // only then helps with the others: jobs over the same items give each thread mostly the items
  // it had before, whose memory its cache still holds.
  template <class F>
  void ForEachInParts(std::size_t count, std::size_t grain, F&& work) {
    Run(count, grain, true, Bind(work), const_cast<void*>(static_cast<const void*>(&work)));
  }

  // The number of threads the machine can run at once for this process (on Linux, the processors
  // it may run on); 1 when it cannot tell.
  static int MachineThreads();

 private:
  using Piece = void (*)(void* context, std::size_t begin, std::size_t end);
  template <class F>
  static Piece Bind(F&) {
    using Fn = std::remove_reference_t<F>;
    return [](void* context, std::size_t begin, std::size_t end) { (*static_cast<Fn*>(context))(begin, end); };
  }
  void Run(std::size_t count, std::size_t grain, bool inParts, Piece piece, void* context);
  void Work(std::size_t self);
  // Does pieces of the given job while there are any, from part self on.
  void Take(uint32_t job, std::size_t self);

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable start_;
  int using_ = 1;
  // Whether each worker is asleep on start_ (changed under mutex_).
  std::unique_ptr<std::atomic<bool>[]> asleep_;
  // The threads that take part in the current job, written before it is published in job_.
  std::atomic<std::size_t> takers_{1};
  std::atomic<bool> stopping_{false};

  // The current job's number, published once its parts are set.
  std::atomic<uint32_t> job_{0};
  // A part of the items: the job in the high half of claim, the next unclaimed item in the low
  // half, so that a claim succeeds only for the job it was meant for.
  struct alignas(64) Part {
    std::atomic<uint64_t> claim{0};
    std::atomic<std::size_t> end{0};
  };
  std::unique_ptr<Part[]> parts_;
  std::atomic<std::size_t> partCount_{1};
  std::atomic<std::size_t> done_{0};  // items finished in the current job
  // The current job, written before it is published in job_.
  std::atomic<Piece> piece_{nullptr};
  std::atomic<void*> context_{nullptr};
  std::atomic<std::size_t> grain_{1};
  std::size_t failedAt_ = 0;  // under mutex_
  std::exception_ptr failure_;
};

}  // namespace zelk
