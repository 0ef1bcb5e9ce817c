// A printer's output settings over IPP: the vendor operation that the
// `settings` subcommand sends, and the subcommand itself.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "printer/app.h"

namespace ostrel::printer {

namespace {

// Responds with status and message. Only a successful reply also carries the printer's current
// settings, as printer-group text attributes; an error reply holds the message alone.
void RespondSettings(pappl_client_t* client, App& app, pappl_printer_t* printer, ipp_status_t status,
                     const std::string& message) {
  // The message goes in as an argument to "%s", so any '%' in it is not read as a format.
  ipp_t* response = papplClientRespondIPP(client, status, "%s", message.c_str());
  if (status != IPP_STATUS_OK) return;
  for (const auto& [name, value] : CurrentSettings(app, printer)) {
    ippAddString(response, IPP_TAG_PRINTER, IPP_TAG_TEXT, name.c_str(), nullptr, value.c_str());
  }
}

}  // namespace

// Reads the first string value of "<attribute>-default" from the printer's driver attributes. If
// there are no attributes, no such attribute, or no string in it, fallback is returned.
std::string PrinterFormatWord(pappl_printer_t* printer, const char* attribute, const std::string& fallback) {
  ipp_t* attrs = papplPrinterGetDriverAttributes(printer);
  const std::string name = std::string(attribute) + "-default";
  ipp_attribute_t* attr = attrs ? ippFindAttribute(attrs, name.c_str(), IPP_TAG_ZERO) : nullptr;
  const char* value = attr ? ippGetString(attr, 0, nullptr) : nullptr;
  return value != nullptr ? value : fallback;
}

SettingValues CurrentSettings(App& app, pappl_printer_t* printer) {
  SettingValues values = app.store->Get(papplPrinterGetID(printer));
  // PAPPL's job defaults override the store's format words, and the store's value is used only
  // when PAPPL has none.
  values["color_format"] = PrinterFormatWord(printer, kColorFormatAttribute, values["color_format"]);
  values["bw_format"] = PrinterFormatWord(printer, kBwFormatAttribute, values["bw_format"]);
  return values;
}

// All changes are checked before any is applied, and every refusal is returned, so nothing changes
// when one value fails. The format words go to PAPPL's driver defaults first, then the store is
// updated and saved. An empty result means success.
std::vector<std::string> ApplySettings(App& app, pappl_printer_t* printer, SettingValues changes) {
  std::vector<std::string> refused;
  for (auto& [name, value] : changes) {
    if (std::optional<std::string> message = CheckSetting(name, value)) refused.push_back(*message);
  }
  if (!refused.empty()) return refused;

  // The format words are the printer's job defaults in PAPPL's state.
  std::vector<cups_option_t> vendor;
  for (const auto& [name, value] : changes) {
    if (!IsFormatSetting(name)) continue;
    // These pointers point into the strings of changes, so changes must outlive the call below.
    // The casts are needed only because cups_option_t holds non-const char pointers.
    vendor.push_back({const_cast<char*>(name == "color_format" ? kColorFormatAttribute : kBwFormatAttribute),
                      const_cast<char*>(value.c_str())});
  }
  if (!vendor.empty()) {
    pappl_pr_driver_data_t data;
    // The current driver data is fetched so that it is passed back unchanged and only the vendor
    // defaults differ.
    papplPrinterGetDriverData(printer, &data);
    if (!papplPrinterSetDriverDefaults(printer, &data, static_cast<int>(vendor.size()), vendor.data())) {
      return {"the printer did not take the format words"};
    }
  }
  // The store is set only after PAPPL has accepted the format words. A failed save returns Save's
  // message.
  app.store->Set(papplPrinterGetID(printer), changes);
  std::string error;
  if (!app.store->Save(error)) return {error};
  papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO, "Output settings changed.");
  return {};
}

