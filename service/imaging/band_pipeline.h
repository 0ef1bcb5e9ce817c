// Bands of a page worked on by a few threads and taken back in order.
//
// A writer takes a band with Next, reads rows into it on its own thread,
// hands it in with Submit, and the pipeline gives the bands back to the
// writer's emit step in the order they were taken. Each thread keeps a
// Worker of its own (a compressor, a codec handle), so a band's result
// depends only on the band, never on which thread or how many threads
// worked on it. With one thread the writer's own thread does the work.
//
// The number of threads is asked of the budget at every band and only ever
// grows: a page that starts beside others on one thread takes over the
// cores of the pages that finish before it. Twice as many bands as threads
// are in flight, so that no thread waits while the oldest band is emitted.
//
// Band needs `bool ok` and `bool done`; Worker needs `void Work(Band&)`,
// which sets ok.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace ostrel::imaging {

// The threads a page's encoder may use at the moment it asks.
using ThreadBudget = std::function<unsigned()>;

inline ThreadBudget FixedThreads(unsigned threads) {
  return [threads] { return threads; };
}

template <typename Band, typename Worker>
class BandPipeline {
 public:
  using MakeWorker = std::function<std::unique_ptr<Worker>()>;
  using Emit = std::function<bool(Band&)>;

  // Never more than maxThreads threads, whatever the budget.
  BandPipeline(ThreadBudget budget, unsigned maxThreads, MakeWorker makeWorker, Emit emit)
      : budget_(std::move(budget)),
        maxThreads_(std::max(1u, maxThreads)),
        makeWorker_(std::move(makeWorker)),
        emit_(std::move(emit)) {}
  ~BandPipeline() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  BandPipeline(const BandPipeline&) = delete;
  BandPipeline& operator=(const BandPipeline&) = delete;

  // The band to fill next, once the oldest bands are emitted as far as the
  // threads allow; null when emitting one failed.
  Band* Next() {
    Grow();
    const std::size_t window = threads_.empty() ? 1 : 2 * threads_.size();
    while (inFlight_.size() >= window) {
      if (!EmitOldest()) return nullptr;
    }
    std::unique_ptr<Band> band;
    if (spare_.empty()) {
      band = std::make_unique<Band>();
    } else {
      band = std::move(spare_.back());
      spare_.pop_back();
    }
    inFlight_.push_back(std::move(band));
    return inFlight_.back().get();
  }

  // Hands in the band Next gave, filled.
  void Submit(Band& band) {
    band.done = false;
    band.ok = false;
    if (threads_.empty()) {
      if (!inline_) inline_ = makeWorker_();
      if (inline_) inline_->Work(band);
      band.done = true;
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(&band);
    }
    wake_.notify_one();
  }

  // Emits every band still in flight, in order; false when one failed.
  bool Finish() {
    while (!inFlight_.empty()) {
      if (!EmitOldest()) return false;
    }
    return true;
  }

 private:
  void Grow() {
    const unsigned wanted = std::min(budget_ ? budget_() : 1u, maxThreads_);
    if (wanted < 2) return;
    while (threads_.size() < wanted) {
      try {
        threads_.emplace_back([this] { Run(); });
      } catch (const std::system_error&) {
        maxThreads_ = static_cast<unsigned>(std::max<std::size_t>(1, threads_.size()));
        return;  // fewer threads: the bytes are the same
      }
    }
  }

  bool EmitOldest() {
    Band& band = *inFlight_.front();
    {
      std::unique_lock<std::mutex> lock(mutex_);
      finished_.wait(lock, [&] { return band.done; });
    }
    const bool ok = band.ok && emit_(band);
    spare_.push_back(std::move(inFlight_.front()));
    inFlight_.pop_front();
    return ok;
  }

  void Run() {
    std::unique_ptr<Worker> worker = makeWorker_();
    for (;;) {
      Band* band = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        band = queue_.front();
        queue_.pop_front();
      }
      if (worker) worker->Work(*band);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        band->done = true;
      }
      finished_.notify_all();
    }
  }

  ThreadBudget budget_;
  unsigned maxThreads_;
  MakeWorker makeWorker_;
  Emit emit_;
  std::deque<std::unique_ptr<Band>> inFlight_;
  std::vector<std::unique_ptr<Band>> spare_;
  std::unique_ptr<Worker> inline_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  std::deque<Band*> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace ostrel::imaging
