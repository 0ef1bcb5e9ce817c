// What the printer's end-to-end tests share: a private server on a free
// loopback port, PWG raster pages made by libcups's raster writer, ipptool,
// and the IPP state of jobs.
#pragma once

#include <cups/cups.h>
#include <cups/raster.h>
#include <fcntl.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/run_program.h"
#include "test_support/temp_dir.h"
#include "text/text.h"

namespace ostrel::printer::testing {

namespace fs = std::filesystem;
using ostrel::testing::BackgroundProgram;
using ostrel::testing::BuiltProgram;
using ostrel::testing::TempDir;

// A port no one listens on now.
inline int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  const int port = ntohs(address.sin_port);
  close(fd);
  return port;
}

// The value of pixel channel c at (x, y) of a test page: no two rows and no
// two columns alike, so that a page turned or mirrored shows.
inline unsigned char Level(unsigned x, unsigned y, unsigned page, unsigned c) {
  return static_cast<unsigned char>((x * (3 + 2 * c) + y * (7 + c) + (x * y) / 97 + page * 40) & 0xFF);
}
inline bool BlackDot(unsigned x, unsigned y, unsigned page) { return ((x / 3) * 5 + (y / 4) * 3 + page) % 7 < 3; }

struct RasterPage {
  // sgray_8 or srgb_8; "bilevel" is an sgray_8 page of black and white only.
  std::string type = "srgb_8";
  int dpi = 150;
  std::string media = "na_index-4x6_4x6in";
};

// The header libcups makes for a page of that type, size and resolution.
inline cups_page_header2_t PageHeader(const RasterPage& page) {
  cups_page_header2_t header;
  cupsRasterInitPWGHeader(&header, pwgMediaForPWG(page.media.c_str()),
                          page.type == "bilevel" ? "sgray_8" : page.type.c_str(), page.dpi, page.dpi, "one-sided",
                          "normal");
  return header;
}

// The raster row y of page number pageIndex (0-based) in the header's type.
inline std::vector<unsigned char> PageRow(const cups_page_header2_t& h, unsigned y, unsigned pageIndex,
                                          bool bilevel = false) {
  std::vector<unsigned char> row(h.cupsBytesPerLine, 0);
  for (unsigned x = 0; x < h.cupsWidth; ++x) {
    switch (h.cupsBitsPerPixel) {
      case 1:
        if (BlackDot(x, y, pageIndex)) row[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
        break;
      case 8:
        row[x] = bilevel ? (BlackDot(x, y, pageIndex) ? 0 : 255) : Level(x, y, pageIndex, 0);
        break;
      case 24:
        for (unsigned c = 0; c < 3; ++c) row[3 * x + c] = Level(x, y, pageIndex, c);
        break;
    }
  }
  return row;
}

// Writes a PWG raster document of the pages; header lets a test change a
// page's header before it is written, rows how many rows are written (all
// when negative).
inline void WritePwg(const fs::path& path, const std::vector<RasterPage>& pages,
                     const std::function<void(unsigned, cups_page_header2_t&)>& header = nullptr,
                     long rowsOfLastPage = -1) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_WRITE_PWG);
  for (unsigned i = 0; i < pages.size(); ++i) {
    cups_page_header2_t h = PageHeader(pages[i]);
    const cups_page_header2_t truth = h;
    if (header) header(i, h);
    ASSERT_TRUE(cupsRasterWriteHeader2(raster, &h));
    const bool last = i + 1 == pages.size();
    const unsigned rows = last && rowsOfLastPage >= 0 ? static_cast<unsigned>(rowsOfLastPage) : h.cupsHeight;
    for (unsigned y = 0; y < rows; ++y) {
      std::vector<unsigned char> row = PageRow(truth, y, i, pages[i].type == "bilevel");
      row.resize(h.cupsBytesPerLine, 0);
      cupsRasterWritePixels(raster, row.data(), h.cupsBytesPerLine);
    }
  }
  cupsRasterClose(raster);
  close(fd);
}

// The job attributes that fit a page of RasterPage's defaults: PAPPL hands
// the driver pages of the job's media and resolution.
inline const std::string kFourBySixAt150 =
    " ATTR keyword media na_index-4x6_4x6in\n ATTR resolution printer-resolution 150dpi\n";

struct RunResult {
  int exitCode = -1;
  std::string output;
};

// Runs a program with its arguments (no blanks inside one) and captures its
// standard output and error.
inline RunResult RunCaptured(const fs::path& program, const std::string& arguments,
                       const std::map<std::string, std::string>& environment = {},
                       std::chrono::seconds limit = std::chrono::seconds(120)) {
  BackgroundProgram child(program, ostrel::FromUtf8(arguments), environment);
  RunResult run;
  run.exitCode = child.Wait(limit).exitCode;
  run.output = child.Output() + child.Errors();
  return run;
}

