#include "service/page_convert.h"

namespace ostrel {

// Placeholder until the image layer lands.
void ConvertPage(const JobContext&, JobState&, std::int32_t) {}

}  // namespace ostrel
