#include "service/receiver_channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

TEST(SendPatienceTest, AStalledReceiverGetsTheShortLimitUntilItAnswersAgain) {
  struct Step {
    bool answeredInTime;
    std::chrono::milliseconds nextLimit;
  };
  const std::vector<Step> steps = {
      {true, 10000ms},   // answers: the full limit stays
      {false, 250ms},    // missed the full limit: the short one
      {false, 250ms},    // still silent
      {true, 10000ms},   // answered again: served normally again
      {false, 250ms},
  };
  SendPatience patience(10000ms);
  EXPECT_EQ(patience.next(), 10000ms);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    patience.Answered(steps[i].answeredInTime);
    EXPECT_EQ(patience.next(), steps[i].nextLimit) << "step " << i;
  }
}

TEST(SendPatienceTest, TheShortLimitNeverExceedsTheFullOne) {
  SendPatience patience(100ms);
  patience.Answered(false);
  EXPECT_EQ(patience.next(), 100ms);
}

}  // namespace
}  // namespace ostrel
