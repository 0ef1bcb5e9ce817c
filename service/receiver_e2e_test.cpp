// The service and the reference receiver together, as built: ostrel sends,
// ostrel-receiver prints. Runs on Linux (sockets) and on Windows (a real
// window and WM_COPYDATA).
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/socket.h>
#include <unistd.h>

#include "service/receiver_socket_posix.h"
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <string>
#include <thread>

#include "service/receiver_channel.h"
#include "service/text.h"
#include "test_support/run_program.h"
#include "test_support/temp_dir.h"
#include "test_support/test_settings.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using testing::BackgroundProgram;
using testing::BuiltProgram;
using testing::PathText;
using testing::RunProgram;
using testing::TempDir;
using testing::TestSettings;

// A title no other test run uses at the same time.
std::u16string UniqueTitle(const char* what) {
  // The counter separates titles made within the same clock tick in one process, and the
  // steady-clock stamp separates titles of runs that overlap, so a receiver started by one test is
  // not mistaken for another's; UniqueTitle("pages") gives ostrel-e2e-pages-<stamp>-<n>, converted
  // from UTF-8.
  static std::atomic<int> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  return FromUtf8(std::string("ostrel-e2e-") + what + "-" + std::to_string(stamp) + "-" +
                  std::to_string(counter++));
}

// A 4 x 3 24-bit BMP page.
std::string SmallBmp() {
  // A row holds 4 pixels of 3 bytes, 12 bytes, which is already a multiple of four, so rows need
  // no padding and the pixel data is stride * height = 36 bytes.
  const int width = 4, height = 3, stride = 12;
  std::string bytes;
  // Both helpers append little-endian: u16(0x1234) adds 0x34 then 0x12, and u32 writes its low
  // half first.
  auto u16 = [&](unsigned v) { bytes += char(v & 0xFF), bytes += char(v >> 8); };
  auto u32 = [&](unsigned v) { u16(v & 0xFFFF), u16(v >> 16); };
  bytes += "BM";
  // File header: total size 54 + 36 = 90 bytes, a zero reserved field, then the pixel data offset
  // 54, which is 2 + 12 header bytes plus the 40-byte info header.
  u32(54 + stride * height), u32(0), u32(54);
  // Info header: its own size 40, width, height, one plane, 24 bits per pixel, no compression and
  // the pixel data size; the remaining fields are written as given.
  u32(40), u32(width), u32(height), u16(1), u16(24), u32(0), u32(stride * height), u32(2835), u32(2835), u32(0),
      u32(0);
  // The pixel bytes follow a fixed pattern, so every page written by every run has the same
  // content.
  for (int i = 0; i < stride * height; ++i) bytes += char(i * 7);
  return bytes;
}

// The line the receiver prints for an ASCII text.
std::string Line(std::int32_t job, const std::u16string& text) {
  // Mirrors the receiver's line: a backslash or double quote gets a backslash in front and every
  // other UTF-8 byte passes unchanged, so Line(7, u"a\"b") gives {"job": 7, "text": "a\"b"} and a
  // newline.
  std::string escaped;
  for (char c : ToUtf8(text)) {
    if (c == '\\' || c == '"') escaped += '\\';
    escaped += c;
  }
  return "{\"job\": " + std::to_string(job) + ", \"text\": \"" + escaped + "\"}\n";
}

// One job's command line: the base path in double quotes, a space, then the page count.
std::u16string JobArguments(const std::u16string& base, int pages) {
  return u"\"" + base + u"\" " + DecimalText(pages);
}

// Each test gets its own temporary folder holding the page files, the settings, the log and, on
// POSIX, the receiver sockets.
class ReceiverE2eTest : public ::testing::Test {
 protected:
  // On POSIX, the service and the receiver both get XDG_RUNTIME_DIR pointing at dir, so they work
  // out the same socket folder under it and meet there.
  ReceiverE2eTest() : settings(dir.path()) {
#ifndef _WIN32
    // Receivers of this test listen in a folder of its own.
    environment["XDG_RUNTIME_DIR"] = dir.path().string();
#endif
  }

  // Settings of a JPEG job that reports to title.
  std::map<std::string, std::string> JpegJob(const std::u16string& title) {
    // All four format and extension settings are jpg, so every page comes out as a .jpg file,
    // which the expected receiver lines and the file checks rely on.
    settings.Text("color_format", u"jpg").Text("color_ext", u"jpg").Text("bw_format", u"jpg").Text("bw_ext", u"jpg");
    // WM_FORM_NAME is the receiver's title, and job id 7 is the id every expected line carries.
    settings.Text("WM_FORM_NAME", title).Text("current_jobid", u"7");
    // std::map::insert keeps keys already present, so an entry from Apply wins over one of the
    // same name in environment.
    auto env = settings.Apply();
    env.insert(environment.begin(), environment.end());
    return env;
  }