bool OperationCallback(pappl_client_t* client, void* appData) {
  App& app = *static_cast<App*>(appData);
  const ipp_op_t op = papplClientGetOperation(client);
  // Returning false leaves every other operation to PAPPL; this operation is always answered here.
  if (op != static_cast<ipp_op_t>(kSettingsOperation)) return false;

  pappl_printer_t* printer = papplClientGetPrinter(client);
  if (printer == nullptr) {
    papplClientRespondIPP(client, IPP_STATUS_ERROR_NOT_FOUND, "No printer is named by the request.");
    return true;
  }
  SettingValues changes;
  for (ipp_attribute_t* attr = ippFirstAttribute(papplClientGetRequest(client)); attr != nullptr;
       attr = ippNextAttribute(papplClientGetRequest(client))) {
    // Only named printer-group attributes are read. A repeated name keeps its last value, and a
    // value that is not a string becomes "".
    if (ippGetGroupTag(attr) != IPP_TAG_PRINTER || ippGetName(attr) == nullptr) continue;
    const char* value = ippGetString(attr, 0, nullptr);
    changes[ippGetName(attr)] = value ? value : "";
  }
  // A request with no settings is a query. It needs no authorization and just returns the current
  // values.
  if (!changes.empty()) {
    // HTTP_STATUS_CONTINUE means authorized; any other status is sent back as a bare HTTP
    // response.
    if (http_status_t auth = papplClientIsAuthorized(client); auth != HTTP_STATUS_CONTINUE) {
      papplClientRespond(client, auth, nullptr, nullptr, 0, 0);
      return true;
    }
    const std::vector<std::string> refused = ApplySettings(app, printer, changes);
    if (!refused.empty()) {
      std::string message;
      // Messages are joined with "; ". For example, refusals "a" and "b" give "a; b".
      for (const std::string& m : refused) message += (message.empty() ? "" : "; ") + m;
      RespondSettings(client, app, printer, IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES, message);
      return true;
    }
  }
  RespondSettings(client, app, printer, IPP_STATUS_OK, changes.empty() ? "" : "Settings changed.");
  return true;
}

// `ostrel-printer settings -d PRINTER [-o name=value ...]`.
int SettingsSubcommand(const char* baseName, int numOptions, cups_option_t* options, int, char**, void*) {
  // The printer must be named; -d gives this option.
  const char* printerName = cupsGetOption("printer-name", numOptions, options);
  if (printerName == nullptr) {
    std::fprintf(stderr, "%s: name the printer with -d PRINTER.\n", baseName);
    return 1;
  }
  // The server is reached as the other subcommands reach it: on its port
  // when one is given, else on its local socket.
  http_t* http = nullptr;
  // The port is taken with atoi, so text that is not a number gives port 0.
  if (const char* port = cupsGetOption("server-port", numOptions, options)) {
    http = httpConnect2("localhost", std::atoi(port), nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1, 30000,
                        nullptr);
  } else {
    std::string socket;
    if (getuid() == 0) {
      socket = std::string("/run/") + baseName + ".sock";
    } else {
      const char* tmp = std::getenv("TMPDIR");
      // For example, with base name "ostrel-printer", uid 1000 and no TMPDIR, this gives
      // "/tmp/ostrel-printer1000.sock". An empty TMPDIR also falls back to "/tmp".
      socket = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + baseName + std::to_string(getuid()) + ".sock";
    }
    http = httpConnect2(socket.c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1, 30000, nullptr);
  }
  if (http == nullptr) {
    std::fprintf(stderr, "%s: cannot reach the server: %s\n", baseName, cupsLastErrorString());
    return 1;
  }

  ipp_t* request = ippNewRequest(static_cast<ipp_op_t>(kSettingsOperation));
  char uri[1024];
  // HTTP_URI_CODING_ALL encodes the printer name inside the path.
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", 0, "/ipp/print/%s",
                   printerName);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  const std::vector<std::string>& names = SettingNames();
  for (int i = 0; i < numOptions; ++i) {
    const std::string name = options[i].name;
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      // These are connection options supplied with the command, not settings, so they are not
      // sent. Any other unknown name stops the command before anything is sent.
      if (name == "printer-name" || name == "server-port" || name == "server-hostname") continue;
      std::fprintf(stderr, "%s: \"%s\" is not a setting of this printer.\n", baseName, name.c_str());
      ippDelete(request);
      httpClose(http);
      return 1;
    }
    // Values are not checked here; the server checks them and refuses bad ones.
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_TEXT, name.c_str(), nullptr, options[i].value);
  }
  const std::string resource = std::string("/ipp/print/") + printerName;
  // cupsDoRequest frees request, so it is not deleted afterwards.
  ipp_t* response = cupsDoRequest(http, request, resource.c_str());
  int status = 0;
  // Statuses above IPP_STATUS_OK_EVENTS_COMPLETE are errors.
  if (cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) {
    std::fprintf(stderr, "%s: %s\n", baseName, cupsLastErrorString());
    status = 1;
  } else {
    // Output follows SettingNames order, one "name=value" line per setting, with "" for a name the
    // reply lacks.
    for (const std::string& name : names) {
      ipp_attribute_t* attr = ippFindAttribute(response, name.c_str(), IPP_TAG_TEXT);
      const char* value = attr ? ippGetString(attr, 0, nullptr) : nullptr;
      std::printf("%s=%s\n", name.c_str(), value ? value : "");
    }
  }
  ippDelete(response);
  httpClose(http);
  return status;
}

}  // namespace ostrel::printer