inline fs::path Ipptool() { return "/usr/bin/ipptool"; }

struct JobState {
  int state = 0;  // IPP_JSTATE_*
  std::string message;
  std::string reasons;
};

// One printer application of its own: state, spool, log and output under a
// temporary folder, on a free port. It runs under a name of its own, so that
// its command-line socket is its own too.
class PrinterServer {
 public:
  explicit PrinterServer(const std::string& extraOptions = "") {
    output_ = dir_.path() / "out";
    port_ = FreePort();
    static int serial = 0;
    program_ = dir_.path() / ("ostrel-printer-test-" + std::to_string(getpid()) + "-" + std::to_string(++serial));
    fs::create_symlink(BuiltProgram("ostrel-printer"), program_);
    Start(extraOptions);
  }
  ~PrinterServer() {
    Stop();
    // OSTREL_PRINTER_TEST_LOG=1 shows the server's log of every test.
    if (std::getenv("OSTREL_PRINTER_TEST_LOG") != nullptr) std::cerr << Log();
  }

  void Start(const std::string& extraOptions = "") {
    const std::string root = dir_.path().string();
    // Through a shell that tells its process id and becomes the server, so
    // that Stop can end it with SIGTERM, as a service manager would.
    const std::string command = "echo $$ >" + root + "/server.pid; exec " + program_.string() +
                                " server -o server-port=" + std::to_string(port_) + " -o state-file=" + root +
                                "/state/printer.state -o spool-directory=" + root + "/spool -o log-file=" + root +
                                "/server.log -o log-level=debug -o output-directory=" + output_.string() + " " +
                                extraOptions;
    server_ = std::make_unique<BackgroundProgram>("/bin/sh", ostrel::FromUtf8("-c \"" + command + "\""));
    // Ready once it answers; printer-up-time is 0 in its first second.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      if (http_t* http = httpConnect2("localhost", port_, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 0, 1000, nullptr)) {
        httpClose(http);
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "the printer application did not start:\n" << server_->Errors() << Log();
  }

  void Stop() {
    if (!server_) return;
    const pid_t pid = static_cast<pid_t>(std::atol(ostrel::testing::ReadFileBytes(dir_.path() / "server.pid").c_str()));
    if (pid > 0) kill(pid, SIGTERM);
    server_->Wait(std::chrono::seconds(20));
    server_.reset();
    // PAPPL leaves its command-line socket behind: root's in /run, another
    // user's in $TMPDIR.
    const std::string name = program_.filename().string();
    const char* tmp = std::getenv("TMPDIR");
    std::error_code ignored;
    fs::remove(getuid() == 0 ? fs::path("/run") / (name + ".sock")
                             : fs::path(tmp && *tmp ? tmp : "/tmp") / (name + std::to_string(getuid()) + ".sock"),
               ignored);
  }

  // Whether the server still answers Get-Printer-Attributes.
  bool Answers() const {
    http_t* http = httpConnect2("localhost", port_, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
    if (http == nullptr) return false;
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri().c_str());
    ipp_t* response = cupsDoRequest(http, request, "/ipp/print/ostrel");
    const bool ok = response != nullptr && ippGetStatusCode(response) == IPP_STATUS_OK;
    ippDelete(response);
    httpClose(http);
    return ok;
  }

  // `ostrel-printer settings -d ostrel -o name=value ...`.
  RunResult Settings(const std::string& assignments) const {
    std::string arguments = "settings -d ostrel -o server-port=" + std::to_string(port_);
    std::size_t start = 0;
    while (start < assignments.size()) {
      std::size_t end = assignments.find(' ', start);
      if (end == std::string::npos) end = assignments.size();
      if (end > start) arguments += " -o " + assignments.substr(start, end - start);
      start = end + 1;
    }
    return RunCaptured(program_, arguments);
  }

