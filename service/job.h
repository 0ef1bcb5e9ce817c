// The records of one print job: its command line, its settings and the state
// that the page loop builds up.
#pragma once

#include <cstdint>
#include <string>

namespace ostrel {

// The parsed command line: page i waits as <basePath>_<i>.
struct JobArgs {
  std::u16string basePath;
  std::int32_t pageCount = 0;  // never negative
};

// The settings, named after the values they come from. A value that cannot
// be read leaves its text empty, its flag false, or current_jobid 1.
// Texts never hold more than 259 units.
struct JobSettings {
  std::u16string color_format;
  std::u16string bw_format;
  std::u16string color_ext;
  std::u16string bw_ext;
  bool multipage = false;
  bool load_extapp = false;
  std::u16string color;
  std::u16string extapp;
  std::u16string extapp_param;
  std::u16string WM_FORM_NAME;
  std::int32_t current_jobid = 1;  // never 0
  bool is_log_file = false;
  std::u16string log_file;
  bool extapp_param_file = false;
};

// What the page loop leaves for the steps after it.
struct JobState {
  // Per loaded page: a double quote, the output path, a double quote, a blank.
  std::u16string resultList;
  bool anyPageLoaded = false;  // set once a page loaded, never reset
  bool tiffFamily = false;     // set once a page took a TIFF word, never reset
  std::u16string currentExt;   // extension of the most recently loaded page
};

class CoreShare;
class OutputFiles;
class ReceiverChannel;
class Shell;

// Everything a step of the job reads: the job's records and the operating
// system's receiver channel, shell and files. Filled once at the entry.
struct JobContext {
  JobArgs args;
  JobSettings settings;
  ReceiverChannel* receiver = nullptr;
  Shell* shell = nullptr;
  OutputFiles* files = nullptr;  // null: the system's files
  int workers = 1;               // pages converted at once
  CoreShare* cores = nullptr;    // the workers shared among the pages (null: one thread a page)
};

}  // namespace ostrel
