// A job's threads shared among the pages being converted.
//
// A page's encoder asks, band by band, how many threads it may use: the
// job's workers divided among the pages being converted at that moment. So
// a one-page job uses them all, a long job adds no threads to its workers,
// and the last pages of a job take over the threads of the pages finished
// before them.
#pragma once

#include <atomic>

namespace ostrel {

class CoreShare {
 public:
  explicit CoreShare(int workers) : workers_(workers > 0 ? workers : 1) {}
  CoreShare(const CoreShare&) = delete;
  CoreShare& operator=(const CoreShare&) = delete;

  // Counts a page as being converted while it lives; a null share counts
  // nothing.
  class Converting {
   public:
    explicit Converting(CoreShare* share) : share_(share) {
      if (share_) share_->converting_.fetch_add(1);
    }
    ~Converting() {
      if (share_) share_->converting_.fetch_sub(1);
    }
    Converting(const Converting&) = delete;
    Converting& operator=(const Converting&) = delete;

   private:
    CoreShare* share_;
  };

  // The threads one page being converted may use now; at least 1.
  unsigned ForOnePage() const {
    const int converting = converting_.load();
    const int share = workers_ / (converting > 1 ? converting : 1);
    return static_cast<unsigned>(share > 1 ? share : 1);
  }

 private:
  const int workers_;
  std::atomic<int> converting_{0};
};

}  // namespace ostrel
