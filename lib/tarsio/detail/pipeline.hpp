// Ordered work on a few threads, done in place where there are none: the one way the library
// overlaps the making of its output with the writing of it.
//
//   Pipeline<Block> pipe(slots, threads, work, retire);
//   Block& block = pipe.current();   // fill it
//   pipe.submit(last);               // work(block) runs on a worker, or here
//   ...
//   pipe.finish();                   // every job worked and retired, in order
//
// The caller owns the slots, so the memory is a budget it fixes (a slot count), never a count of
// cores. `work(slot, worker)` may run on any thread (worker is the index of its thread, for state
// kept per worker); `retire(slot)` runs on the caller's thread, in the order the jobs were
// submitted, when a job is done and its slot is wanted again, or at finish. With one worker the
// jobs are also worked in the order they came, which a writer of a stream needs.
//
// Threads are started only when a job is submitted that is not the last one: a picture of one
// block starts none. When the system gives no thread, every job is worked in place, at submit.
//
// A pipeline made with `caller_helps` has its caller work queued jobs itself while it waits for
// one to be done (retire_one, finish, a submit into a full pipeline), so that a caller stopped by
// its budget keeps its core busy; its jobs then run with worker == workers(), so state kept per
// worker needs one more entry. The jobs are then no longer worked one at a time.
#ifndef TARSIO_DETAIL_PIPELINE_HPP
#define TARSIO_DETAIL_PIPELINE_HPP

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace tarsio::detail {

template <typename Slot>
class Pipeline {
 public:
  using Work = std::function<void(Slot&, unsigned worker)>;
  using Retire = std::function<void(Slot&)>;

  // `threads` is the most workers wanted; at most one less than the slots can be busy while the
  // caller fills one.
  Pipeline(std::span<Slot> slots, unsigned threads, Work work, Retire retire,
           bool caller_helps = false)
      : slots_(slots),
        states_(slots.size(), State::kFree),
        wanted_(slots.size() > 1 ? std::min<size_t>(threads, slots.size() - 1) : 0),
        helps_(caller_helps),
        work_(std::move(work)),
        retire_(std::move(retire)) {}
  ~Pipeline() { stop(); }
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // The slot the caller fills next.
  Slot& current() { return slots_[filling_]; }
  size_t current_index() const { return filling_; }

  // Hands the current slot over to be worked, and makes the next one current, retiring the job
  // that held it first. `last` when no more will follow: with no worker running it is then
  // worked here.
  void submit(bool last) {
    if (!last && threads_.empty() && wanted_ != 0 && !tried_) start();
    size_t index = filling_;
    if (threads_.empty()) {
      work_(slots_[index], 0);
      states_[index] = State::kDone;
    } else {
      {
        std::lock_guard<std::mutex> guard(lock_);
        states_[index] = State::kQueued;
      }
      queued_.notify_one();
    }
    ++pending_;
    filling_ = (filling_ + 1) % slots_.size();
    if (pending_ == slots_.size()) retire_oldest();
  }

  // Waits for every job submitted and retires them, in order; the pipeline can be used again.
  void finish() {
    while (pending_ != 0)
      retire_oldest();
  }

  // Retires the oldest job, waiting for it, so that a caller can keep what the jobs in flight hold
  // within a budget of its own. False when no job is in flight.
  bool retire_one() {
    if (pending_ == 0) return false;
    retire_oldest();
    return true;
  }

  // Retires, in order, the jobs already done, waiting for none.
  void retire_done() {
    while (pending_ != 0) {
      {
        std::lock_guard<std::mutex> guard(lock_);
        if (states_[oldest_] != State::kDone) return;
      }
      retire_oldest();
    }
  }

  // The workers running (0 when every job is worked in place).
  size_t workers() const { return threads_.size(); }

 private:
  enum class State { kFree, kQueued, kTaken, kDone };

  void start() {
    tried_ = true;
    try {
      for (size_t i = 0; i < wanted_; ++i)
        threads_.emplace_back([this, i] { run(static_cast<unsigned>(i)); });
    } catch (const std::exception&) {
      // No more threads to be had: those that started work on (or, with none, jobs are worked
      // in place).
    }
  }

  void run(unsigned me) {
    for (;;) {
      size_t index = 0;
      {
        std::unique_lock<std::mutex> guard(lock_);
        queued_.wait(guard, [&] { return stopping_ || states_[next_to_take_] == State::kQueued; });
        if (stopping_) return;
        index = next_to_take_;
        states_[index] = State::kTaken;
        next_to_take_ = (next_to_take_ + 1) % slots_.size();
      }
      work_(slots_[index], me);
      {
        std::lock_guard<std::mutex> guard(lock_);
        states_[index] = State::kDone;
      }
      done_.notify_all();
    }
  }

  void retire_oldest() {
    size_t index = oldest_;
    {
      std::unique_lock<std::mutex> guard(lock_);
      while (helps_ && states_[index] != State::kDone && states_[next_to_take_] == State::kQueued) {
        // The caller takes the next queued job as a worker would (the oldest one, as often as
        // not), rather than wait.
        size_t taken = next_to_take_;
        states_[taken] = State::kTaken;
        next_to_take_ = (next_to_take_ + 1) % slots_.size();
        guard.unlock();
        work_(slots_[taken], static_cast<unsigned>(threads_.size()));
        guard.lock();
        states_[taken] = State::kDone;
      }
      done_.wait(guard, [&] { return states_[index] == State::kDone; });
      states_[index] = State::kFree;
    }
    --pending_;
    oldest_ = (oldest_ + 1) % slots_.size();
    retire_(slots_[index]);
  }

  void stop() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      stopping_ = true;
    }
    queued_.notify_all();
    for (std::thread& thread : threads_)
      thread.join();
    threads_.clear();
  }

  std::span<Slot> slots_;
  std::vector<State> states_;  // guarded by lock_
  size_t wanted_;
  bool helps_;
  Work work_;
  Retire retire_;
  size_t filling_ = 0;       // the slot the caller fills
  size_t oldest_ = 0;        // the job retired next
  size_t pending_ = 0;       // jobs submitted, not yet retired
  size_t next_to_take_ = 0;  // the next queued job a worker takes (guarded by lock_)
  bool tried_ = false;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
  std::mutex lock_;
  std::condition_variable queued_;
  std::condition_variable done_;
};

}  // namespace tarsio::detail

#endif  // TARSIO_DETAIL_PIPELINE_HPP
