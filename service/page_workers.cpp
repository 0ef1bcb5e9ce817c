#include "service/page_workers.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace ostrel {

int JobWorkers(const char* setting, unsigned hardwareThreads) {
  int workers = hardwareThreads > 0 ? static_cast<int>(std::min(hardwareThreads, 256u)) : 1;
  if constexpr (sizeof(void*) == 4) workers = std::min(workers, 4);
  if (setting != nullptr && *setting != '\0') {
    char* end = nullptr;
    const long wanted = std::strtol(setting, &end, 10);
    if (*end == '\0' && wanted > 0 && wanted < workers) workers = static_cast<int>(wanted);
  }
  return workers;
}

namespace {

// The pages between the converters and the publisher.
class PageQueue {
 public:
  PageQueue(std::int64_t count, std::int64_t window) : count_(count), window_(window) {}

  // The next page for a worker; 0 when there is none left or the run ends.
  std::int64_t Take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || next_ > count_ || next_ < published_ + 1 + window_; });
    if (stopped_ || next_ > count_) return 0;
    return next_++;
  }

  void Done(std::int64_t page, ConvertedPage converted) {
    std::lock_guard lock(mutex_);
    done_.emplace(page, std::move(converted));
    changed_.notify_all();
  }

  // A page whose conversion threw: no page from it on is converted; the
  // pages before it, taken already, still come.
  void Fail(std::int64_t page, std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    if (!error_ || page < failedPage_) {
      error_ = error;
      failedPage_ = page;
    }
    stopped_ = true;
    changed_.notify_all();
  }

  // Waits for page to be converted and hands it over; rethrows the
  // exception of the first page that failed once its turn comes, as a run
  // on one thread would.
  ConvertedPage Next(std::int64_t page) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done_.count(page) > 0 || (error_ && page >= failedPage_); });
    if (done_.count(page) == 0) std::rethrow_exception(error_);
    ConvertedPage converted = std::move(done_.at(page));
    done_.erase(page);
    published_ = page;
    changed_.notify_all();
    return converted;
  }

  void Stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  const std::int64_t count_;
  const std::int64_t window_;
  std::int64_t next_ = 1;
  std::int64_t published_ = 0;
  std::map<std::int64_t, ConvertedPage> done_;
  std::exception_ptr error_;
  std::int64_t failedPage_ = 0;
  bool stopped_ = false;
};

}  // namespace

void ConvertInPageOrder(std::int32_t count, int workers, const std::function<ConvertedPage(std::int32_t)>& convert,
                        const std::function<void(std::int32_t, ConvertedPage&)>& publish) {
  if (count < 1) return;
  if (workers <= 1 || count == 1) {
    for (std::int32_t page = 1;; ++page) {
      ConvertedPage converted = convert(page);
      publish(page, converted);
      // Stop before the counter could pass the largest page number.
      if (page == count) break;
    }
    return;
  }

  const int threads = static_cast<int>(std::min<std::int64_t>(workers, count));
  PageQueue queue(count, 2 * static_cast<std::int64_t>(workers));
  std::vector<std::thread> pool;
  pool.reserve(static_cast<std::size_t>(threads));
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (std::int64_t page = queue.Take(); page != 0; page = queue.Take()) {
        try {
          queue.Done(page, convert(static_cast<std::int32_t>(page)));
        } catch (...) {
          queue.Fail(page, std::current_exception());
          return;
        }
      }
    });
  }

  std::exception_ptr error;
  try {
    for (std::int64_t page = 1; page <= count; ++page) {
      ConvertedPage converted = queue.Next(page);
      publish(static_cast<std::int32_t>(page), converted);
    }
  } catch (...) {
    error = std::current_exception();
  }
  queue.Stop();
  for (std::thread& thread : pool) thread.join();
  if (error) std::rethrow_exception(error);
}

}  // namespace ostrel
