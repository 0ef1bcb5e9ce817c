#include "printer/job_outcome.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_support/temp_dir.h"

namespace ostrel::printer {
namespace {

using ostrel::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::Optional;

JobFiles Job(const TempDir& dir, std::vector<bool> colourPages, bool multipage = false) {
  JobFiles job;
  job.folder = dir.path().string();
  job.name = "r-5";
  job.colourPages = std::move(colourPages);
  job.colorFormat = "jpg";
  job.colorExt = "jpg";
  job.bwFormat = "fax4";
  job.bwExt = "tif";
  job.multipage = multipage;
  return job;
}

void Touch(const TempDir& dir, const std::string& name) { ostrel::testing::WriteFileBytes(dir / name, "x"); }

TEST(JobOutcome, ExpectedFilesFollowEachPagesProfileAndTheJoin) {
  TempDir dir;
  const std::string f = dir.path().string() + "/";
  EXPECT_EQ(ExpectedOutputs(Job(dir, {true, false, true})),
            (std::vector<std::string>{f + "r-5_1.jpg", f + "r-5_2.tif", f + "r-5_3.jpg"}));
  // Joined: the TIFF pages go into r-5.<ext of the last page>; the JPEG
  // pages stay files of their own.
  EXPECT_EQ(ExpectedOutputs(Job(dir, {true, false, false}, true)),
            (std::vector<std::string>{f + "r-5_1.jpg", f + "r-5.tif"}));
  EXPECT_EQ(ExpectedOutputs(Job(dir, {false, true}, true)), (std::vector<std::string>{f + "r-5_2.jpg", f + "r-5.jpg"}));
}

TEST(JobOutcome, AJobIsCompleteWhenEveryBitmapIsGoneAndEveryFileIsThere) {
  TempDir dir;
  const JobFiles job = Job(dir, {true, false});
  Touch(dir, "r-5_1.jpg");
  Touch(dir, "r-5_2.tif");
  EXPECT_EQ(JudgeOutcome(job), std::nullopt);
}

TEST(JobOutcome, KeptBitmapsAndMissingFilesAreNamedInTheReason) {
  TempDir dir;
  const std::string f = dir.path().string() + "/";
  const JobFiles job = Job(dir, {true, false, true});
  Touch(dir, "r-5_1.jpg");
  Touch(dir, "r-5_2");  // not converted
  Touch(dir, "r-5_2.tif");  // what a failed write left
  Touch(dir, "r-5_3.jpg");
  EXPECT_THAT(JudgeOutcome(job),
              Optional(std::string("page 2 of 3 could not be converted; the page bitmap stays as " + f + "r-5_2")));

  RemoveHalfWritten(job);
  EXPECT_FALSE(std::filesystem::exists(dir / "r-5_2.tif"));
  EXPECT_TRUE(std::filesystem::exists(dir / "r-5_2"));
  EXPECT_TRUE(std::filesystem::exists(dir / "r-5_1.jpg"));

  Touch(dir, "r-5_3");
  EXPECT_THAT(JudgeOutcome(job), Optional(HasSubstr("2 pages of 3 could not be converted; the page bitmaps stay, the first as " + f + "r-5_2")));
  EXPECT_THAT(JudgeOutcome(job), Optional(HasSubstr("the output file " + f + "r-5_2.tif, was not written")));
}

TEST(JobOutcome, AJoinThatFailedIsReported) {
  TempDir dir;
  const JobFiles job = Job(dir, {false, false}, true);
  // The service deleted the bitmaps after writing the intermediate pages,
  // but the joined file is missing.
  Touch(dir, "r-5_1.tmp");
  Touch(dir, "r-5_2.tmp");
  EXPECT_THAT(JudgeOutcome(job), Optional(HasSubstr("r-5.tif, was not written")));
  RemoveHalfWritten(job);
  // The intermediate pages are all that is left of the job: they stay.
  EXPECT_TRUE(std::filesystem::exists(dir / "r-5_1.tmp"));
}

}  // namespace
}  // namespace ostrel::printer
