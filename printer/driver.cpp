// The "ostrel" driver: a printer whose pages become image files. PAPPL hands
// each page over row by row; each page becomes a page bitmap in the printer's
// output folder, and at the end of the job the service converts them in a
// process of its own.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "printer/app.h"
#include "printer/conversion.h"
#include "printer/job_name.h"
#include "printer/job_outcome.h"
#include "printer/page_bitmap.h"
#include "service/format_word.h"

namespace ostrel::printer {

namespace {

const char* const kMedia[] = {
    "iso_a4_210x297mm", "iso_a3_297x420mm", "iso_a5_148x210mm", "iso_b5_176x250mm",
    "na_letter_8.5x11in", "na_legal_8.5x14in", "na_index-4x6_4x6in",
    // Roll paper of any size between these.
    "roll_min_1x1in", "roll_max_13x39in",
};

// What one job carries from its first callback to its last.
struct JobData {
  App* app = nullptr;
  SettingValues settings;
  std::string folder;
  std::string name;
  std::string reservation;  // hidden file that holds the name for this job
  JobFormats formats;
  std::vector<bool> colourPages;  // per page committed
  PageBitmapWriter writer;
  std::string failure;  // the first reason the job cannot complete
};

// --- the device: a printer of files writes nothing to a device ----------

bool DeviceOpen(pappl_device_t*, const char*, const char*) { return true; }
void DeviceClose(pappl_device_t*) {}
ssize_t DeviceRead(pappl_device_t*, void*, size_t) { return 0; }
ssize_t DeviceWrite(pappl_device_t*, const void*, size_t bytes) { return static_cast<ssize_t>(bytes); }
pappl_preason_t DeviceStatus(pappl_device_t*) { return PAPPL_PREASON_NONE; }
bool DeviceList(pappl_device_cb_t cb, void* data, pappl_deverror_cb_t, void*) {
  return cb("Ostrel File Printer", "ostrel:///", "MFG:Ostrel;MDL:File Printer;CMD:PWGRaster;", data);
}

// --- job names ----------------------------------------------------------

// Whether a file of the folder already belongs to a job of that name.
bool NameTaken(const std::string& folder, const std::string& name) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string file = entry.path().filename().string();
    if (file.size() > name.size() && file.compare(0, name.size(), name) == 0 &&
        (file[name.size()] == '_' || file[name.size()] == '.')) {
      return true;
    }
  }
  return false;
}

// Takes a job name no earlier job of the folder used: "report-17", else
// "report-17-2" and so on. The reservation file makes two jobs that look at
// the same moment take different names.
bool ReserveName(JobData& d, const std::string& base, std::string& error) {
  for (int attempt = 1; attempt <= 1000; ++attempt) {
    const std::string name = attempt == 1 ? base : base + "-" + std::to_string(attempt);
    const std::string reservation = d.folder + "/." + name + ".job";
    const int fd = open(reservation.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      error = "cannot create files in " + d.folder + ": " + std::strerror(errno);
      return false;
    }
    close(fd);
    if (NameTaken(d.folder, name)) {
      unlink(reservation.c_str());
      continue;
    }
    d.name = name;
    d.reservation = reservation;
    return true;
  }
  error = "no free job name in " + d.folder;
  return false;
}

std::string PagePath(const JobData& d, std::size_t page) { return d.folder + "/" + d.name + "_" + std::to_string(page); }

void Fail(pappl_job_t* job, JobData& d, const std::string& reason) {
  if (d.failure.empty()) d.failure = reason;
  papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", reason.c_str());
  papplJobSetMessage(job, "%s", reason.c_str());
}

// Lets go of the job's data and its name reservation.
void ReleaseJob(pappl_job_t* job, JobData* d) {
  if (!d->reservation.empty()) unlink(d->reservation.c_str());
  papplJobSetData(job, nullptr);
  delete d;
}

// The job's format word for a profile: the job's own attribute, else the
// printer's default (PAPPL fills the vendor options with both).
std::string FormatWord(pappl_pr_options_t* options, const char* attribute, const std::string& fallback) {
  const char* value = cupsGetOption(attribute, options->num_vendor, options->vendor);
  return value != nullptr && *value != '\0' ? value : fallback;
}

// --- raster callbacks ----------------------------------------------------

