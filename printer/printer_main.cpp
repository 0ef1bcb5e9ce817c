// ostrel-printer: an IPP Everywhere printer whose pages become image files.
// papplMainloop gives the standard subcommands (server, add, delete,
// printers, status, submit, shutdown, options, devices ...); `settings` shows
// and changes a printer's output settings.
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "printer/app.h"

namespace ostrel::printer {

namespace {

// Used when no server-port option is given; Usage shows the same number.
constexpr int kDefaultPort = 8631;

// The single driver; its device ID's CMD:PWGRaster tells clients the printer takes PWG raster. Its
// count is passed as the array length.
pappl_pr_driver_t kDrivers[] = {
    {"ostrel", "Ostrel File Printer", "MFG:Ostrel;MDL:File Printer;CMD:PWGRaster;", nullptr},
};

// Returns the option's value, or fallback when the option is missing or its value is empty, so an
// empty value cannot be chosen on purpose.
std::string Option(const char* name, int numOptions, cups_option_t* options, const std::string& fallback = {}) {
  const char* value = cupsGetOption(name, numOptions, options);
  return value != nullptr && *value != '\0' ? value : fallback;
}

// HOME counts only when it is an absolute path; otherwise the password entry's home folder is
// used, and /tmp when there is none.
std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') return home;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return "/tmp";
}

// With the variable unset or relative and HOME=/home/u, XdgFolder("XDG_CONFIG_HOME", ".config")
// gives /home/u/.config.
std::string XdgFolder(const char* variable, const char* fallback) {
  if (const char* value = std::getenv(variable); value != nullptr && *value == '/') return value;
  return HomeFolder() + "/" + fallback;
}

// Any other name, "info" included, gives the info level.
pappl_loglevel_t LogLevel(const std::string& name) {
  if (name == "debug") return PAPPL_LOGLEVEL_DEBUG;
  if (name == "warn") return PAPPL_LOGLEVEL_WARN;
  if (name == "error") return PAPPL_LOGLEVEL_ERROR;
  if (name == "fatal") return PAPPL_LOGLEVEL_FATAL;
  return PAPPL_LOGLEVEL_INFO;
}

// Creates the folder (and its parents) when it is missing; a folder made
// here gets the mode, one that exists keeps its own.
bool MakeFolder(const std::string& path, mode_t mode) {
  std::error_code error;
  if (std::filesystem::exists(path, error)) return true;
  std::filesystem::create_directories(path, error);
  // The mode is set only on the deepest folder; parents made on the way keep the default
  // permissions.
  if (error) return false;
  chmod(path.c_str(), mode);
  return true;
}

// The output settings are saved to their own file first; a failure there is logged but does not
// stop PAPPL's state being saved, whose result is returned.
bool SaveState(pappl_system_t* system, void* appData) {
  App& app = *static_cast<App*>(appData);
  std::string error;
  if (!app.store->Save(error)) papplLog(system, PAPPL_LOGLEVEL_ERROR, "%s", error.c_str());
  return papplSystemSaveState(system, app.stateFile.c_str());
}

// The lambda captures nothing, so it converts to PAPPL's C callback; the count travels through the
// data pointer.
int CountPrinters(pappl_system_t* system) {
  int count = 0;
  papplSystemIteratePrinters(
      system, [](pappl_printer_t*, void* data) { ++*static_cast<int*>(data); }, &count);
  return count;
}

// Given to papplMainloop to build the system from the -o options, with the App as appData.
pappl_system_t* CreateSystem(int numOptions, cups_option_t* options, void* appData) {
  App& app = *static_cast<App*>(appData);
  const bool root = getuid() == 0;

  // Where things live: the system service's folders as root, else the
  // desktop user's own ($XDG_CONFIG_HOME for the printers and their settings,
  // $XDG_STATE_HOME for the spool and the log).
  const std::string config = root ? "/var/lib/ostrel-printer" : XdgFolder("XDG_CONFIG_HOME", ".config") + "/ostrel-printer";
  const std::string state = root ? "/var/spool/ostrel-printer" : XdgFolder("XDG_STATE_HOME", ".local/state") + "/ostrel-printer";
  app.stateFile = Option("state-file", numOptions, options, config + "/ostrel-printer.state");
  app.spoolDir = Option("spool-directory", numOptions, options, root ? state : state + "/spool");
  // As root the log goes to "-", which PAPPL takes as standard error.
  const std::string logFile = Option("log-file", numOptions, options, root ? "-" : state + "/ostrel-printer.log");
  const std::string outputFolder =
      Option("output-directory", numOptions, options, root ? config + "/output" : HomeFolder() + "/ostrel-printer");
  const std::string listen = Option("listen", numOptions, options, "localhost");
  const std::string authService = Option("auth-service", numOptions, options);
  // atoi gives 0 for a value that is not a number.
  const int port = std::atoi(Option("server-port", numOptions, options, std::to_string(kDefaultPort)).c_str());

  MakeFolder(std::filesystem::path(app.stateFile).parent_path().string(), 0700);
  MakeFolder(app.spoolDir, 0700);
  // Only an absolute log path gets its folder made, so "-" is skipped.
  if (logFile.front() == '/') MakeFolder(std::filesystem::path(logFile).parent_path().string(), 0700);

  // The output settings live beside PAPPL's state file under an extra ".ostrel" suffix;
  // outputFolder is handed to the store along with that path.
  app.store = std::make_unique<SettingsStore>(app.stateFile + ".ostrel", outputFolder);
  // Filled only when nothing has set it already.
  if (app.serviceProgram.empty()) app.serviceProgram = ServiceProgramPath();

  // Localhost only unless told otherwise; then with TLS (PAPPL makes a
  // certificate) and the web pages' security settings.
  const bool local = listen == "localhost";
  pappl_soptions_t soptions = PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE | PAPPL_SOPTIONS_WEB_SECURITY |
                              PAPPL_SOPTIONS_WEB_LOG;
  // TLS is turned off only for localhost; any other listen value keeps it.
  if (local) soptions |= PAPPL_SOPTIONS_NO_TLS;
  pappl_system_t* system =
      papplSystemCreate(soptions, "ostrel-printer", port, "_print,_universal", app.spoolDir.c_str(), logFile.c_str(),
                        LogLevel(Option("log-level", numOptions, options, "info")),
                        authService.empty() ? nullptr : authService.c_str(), /*tls_only*/ false);
  if (system == nullptr) return nullptr;
  if (local) papplSystemSetHostName(system, "localhost");
  // "any" passes null, which makes PAPPL listen on every address; on failure the system is deleted
  // and null is returned.
  if (!papplSystemAddListeners(system, local ? "localhost" : (listen == "any" ? nullptr : listen.c_str()))) {
    papplSystemDelete(system);
    return nullptr;
  }

  RegisterDeviceScheme();
  papplSystemSetPrinterDrivers(system, static_cast<int>(sizeof(kDrivers) / sizeof(kDrivers[0])), kDrivers,
                               AutoAddCallback, nullptr, DriverCallback, appData);
  papplSystemSetOperationCallback(system, OperationCallback, appData);
  papplSystemAddResourceCallback(system, "/output-settings", "text/html", SettingsPage, appData);
  // The settings page is linked from both the navigation bar and the configuration section.
  papplSystemAddLink(system, "Output Settings", "/output-settings", PAPPL_LOPTIONS_NAVIGATION | PAPPL_LOPTIONS_CONFIGURATION);
  // The web pages' footer; PAPPL's pages need one.
  papplSystemSetFooterHTML(system, "ostrel-printer: pages become image files.");
  pappl_version_t version{};
  papplCopyString(version.name, "ostrel-printer", sizeof(version.name));
  papplCopyString(version.sversion, "1.0", sizeof(version.sversion));
  version.version[0] = 1;
  papplSystemSetVersions(system, 1, &version);

  std::string error;
  if (!app.store->Load(error)) papplLog(system, PAPPL_LOGLEVEL_ERROR, "%s", error.c_str());
  // The settings store is loaded before PAPPL restores its printers from the state file; a load
  // failure is logged and start-up goes on.
  papplSystemLoadState(system, app.stateFile.c_str());
  if (CountPrinters(system) == 0) {
    // A first start: the one printer anyone can print to at once.
    papplPrinterCreate(system, 0, "ostrel", kDriverName, kDrivers[0].device_id, "ostrel:///");
  }
  // Registered with the same appData, so every save writes both the store and PAPPL's state.
  papplSystemSetSaveCallback(system, SaveState, appData);
  return system;
}

void Usage(void*) {
  std::puts("Usage: ostrel-printer SUBCOMMAND [OPTIONS] [FILES]");
  std::puts("       ostrel-printer [OPTIONS] [FILES]");
  std::puts("Subcommands: add, autoadd, cancel, default, delete, devices, drivers, jobs, modify,");
  std::puts("             options, printers, server, settings, shutdown, status, submit");
  std::puts("Server options (-o name=value): server-port (default 8631), listen (localhost, any");
  std::puts("  or an address; default localhost), state-file, spool-directory, log-file,");
  std::puts("  log-level, output-directory, auth-service (PAM service for remote users).");
  std::puts("Every subcommand takes -o server-port=N to reach a server on that port.");
  std::puts("ostrel-printer settings -d PRINTER [-o NAME=VALUE ...]");
  std::puts("  shows a printer's output settings, or changes them: output_folder, color_format,");
  std::puts("  color_ext, bw_format, bw_ext, multipage, color, WM_FORM_NAME, is_log_file,");
  std::puts("  log_file, load_extapp, extapp, extapp_param, extapp_param_file.");
}

}  // namespace

}  // namespace ostrel::printer

int main(int argc, char* argv[]) {
  using namespace ostrel::printer;
  // A file that hits its size limit fails its write instead of ending us.
  signal(SIGXFSZ, SIG_IGN);
  RegisterDeviceScheme();
  // Lives for the whole main loop and reaches every callback as its data pointer.
  App app;
  return papplMainloop(argc, argv, "1.0", nullptr, static_cast<int>(sizeof(kDrivers) / sizeof(kDrivers[0])), kDrivers,
                       AutoAddCallback, DriverCallback, "settings", SettingsSubcommand, CreateSystem, Usage, &app);
}
