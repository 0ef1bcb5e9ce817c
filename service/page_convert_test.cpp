// Publishing a converted page when writing its output fails at each step:
// the pending file cannot be made, a write fails, the flush to the disk
// fails, the final name cannot be taken. Whatever the step, the page is
// never reported as saved, and nothing is lost.
#include "service/page_convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "service/pending_file.h"
#include "service/receiver_channel.h"
#include "service/receiver_record.h"
#include "service/test_bmp.h"
#include "service/test_recording_channel.h"
#include "service/text.h"
#include "test_support/temp_dir.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::PathText;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

using testing::RecordingChannel;

// Each value but None names the step of a pending file that FaultyFiles makes fail.
enum class Fault { None, Create, Write, Finish, Publish };

// The system's pending files, failing on purpose at one step.
class FaultyFiles final : public OutputFiles {
 public:
  // readOnlyFile is opened for reading and handed to the encoder as its stream when writes must
  // fail.
  FaultyFiles(Fault fault, fs::path readOnlyFile) : fault_(fault), readOnlyFile_(std::move(readOnlyFile)) {}

  // A Create fault returns null before anything is made on disk. Other faults wrap the system's
  // real pending file, so every step that is not failed runs for real.
  std::unique_ptr<PendingFile> Create(const std::u16string& finalPath) override {
    if (fault_ == Fault::Create) return nullptr;
    std::unique_ptr<PendingFile> real = SystemOutputFiles().Create(finalPath);
    if (!real) return nullptr;
    return std::make_unique<Faulty>(std::move(real), fault_, readOnlyFile_);
  }

 private:
  class Faulty final : public PendingFile {
   public:
    // The test opens the read-only stream on the page bitmap, so the encoder's writes fail without
    // changing the bitmap.
    Faulty(std::unique_ptr<PendingFile> real, Fault fault, const fs::path& readOnlyFile)
        : PendingFile(real->finalPath()), real_(std::move(real)), fault_(fault) {
      // Every write into a stream opened for reading fails.
      if (fault_ == Fault::Write) readOnly_ = std::fopen(readOnlyFile.string().c_str(), "rb");
    }
    ~Faulty() override {
      if (readOnly_) std::fclose(readOnly_);
    }
    std::FILE* stream() override { return readOnly_ ? readOnly_ : real_->stream(); }
    bool Finish() override {
      // With the write fault, the error flag set by the failed writes decides, and &&
      // short-circuits so the real file is never finished. The Finish fault likewise skips the
      // real Finish.
      if (fault_ == Fault::Write) return !std::ferror(readOnly_) && real_->Finish();
      return fault_ != Fault::Finish && real_->Finish();
    }
    // Skipping the real Publish leaves the file pending. Once PublishPage resets it, the file
    // vanishes and the earlier file at the final name stays.
    bool Publish() override { return fault_ != Fault::Publish && real_->Publish(); }

   private:
    std::unique_ptr<PendingFile> real_;
    Fault fault_;
    std::FILE* readOnly_ = nullptr;
  };

  Fault fault_;
  fs::path readOnlyFile_;
};