bool StartJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t*) {
  pappl_printer_t* printer = papplJobGetPrinter(job);
  auto* d = new JobData;
  papplJobSetData(job, d);
  pappl_pr_driver_data_t driver;
  papplPrinterGetDriverData(printer, &driver);
  d->app = static_cast<App*>(driver.extension);
  d->settings = d->app->store->Get(papplPrinterGetID(printer));
  d->folder = d->settings[std::string(kOutputFolder)];

  // The printer's defaults are the settings' words; a job that chooses
  // another word gets that word's usual extension, so that a file's name
  // tells what it holds.
  const char* attributes[2] = {kColorFormatAttribute, kBwFormatAttribute};
  const char* names[2] = {"color_format", "bw_format"};
  const char* extNames[2] = {"color_ext", "bw_ext"};
  std::string words[2], exts[2];
  for (int i = 0; i < 2; ++i) {
    const std::string printerWord = PrinterFormatWord(printer, attributes[i], d->settings[names[i]]);
    const std::string asked = FormatWord(options, attributes[i], printerWord);
    words[i] = asked;
    if (std::optional<std::string> refused = CheckSetting(names[i], words[i]); refused || words[i] != asked) {
      Fail(job, *d, std::string(attributes[i]) + ": \"" + asked + "\" is not one of the format words");
      ReleaseJob(job, d);
      return false;
    }
    exts[i] = words[i] == printerWord ? d->settings[extNames[i]] : UsualExtension(words[i]);
  }
  d->formats = JobFormats{words[0], exts[0], words[1], exts[1]};

  std::error_code error;
  std::filesystem::create_directories(d->folder, error);
  if (error) {
    Fail(job, *d, "cannot create the output folder " + d->folder + ": " + error.message());
    ReleaseJob(job, d);
    return false;
  }
  std::string reason;
  if (!ReserveName(*d, MakeJobName(papplJobGetName(job) ? papplJobGetName(job) : "", papplJobGetID(job)), reason)) {
    Fail(job, *d, reason);
    ReleaseJob(job, d);
    return false;
  }
  papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Pages go to %s/%s_<page>", d->folder.c_str(), d->name.c_str());
  return true;
}

// Once the job has failed, the rest of the document is read and dropped:
// PAPPL marks the job aborted at once when a callback fails, before the
// pages that did arrive whole are converted.
bool StartPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t*, unsigned) {
  auto* d = static_cast<JobData*>(papplJobGetData(job));
  if (d == nullptr) return false;
  if (!d->failure.empty()) return true;
  const auto& h = options->header;
  PageShape shape;
  shape.width = h.cupsWidth;
  shape.height = h.cupsHeight;
  shape.bitsPerPixel = h.cupsBitsPerPixel;
  shape.bytesPerLine = h.cupsBytesPerLine;
  shape.xDpi = h.HWResolution[0];
  shape.yDpi = h.HWResolution[1];
  // PAPPL hands bi-level jobs over as grey rows; their pages are 1-bit.
  shape.bilevel = options->print_color_mode == PAPPL_COLOR_MODE_BI_LEVEL && h.cupsBitsPerPixel == 8;
  shape.dither = options->dither;
  std::string reason;
  const std::size_t number = d->colourPages.size() + 1;
  if (!d->writer.Open(d->folder, d->name + "_" + std::to_string(number), shape, reason)) {
    Fail(job, *d, "page " + std::to_string(number) + ": " + reason);
    // A page refused by its header cannot be read past: the document stops
    // here (the pages before it are still converted, after PAPPL has marked
    // the job aborted).
    return CheckPageShape(shape).has_value() ? false : true;
  }
  return true;
}

bool WriteLine(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*, unsigned, const unsigned char* line) {
  auto* d = static_cast<JobData*>(papplJobGetData(job));
  if (d == nullptr) return false;
  if (papplJobIsCanceled(job)) {
    d->writer.Discard();
    return false;
  }
  if (!d->writer.isOpen()) return true;
  std::string reason;
  if (!d->writer.WriteRow(line, reason)) {
    d->writer.Discard();
    Fail(job, *d, "page " + std::to_string(d->colourPages.size() + 1) + ": " + reason);
  }
  return true;
}

bool EndPage(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*, unsigned) {
  auto* d = static_cast<JobData*>(papplJobGetData(job));
  if (d == nullptr) return false;
  if (papplJobIsCanceled(job) || !d->writer.isOpen()) {
    d->writer.Discard();
    return true;
  }
  const bool colour = d->writer.shape().bitsPerPixel == 24 && !d->writer.shape().bilevel;
  std::string reason;
  if (!d->writer.Commit(reason)) {
    Fail(job, *d, "page " + std::to_string(d->colourPages.size() + 1) + ": " + reason);
    return true;
  }
  d->colourPages.push_back(colour);
  return true;
}

