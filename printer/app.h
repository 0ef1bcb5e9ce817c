// What the printer application's PAPPL callbacks share: one object, created
// in main and handed to PAPPL as callback data.
#pragma once

#include <pappl/pappl.h>

#include <memory>
#include <string>

#include "printer/printer_settings.h"
#include "printer/settings_store.h"
#include "printer/conversion.h"

namespace ostrel::printer {

inline constexpr const char* kDriverName = "ostrel";
inline constexpr const char* kDeviceScheme = "ostrel";
inline constexpr const char* kColorFormatAttribute = "ostrel-color-format";
inline constexpr const char* kBwFormatAttribute = "ostrel-bw-format";
// The vendor operation of the `settings` subcommand.
inline constexpr int kSettingsOperation = 0x4F01;

struct App {
  std::string stateFile;
  std::string spoolDir;
  std::unique_ptr<SettingsStore> store;
  std::string serviceProgram;  // the ostrel program run on each job
};

// Driver (driver.cpp).
bool DriverCallback(pappl_system_t* system, const char* driverName, const char* deviceUri, const char* deviceId,
                    pappl_pr_driver_data_t* data, ipp_t** attributes, void* appData);
const char* AutoAddCallback(const char* deviceInfo, const char* deviceUri, const char* deviceId, void* appData);
void RegisterDeviceScheme();

// The printer's format word for a profile (kColorFormatAttribute or
// kBwFormatAttribute): its job default in PAPPL's state, else fallback.
std::string PrinterFormatWord(pappl_printer_t* printer, const char* attribute, const std::string& fallback);

// A printer's settings with its format words as PAPPL holds them (its job
// defaults).
SettingValues CurrentSettings(App& app, pappl_printer_t* printer);
// Checks and stores changes; the messages of refused values, empty when all
// were taken (then all are stored, else none).
std::vector<std::string> ApplySettings(App& app, pappl_printer_t* printer, SettingValues changes);

// Web page (web_page.cpp) and the settings operation (settings_command.cpp).
bool SettingsPage(pappl_client_t* client, void* appData);
bool OperationCallback(pappl_client_t* client, void* appData);
int SettingsSubcommand(const char* baseName, int numOptions, cups_option_t* options, int numFiles, char** files,
                       void* appData);

}  // namespace ostrel::printer
