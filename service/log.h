// The diagnostic log: UTF-16LE texts appended to the file named by log_file,
// no byte-order mark. Callers test is_log_file before they call.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace ostrel {

// Appends the text's code units (no terminator) to the end of the log file,
// creating it when missing. Each call opens, appends once and closes; a file
// that cannot be opened drops the text without a trace.
void LogAppend(const std::u16string& logFile, std::u16string_view text);

// Appends "GetLastError = ", the system's message text for the calling
// thread's last error, and "\r\n": three appends.
void LogLastError(const std::u16string& logFile);

// The same record for an error code taken earlier.
void LogErrorCode(const std::u16string& logFile, std::uint32_t code);

// Appends each text in turn, one append each: one log record.
void LogRecord(const std::u16string& logFile, std::initializer_list<std::u16string_view> texts);

}  // namespace ostrel
