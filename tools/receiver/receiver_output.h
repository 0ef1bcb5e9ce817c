// What the reference receiver prints and how it is started; the same on
// every system.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "service/receiver_record.h"

namespace ostrel {

// One message as one line of JSON: {"job": 7, "text": "..."} and "\n".
// The text is UTF-8; '"', '\\' and control characters are escaped (the
// latter as \u00XX); an unpaired surrogate is written as its \uXXXX escape.
std::string ReceiverJsonLine(const ReceiverMessage& message);

struct ReceiverOptions {
  bool untilEnd = false;  // stop after the message "end"
  std::u16string title;
};

// [--until-end] [--] TITLE; nullopt when the arguments do not fit.
std::optional<ReceiverOptions> ParseReceiverOptions(const std::vector<std::u16string>& arguments);

inline constexpr char kReceiverUsage[] =
    "usage: ostrel-receiver [--until-end] TITLE\n"
    "Listens for the service's messages under TITLE and prints each one as a\n"
    "line of JSON. With --until-end, exits after the message \"end\".\n";

}  // namespace ostrel