  // Prints a file with ipptool's Print-Job; the job id, or 0.
  int Print(const fs::path& file, const std::string& format, const std::string& jobName = "test",
            const std::string& jobAttributes = kFourBySixAt150) {
    const fs::path test = dir_.path() / "print.test";
    std::ofstream(test) << "{\n NAME \"Print-Job\"\n OPERATION Print-Job\n GROUP operation-attributes-tag\n"
                           " ATTR charset attributes-charset utf-8\n ATTR naturalLanguage attributes-natural-language en\n"
                           " ATTR uri printer-uri $uri\n ATTR name requesting-user-name $user\n"
                           " ATTR name job-name $jobname\n ATTR mimeMediaType document-format $filetype\n"
                           " GROUP job-attributes-tag\n ATTR integer copies 1\n"
                        << jobAttributes << " FILE $filename\n STATUS successful-ok\n EXPECT job-id\n}\n";
    const RunResult run = RunCaptured(Ipptool(), "-tv -f " + file.string() + " -d filetype=" + format +
                                               " -d jobname=" + jobName + " " + uri() + " " + test.string());
    const std::size_t at = run.output.find("job-id (integer) = ");
    if (run.exitCode != 0 || at == std::string::npos) {
      ADD_FAILURE() << "ipptool Print-Job failed:\n" << run.output;
      return 0;
    }
    return std::atoi(run.output.c_str() + at + 19);
  }

  // Starts a Print-Job of a PWG raster whose bytes the caller then sends
  // with cupsWriteRequestData, and may break off by closing the connection.
  http_t* StartStreamingJob(const std::string& jobName) const {
    http_t* http = httpConnect2("localhost", port_, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
    if (http == nullptr) return nullptr;
    ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri().c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, jobName.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, "image/pwg-raster");
    ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "media", nullptr, "na_index-4x6_4x6in");
    ippAddResolution(request, IPP_TAG_JOB, "printer-resolution", IPP_RES_PER_INCH, 150, 150);
    const http_status_t status = cupsSendRequest(http, request, "/ipp/print/ostrel", CUPS_LENGTH_VARIABLE);
    ippDelete(request);
    if (status != HTTP_STATUS_CONTINUE) {
      httpClose(http);
      return nullptr;
    }
    return http;
  }

  bool CancelJob(int jobId) const {
    http_t* http = httpConnect2("localhost", port_, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
    if (http == nullptr) return false;
    ipp_t* request = ippNewRequest(IPP_OP_CANCEL_JOB);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri().c_str());
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ipp_t* response = cupsDoRequest(http, request, "/ipp/print/ostrel");
    const bool ok = response != nullptr && ippGetStatusCode(response) <= IPP_STATUS_OK_EVENTS_COMPLETE;
    ippDelete(response);
    httpClose(http);
    return ok;
  }

  // Waits until the job is processing; false when it does not get there.
  bool WaitProcessing(int jobId) const {
    for (int i = 0; i < 200; ++i) {
      const JobState state = Job(jobId);
      if (state.state == IPP_JSTATE_PROCESSING) return true;
      if (state.state > IPP_JSTATE_PROCESSING) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  JobState Job(int jobId) const {
    JobState job;
    http_t* http = httpConnect2("localhost", port_, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
    if (http == nullptr) return job;
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri().c_str());
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
    ipp_t* response = cupsDoRequest(http, request, "/ipp/print/ostrel");
    if (ipp_attribute_t* a = ippFindAttribute(response, "job-state", IPP_TAG_ENUM)) job.state = ippGetInteger(a, 0);
    if (ipp_attribute_t* a = ippFindAttribute(response, "job-state-message", IPP_TAG_TEXT)) {
      job.message = ippGetString(a, 0, nullptr);
    }
    if (ipp_attribute_t* a = ippFindAttribute(response, "job-state-reasons", IPP_TAG_KEYWORD)) {
      for (int i = 0; i < ippGetCount(a); ++i) job.reasons += std::string(ippGetString(a, i, nullptr)) + " ";
    }
    ippDelete(response);
    httpClose(http);
    return job;
  }

  // Waits until the job is completed, aborted or canceled.
  JobState WaitJob(int jobId, std::chrono::seconds limit = std::chrono::seconds(120)) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    JobState job;
    while (std::chrono::steady_clock::now() < until) {
      job = Job(jobId);
      if (job.state >= IPP_JSTATE_CANCELED) return job;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "job " << jobId << " did not end; state " << job.state;
    return job;
  }

  std::string Log() const {
    std::ifstream in(dir_.path() / "server.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string uri() const { return "ipp://localhost:" + std::to_string(port_) + "/ipp/print/ostrel"; }
  int port() const { return port_; }
  const fs::path& output() const { return output_; }
  const fs::path& dir() const { return dir_.path(); }

  // The names in the output folder, sorted.
  std::vector<std::string> OutputFiles() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& e : fs::directory_iterator(output_, error)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  TempDir dir_;
  fs::path output_;
  fs::path program_;
  int port_ = 0;
  std::unique_ptr<BackgroundProgram> server_;
};

}  // namespace ostrel::printer::testing