bool EndJob(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*) {
  auto* d = static_cast<JobData*>(papplJobGetData(job));
  if (d == nullptr) return false;
  const std::size_t pages = d->colourPages.size();

  // A page that began and did not end is lost with the document's end.
  if (d->writer.isOpen()) {
    const PageShape shape = d->writer.shape();
    Fail(job, *d, "page " + std::to_string(pages + 1) + ": the document ended after " +
                      std::to_string(d->writer.rowsWritten()) + " of its " + std::to_string(shape.height) + " rows");
    d->writer.Discard();
  }
  // A job a person cancelled is still processing here; one that PAPPL
  // stopped on data it could not read is aborted already.
  const bool cancelled =
      papplJobIsCanceled(job) && papplJobGetState(job) != IPP_JSTATE_ABORTED && d->failure.empty();
  if (papplJobIsCanceled(job) && !cancelled && d->failure.empty()) {
    Fail(job, *d, "page " + std::to_string(pages + 1) + " could not be read from the document");
  }
  if (cancelled) {
    // A cancelled job leaves nothing: the pages that were whole go too.
    for (std::size_t i = 1; i <= pages; ++i) unlink(PagePath(*d, i).c_str());
    ReleaseJob(job, d);
    return true;
  }
  if (pages == 0) {
    if (d->failure.empty()) Fail(job, *d, "the document has no pages");
    ReleaseJob(job, d);
    return false;
  }

  // The pages that are whole are converted even when a later one failed:
  // what arrived is not lost.
  const std::string settingsFile = d->app->spoolDir + "/job-" + std::to_string(papplPrinterGetID(papplJobGetPrinter(job))) +
                                   "-" + std::to_string(papplJobGetID(job)) + ".reg";
  bool ran = false;
  std::string reason;
  {
    const std::string text = MakeRegFile(d->settings, d->formats, papplJobGetID(job));
    const int fd = open(settingsFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const bool written = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) close(fd);
    if (!written) {
      reason = "cannot write the job's settings in " + d->app->spoolDir + ": " + std::strerror(errno);
    } else {
      papplJobSetMessage(job, "Converting %u page(s).", static_cast<unsigned>(pages));
      ran = RunService(d->app->serviceProgram, d->folder + "/" + d->name, static_cast<int>(pages), settingsFile,
                       reason);
    }
    unlink(settingsFile.c_str());
  }

  JobFiles files;
  files.folder = d->folder;
  files.name = d->name;
  files.colourPages = d->colourPages;
  files.colorFormat = d->formats.colorFormat;
  files.bwFormat = d->formats.bwFormat;
  files.colorExt = d->formats.colorExt;
  files.bwExt = d->formats.bwExt;
  files.multipage = d->settings["multipage"] == "true";
  std::optional<std::string> outcome = ran ? JudgeOutcome(files) : std::optional<std::string>(reason);

  bool ok = d->failure.empty() && !outcome;
  if (outcome) {
    RemoveHalfWritten(files);
    Fail(job, *d, *outcome);
  }
  if (ok) {
    const std::vector<std::string> outputs = ExpectedOutputs(files);
    papplJobSetMessage(job, "%u file(s) written, the first %s", static_cast<unsigned>(outputs.size()),
                       outputs.empty() ? "" : outputs.front().c_str());
    papplLogJob(job, PAPPL_LOGLEVEL_INFO, "%u page(s) converted into %s", static_cast<unsigned>(pages),
                d->folder.c_str());
  } else {
    papplJobSetMessage(job, "%s", d->failure.c_str());
  }
  ReleaseJob(job, d);
  return ok;
}

void Identify(pappl_printer_t* printer, pappl_identify_actions_t, const char* message) {
  // The printer has no panel: its message is shown in its log.
  papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO, "Identify-Printer: %s", message ? message : "");
}

}  // namespace

void RegisterDeviceScheme() {
  papplDeviceAddScheme(kDeviceScheme, PAPPL_DEVTYPE_CUSTOM_LOCAL, DeviceList, DeviceOpen, DeviceClose, DeviceRead,
                       DeviceWrite, DeviceStatus, nullptr);
}

const char* AutoAddCallback(const char*, const char* deviceUri, const char*, void*) {
  return deviceUri != nullptr && std::strncmp(deviceUri, "ostrel:", 7) == 0 ? kDriverName : nullptr;
}

