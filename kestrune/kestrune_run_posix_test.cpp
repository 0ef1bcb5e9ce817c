// Runs the built installer on Linux with two test installers
// (Driver/zadig.exe and Driver/BroltPrinter.exe, each recording when it
// started and ended) and drive d: mapped to a scratch folder.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support/temp_dir.h"

// The parent's environment, appended after the extra variables for each child.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using ostrel::testing::ReadFileBytes;
using ostrel::testing::TempDir;
using ostrel::testing::WriteFileBytes;

// The six file names the installer copies, in CopyTable's order.
const char* const kCopied[] = {"Brolt.exe",    "libusb0.dll",      "corvally.ini",
                               "CorVally.csv", "Dusk_Quorrel.csv", "Dawn_Quorrel.csv"};

fs::path BuiltProgram(const std::string& name) {
  // Programs are looked up next to the running test executable, through the /proc/self/exe link.
  return fs::read_symlink("/proc/self/exe").parent_path() / name;
}

// Wall-clock microseconds, compared with times read from the installers' .times files.
long long Now() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct Times {
  std::vector<long long> starts, ends;
  std::vector<int> probes;
};

Times ReadTimes(const fs::path& program) {
  Times times;
  std::error_code missing;
  // A missing .times file yields empty lists, which is how an installer that never started shows
  // up.
  if (!fs::exists(program.string() + ".times", missing)) return times;
  std::istringstream lines(ReadFileBytes(program.string() + ".times"));
  std::string word;
  long long at = 0;
  // Lines read "start <time>" or "<word> <time> <probe>". Every word other than start counts as an
  // end and takes one more number as its probe.
  while (lines >> word >> at) {
    if (word == "start") {
      times.starts.push_back(at);
    } else {
      // Stays -1 when the end record holds no probe value.
      int probe = -1;
      lines >> probe;
      times.ends.push_back(at);
      times.probes.push_back(probe);
    }
  }
  return times;
}

