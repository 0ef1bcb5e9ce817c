// The operating system's error codes and their message texts.
#pragma once

#include <cstdint>
#include <string>

namespace ostrel {

// The calling thread's last error code (GetLastError, errno).
std::uint32_t LastSystemError();
// The system's message text for the code, exactly as the system gives it;
// empty when the system has none.
std::u16string SystemErrorText(std::uint32_t code);

}  // namespace ostrel
