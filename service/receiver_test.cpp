/*
 * Drives NotifyReceiver through a FakeChannel that counts lookups and keeps every record it is
 * sent, so the tests can check which title gets each message, how the job id and text lie in the
 * record, and what the log holds before and after each send. The fixture points the job at the
 * fake channel, with title Receiver and job id 7, and LogTo turns logging on into a file in the
 * test's folder. The last two tests call the record builder and parser directly.
 */
#include "service/receiver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/receiver_channel.h"
#include "service/receiver_record.h"
#include "service/system_error.h"
#include "service/text.h"
#include "test_support/temp_dir.h"

namespace ostrel {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;

// One message as the fake receiver saw it, with the log as it stood while
// the receiver handled it.
struct Delivery {
  std::u16string title;
  ReceiverRecord record{};
  std::string logDuringSend;
};

// A receiver channel that records lookups and messages; found tells whether
// a lookup finds a receiver.
class FakeChannel : public ReceiverChannel {
 public:
  bool found = true;
  std::uint32_t lookupError = 0;
  int lookups = 0;
  std::vector<Delivery> deliveries;
  // When set, every send takes a copy of the log file, showing what was written before the message
  // went out.
  std::string logPath;  // read at every send, when set

  ReceiverLookup Find(std::u16string_view title) override {
    ++lookups;
    ReceiverLookup lookup;
    // A failed lookup yields no endpoint, only the configured error code.
    if (!found) {
      lookup.error = lookupError;
      return lookup;
    }
    // The endpoint holds a reference to the channel, so it must not outlive it, and it keeps the
    // title it was found under.
    lookup.endpoint = std::make_unique<Endpoint>(*this, std::u16string(title));
    return lookup;
  }

 private:
  class Endpoint : public ReceiverEndpoint {
   public:
    Endpoint(FakeChannel& channel, std::u16string title) : channel_(channel), title_(std::move(title)) {}
    void Send(const ReceiverRecord& record) override {
      // The log is read inside Send, before NotifyReceiver regains control, so logDuringSend holds
      // only entries written before the send.
      Delivery d{title_, record, channel_.logPath.empty() ? "" : ReadFileBytes(channel_.logPath)};
      channel_.deliveries.push_back(d);
    }

   private:
    FakeChannel& channel_;
    std::u16string title_;
  };
};

std::string Bytes(std::u16string_view text) { return Utf16LeBytes(text); }

ReceiverMessage Parsed(const Delivery& d) {
  // A record that does not parse fails the test and yields an empty message, so the checks that
  // follow fail instead of crashing.
  auto message = ParseReceiverRecord(d.record.data(), d.record.size());
  EXPECT_TRUE(message.has_value());
  return message.value_or(ReceiverMessage{});
}

class NotifyReceiverTest : public ::testing::Test {
 protected:
  NotifyReceiverTest() {
    job.settings.WM_FORM_NAME = u"Receiver";
    job.settings.current_jobid = 7;
    job.receiver = &channel;
  }
  void LogTo(const std::string& name) {
    logPath = (dir / name).string();
    job.settings.is_log_file = true;
    job.settings.log_file = testing::PathText(dir / name);
  }

