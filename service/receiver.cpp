#include "service/receiver.h"

namespace ostrel {

// Placeholder until the receiver channel lands.
void NotifyReceiver(const JobContext&, std::u16string_view) {}

}  // namespace ostrel
