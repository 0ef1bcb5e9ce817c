// The operating system's side of the receiver notification.
#pragma once

#include <memory>

namespace ostrel {

class ReceiverChannel {
 public:
  virtual ~ReceiverChannel() = default;
};

// The channel of this system: FindWindowW and WM_COPYDATA on Windows, the
// per-user sockets on Linux.
std::unique_ptr<ReceiverChannel> MakeSystemReceiverChannel();

}  // namespace ostrel