  // Starts ostrel-receiver --until-end title and waits until it listens.
  std::unique_ptr<BackgroundProgram> StartReceiver(const std::u16string& title) {
    // The receiver gets the same environment as the service; the tests then wait for it to exit by
    // itself after the job.
    auto receiver = std::make_unique<BackgroundProgram>(BuiltProgram("ostrel-receiver"),
                                                        u"--until-end \"" + title + u"\"", environment);
    // Polls the receiver's standard error every 50 ms for up to 60 s; a job started before
    // "listening" appears could find nobody and lose its start message.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (receiver->Errors().find("listening") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
    }
    // A receiver that never listens fails the test here, with its standard error printed.
    EXPECT_NE(receiver->Errors().find("listening"), std::string::npos) << receiver->Errors();
    return receiver;
  }

  // Declared before settings: members are built in declaration order, and settings is built from
  // dir's path.
  TempDir dir;
  TestSettings settings;
  // Extra variables for both programs; empty on Windows, where the window title alone finds the
  // receiver.
  std::map<std::string, std::string> environment;
};

TEST_F(ReceiverE2eTest, ThreePageJpegJobReportsStartEachPageAndEnd) {
  const std::u16string title = UniqueTitle("pages");
  const std::u16string base = PathText(dir / "job");
  // Page files are named after the base path plus an underscore and the page number: job_1 to
  // job_3.
  for (int i = 1; i <= 3; ++i) testing::WriteFileBytes(dir / ("job_" + std::to_string(i)), SmallBmp());
  const auto env = JpegJob(title);
  // The receiver is started after the settings are ready and before the job, so it is listening
  // when start goes out.
  auto receiver = StartReceiver(title);

  const auto job = RunProgram(BuiltProgram("ostrel"), JobArguments(base, 3), env);
  EXPECT_FALSE(job.timedOut);
  EXPECT_EQ(job.exitCode, 0);
  // The receiver must exit by itself within 60 s of the job's end, with exit code 0.
  const auto ended = receiver->Wait(60s);
  EXPECT_FALSE(ended.timedOut);
  EXPECT_EQ(ended.exitCode, 0);

  // Exactly five lines in this order: start, each output path as base plus _n.jpg, then end.
  EXPECT_EQ(receiver->Output(), Line(7, u"start") + Line(7, base + u"_1.jpg") + Line(7, base + u"_2.jpg") +
                                    Line(7, base + u"_3.jpg") + Line(7, u"end"));
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(std::filesystem::exists(dir / ("job_" + std::to_string(i) + ".jpg")));
}

TEST_F(ReceiverE2eTest, JobWithoutPagesReportsOnlyStartAndEnd) {
  const std::u16string title = UniqueTitle("nopages");
  const auto env = JpegJob(title);
  auto receiver = StartReceiver(title);

  // Two pages are asked for but no page file exists, so only start and end reach the receiver.
  const auto job = RunProgram(BuiltProgram("ostrel"), JobArguments(PathText(dir / "job"), 2), env);
  EXPECT_EQ(job.exitCode, 0);
  EXPECT_FALSE(receiver->Wait(60s).timedOut);
  EXPECT_EQ(receiver->Output(), Line(7, u"start") + Line(7, u"end"));
}

TEST_F(ReceiverE2eTest, MissingReceiverIsLoggedAndTheJobStillRuns) {
  const std::u16string title = UniqueTitle("nobody");
  testing::WriteFileBytes(dir / "job_1", SmallBmp());
  // Logging is turned on so the failed lookup leaves a trace; nothing listens under this unique
  // title.
  settings.Text("is_log_file", u"true").Text("log_file", PathText(dir / "log.txt"));
  const auto env = JpegJob(title);

  // The job still succeeds and writes its page: a missing receiver does not stop it.
  const auto job = RunProgram(BuiltProgram("ostrel"), JobArguments(PathText(dir / "job"), 1), env);
  EXPECT_EQ(job.exitCode, 0);
  EXPECT_TRUE(std::filesystem::exists(dir / "job_1.jpg"));
  const std::string log = testing::ReadFileBytes(dir / "log.txt");
  // The log is UTF-16LE with CRLF line ends; only the part before the system's error text is
  // compared, since that text comes from the system.
  const std::string notFound = Utf16LeBytes(u"FindWindow ERROR = \r\n" + title + u"\r\nGetLastError = ");
  EXPECT_EQ(log.substr(0, notFound.size()), notFound);
  // After a failed lookup no send is attempted, so no SendMessage entry appears.
  EXPECT_EQ(log.find(Utf16LeBytes(u"SendMessage")), std::string::npos);
}

