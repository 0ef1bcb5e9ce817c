#include "service/core_share.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace ostrel {
namespace {

// The workers divided among the pages converting at the moment of asking,
// and taken back by the pages left when the others are done.
TEST(CoreShareTest, WorkersDividedAmongThePagesBeingConverted) {
  struct Case {
    int workers;
    int converting;
    unsigned expected;
  };
  const Case cases[] = {
      {8, 0, 8}, {8, 1, 8}, {8, 3, 2}, {8, 8, 1}, {8, 16, 1}, {2, 1, 2}, {2, 2, 1}, {1, 1, 1}, {0, 1, 1}, {-2, 0, 1},
  };
  for (const Case& c : cases) {
    CoreShare share(c.workers);
    std::vector<std::unique_ptr<CoreShare::Converting>> pages;
    for (int i = 0; i < c.converting; ++i) pages.push_back(std::make_unique<CoreShare::Converting>(&share));
    EXPECT_EQ(share.ForOnePage(), c.expected) << c.workers << " workers, " << c.converting << " pages";
  }

  CoreShare share(4);
  auto first = std::make_unique<CoreShare::Converting>(&share);
  {
    CoreShare::Converting second(&share);
    EXPECT_EQ(share.ForOnePage(), 2u);
  }
  EXPECT_EQ(share.ForOnePage(), 4u);
  CoreShare::Converting none(nullptr);
  EXPECT_EQ(share.ForOnePage(), 4u);
}

}  // namespace
}  // namespace ostrel
