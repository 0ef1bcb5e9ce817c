// Runs the built Kestrune.exe under the real Windows API with two test
// installers (zadig.exe and BroltPrinter.exe, each recording when it started
// and ended) and the six files in its Driver\ folder. Drive D: must be a
// scratch folder (testing/with-drive-d.sh maps it before the run).
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ostrel::testing::TempDir;

const char* const kCopied[] = {"Brolt.exe",    "libusb0.dll",      "corvally.ini",
                               "CorVally.csv", "Dusk_Quorrel.csv", "Dawn_Quorrel.csv"};

fs::path ProgramFolder() {
  wchar_t buffer[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  return fs::path(std::wstring(buffer, length)).parent_path();
}

long long Now() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// What a test installer recorded: its start and end times and whether
// D:\Brolt\ existed when it ended.
struct Times {
  std::vector<long long> starts;
  std::vector<long long> ends;
  std::vector<int> probes;
};

Times ReadTimes(const fs::path& program) {
  Times times;
  std::istringstream lines(ReadAll(fs::path(program.wstring() + L".times")));
  std::string word;
  while (lines >> word) {
    long long at = 0;
    lines >> at;
    if (word == "start") {
      times.starts.push_back(at);
    } else {
      int probe = -1;
      lines >> probe;
      times.ends.push_back(at);
      times.probes.push_back(probe);
    }
  }
  return times;
}

class Process {
 public:
  Process(const fs::path& program, const std::wstring& arguments, const fs::path& folder) {
    std::wstring commandLine = L"\"" + program.wstring() + L"\"";
    if (!arguments.empty()) commandLine += L" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    started_ = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              folder.c_str(), &startup, &info_) != FALSE;
  }
  ~Process() {
    if (!started_) return;
    if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(info_.hProcess, 1);
    WaitForSingleObject(info_.hProcess, 10000);
    CloseHandle(info_.hProcess);
    CloseHandle(info_.hThread);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool started() const { return started_; }
  bool WaitEnd(DWORD milliseconds) { return WaitForSingleObject(info_.hProcess, milliseconds) == WAIT_OBJECT_0; }
  void Terminate() {
    TerminateProcess(info_.hProcess, 1);
    WaitForSingleObject(info_.hProcess, 10000);
  }
  DWORD ExitCode() const {
    DWORD code = 0;
    GetExitCodeProcess(info_.hProcess, &code);
    return code;
  }

 private:
  PROCESS_INFORMATION info_{};
  bool started_ = false;
};

struct FoundBox {
  HWND window = nullptr;
  std::wstring caption;
};

// Stops at a visible message box (dialog class, the static text 0xFFFF)
// whose caption is the one looked for.
BOOL CALLBACK MatchMessageBox(HWND window, LPARAM param) {
  auto* box = reinterpret_cast<FoundBox*>(param);
  wchar_t className[64] = {};
  wchar_t title[256] = {};
  GetClassNameW(window, className, 64);
  GetWindowTextW(window, title, 256);
  if (std::wstring(className) == L"#32770" && box->caption == title && IsWindowVisible(window) &&
      GetDlgItem(window, 0xFFFF) != nullptr) {
    box->window = window;
    return FALSE;
  }
  return TRUE;
}

HWND FindMessageBox(const std::wstring& caption) {
  FoundBox found;
  found.caption = caption;
  EnumWindows(MatchMessageBox, reinterpret_cast<LPARAM>(&found));
  return found.window;
}

HWND WaitForMessageBox(const std::wstring& caption, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (HWND box = FindMessageBox(caption)) return box;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return nullptr;
}

bool WaitForFile(const fs::path& path, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

class InstallerRun : public ::testing::Test {
 protected:
  void SetUp() override {
    std::error_code ignored;
    ASSERT_TRUE(fs::is_directory(L"D:\\", ignored)) << "drive D: is not mapped to a scratch folder";
    fs::remove_all(L"D:\\Brolt", ignored);
    fs::remove_all(L"D:\\BroltPrinter", ignored);

    setup_ = temp_.path() / L"setup";
    driver_ = setup_ / L"Driver";
    fs::create_directories(driver_);
    program_ = setup_ / L"Kestrune.exe";
    fs::copy_file(ProgramFolder() / L"Kestrune.exe", program_);
    fs::copy_file(ProgramFolder() / L"kestrune_fake_installer.exe", driver_ / L"zadig.exe");
    fs::copy_file(ProgramFolder() / L"kestrune_fake_installer.exe", driver_ / L"BroltPrinter.exe");
    for (int i = 0; i < 6; ++i) {
      std::string content = std::string(kCopied[i]) + " ";
      for (int k = 0; k < 3000; ++k) content += static_cast<char>((k * 7 + i * 13) & 0xFF);
      std::ofstream(driver_ / kCopied[i], std::ios::binary) << content;
    }
    // The installers record whether D:\Brolt\ existed when they ended.
    SetEnvironmentVariableW(L"KESTRUNE_PROBE", L"D:\\Brolt");
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(L"D:\\Brolt", ignored);
    fs::remove_all(L"D:\\BroltPrinter", ignored);
  }

  void ExpectDeployed() {
    for (const char* name : kCopied) {
      const fs::path copy = fs::path(L"D:\\Brolt") / name;
      ASSERT_TRUE(fs::exists(copy)) << name;
      EXPECT_EQ(ReadAll(copy), ReadAll(driver_ / name)) << name;
    }
    EXPECT_TRUE(fs::is_directory(L"D:\\BroltPrinter"));
  }

  TempDir temp_;
  fs::path setup_, driver_, program_;
};

TEST_F(InstallerRun, RunsBothInstallersInTurnThenDeploys) {
  // The argument holds backslashes: the launch folder still is the
  // program's own folder. The current folder is another one.
  Process installer(program_, L"C:\\x\\y", temp_.path());
  ASSERT_TRUE(installer.started());
  ASSERT_TRUE(installer.WaitEnd(60000)) << "the installer did not end";
  EXPECT_EQ(installer.ExitCode(), 0u);

  const Times zadig = ReadTimes(driver_ / L"zadig.exe");
  const Times printer = ReadTimes(driver_ / L"BroltPrinter.exe");
  ASSERT_EQ(zadig.starts.size(), 1u);
  ASSERT_EQ(zadig.ends.size(), 1u);
  ASSERT_EQ(printer.starts.size(), 1u);
  ASSERT_EQ(printer.ends.size(), 1u);
  EXPECT_LT(zadig.ends[0], printer.starts[0]) << "the printer installer started before zadig ended";
  // Nothing was deployed while either installer ran.
  EXPECT_EQ(zadig.probes[0], 0);
  EXPECT_EQ(printer.probes[0], 0);
  ExpectDeployed();
}

TEST_F(InstallerRun, RunningDriverInstallerIsReportedAndWaitedFor) {
  Process zadig(driver_ / L"zadig.exe", L"--hold", temp_.path());
  ASSERT_TRUE(zadig.started());
  ASSERT_TRUE(WaitForFile(driver_ / L"zadig.exe.times", std::chrono::seconds(30)));

  Process installer(program_, L"", setup_);
  ASSERT_TRUE(installer.started());
  HWND box = WaitForMessageBox(L"Kestrune", std::chrono::seconds(30));
  ASSERT_NE(box, nullptr) << "no message box captioned Kestrune";
  wchar_t text[256] = {};
  GetDlgItemTextW(box, 0xFFFF, text, 256);
  EXPECT_EQ(std::wstring(text), std::wstring(L"请重启电脑后重新安装驱动!"));
  // An icon is shown (icon handles of another process cannot be compared
  // with the system's warning icon here), and one button: OK.
  bool shownIcon = false;
  for (HWND child = FindWindowExW(box, nullptr, L"Static", nullptr); child != nullptr;
       child = FindWindowExW(box, child, L"Static", nullptr)) {
    if (IsWindowVisible(child) && SendMessageW(child, STM_GETICON, 0, 0) != 0) shownIcon = true;
  }
  EXPECT_TRUE(shownIcon);
  EXPECT_NE(GetDlgItem(box, IDOK), nullptr);
  EXPECT_EQ(GetDlgItem(box, IDCANCEL), nullptr);

  EXPECT_FALSE(fs::exists(driver_ / L"BroltPrinter.exe.times")) << "the printer installer started before OK";
  SendMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);

  // The installer now waits for the running zadig.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_FALSE(installer.WaitEnd(0));
  EXPECT_FALSE(fs::exists(driver_ / L"BroltPrinter.exe.times")) << "the printer installer started during the wait";
  const long long ended = Now();
  zadig.Terminate();

  ASSERT_TRUE(installer.WaitEnd(60000)) << "the installer did not end";
  const Times zadigTimes = ReadTimes(driver_ / L"zadig.exe");
  const Times printer = ReadTimes(driver_ / L"BroltPrinter.exe");
  EXPECT_EQ(zadigTimes.starts.size(), 1u) << "a second zadig was started";
  ASSERT_EQ(printer.starts.size(), 1u);
  EXPECT_GT(printer.starts[0], ended);
  ExpectDeployed();
}

TEST_F(InstallerRun, MessageBoxCaptionIsTheProgramFileName) {
  const fs::path renamed = setup_ / L"Setup-7.exe";
  fs::rename(program_, renamed);
  Process zadig(driver_ / L"zadig.exe", L"--hold", temp_.path());
  ASSERT_TRUE(zadig.started());
  ASSERT_TRUE(WaitForFile(driver_ / L"zadig.exe.times", std::chrono::seconds(30)));

  Process installer(renamed, L"", setup_);
  ASSERT_TRUE(installer.started());
  HWND box = WaitForMessageBox(L"Setup-7", std::chrono::seconds(30));
  ASSERT_NE(box, nullptr) << "no message box captioned Setup-7";
  SendMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
  zadig.Terminate();
  ASSERT_TRUE(installer.WaitEnd(60000));
  ExpectDeployed();
}

}  // namespace
