// Converting the pages of a job on several threads while their effects stay
// in page order.
//
// Workers convert pages side by side, each into its pending file; the job's
// own thread publishes them strictly in page order, each as soon as it and
// every page before it are converted. So everything anyone can see (files
// taking their names, log records, receiver messages, the result list,
// bitmaps going) happens in the order and with the bytes of a run on one
// thread.
#pragma once

#include <cstdint>
#include <functional>

#include "service/page_convert.h"

namespace ostrel {

// The workers of a job: one per hardware thread, lowered (never raised) by
// the text of OSTREL_WORKERS when it is a positive number; at least 1. A
// 32-bit process takes at most 4, so that its address space holds every
// worker's buffers.
int JobWorkers(const char* setting, unsigned hardwareThreads);

// Converts pages 1..count with convert on up to workers threads (on the
// calling thread alone when workers is 1) and calls publish on the calling
// thread for every page, in page order. At most twice workers pages are
// converted ahead of the next one to publish, so memory and open files stay
// bounded by the worker count. An exception from convert or publish ends the
// run and reaches the caller once every worker has stopped.
void ConvertInPageOrder(std::int32_t count, int workers, const std::function<ConvertedPage(std::int32_t)>& convert,
                        const std::function<void(std::int32_t, ConvertedPage&)>& publish);

}  // namespace ostrel