  TempDir dir;
  FakeChannel channel;
  JobContext job;
  std::string logPath;
};

TEST_F(NotifyReceiverTest, ShortTitleSendsNothingAndLogsNothing) {
  LogTo("log.txt");
  channel.found = false;
  // Titles of zero and one unit count as no receiver: no lookup happens and nothing is logged.
  for (const std::u16string title : {u"", u"R"}) {
    job.settings.WM_FORM_NAME = title;
    NotifyReceiver(job, u"start");
  }
  EXPECT_EQ(channel.lookups, 0);
  EXPECT_FALSE(std::filesystem::exists(logPath));
}

TEST_F(NotifyReceiverTest, TwoUnitTitleIsAReceiver) {
  job.settings.WM_FORM_NAME = u"Rx";
  NotifyReceiver(job, u"start");
  ASSERT_EQ(channel.deliveries.size(), 1u);
  EXPECT_EQ(channel.deliveries[0].title, u"Rx");
}

TEST_F(NotifyReceiverTest, EachMessageLooksTheReceiverUpAndArrivesInOrder) {
  const std::vector<std::u16string> texts = {u"start", u"/jobs/a_1.jpg", u"/jobs/a_2.jpg", u"/jobs/a_3.jpg", u"end"};
  for (const auto& text : texts) NotifyReceiver(job, text);
  // Every NotifyReceiver does its own lookup: five messages, five lookups, nothing reused.
  EXPECT_EQ(channel.lookups, 5);
  ASSERT_EQ(channel.deliveries.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const ReceiverMessage message = Parsed(channel.deliveries[i]);
    EXPECT_EQ(message.jobId, 7);
    EXPECT_EQ(message.text, texts[i]);
    EXPECT_EQ(channel.deliveries[i].title, u"Receiver");
  }
}

TEST_F(NotifyReceiverTest, JobIdGoesOutAsSetLittleEndian) {
  struct Case {
    std::int32_t id;
    std::uint8_t bytes[4];
  };
  // -7 goes out in two's complement as F9 FF FF FF, and 0x01020304 as 04 03 02 01, lowest byte
  // first.
  const Case cases[] = {{1, {1, 0, 0, 0}}, {-7, {0xF9, 0xFF, 0xFF, 0xFF}}, {0x01020304, {4, 3, 2, 1}}};
  for (const Case& c : cases) {
    channel.deliveries.clear();
    job.settings.current_jobid = c.id;
    NotifyReceiver(job, u"start");
    ASSERT_EQ(channel.deliveries.size(), 1u);
    const ReceiverRecord& record = channel.deliveries[0].record;
    EXPECT_EQ(std::vector<std::uint8_t>(record.begin(), record.begin() + 4),
              std::vector<std::uint8_t>(c.bytes, c.bytes + 4))
        << c.id;
    EXPECT_EQ(Parsed(channel.deliveries[0]).jobId, c.id);
  }
}

TEST_F(NotifyReceiverTest, TextFillsTheRecordUpTo1039UnitsAndIsCutAfter) {
  struct Case {
    std::size_t length;
    std::size_t sent;
  };
  // Lengths around the limit: up to 1039 units go out whole; 1040 and 5000 are cut to 1039, the
  // most that leaves room for the terminator.
  const Case cases[] = {{0, 0}, {1, 1}, {1038, 1038}, {1039, 1039}, {1040, 1039}, {5000, 1039}};
  for (const Case& c : cases) {
    channel.deliveries.clear();
    std::u16string text(c.length, u'x');
    // Letters cycle from a to z, so a shifted or misplaced unit shows up in the comparison.
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(u'a' + i % 26);
    NotifyReceiver(job, text);
    ASSERT_EQ(channel.deliveries.size(), 1u);
    const ReceiverRecord& record = channel.deliveries[0].record;
    ASSERT_EQ(record.size(), 2084u);
    EXPECT_EQ(std::string(record.begin() + 4, record.begin() + 4 + 2 * c.sent), Bytes(text.substr(0, c.sent)))
        << c.length;
    // The terminator follows the text; for 1039 units it is the field's last unit.
    EXPECT_EQ(record[4 + 2 * c.sent], 0) << c.length;
    // For 1039 units this high byte is byte 5 + 2078 = 2083, the record's last.
    EXPECT_EQ(record[5 + 2 * c.sent], 0) << c.length;
    EXPECT_EQ(Parsed(channel.deliveries[0]).text, text.substr(0, c.sent)) << c.length;
  }
}

TEST_F(NotifyReceiverTest, FoundReceiverLogsFoundBeforeTheSendAndSentAfterIt) {
  LogTo("log.txt");
  channel.logPath = logPath;
  NotifyReceiver(job, u"start");
  // An empty text is still sent and is logged as an empty SendMessage entry.
  NotifyReceiver(job, u"");
  const std::string found = Bytes(u"FindWindow OK = \r\nReceiver\r\n");
  ASSERT_EQ(channel.deliveries.size(), 2u);
  // The first send sees only the found entry: the lookup is logged before the send and the
  // SendMessage entry after it.
  EXPECT_EQ(channel.deliveries[0].logDuringSend, found);
  // By the second send, the first message's two entries and the new found entry are all in the
  // log.
  EXPECT_EQ(channel.deliveries[1].logDuringSend, found + Bytes(u"SendMessage = start\r\n") + found);
  EXPECT_EQ(ReadFileBytes(logPath),
            found + Bytes(u"SendMessage = start\r\n") + found + Bytes(u"SendMessage = \r\n"));
}

TEST_F(NotifyReceiverTest, SentRecordLogsTheTextAsSent) {
  LogTo("log.txt");
  const std::u16string text(1500, u'p');
  // The text is 1500 units, but the log holds only the 1039 units that were sent.
  NotifyReceiver(job, text);
  EXPECT_EQ(ReadFileBytes(logPath), Bytes(u"FindWindow OK = \r\nReceiver\r\nSendMessage = ") +
                                        Bytes(text.substr(0, 1039)) + Bytes(u"\r\n"));
}

TEST_F(NotifyReceiverTest, MissingReceiverLogsTheLookupsOwnError) {
  LogTo("log.txt");
  channel.found = false;
  // The log must carry the text for the code the lookup reported; the assertions make sure it
  // differs from the text for 0, so a cleared or stale code would show.
  channel.lookupError = 2;
  const std::u16string lookupText = SystemErrorText(2);
  ASSERT_FALSE(lookupText.empty());
  ASSERT_NE(lookupText, SystemErrorText(0));
  NotifyReceiver(job, u"start");
  EXPECT_TRUE(channel.deliveries.empty());
  EXPECT_EQ(ReadFileBytes(logPath), Bytes(u"FindWindow ERROR = \r\nReceiver\r\nGetLastError = ") +
                                        Bytes(lookupText) + Bytes(u"\r\n"));
}

TEST_F(NotifyReceiverTest, LoggingOffWritesNoLogEitherWay) {
  // A log path is set but is_log_file keeps its default, so neither a found nor a missing receiver
  // creates the file.
  job.settings.log_file = testing::PathText(dir / "log.txt");
  NotifyReceiver(job, u"start");
  channel.found = false;
  NotifyReceiver(job, u"end");
  // Only the first call sends; the second finds nobody.
  EXPECT_EQ(channel.deliveries.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(dir / "log.txt"));
}

TEST(ReceiverRecordTest, ParseTakesOnlyWholeRecordsAndStopsAtTheFirstZero) {
  ReceiverRecord record = BuildReceiverRecord(3, u"ab");
  EXPECT_FALSE(ParseReceiverRecord(record.data(), 2083));
  EXPECT_FALSE(ParseReceiverRecord(record.data(), 0));
  EXPECT_FALSE(ParseReceiverRecord(nullptr, 2084));
  // Units after the terminator carry nothing.
  record[4 + 2 * 3] = 'z';
  EXPECT_EQ(ParseReceiverRecord(record.data(), record.size())->text, u"ab");
  // A field without any zero unit ends after its 1040th unit.
  for (std::size_t i = 4; i < record.size(); i += 2) record[i] = 'q', record[i + 1] = 0;
  EXPECT_EQ(ParseReceiverRecord(record.data(), record.size())->text, std::u16string(1040, u'q'));
}

TEST(ReceiverRecordTest, TextEndsAtAnEmbeddedZero) {
  const std::u16string text(u"ab\0cd", 5);
  // The text is cut at the first zero unit, so cd never enters the record and the parse returns
  // ab.
  EXPECT_EQ(ReceiverRecordText(text), u"ab");
  EXPECT_EQ(ParseReceiverRecord(BuildReceiverRecord(1, text).data(), kReceiverRecordSize)->text, u"ab");
}

}  // namespace
}  // namespace ostrel