bool DriverCallback(pappl_system_t*, const char* driverName, const char*, const char*, pappl_pr_driver_data_t* data,
                    ipp_t** attributes, void* appData) {
  if (std::strcmp(driverName, kDriverName) != 0) return false;
  data->extension = appData;
  data->identify_cb = Identify;
  data->rstartjob_cb = StartJob;
  data->rstartpage_cb = StartPage;
  data->rwriteline_cb = WriteLine;
  data->rendpage_cb = EndPage;
  data->rendjob_cb = EndJob;
  data->format = nullptr;  // no format of its own: only raster

  papplCopyString(data->make_and_model, "Ostrel File Printer", sizeof(data->make_and_model));
  data->ppm = 60;
  data->ppm_color = 60;
  data->kind = PAPPL_KIND_DOCUMENT | PAPPL_KIND_PHOTO;
  data->orient_default = IPP_ORIENT_PORTRAIT;
  data->quality_default = IPP_QUALITY_NORMAL;
  data->num_resolution = 3;
  const int resolutions[3] = {150, 300, 600};
  for (int i = 0; i < 3; ++i) data->x_resolution[i] = data->y_resolution[i] = resolutions[i];
  data->x_default = data->y_default = 300;
  // Rasters arrive as sgray_8 or srgb_8. PAPPL 1.3.1 passes the rows of a
  // document on as they are and does not widen black_1 rows to the grey
  // page it announces, so black_1 is not offered; 1-bit pages come from the
  // bi-level colour mode instead (grey rows, dithered here).
  data->raster_types = PAPPL_PWG_RASTER_TYPE_SGRAY_8 | PAPPL_PWG_RASTER_TYPE_SRGB_8;
  data->color_supported = PAPPL_COLOR_MODE_AUTO | PAPPL_COLOR_MODE_AUTO_MONOCHROME | PAPPL_COLOR_MODE_COLOR |
                          PAPPL_COLOR_MODE_MONOCHROME | PAPPL_COLOR_MODE_BI_LEVEL;
  data->color_default = PAPPL_COLOR_MODE_AUTO;
  data->sides_supported = PAPPL_SIDES_ONE_SIDED;
  data->sides_default = PAPPL_SIDES_ONE_SIDED;
  data->identify_supported = PAPPL_IDENTIFY_ACTIONS_DISPLAY;
  data->identify_default = PAPPL_IDENTIFY_ACTIONS_DISPLAY;

  // A picture file has no unprintable edge.
  data->borderless = true;
  data->left_right = 0;
  data->bottom_top = 0;
  data->num_media = static_cast<int>(sizeof(kMedia) / sizeof(kMedia[0]));
  for (int i = 0; i < data->num_media; ++i) data->media[i] = kMedia[i];
  data->num_source = 1;
  data->source[0] = "main";
  data->num_type = 1;
  data->type[0] = "stationery";
  pappl_media_col_t& ready = data->media_ready[0];
  papplCopyString(ready.size_name, "iso_a4_210x297mm", sizeof(ready.size_name));
  if (pwg_media_t* pwg = pwgMediaForPWG(ready.size_name)) {
    ready.size_width = pwg->width;
    ready.size_length = pwg->length;
  }
  papplCopyString(ready.source, "main", sizeof(ready.source));
  papplCopyString(ready.type, "stationery", sizeof(ready.type));
  data->media_default = ready;

  // The format words of the two profiles, per job; the printer's choice is
  // their default.
  data->num_vendor = 2;
  data->vendor[0] = kColorFormatAttribute;
  data->vendor[1] = kBwFormatAttribute;

  ipp_t* attrs = ippNew();
  static const std::vector<std::string> keywordText = [] {
    std::vector<std::string> texts;
    for (const Keyword& k : kKeywords) texts.emplace_back(k.text.begin(), k.text.end());
    return texts;
  }();
  const char* keywords[kKeywords.size()];
  for (std::size_t i = 0; i < kKeywords.size(); ++i) keywords[i] = keywordText[i].c_str();
  for (const char* attribute : {kColorFormatAttribute, kBwFormatAttribute}) {
    const std::string name(attribute);
    ippAddStrings(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, (name + "-supported").c_str(),
                  static_cast<int>(kKeywords.size()), nullptr, keywords);
    ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, (name + "-default").c_str(), nullptr, "png");
  }
  ippAddBoolean(attrs, IPP_TAG_PRINTER, "preferred-attributes-supported", 0);
  ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-default", nullptr, "auto");
  ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-supported", nullptr, "auto");
  ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "pwg-raster-document-sheet-back", nullptr, "normal");
  *attributes = attrs;
  return true;
}

}  // namespace ostrel::printer
