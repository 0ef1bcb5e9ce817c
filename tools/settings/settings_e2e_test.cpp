// The built ostrel-settings against this system's settings (the registry on
// Windows, a settings file on Linux), read back by the service's own code.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "service/settings.h"
#include "test_support/run_program.h"
#include "test_support/temp_dir.h"
#include "test_support/test_settings.h"
#include "text/text.h"

namespace ostrel {
namespace {

using ::testing::HasSubstr;

// Sets each variable in this test process too, so the LoadSettings(OpenSystemSettings) calls below
// reach the same settings as the started program.
void SetEnvironment(const std::map<std::string, std::string>& environment) {
  for (const auto& [name, value] : environment) {
#if defined(_WIN32)
    _putenv_s(name.c_str(), value.c_str());
#else
    setenv(name.c_str(), value.c_str(), 1);
#endif
  }
}

struct Result {
  int exitCode;
  std::string out;
};

// Runs the built program with one argument string and waits up to 60 seconds. Output and errors
// are joined, so a check can find a message in either.
Result Settings(const std::u16string& args, const std::map<std::string, std::string>& environment) {
  testing::BackgroundProgram program(testing::BuiltProgram("ostrel-settings"), args, environment);
  const testing::ProgramResult result = program.Wait(std::chrono::seconds(60));
  return {result.exitCode, program.Output() + program.Errors()};
}

TEST(SettingsProgramE2eTest, SetIsReadByTheServiceAndCheckFindsAMissingLogFolder) {
  testing::TempDir dir;
  testing::TestSettings settings(dir.path());  // an empty key, removed at the end
  const std::map<std::string, std::string> environment = settings.Apply();
  SetEnvironment(environment);

  const std::u16string log = testing::PathText(dir / "missing" / "x.log");
  // Formats and extensions are set first, so that once is_log_file is unset, check finds nothing
  // left to report.
  for (const char16_t* args : {u"set color_format lzw", u"set color_ext tif", u"set bw_format fax4",
                               u"set bw_ext tif"}) {
    const Result r = Settings(args, environment);
    ASSERT_EQ(r.exitCode, 0) << ToUtf8(args) << "\n" << r.out;
  }
  // The path is quoted so it stays one argument even if the temporary folder's path holds spaces.
  ASSERT_EQ(Settings(u"set log_file \"" + log + u"\"", environment).exitCode, 0);
  // Logging into a folder that does not exist is refused, then forced.
  const Result refused = Settings(u"set is_log_file true", environment);
  EXPECT_EQ(refused.exitCode, 2) << refused.out;
  EXPECT_THAT(refused.out, HasSubstr("does not exist"));
  ASSERT_EQ(Settings(u"set --force is_log_file true", environment).exitCode, 0);

  // Reads back through the service's own loading, not through the tool's output.
  const JobSettings s = LoadSettings(OpenSystemSettings);
  EXPECT_EQ(s.color_format, u"lzw");
  EXPECT_EQ(s.bw_ext, u"tif");
  EXPECT_TRUE(s.is_log_file);
  EXPECT_EQ(s.log_file, log);

  // Forcing stored the value but does not hide the error: check still reports it, both in words
  // and in JSON.
  const Result check = Settings(u"check", environment);
  EXPECT_EQ(check.exitCode, 2) << check.out;
  EXPECT_THAT(check.out, HasSubstr("error [log_file]: The log folder"));
  const Result json = Settings(u"check --json", environment);
  EXPECT_EQ(json.exitCode, 2);
  EXPECT_THAT(json.out, HasSubstr("{\"severity\": \"error\", \"value\": \"log_file\""));

  // With logging off, the missing folder no longer counts and check exits 0.
  ASSERT_EQ(Settings(u"unset is_log_file", environment).exitCode, 0);
  EXPECT_FALSE(LoadSettings(OpenSystemSettings).is_log_file);
  EXPECT_EQ(Settings(u"check", environment).exitCode, 0);
}

}  // namespace
}  // namespace ostrel