TEST(PublishPageTest, AnOutputNotWrittenWholeIsNeverReportedAsSaved) {
  struct Case {
    const char* name;
    Fault fault;
    bool multipage;
  };
  // All four faults run with the plain .tif name. The write and publish faults run again with
  // multipage, where a TIFF word writes to job_1.tmp instead.
  const Case cases[] = {
      {"cannot be created", Fault::Create, false},   {"a write fails", Fault::Write, false},
      {"the flush fails", Fault::Finish, false},     {"the name cannot be taken", Fault::Publish, false},
      {"page file: a write fails", Fault::Write, true}, {"page file: the name cannot be taken", Fault::Publish, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    testing::TestBmp bmp;
    bmp.width = 64;
    bmp.height = 40;
    const std::string bitmap = testing::MakeBmp(bmp);
    WriteFileBytes(dir / "job_1", bitmap);
    const fs::path output = dir / (c.multipage ? "job_1.tmp" : "job_1.tif");
    // An earlier file at the output name shows that a failed page never replaces it.
    WriteFileBytes(output, "earlier");

    // job_1 is also the file opened read-only for the write fault, so its unchanged bytes are
    // checked below.
    FaultyFiles files(c.fault, dir / "job_1");
    RecordingChannel receiver;
    JobContext job;
    job.args.basePath = PathText(dir / "job");
    job.args.pageCount = 1;
    job.settings.color_format = u"lzw";
    job.settings.color_ext = u"tif";
    job.settings.multipage = c.multipage;
    job.settings.is_log_file = true;
    job.settings.log_file = PathText(dir / "log.txt");
    job.settings.WM_FORM_NAME = u"Receiver";
    job.receiver = &receiver;
    job.files = &files;
    JobState state;

    ConvertPage(job, state, 1);

    EXPECT_EQ(ReadFileBytes(output), "earlier");
    EXPECT_EQ(ReadFileBytes(dir / "job_1"), bitmap);
    // The page did load, so the state records that even though nothing was saved.
    EXPECT_TRUE(state.anyPageLoaded);
    EXPECT_EQ(state.resultList, u"");
    EXPECT_TRUE(receiver.texts.empty());
    const std::u16string log = FromUtf16LeBytes(ReadFileBytes(dir / "log.txt"));
    const std::u16string record = u"Save File ERROR = " + PathText(output) + u" (";
    EXPECT_EQ(log.rfind(record, 0), 0u) << ToUtf8(log);
    // The only line ending is the last one, so the log holds the single error record.
    EXPECT_EQ(log.find(u"\r\n"), log.size() - 2) << "one record";
    // Nothing half-written is left beside them.
    EXPECT_EQ(testing::FileNames(dir.path()), (std::vector<std::string>{"job_1", output.filename().string(), "log.txt"}));
  }
}

TEST(PublishPageTest, AWrittenOutputReplacesAnEarlierFileWhole) {
  TempDir dir;
  testing::TestBmp bmp;
  WriteFileBytes(dir / "job_1", testing::MakeBmp(bmp));
  WriteFileBytes(dir / "job_1.png", "earlier");
  RecordingChannel receiver;
  JobContext job;
  job.args.basePath = PathText(dir / "job");
  job.args.pageCount = 1;
  job.settings.color_format = u"png";
  job.settings.color_ext = u"png";
  job.settings.WM_FORM_NAME = u"Receiver";
  job.receiver = &receiver;
  JobState state;

  // ConvertPageFile alone writes the PNG into a pending file. Nothing at the final name, in the
  // result list or at the receiver changes until PublishPage runs.
  ConvertedPage page = ConvertPageFile(job, 1);
  ASSERT_TRUE(page.output);
  // Converted but not yet published: nothing of it is visible.
  EXPECT_EQ(ReadFileBytes(dir / "job_1.png"), "earlier");
  EXPECT_TRUE(receiver.texts.empty());
  EXPECT_EQ(state.resultList, u"");

  PublishPage(job, state, page);
  // Bytes 1 to 3 of a PNG file read "PNG", so the published file replaced the earlier one whole.
  EXPECT_EQ(ReadFileBytes(dir / "job_1.png").substr(1, 3), "PNG");
  EXPECT_EQ(receiver.texts, (std::vector<std::u16string>{PathText(dir / "job_1.png")}));
  EXPECT_EQ(state.resultList, u"\"" + PathText(dir / "job_1.png") + u"\" ");
  // The bitmap is gone and no pending file is left; with logging off, no log file appears.
  EXPECT_EQ(testing::FileNames(dir.path()), (std::vector<std::string>{"job_1.png"}));
}

}  // namespace
}  // namespace ostrel
