#include "service/handoff.h"

namespace ostrel {

// Placeholder until the hand-off lands.
void HandOffResults(const JobContext&, JobState&) {}

}  // namespace ostrel
