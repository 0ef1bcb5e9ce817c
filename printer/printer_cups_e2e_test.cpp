// A real CUPS in front of the printer: cupsd of its own (configuration,
// spool and port under a temporary folder), a queue made with
// `lpadmin -m everywhere`, and a three-page PDF printed with `lp`.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "printer/printer_test_support.h"
#include "service/imaging/load.h"

namespace ostrel::printer::testing {
namespace {

// cupsd in the foreground, ended when the test ends.
class CupsServer {
 public:
  // Builds a cupsd tree under a temporary folder, writes its two configuration files, starts cupsd
  // in the foreground and waits up to ten seconds (100 × 100 ms) for its socket to appear.
  CupsServer() {
    root_ = dir_.path() / "cups";
    for (const char* sub : {"", "/spool", "/cache", "/state", "/log", "/tmp", "/ppd"}) {
      fs::create_directories(root_.string() + sub);
    }
    // cupsd runs filters as lp: they must reach their files.
    for (fs::path p = root_; p != p.root_path(); p = p.parent_path()) {
      struct stat st {};
      if (stat(p.c_str(), &st) == 0) chmod(p.c_str(), st.st_mode | S_IXOTH);
    }
    // Only when an lp group exists do these folders become root's with group lp and mode 0770;
    // otherwise they keep the modes they were made with.
    if (const group* lp = getgrnam("lp")) {
      for (const char* sub : {"/spool", "/cache", "/state", "/tmp", "/log"}) {
        const std::string path = root_.string() + sub;
        chown(path.c_str(), 0, lp->gr_gid);
        chmod(path.c_str(), 0770);
      }
    }
    // A free TCP port for the loopback listener; the clients below reach cupsd through the socket.
    port_ = FreePort();
    std::ofstream(root_ / "cups-files.conf") << "ServerRoot " << root_.string() << "\nRequestRoot " << root_.string()
                                             << "/spool\nCacheDir " << root_.string() << "/cache\nStateDir "
                                             << root_.string() << "/state\nTempDir " << root_.string()
                                             << "/tmp\nAccessLog " << root_.string() << "/log/access_log\nErrorLog "
                                             << root_.string() << "/log/error_log\nPageLog " << root_.string()
                                             << "/log/page_log\nUser lp\nGroup lp\n";
    // Authentication is off and the root location allows every client, so lpadmin and lp need no
    // credentials.
    std::ofstream(root_ / "cupsd.conf") << "Listen 127.0.0.1:" << port_ << "\nListen " << socket().string()
                                        << "\nBrowsing Off\nWebInterface no\nLogLevel debug\nDefaultAuthType None\n"
                                           "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                           "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n"
                                           "</Policy>\n";
    cupsd_ = std::make_unique<BackgroundProgram>(
        "/usr/sbin/cupsd", ostrel::FromUtf8("-f -c " + (root_ / "cupsd.conf").string() + " -s " +
                                                       (root_ / "cups-files.conf").string()));
    for (int i = 0; i < 100 && !fs::exists(socket()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  fs::path socket() const { return root_ / "cups.sock"; }
  // lpadmin and lp are pointed at this cupsd through CUPS_SERVER set to its socket path.
  std::map<std::string, std::string> Environment() const { return {{"CUPS_SERVER", socket().string()}}; }
  std::string ErrorLog() const { return ostrel::testing::ReadFileBytes(root_ / "log" / "error_log"); }
  // Running is judged only by the socket existing.
  bool running() const { return fs::exists(socket()); }

 private:
  TempDir dir_;
  fs::path root_;
  int port_ = 0;
  // Declared after dir_, so it is destroyed first, before the temporary folder goes.
  std::unique_ptr<BackgroundProgram> cupsd_;
};

TEST(PrinterWithCups, AThreePagePdfPrintedWithLpBecomesThreeFiles) {
  PrinterServer printer;
  ASSERT_EQ(printer.Settings("color_format=png color_ext=png").exitCode, 0);
  CupsServer cups;
  ASSERT_TRUE(cups.running()) << cups.ErrorLog();

  // -E enables the queue, -v points it at the printer's IPP URI and -m everywhere builds the queue
  // from the printer's own IPP attributes.
  const RunResult add = RunCaptured("/usr/sbin/lpadmin", "-p ostrel -E -v " + printer.uri() + " -m everywhere",
                                    cups.Environment());
  ASSERT_EQ(add.exitCode, 0) << add.output << cups.ErrorLog();

  // Red, green and blue pages, so that their order shows.
  const fs::path pdf = printer.dir() / "three.pdf";
  // Ghostscript's pdfwrite draws three A4 pages, each filled with one colour.
  const RunResult made = RunCaptured(
      "/usr/bin/gs", "-q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sPAPERSIZE=a4 -sOutputFile=" + pdf.string() +
                         " -c \"1 0 0 setrgbcolor clippath fill showpage 0 1 0 setrgbcolor clippath fill showpage "
                         "0 0 1 setrgbcolor clippath fill showpage\"");
  ASSERT_TRUE(fs::exists(pdf)) << made.output;

  // The pages are expected back at 300 dpi and about 2480 × 3508 pixels, which is A4 at that
  // resolution (210 mm / 25.4 × 300 ≈ 2480).
  const RunResult lp = RunCaptured("/usr/bin/lp", "-d ostrel -t three -o media=iso_a4_210x297mm -o print-quality=4 " +
                                                      pdf.string(),
                                   cups.Environment());
  ASSERT_EQ(lp.exitCode, 0) << lp.output << cups.ErrorLog();

  // The printer's job: the first one it got.
  const JobState state = printer.WaitJob(1, std::chrono::seconds(180));
  ASSERT_EQ(state.state, IPP_JSTATE_COMPLETED) << state.message << cups.ErrorLog() << printer.Log();
  std::vector<std::string> files = printer.OutputFiles();
  ASSERT_EQ(files, (std::vector<std::string>{"three-1_1.png", "three-1_2.png", "three-1_3.png"}));
  const imaging::Rgb colours[3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(files[i]);
    imaging::ImagePtr image =
        imaging::LoadImage(ostrel::testing::PathText(printer.output() / files[i]), imaging::FileKind::Png);
    ASSERT_NE(image, nullptr);
    const imaging::ImageFormat& f = image->format();
    EXPECT_EQ(f.xDpi, 300);
    EXPECT_NEAR(f.width, 2480, 2);
    EXPECT_NEAR(f.height, 3508, 2);
    std::vector<std::uint8_t> row(image->rowBytes());
    // The centre pixel of each page is compared with a tolerance of 40 per channel to allow for
    // colour conversion.
    ASSERT_TRUE(image->ReadRow(f.height / 2, row.data()));
    const int x = f.width / 2;
    const int channels = f.bitsPerPixel / 8;
    ASSERT_EQ(channels, 3);
    EXPECT_NEAR(row[3 * x], colours[i].red, 40);
    EXPECT_NEAR(row[3 * x + 1], colours[i].green, 40);
    EXPECT_NEAR(row[3 * x + 2], colours[i].blue, 40);
  }

}

}  // namespace
}  // namespace ostrel::printer::testing
