#include "service/shell.h"

namespace ostrel {

std::unique_ptr<Shell> MakeSystemShell() { return std::make_unique<Shell>(); }

}  // namespace ostrel