#ifdef _WIN32
// A window that takes every message and does not return from it until the
// test is over.
class SilentReceiver {
 public:
  // A manual-reset event that starts unset, so one SetEvent frees every handler waiting on it; the
  // constructor spins until the window exists, so the test's lookup can find it.
  explicit SilentReceiver(const std::u16string& title) : release_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    thread_ = std::thread([this, title] { Run(std::wstring(title.begin(), title.end())); });
    while (!ready_) std::this_thread::sleep_for(10ms);
  }
  // Order matters: the event frees a handler stuck in WM_COPYDATA so the thread gets back to its
  // loop and sees WM_QUIT; the handle is closed only after the join, since a handler may still
  // wait on it.
  ~SilentReceiver() {
    SetEvent(release_);
    PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
    thread_.join();
    CloseHandle(release_);
  }

 private:
  // Each WM_COPYDATA blocks the window's thread until release_ is set or 120 s pass, so the sender
  // sees a receiver that never answers; other messages get the default handling.
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COPYDATA) {
      auto* self = reinterpret_cast<SilentReceiver*>(GetWindowLongPtrW(window, GWLP_USERDATA));
      WaitForSingleObject(self->release_, 120000);
      return TRUE;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }
  // The window and its message loop belong to this thread; threadId_ is set before ready_, so the
  // destructor can post WM_QUIT to it.
  void Run(const std::wstring& title) {
    threadId_ = GetCurrentThreadId();
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = Proc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"OstrelSilentReceiverTest";
    RegisterClassExW(&windowClass);
    HWND window = CreateWindowExW(0, windowClass.lpszClassName, title.c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                  nullptr, nullptr, windowClass.hInstance, nullptr);
    // this is stored before ready_ is set, so the static Proc can always reach release_ for any
    // message the test sends.
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    ready_ = true;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    DestroyWindow(window);
  }

  HANDLE release_;
  std::thread thread_;
  DWORD threadId_ = 0;
  std::atomic<bool> ready_{false};
};
#else
// A socket that the system accepts connections on, but that nobody ever
// reads or answers.
class SilentReceiver {
 public:
  // Works out the address under runtimeDir, the folder the service gets through its environment,
  // then puts this process's XDG_RUNTIME_DIR back as it was.
  explicit SilentReceiver(const std::u16string& title, const std::filesystem::path& runtimeDir) {
    // Where the service will look: the folder the test gives it.
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    // The old value is copied before setenv, which may invalidate the string getenv returned.
    const std::string saved = old != nullptr ? old : "";
    setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
    sockaddr_un address{};
    // With create set, the ostrel folder under runtimeDir is made with mode 0700 when missing, so
    // bind below has a folder to use.
    EXPECT_EQ(ReceiverSocketAddress(title, true, address), 0);
    if (old != nullptr) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
    fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    EXPECT_EQ(bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // Listens but never accepts: connections complete into the backlog of 16, so the service finds
    // a receiver whose sends never get an answer.
    EXPECT_EQ(listen(fd_, 16), 0);
  }
  ~SilentReceiver() { close(fd_); }

 private:
  int fd_ = -1;
};
#endif

TEST_F(ReceiverE2eTest, ReceiverThatNeverAnswersDoesNotHoldTheJob) {
  const std::u16string title = UniqueTitle("silent");
#ifdef _WIN32
  SilentReceiver silent(title);
#else
  // On POSIX the socket goes under the test's folder, the same one the environment hands the
  // service.
  SilentReceiver silent(title, dir.path());
#endif
  settings.Text("is_log_file", u"true").Text("log_file", PathText(dir / "log.txt"));
  const auto env = JpegJob(title);
  // No page: the job sends "start" and "end", each waiting at most the limit.
  const auto start = std::chrono::steady_clock::now();
  // 300 s bounds the whole run; one page is asked for but none exists, so only start and end are
  // sent.
  const auto job = RunProgram(BuiltProgram("ostrel"), JobArguments(PathText(dir / "job"), 1), env, 300s);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(job.timedOut);
  EXPECT_EQ(job.exitCode, 0);
  // A bound, not a speed measurement: two messages, each cut off at the limit.
  EXPECT_LT(elapsed, 2 * kReceiverSendLimit + 60s);
  // Both messages did reach the silent receiver.
  const std::u16string found = u"FindWindow OK = \r\n" + title + u"\r\n";
  const std::string log = testing::ReadFileBytes(dir / "log.txt");
  // rfind(x, 0) returns 0 only when the log begins with x: the found lookup, the start message,
  // then the service's failed page load.
  EXPECT_EQ(log.rfind(Utf16LeBytes(found + u"SendMessage = start\r\nLoad File ERROR = "), 0), 0u);
  const std::string end = Utf16LeBytes(found + u"SendMessage = end\r\n");
  // A first occurrence at size - end.size() means the end entry appears only as the log's final
  // bytes.
  EXPECT_EQ(log.find(end), log.size() - end.size());
}

}  // namespace
}  // namespace ostrel