// A child process with extra environment variables and its standard error
// in a file; killed when still running at the end.
class Child {
 public:
  Child(const fs::path& program, const std::vector<std::string>& arguments, const std::vector<std::string>& env,
        const fs::path& errors, const fs::path& folder) {
    std::vector<std::string> args = {program.string()};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The extra variables come before the inherited ones in envp.
    std::vector<std::string> environment(env);
    for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard error of the child goes to the errors file, truncated first, so an empty file means
    // nothing was written there.
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The child starts in folder; this action is a glibc extension.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    // pid_ is meaningful only when started_ is true; on failure the destructor does nothing.
    started_ = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    // Only a child that was started and not yet reaped is killed and reaped, so no zombie outlives
    // the test.
    if (started_ && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return started_; }
  bool WaitEnd(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The do-while polls at least once, so a zero limit still reaps a child that has already
    // ended.
    do {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        // A child ended by a signal gets -1.
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    return false;
  }
  void Kill() {
    kill(pid_, SIGKILL);
    WaitEnd(std::chrono::seconds(10));
  }
  int exitCode() const { return exitCode_; }

 private:
  pid_t pid_ = 0;
  bool started_ = false;
  bool ended_ = false;
  int exitCode_ = -1;
};

class LinuxInstallerRun : public ::testing::Test {
 protected:
  void SetUp() override {
    setup_ = temp_.path() / "setup";
    driver_ = setup_ / "Driver";
    drive_ = temp_.path() / "drive-d";
    fs::create_directories(driver_);
    fs::create_directories(drive_);
    program_ = setup_ / "Kestrune";
    fs::copy_file(BuiltProgram("Kestrune"), program_);
    fs::copy_file(BuiltProgram("kestrune_fake_installer"), driver_ / "zadig.exe");
    fs::copy_file(BuiltProgram("kestrune_fake_installer"), driver_ / "BroltPrinter.exe");
    for (int i = 0; i < 6; ++i) {
      std::string content = std::string(kCopied[i]) + " ";
      // Each file holds its own name and 70000 bytes patterned by its index, so the files differ
      // from one another and any mixed-up or truncated copy fails the comparison.
      for (int k = 0; k < 70000; ++k) content += static_cast<char>((k * 7 + i * 13) & 0xFF);
      WriteFileBytes(driver_ / kCopied[i], content);
    }
    // KESTRUNE_DRIVE_D maps drive d: to the scratch folder. KESTRUNE_PROBE gives the installers
    // the path of the Brolt target, whose state they record as the probe.
    env_ = {"KESTRUNE_DRIVE_D=" + drive_.string(), "KESTRUNE_PROBE=" + (drive_ / "Brolt").string()};
  }

  void ExpectDeployed() {
    for (const char* name : kCopied) {
      const fs::path copy = drive_ / "Brolt" / name;
      ASSERT_TRUE(fs::exists(copy)) << name;
      EXPECT_EQ(ReadFileBytes(copy), ReadFileBytes(driver_ / name)) << name;
    }
    EXPECT_TRUE(fs::is_directory(drive_ / "BroltPrinter"));
  }

  TempDir temp_;
  fs::path setup_, driver_, drive_, program_;
  std::vector<std::string> env_;
};

TEST_F(LinuxInstallerRun, RunsBothInstallersInTurnThenDeploys) {
  // An older copy in the target is replaced; other files there stay.
  fs::create_directories(drive_ / "Brolt");
  WriteFileBytes(drive_ / "Brolt" / "Brolt.exe", "old");
  WriteFileBytes(drive_ / "Brolt" / "notes.txt", "mine");

  // The installer runs from the scratch root with a backslash argument, so the launch folder must
  // come from the program file, not from the working folder or the arguments.
  Child installer(program_, {"C:\\x\\y"}, env_, temp_ / "errors.txt", temp_.path());
  ASSERT_TRUE(installer.started());
  ASSERT_TRUE(installer.WaitEnd(std::chrono::seconds(60)));
  EXPECT_EQ(installer.exitCode(), 0);
  EXPECT_EQ(ReadFileBytes(temp_ / "errors.txt"), "");

  const Times zadig = ReadTimes(driver_ / "zadig.exe");
  const Times printer = ReadTimes(driver_ / "BroltPrinter.exe");
  ASSERT_EQ(zadig.ends.size(), 1u);
  ASSERT_EQ(printer.starts.size(), 1u);
  ASSERT_EQ(printer.ends.size(), 1u);
  // The driver installer ended before the printer installer started.
  EXPECT_LT(zadig.ends[0], printer.starts[0]);
  ExpectDeployed();
  EXPECT_EQ(ReadFileBytes(drive_ / "Brolt" / "notes.txt"), "mine");
}

TEST_F(LinuxInstallerRun, CopiesComeAfterThePrinterInstallerEnded) {
  Child installer(program_, {}, env_, temp_ / "errors.txt", temp_.path());
  ASSERT_TRUE(installer.WaitEnd(std::chrono::seconds(60)));
  const Times printer = ReadTimes(driver_ / "BroltPrinter.exe");
  ASSERT_EQ(printer.probes.size(), 1u);
  // Zero means the target folder was absent while the printer installer ran, so folder creation
  // and copying came after its wait.
  EXPECT_EQ(printer.probes[0], 0) << "d:\\Brolt\\ existed while the printer installer ran";
  ExpectDeployed();
}

TEST_F(LinuxInstallerRun, RunningDriverInstallerIsReportedAndWaitedFor) {
  // --hold keeps this driver installer running until it is killed; the loop waits up to 10 seconds
  // for its start record.
  Child zadig(driver_ / "zadig.exe", {"--hold"}, env_, temp_ / "zadig-errors.txt", temp_.path());
  ASSERT_TRUE(zadig.started());
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ReadTimes(driver_ / "zadig.exe").starts.empty() && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  Child installer(program_, {}, env_, temp_ / "errors.txt", setup_);
  ASSERT_TRUE(installer.started());
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // After 1.5 seconds, three poll periods of 500 ms, the installer must still be running, which
  // shows it is waiting rather than finished.
  EXPECT_FALSE(installer.WaitEnd(std::chrono::milliseconds(0))) << "the installer did not wait";
  // The restart warning reaches standard error with a "Kestrune: " prefix.
  EXPECT_EQ(ReadFileBytes(temp_ / "errors.txt"), "Kestrune: 请重启电脑后重新安装驱动!\n");
  EXPECT_TRUE(ReadTimes(driver_ / "BroltPrinter.exe").starts.empty());
  // Taken before the kill, so a printer start later than this proves the printer installer waited
  // for the held driver installer to end.
  const long long ended = Now();
  zadig.Kill();

  ASSERT_TRUE(installer.WaitEnd(std::chrono::seconds(60)));
  // Only the held process's start is recorded; the installer started no driver installer of its
  // own.
  EXPECT_EQ(ReadTimes(driver_ / "zadig.exe").starts.size(), 1u) << "a second zadig was started";
  const Times printer = ReadTimes(driver_ / "BroltPrinter.exe");
  ASSERT_EQ(printer.starts.size(), 1u);
  EXPECT_GT(printer.starts[0], ended);
  ExpectDeployed();
}

TEST_F(LinuxInstallerRun, WithoutDriveDNothingIsDeployedAndTheRunEnds) {
  // Drive d: maps to nothing, and the program gets another name. The run must still end with code
  // 0 after the printer installer finished, while the scratch drive folder stays empty.
  env_ = {"KESTRUNE_DRIVE_D="};
  fs::rename(program_, setup_ / "Setup-7");
  Child installer(setup_ / "Setup-7", {}, env_, temp_ / "errors.txt", temp_.path());
  ASSERT_TRUE(installer.WaitEnd(std::chrono::seconds(60)));
  EXPECT_EQ(installer.exitCode(), 0);
  EXPECT_EQ(ReadTimes(driver_ / "BroltPrinter.exe").ends.size(), 1u);
  EXPECT_TRUE(fs::is_empty(drive_));
}

}  // namespace
