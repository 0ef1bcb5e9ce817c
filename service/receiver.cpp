#include "service/receiver.h"

#include "service/log.h"
#include "service/receiver_channel.h"
#include "service/receiver_record.h"

namespace ostrel {

void NotifyReceiver(const JobContext& job, std::u16string_view text) {
  const JobSettings& settings = job.settings;
  // No receiver configured (empty or a single character): nothing is sent
  // and nothing is logged.
  if (settings.WM_FORM_NAME.size() < 2) return;
  if (job.receiver == nullptr) return;

  const std::u16string_view sent = ReceiverRecordText(text);
  const ReceiverRecord record = BuildReceiverRecord(settings.current_jobid, sent);

  // A fresh lookup for every message; the endpoint dies with this call.
  ReceiverLookup lookup = job.receiver->Find(settings.WM_FORM_NAME);
  if (lookup.endpoint) {
    if (settings.is_log_file) LogRecord(settings.log_file, {u"FindWindow OK = \r\n", settings.WM_FORM_NAME, u"\r\n"});
    lookup.endpoint->Send(record);
    if (settings.is_log_file) LogRecord(settings.log_file, {u"SendMessage = ", sent, u"\r\n"});
  } else if (settings.is_log_file) {
    LogRecord(settings.log_file, {u"FindWindow ERROR = \r\n", settings.WM_FORM_NAME, u"\r\n"});
    // The code of the failed lookup itself, not whatever the appends left.
    LogErrorCode(settings.log_file, lookup.error);
  }
}

}  // namespace ostrel
