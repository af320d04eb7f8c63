#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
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

  // Calls work(begin, end) over [0, count) in pieces of grain items, on every thread, and returns
  // when all are done. An exception thrown by a piece reaches the caller here, once the other
  // pieces have finished; the one of the first such piece is passed on.
  template <class F>
  void ForEach(std::size_t count, std::size_t grain, F&& work) {
    using Fn = std::remove_reference_t<F>;
    Run(count, grain, [](void* context, std::size_t begin, std::size_t end) { (*static_cast<Fn*>(context))(begin, end); },
        const_cast<void*>(static_cast<const void*>(&work)));
  }

  // The number of threads the machine can run at once; 1 when it cannot tell.
  static int MachineThreads();

 private:
  using Piece = void (*)(void* context, std::size_t begin, std::size_t end);
  void Run(std::size_t count, std::size_t grain, Piece piece, void* context);
  void Work();
  // Does pieces of the given job while there are any; false once it is over.
  void Take(uint32_t job);

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable start_;
  int sleepers_ = 0;  // workers asleep on start_, under mutex_
  std::atomic<bool> stopping_{false};

  // The job in the high half, the next unclaimed piece in the low half: a claim succeeds only for
  // the job it was meant for.
  std::atomic<uint64_t> claim_{0};
  std::atomic<std::size_t> done_{0};  // pieces finished in the current job
  // The current job, written before it is published in claim_.
  std::atomic<Piece> piece_{nullptr};
  std::atomic<void*> context_{nullptr};
  std::atomic<std::size_t> count_{0}, grain_{1};
  std::size_t failedAt_ = 0;  // under mutex_
  std::exception_ptr failure_;
};

}  // namespace zelk
