// The "Output Settings" web page: every printer's output folder and service
// settings, changed with a form. Refused values are shown with the reason and
// nothing of that form is stored.
#include <cstring>
#include <string>
#include <vector>

#include "printer/app.h"
#include "service/format_word.h"

namespace ostrel::printer {

namespace {

// A length of 0 escapes the whole string.
void Escaped(pappl_client_t* client, const std::string& text) { papplClientHTMLEscape(client, text.c_str(), 0); }

// An unknown name is shown as it is. The returned pointer is only valid while name lives.
const char* Label(const std::string& name) {
  if (name == kOutputFolder) return "Output folder";
  if (name == "color_format") return "Colour pages: format";
  if (name == "color_ext") return "Colour pages: extension";
  if (name == "bw_format") return "Black-and-white pages: format";
  if (name == "bw_ext") return "Black-and-white pages: extension";
  if (name == "multipage") return "Join TIFF pages into one file";
  if (name == "color") return "GIF colours (1: black and white)";
  if (name == "WM_FORM_NAME") return "Receiver title";
  if (name == "is_log_file") return "Write a diagnostic log";
  if (name == "log_file") return "Log file";
  if (name == "load_extapp") return "Hand the results to a program";
  if (name == "extapp") return "Program";
  if (name == "extapp_param") return "Program parameters";
  if (name == "extapp_param_file") return "Parameter file";
  return name.c_str();
}

// papplSystemIteratePrinters takes a plain function pointer, so the printers are gathered through
// this struct and the lambda below has no captures.
struct PrinterList {
  std::vector<pappl_printer_t*> printers;
};

void ShowForm(pappl_client_t* client, pappl_printer_t* printer, const SettingValues& shown) {
  papplClientHTMLPuts(client, "<h2 class=\"title\">");
  Escaped(client, papplPrinterGetName(printer));
  papplClientHTMLPuts(client, "</h2>\n");
  papplClientHTMLStartForm(client, "/output-settings", false);
  // SettingsPage reads this hidden id back to find the printer a form belongs to.
  papplClientHTMLPrintf(client, "<input type=\"hidden\" name=\"printer\" value=\"%d\">\n<table class=\"form\">\n",
                        papplPrinterGetID(printer));
  for (const std::string& name : SettingNames()) {
    const auto it = shown.find(name);
    // A setting missing from shown is displayed as empty.
    const std::string value = it == shown.end() ? "" : it->second;
    papplClientHTMLPuts(client, "<tr><th>");
    Escaped(client, Label(name));
    papplClientHTMLPuts(client, ":</th><td>");
    // A flag is ticked only when its value is exactly "true".
    if (IsFlagSetting(name)) {
      papplClientHTMLPrintf(client, "<input type=\"checkbox\" name=\"%s\"%s>", name.c_str(),
                            value == "true" ? " checked" : "");
    } else if (IsFormatSetting(name)) {
      papplClientHTMLPrintf(client, "<select name=\"%s\">", name.c_str());
      for (const Keyword& k : kKeywords) {
        const std::string word(k.text.begin(), k.text.end());
        papplClientHTMLPrintf(client, "<option value=\"%s\"%s>%s</option>", word.c_str(),
                              word == value ? " selected" : "", word.c_str());
      }
      papplClientHTMLPuts(client, "</select>");
    } else {
      papplClientHTMLPrintf(client, "<input type=\"text\" name=\"%s\" size=\"50\" value=\"", name.c_str());
      Escaped(client, value);
      papplClientHTMLPuts(client, "\">");
    }
    papplClientHTMLPuts(client, "</td></tr>\n");
  }
  papplClientHTMLPuts(client,
                      "<tr><th></th><td><input type=\"submit\" value=\"Save Changes\"></td></tr>\n</table></form>\n");
}

}  // namespace

bool SettingsPage(pappl_client_t* client, void* appData) {
  App& app = *static_cast<App*>(appData);
  // If authorization fails, nothing more is sent and the request still counts as handled.
  if (!papplClientHTMLAuthorize(client)) return true;
  pappl_system_t* system = papplClientGetSystem(client);

  std::vector<std::string> refused;
  std::string saved;
  int postedPrinter = 0;
  SettingValues posted;
  if (papplClientGetMethod(client) == HTTP_STATE_POST) {
    cups_option_t* form = nullptr;
    const int numForm = papplClientGetForm(client, &form);
    // An invalid form stores nothing and leaves posted empty.
    if (!papplClientIsValidForm(client, numForm, form)) {
      refused.push_back("the form was not valid; reload the page and try again");
    } else {
      const char* id = cupsGetOption("printer", numForm, form);
      // A missing id becomes 0 and is looked up like any other id.
      postedPrinter = id ? std::atoi(id) : 0;
      pappl_printer_t* printer = papplSystemFindPrinter(system, nullptr, postedPrinter, nullptr);
      if (printer == nullptr) {
        refused.push_back("no such printer");
      } else {
        for (const std::string& name : SettingNames()) {
          const char* value = cupsGetOption(name.c_str(), numForm, form);
          // A check box that is not ticked is not sent.
          posted[name] = IsFlagSetting(name) ? (value ? "true" : "false") : (value ? value : "");
        }
        // ApplySettings checks every value before storing, so a form is stored whole or not at
        // all.
        refused = ApplySettings(app, printer, posted);
        if (refused.empty()) saved = "Changes saved.";
      }
    }
    cupsFreeOptions(numForm, form);
  }

  // The reply starts only after the post is handled, so the banner can report the outcome.
  papplClientRespond(client, HTTP_STATUS_OK, nullptr, "text/html", 0, 0);
  papplClientHTMLHeader(client, "Output Settings", 0);
  papplClientHTMLPuts(client, "<div class=\"content\"><div class=\"row\"><div class=\"col-12\">\n");
  papplClientHTMLPuts(client, "<h1 class=\"title\">Output Settings</h1>\n");
  // Refusals take the place of the saved message.
  if (!refused.empty()) {
    papplClientHTMLPuts(client, "<div class=\"banner\">Not saved:<ul>");
    for (const std::string& message : refused) {
      papplClientHTMLPuts(client, "<li>");
      Escaped(client, message);
      papplClientHTMLPuts(client, "</li>");
    }
    papplClientHTMLPuts(client, "</ul></div>\n");
  } else if (!saved.empty()) {
    papplClientHTMLPrintf(client, "<div class=\"banner\">%s</div>\n", saved.c_str());
  }

  PrinterList list;
  papplSystemIteratePrinters(
      system, [](pappl_printer_t* p, void* data) { static_cast<PrinterList*>(data)->printers.push_back(p); }, &list);
  for (pappl_printer_t* printer : list.printers) {
    // A refused form shows what was typed, so that it can be corrected.
    const bool again = !refused.empty() && papplPrinterGetID(printer) == postedPrinter && !posted.empty();
    ShowForm(client, printer, again ? posted : CurrentSettings(app, printer));
  }
  papplClientHTMLPuts(client, "</div></div></div>\n");
  papplClientHTMLFooter(client);
  return true;
}

}  // namespace ostrel::printer
