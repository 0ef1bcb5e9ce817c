// Telling the receiving application's window about the job.
#pragma once

#include <string_view>

#include "service/job.h"

namespace ostrel {

// Sends one text with the job id to the window titled WM_FORM_NAME; silent
// when the title is shorter than 2 units.
void NotifyReceiver(const JobContext& job, std::u16string_view text);

}  // namespace ostrel
