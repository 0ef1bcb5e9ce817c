// The operating system's side of the receiver notification: finding the
// receiver by its title and handing it one record.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "service/receiver_record.h"

namespace ostrel {

// A receiver found by one lookup. It lives for one message: nothing found is
// kept from one message to the next.
class ReceiverEndpoint {
 public:
  virtual ~ReceiverEndpoint() = default;
  // Hands the record to the receiver and returns once the receiver has
  // handled it, or once the channel's time limit has passed. The outcome
  // is not reported: the service does not look at it.
  virtual void Send(const ReceiverRecord& record) = 0;
};

struct ReceiverLookup {
  std::unique_ptr<ReceiverEndpoint> endpoint;  // null: no receiver under that title
  std::uint32_t error = 0;                     // system error code of a failed lookup
};

class ReceiverChannel {
 public:
  virtual ~ReceiverChannel() = default;
  // Looks the receiver up by its title. When nothing is found, error holds
  // the system error code taken right after the failed lookup.
  virtual ReceiverLookup Find(std::u16string_view title) = 0;
};

// How long one message may wait for a receiver that does not answer. A
// working receiver handles a message in far less; the limit is only there so
// that a hung receiver cannot hold the job for ever.
inline constexpr std::chrono::milliseconds kReceiverSendLimit{10000};

// How long a message waits once a receiver has let one run out, until it
// answers again: a stalled receiver costs the job a bounded time per message.
inline constexpr std::chrono::milliseconds kStalledReceiverLimit{250};

// The time a channel gives its next message. A receiver that missed the
// full limit gets only the short one until it answers in time again, as a
// hung window gets under Windows.
class SendPatience {
 public:
  explicit SendPatience(std::chrono::milliseconds limit, std::chrono::milliseconds stalledLimit = kStalledReceiverLimit)
      : limit_(limit), stalledLimit_(stalledLimit < limit ? stalledLimit : limit) {}

  std::chrono::milliseconds next() const { return stalled_ ? stalledLimit_ : limit_; }

  // What became of a message: handled in time, or not.
  void Answered(bool inTime) { stalled_ = !inTime; }

 private:
  std::chrono::milliseconds limit_;
  std::chrono::milliseconds stalledLimit_;
  bool stalled_ = false;
};

// The channel of this system: FindWindowW and WM_COPYDATA on Windows, the
// per-user sockets on Linux.
std::unique_ptr<ReceiverChannel> MakeSystemReceiverChannel(std::chrono::milliseconds limit = kReceiverSendLimit);

}  // namespace ostrel
