/*
 * Checks the installation sequence against FakeSystem, which records each call as a string in
 * calls. Most tests compare that whole list with one built from Join, WaitRounds and DeployCalls.
 * The count stored with each name in the fake's running map is how many looks still see that
 * process, so it sets the number of pause rounds a wait takes. Further tests pin down the
 * exact-name process match, the unlimited wait, and how the launch folder is cut from the program
 * file around double-byte characters.
 */
#include "kestrune/installation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kestrune/testing/fake_system.h"

namespace ostrel::kestrune {
namespace {

using testing::FakeSystem;
using Calls = std::vector<std::string>;

// Concatenates the parts in the given order, keeping duplicates, so whole call sequences can be
// spelled section by section.
Calls Join(std::initializer_list<Calls> parts) {
  Calls all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// `n` looks at the process list that see the process, then the one that
// does not.
Calls WaitRounds(int n) {
  // Mirrors WaitForProcessExit's look-first loop with kPollMilliseconds: n = 2 gives
  // ListProcesses, Pause 500, ListProcesses, Pause 500, ListProcesses, five calls; n = 0 gives one
  // ListProcesses.
  Calls calls;
  for (int i = 0; i < n; ++i) {
    calls.push_back("ListProcesses");
    calls.push_back("Pause 500");
  }
  calls.push_back("ListProcesses");
  return calls;
}

// Everything after the printer installer's wait, for a machine without
// either target folder.
Calls DeployCalls(const std::string& launch) {
  // Neither target folder exists in these fakes, so each FolderExists is followed by CreateFolder.
  // The copies keep CopyTable's order, with sources under launch.
  Calls calls = {"FolderExists d:\\Brolt\\", "CreateFolder d:\\Brolt\\"};
  for (const char* name : {"Brolt.exe", "libusb0.dll", "corvally.ini", "CorVally.csv", "Dusk_Quorrel.csv",
                           "Dawn_Quorrel.csv"}) {
    calls.push_back("Copy " + launch + "Driver\\" + name + " -> d:\\Brolt\\" + name);
  }
  calls.push_back("FolderExists d:\\BroltPrinter\\");
  calls.push_back("CreateFolder d:\\BroltPrinter\\");
  calls.push_back("EndDialog 1");
  return calls;
}

TEST(RunInstallation, UsualRunWaitsForEachInstallerThenDeploys) {
  FakeSystem system;
  system.InstallUsualFolder("D:\\Setup\\", 2);

  RunInstallation(system);

  // The single ListProcesses after ProgramFile is the check before the driver installer starts;
  // the printer installer gets no such check, only its wait. The 2 given to InstallUsualFolder
  // shows up as two pause rounds per wait.
  EXPECT_EQ(system.calls, Join({{"ProgramFile", "ListProcesses", "Start D:\\Setup\\Driver\\zadig.exe"},
                                WaitRounds(2),
                                {"Start D:\\Setup\\Driver\\BroltPrinter.exe"},
                                WaitRounds(2),
                                DeployCalls("D:\\Setup\\")}));
  for (const auto& row : CopyTable()) EXPECT_EQ(system.files.count(std::string("d:\\Brolt\\") + row.target), 1u);
}

TEST(RunInstallation, ExistingFoldersAreNotCreatedAgain) {
  FakeSystem system;
  system.InstallUsualFolder("D:\\Setup\\", 0);
  system.folders = {"d:\\Brolt\\", "d:\\BroltPrinter\\"};

  RunInstallation(system);

  // rfind with position 0 only matches at the start, so this checks that no call begins with
  // CreateFolder.
  for (const auto& call : system.calls) EXPECT_EQ(call.rfind("CreateFolder", 0), std::string::npos) << call;
  EXPECT_EQ(system.calls.back(), "EndDialog 1");
}

TEST(RunInstallation, RunningDriverInstallerIsReportedAndWaitedForNotStarted) {
  FakeSystem system;
  system.InstallUsualFolder("D:\\Setup\\", 1);
  system.running.emplace("zadig.exe", 3);  // seen by the first test and two rounds of waiting

  RunInstallation(system);

  // With a count of 3 the first check sees the process and warns instead of starting it. The next
  // two looks see it too, giving two pause rounds, and the fourth ends the wait. The printer
  // installer then takes the one round set up by InstallUsualFolder.
  EXPECT_EQ(system.calls, Join({{"ProgramFile", "ListProcesses", "Warning restart"},
                                WaitRounds(2),
                                {"Start D:\\Setup\\Driver\\BroltPrinter.exe"},
                                WaitRounds(1),
                                DeployCalls("D:\\Setup\\")}));
}

TEST(RunInstallation, UnreadableProcessListCountsAsNothingRunning) {
  FakeSystem system;
  system.InstallUsualFolder("D:\\Setup\\", 5);
  system.running.emplace("zadig.exe", 100);
  // ListProcesses now fails, so IsProcessRunning answers false despite the 100-look entry and the
  // 5 given to InstallUsualFolder.
  system.snapshotFails = true;

  RunInstallation(system);

  // No message box, and each wait ends at its first look.
  EXPECT_EQ(system.calls, Join({{"ProgramFile", "ListProcesses", "Start D:\\Setup\\Driver\\zadig.exe"},
                                WaitRounds(0),
                                {"Start D:\\Setup\\Driver\\BroltPrinter.exe"},
                                WaitRounds(0),
                                DeployCalls("D:\\Setup\\")}));
}

TEST(RunInstallation, MissingInstallersAndSourcesLeaveEveryLaterStepInPlace) {
  FakeSystem system;  // an empty launch folder

  RunInstallation(system);

  EXPECT_EQ(system.calls, Join({{"ProgramFile", "ListProcesses", "Start D:\\Setup\\Driver\\zadig.exe"},
                                WaitRounds(0),
                                {"Start D:\\Setup\\Driver\\BroltPrinter.exe"},
                                WaitRounds(0),
                                DeployCalls("D:\\Setup\\")}));
  // Copies of missing sources create nothing, yet both target folders are still made.
  EXPECT_TRUE(system.files.empty());
  EXPECT_EQ(system.folders.size(), 2u);
}

TEST(RunInstallation, SomeMissingSourcesDoNotStopTheOtherCopies) {
  FakeSystem system;
  system.InstallUsualFolder("D:\\Setup\\", 0);
  system.files.erase("D:\\Setup\\Driver\\Brolt.exe");
  system.files.erase("D:\\Setup\\Driver\\CorVally.csv");

  RunInstallation(system);

  EXPECT_EQ(system.files.count("d:\\Brolt\\Brolt.exe"), 0u);
  EXPECT_EQ(system.files.count("d:\\Brolt\\CorVally.csv"), 0u);
  for (const char* name : {"libusb0.dll", "corvally.ini", "Dusk_Quorrel.csv", "Dawn_Quorrel.csv"}) {
    EXPECT_EQ(system.files.count(std::string("d:\\Brolt\\") + name), 1u) << name;
  }
}

TEST(RunInstallation, NamesDifferingInCaseAreOtherProcesses) {
  FakeSystem system;
  system.InstallUsualFolder("D:\\Setup\\", 0);
  // None of these names equals either installer's name byte for byte, so both waits end at their
  // first look.
  system.running.emplace("Zadig.exe", 1000);
  system.running.emplace("ZADIG.EXE", 1000);
  system.running.emplace("brolTprinter.exe", 1000);

  RunInstallation(system);

  EXPECT_EQ(system.calls, Join({{"ProgramFile", "ListProcesses", "Start D:\\Setup\\Driver\\zadig.exe"},
                                WaitRounds(0),
                                {"Start D:\\Setup\\Driver\\BroltPrinter.exe"},
                                WaitRounds(0),
                                DeployCalls("D:\\Setup\\")}));
}

TEST(IsProcessRunning, MatchesTheWholeNameExactly) {
  struct Case {
    std::vector<std::string> running;
    bool expected;
  };
  const Case cases[] = {
      {{"explorer.exe", "zadig.exe"}, true},
      {{"Zadig.exe"}, false},
      {{"zadig.exe.bak"}, false},
      {{"zadig.ex"}, false},
      {{"xzadig.exe"}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    FakeSystem system;
    for (const auto& name : c.running) system.running.emplace(name, 1);
    // PrintToString puts the running list into the failure message, which tells the cases apart.
    EXPECT_EQ(IsProcessRunning(system, "zadig.exe"), c.expected) << ::testing::PrintToString(c.running);
  }
}

TEST(WaitForProcessExit, LooksAtOnceAndWithoutLimit) {
  FakeSystem system;
  EXPECT_NO_FATAL_FAILURE(WaitForProcessExit(system, "zadig.exe"));
  EXPECT_EQ(system.calls, WaitRounds(0));

  FakeSystem longRun;
  longRun.running.emplace("zadig.exe", 1000);
  WaitForProcessExit(longRun, "zadig.exe");
  // 1000 looks that see the process give exactly 1000 pauses, so the wait has no upper bound on
  // rounds.
  EXPECT_EQ(longRun.calls, WaitRounds(1000));
}

TEST(GetLaunchDirectory, IsTheFolderOfTheProgramFile) {
  struct Case {
    const char* what;
    std::string programFile;
    std::string expected;
  };
  const Case cases[] = {
      // Whatever the command line holds (quotes, arguments with
      // backslashes), the program file's own path is the source.
      {"local folder", "D:\\Setup\\Kestrune.exe", "D:\\Setup\\"},
      {"drive root", "D:\\Kestrune.exe", "D:\\"},
      {"network path", "\\\\server\\share\\Kestrune.exe", "\\\\server\\share\\"},
      {"long network path", "\\\\?\\UNC\\server\\share\\Kestrune.exe", "\\\\?\\UNC\\server\\share\\"},
      {"no folder", "Kestrune.exe", ""},
      {"unknown", "", ""},
      // 0xD5 0x5C is one double-byte character in code page 936.
      {"trail byte 0x5C at the end of a folder name", "D:\\\xB0\xB2\xD5\x5C\\Kestrune.exe",
       "D:\\\xB0\xB2\xD5\x5C\\"},
      {"trail byte 0x5C at the start of the file name", "D:\\Setup\\\xD5\x5CKestrune.exe", "D:\\Setup\\"},
      {"lead byte as the last byte", "D:\\Setup\\\xD5", "D:\\Setup\\"},
  };
  for (const auto& c : cases) {
    FakeSystem system;
    system.programFile = c.programFile;
    EXPECT_EQ(GetLaunchDirectory(system), c.expected) << c.what;
  }
}

TEST(GetLaunchDirectory, SingleByteCodePageTakesEvery0x5CAsBackslash) {
  FakeSystem system;
  system.codePage936 = false;
  system.programFile = "D:\\Setup\\\xD5\x5CKestrune.exe";
  // With no lead bytes, 0xD5 stands alone and the 0x5C after it counts as a backslash: end becomes
  // 11, and the result is "D:\Setup\" followed by 0xD5 and a backslash.
  EXPECT_EQ(GetLaunchDirectory(system), "D:\\Setup\\\xD5\\");
}

TEST(RunInstallation, NetworkLaunchFolderStaysAbsolute) {
  FakeSystem system;
  system.programFile = "\\\\server\\share\\Kestrune.exe";

  RunInstallation(system);

  const auto has = [&](const std::string& call) {
    return std::find(system.calls.begin(), system.calls.end(), call) != system.calls.end();
  };
  // The two leading backslashes of the network path stay in front of every derived path.
  EXPECT_TRUE(has("Start \\\\server\\share\\Driver\\zadig.exe"));
  EXPECT_TRUE(has("Start \\\\server\\share\\Driver\\BroltPrinter.exe"));
  EXPECT_TRUE(has("Copy \\\\server\\share\\Driver\\Brolt.exe -> d:\\Brolt\\Brolt.exe"));
}

}  // namespace
}  // namespace ostrel::kestrune
