#include "service/multipage.h"

namespace ostrel {

// Placeholder until the assembly lands.
bool AssembleMultipageTiff(const JobContext&, const JobState&, std::u16string) { return false; }

}  // namespace ostrel
