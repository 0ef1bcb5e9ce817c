#include "service/receiver_channel.h"

namespace ostrel {

std::unique_ptr<ReceiverChannel> MakeSystemReceiverChannel() { return std::make_unique<ReceiverChannel>(); }

}  // namespace ostrel
