/*
 * Runs the settings command-line tool: Run picks show, check, set or unset from the first
 * argument, and every answer goes into the Output buffers rather than to a stream. Show and check
 * load the settings twice, once as the service does and once as raw stored values. They print both
 * side by side with what each profile would write, as text or JSON. Set and unset check the
 * settings before and after the change and refuse only errors the change adds, unless --force is
 * given; then they write through the platform and read the value back. The Platform supplies
 * opening, writing, the location's name and the check environment.
 */
#include "tools/settings/settings_program.h"

#include <set>
#include <utility>

#include "text/text.h"

namespace ostrel::settings_tool {

namespace {

// Wraps the text in quotes without escaping anything inside.
std::u16string Quoted(std::u16string_view text) { return u"\"" + std::u16string(text) + u"\""; }

std::u16string Json(std::u16string_view text) {
  static constexpr char16_t kHex[] = u"0123456789abcdef";
  std::u16string out = u"\"";
  for (char16_t c : text) {
    switch (c) {
      case u'"': out += u"\\\""; break;
      case u'\\': out += u"\\\\"; break;
      case u'\n': out += u"\\n"; break;
      case u'\r': out += u"\\r"; break;
      case u'\t': out += u"\\t"; break;
      default:
        if (c < 0x20) {
          out += u"\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += c;
        }
    }
  }
  return out + u"\"";
}

// An absent value becomes the bare word null.
std::u16string JsonOrNull(const std::optional<std::u16string>& text) { return text ? Json(*text) : u"null"; }

// Names the TIFF compression numbers listed here; any other number reads as "none".
std::u16string CompressionName(std::uint16_t compression) {
  switch (compression) {
    case 5: return u"LZW";
    case 32946: return u"Deflate";
    case 7: return u"JPEG";
    case 32773: return u"PackBits";
    case 3: return u"CCITT Group 3";
    case 4: return u"CCITT Group 4";
    default: return u"none";
  }
}

constexpr std::u16string_view kUsage =
    u"usage: ostrel-settings show  [--json] [--base PATH]\n"
    u"       ostrel-settings check [--json] [--base PATH]\n"
    u"       ostrel-settings set   [--force] NAME VALUE\n"
    u"       ostrel-settings unset [--force] NAME\n"
    u"\n"
    u"show   prints the settings as the service sees them, and what each profile writes\n"
    u"check  adds the mistakes found, each with its fix; exit code 0 (none), 1 (warnings), 2 (errors)\n"
    u"set    changes one value; a value that check counts as an error is refused without --force\n"
    u"unset  removes one value (it then counts as missing)\n"
    u"--base PATH  the base path of a job (page 1 is PATH_1) for file names and the parameter file's folder\n";

// One line per known value: two spaces, the name, two spaces, then its meaning.
std::u16string NameList() {
  std::u16string list;
  for (const SettingInfo& info : kSettings) list += u"  " + std::u16string(info.name) + u"  " +
                                                    std::u16string(info.meaning) + u"\n";
  return list;
}

// One value, as the service sees it, in words and for JSON.
struct ValueView {
  std::u16string words;  // "on (\"true\")", "missing: empty", ...
  std::u16string state;  // missing, too long, read
  std::u16string json;   // the value the service uses
};

// Builds the view from two sources: note describes the stored value, while the value itself comes
// from the loaded JobSettings, so the view shows what the service will use.
ValueView View(const SettingInfo& info, const StoredValue& stored, const JobSettings& s) {
  ValueView view;
  const ValueState state = StateOf(stored);
  view.state = state == ValueState::kMissing ? u"missing" : state == ValueState::kTooLong ? u"too long" : u"read";
  std::u16string note;
  if (state == ValueState::kMissing) {
    note = u"missing";
  } else if (state == ValueState::kTooLong) {
    note = u"too long: " + DecimalText(static_cast<std::int64_t>(stored.bytes)) +
           u" bytes, counts as missing";
  } else if (stored.bytes == 4 && !stored.text.empty() && (stored.text[0] < 0x20 || stored.text.size() == 2)) {
    // A value of exactly 4 bytes whose text starts with a unit below 0x20, or is two units long,
    // is called a number instead of being quoted.
    note = u"stored as a number";
  } else {
    note = Quoted(stored.text);
  }
  switch (info.kind) {
    case SettingKind::kFlag: {
      bool on = false;
      // The flag is picked by name; a flag name not listed here shows as off.
      if (info.name == u"multipage") on = s.multipage;
      if (info.name == u"load_extapp") on = s.load_extapp;
      if (info.name == u"is_log_file") on = s.is_log_file;
      if (info.name == u"extapp_param_file") on = s.extapp_param_file;
      view.words = std::u16string(on ? u"on" : u"off") + u" (" + note + u")";
      view.json = on ? u"true" : u"false";
      break;
    }
    case SettingKind::kJobId:
      view.words = DecimalText(s.current_jobid) + u" (" + note + u")";
      view.json = DecimalText(s.current_jobid);
      break;
    case SettingKind::kText: {
      const std::u16string* field = nullptr;
      if (info.name == u"color_format") field = &s.color_format;
      if (info.name == u"bw_format") field = &s.bw_format;
      if (info.name == u"color_ext") field = &s.color_ext;
      if (info.name == u"bw_ext") field = &s.bw_ext;
      if (info.name == u"color") field = &s.color;
      if (info.name == u"extapp") field = &s.extapp;
      if (info.name == u"extapp_param") field = &s.extapp_param;
      if (info.name == u"WM_FORM_NAME") field = &s.WM_FORM_NAME;
      if (info.name == u"log_file") field = &s.log_file;
      // Every text setting's name must be matched above, since field is dereferenced without a
      // null check.
      const std::u16string& value = *field;
      // A missing or too long value is shown as empty, with the note saying why.
      if (state != ValueState::kRead) {
        view.words = u"empty (" + note + u")";
      } else if (value.empty() && !stored.text.empty()) {
        // The stored text was not empty, yet the service loaded an empty string.
        view.words = Quoted(stored.text) + u": a placeholder, read as empty";
      } else {
        view.words = Quoted(value);
      }
      // The JSON always carries the loaded value, even when the stored one is missing.
      view.json = Json(value);
      break;
    }
  }
  return view;
}

struct ProfileView {
  std::u16string words;
  std::u16string json;
};

// Describes one profile: colour picks the colour format word and extension, otherwise the
// black-and-white ones. The same ProfileEffect feeds both the words and the JSON, so the two
// agree.
ProfileView ViewProfile(bool colour, const JobSettings& s, std::u16string_view basePath) {
  const std::u16string& word = colour ? s.color_format : s.bw_format;
  const std::u16string& ext = colour ? s.color_ext : s.bw_ext;
  const ProfileEffect effect = DescribeProfile(word, ext, s.multipage, basePath);
  ProfileView view;
  view.words = colour ? u"colour profile (24-bit pages): " : u"black-and-white profile (1-, 4- and 8-bit pages): ";
  view.words += u"format word " + Quoted(word);
  // A word that matches no keyword ends the words here, with no page or extension line.
  if (!effect.word) {
    view.words += u" matches no keyword: no file is written\n";
  } else {
    view.words +=
        u" -> " + std::u16string(KeywordText(*effect.word)) + u", " + std::u16string(FormatName(*effect.word));
    if (IsTiffWord(*effect.word)) {
      view.words += u" with compression " + DecimalText(effect.compression) + u" (" +
                    CompressionName(effect.compression) + u")";
    }
    if (*effect.word == Word::Gif) {
      // For GIF the color value decides: text starting with "1" means black and white.
      view.words += s.color.starts_with(u"1") ? u", black and white (color starts with 1)" : u", up to 256 colours";
    }
    view.words += u", extension " + Quoted(ext) + u"\n";
    // With base path C:\jobs\a the line begins "page C:\jobs\a_1 -> " and goes on with the output
    // name.
    view.words += u"    page " + std::u16string(basePath) + u"_1 -> " + effect.outputName;
    if (!effect.joinedName.empty()) view.words += u", joined into " + effect.joinedName;
    view.words += u"\n";
  }
  // In the JSON, keyword, format, compression and output are null when no keyword matched, and
  // joined is null when there is no joined name.
  view.json = u"{\"profile\": " + Json(colour ? u"colour" : u"black-and-white") + u", \"formatWord\": " + Json(word) +
              u", \"keyword\": " +
              JsonOrNull(effect.word ? std::optional<std::u16string>(KeywordText(*effect.word)) : std::nullopt) +
              u", \"format\": " +
              JsonOrNull(effect.word ? std::optional<std::u16string>(FormatName(*effect.word)) : std::nullopt) +
              u", \"tiffCompression\": " +
              (effect.word && IsTiffWord(*effect.word) ? DecimalText(effect.compression) : u"null") +
              u", \"extension\": " + Json(ext) + u", \"output\": " +
              JsonOrNull(effect.word ? std::optional(effect.outputName) : std::nullopt) + u", \"joined\": " +
              JsonOrNull(effect.joinedName.empty() ? std::nullopt : std::optional(effect.joinedName)) + u"}";
  return view;
}

// The options after the command; positional collects every other argument in order.
struct Options {
  bool json = false;
  bool force = false;
  std::optional<std::u16string> base;
  std::vector<std::u16string> positional;
};

// Parses the options after the command; false (with a message) on a wrong one.
bool ParseOptions(const std::vector<std::u16string>& args, bool allowJson, bool allowForce, Options& options,
                  Output& output) {
  // Starts at 1 to skip the command; after "--" every argument is positional.
  bool optionsEnd = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::u16string& a = args[i];
    if (!optionsEnd && a == u"--") {
      optionsEnd = true;
    } else if (!optionsEnd && allowJson && a == u"--json") {
      options.json = true;
    } else if (!optionsEnd && allowForce && a == u"--force") {
      options.force = true;
    } else if (!optionsEnd && allowJson && a == u"--base") {
      // --base takes the next argument as its path and is allowed only where --json is, that is,
      // for show and check.
      if (i + 1 >= args.size()) {
        output.err += u"ostrel-settings: --base needs a path\n";
        return false;
      }
      options.base = args[++i];
    } else if (!optionsEnd && a.size() > 1 && a[0] == u'-' && a[1] == u'-') {
      // Only arguments starting with two dashes count as unknown options, so a value such as "-1"
      // or "-" is positional.
      output.err += u"ostrel-settings: unknown option " + a + u"\n" + std::u16string(kUsage);
      return false;
    } else {
      options.positional.push_back(a);
    }
  }
  return true;
}

// Returns the highest exit code any finding asks for, so one error outweighs any number of
// warnings; no findings give 0.
int ExitCodeOf(const std::vector<Finding>& findings) {
  int code = 0;
  for (const Finding& f : findings) code = std::max(code, f.severity == Severity::kError ? kExitErrors : kExitWarnings);
  return code;
}

// Example: "error [log_file]: " followed by the problem, then an indented fix line.
std::u16string FindingWords(const Finding& f) {
  return std::u16string(f.severity == Severity::kError ? u"error" : u"warning") + u" [" + f.value + u"]: " +
         f.problem + u"\n    fix: " + f.fix + u"\n";
}

std::u16string FindingJson(const Finding& f) {
  return u"{\"severity\": " + Json(f.severity == Severity::kError ? u"error" : u"warning") + u", \"value\": " +
         Json(f.value) + u", \"problem\": " + Json(f.problem) + u", \"fix\": " + Json(f.fix) + u"}";
}

// Shared by show and check; check only adds the findings and their exit code.
int ShowOrCheck(bool check, const std::vector<std::u16string>& args, const Platform& platform, Output& output) {
  Options options;
  // show and check take --json and --base, but not --force.
  if (!ParseOptions(args, true, false, options, output)) return kExitUsage;
  if (!options.positional.empty()) {
    output.err += u"ostrel-settings: " + args[0] + u" takes no names\n" + std::u16string(kUsage);
    return kExitUsage;
  }
  // The service's own reading of the key, and the stored values beside it.
  const JobSettings settings = LoadSettings(platform.open);
  // LoadSettings opens the source on its own. This second open reads the raw values and is
  // released before checking and printing.
  std::unique_ptr<SettingsSource> source = platform.open ? platform.open() : nullptr;
  // Records whether the key or file could be opened at all; when it could not, ReadStoredSettings
  // gets null.
  const bool opened = source != nullptr;
  const StoredSettings stored = ReadStoredSettings(source.get());
  source.reset();

  CheckOptions checkOptions;
  checkOptions.windowsPaths = platform.windowsPaths;
  // Without --base an example path in this system's path style is used, and basePathGiven records
  // that the user did not give one.
  checkOptions.basePath = options.base ? *options.base : ExampleBasePath(platform.windowsPaths);
  checkOptions.basePathGiven = options.base.has_value();
  std::vector<Finding> findings;
  // Only check runs the checks, and platform.environment must then be non-null.
  if (check) findings = CheckSettings(stored, *platform.environment, checkOptions);

  if (options.json) {
    std::u16string& o = output.out;
    o += u"{\"location\": " + Json(platform.location) + u", \"keyFound\": " + (opened ? u"true" : u"false") +
         u", \"values\": [";
    bool first = true;
    for (const SettingInfo& info : kSettings) {
      auto it = stored.find(info.name);
      // A name with no stored entry is viewed as a default StoredValue.
      const StoredValue value = it == stored.end() ? StoredValue{} : it->second;
      const ValueView view = View(info, value, settings);
      // "stored" is null for an absent value and for one too long to show.
      o += std::u16string(first ? u"\n" : u",\n") + u"  {\"name\": " + Json(info.name) + u", \"state\": " +
           Json(view.state) + u", \"stored\": " +
           (value.present && StateOf(value) != ValueState::kTooLong ? Json(value.text) : u"null") +
           u", \"value\": " + view.json + u"}";
      first = false;
    }
    o += u"\n], \"basePath\": " + Json(checkOptions.basePath) + u", \"profiles\": [\n  " +
         ViewProfile(true, settings, checkOptions.basePath).json + u",\n  " +
         ViewProfile(false, settings, checkOptions.basePath).json + u"\n]";
    if (check) {
      o += u", \"findings\": [";
      // The first finding starts on a new line; each later one follows a comma.
      for (std::size_t i = 0; i < findings.size(); ++i) o += std::u16string(i ? u",\n  " : u"\n  ") + FindingJson(findings[i]);
      o += u"\n], \"exitCode\": " + DecimalText(ExitCodeOf(findings));
    }
    o += u"}\n";
    // show always exits 0; check exits with the highest code its findings ask for.
    return check ? ExitCodeOf(findings) : 0;
  }

  std::u16string& o = output.out;
  o += u"Settings from the " + platform.location;
  o += opened ? u"\n" : u": not found or not readable, so every value counts as missing\n";
  std::size_t width = 0;
  // Names are padded to one column: if the longest name has 12 units, "color" gets 12 + 2 - 5 = 9
  // spaces before its words.
  for (const SettingInfo& info : kSettings) width = std::max(width, info.name.size());
  for (const SettingInfo& info : kSettings) {
    auto it = stored.find(info.name);
    const ValueView view = View(info, it == stored.end() ? StoredValue{} : it->second, settings);
    o += u"  " + std::u16string(info.name) + std::u16string(width + 2 - info.name.size(), u' ') + view.words + u"\n";
  }
  o += u"\n" + ViewProfile(true, settings, checkOptions.basePath).words +
       ViewProfile(false, settings, checkOptions.basePath).words;
  if (!check) return 0;
  o += u"\n";
  // With no findings, check prints an all-clear line and exits 0.
  if (findings.empty()) {
    o += u"No problems found.\n";
    return 0;
  }
  std::size_t errors = 0;
  for (const Finding& f : findings) {
    o += FindingWords(f);
    if (f.severity == Severity::kError) ++errors;
  }
  // Findings that are not errors are counted as warnings.
  o += DecimalText(static_cast<std::int64_t>(errors)) + u" error(s), " +
       DecimalText(static_cast<std::int64_t>(findings.size() - errors)) + u" warning(s)\n";
  return ExitCodeOf(findings);
}

// Shared by set and unset: set carries a value, unset a nullopt.
int Change(bool set, const std::vector<std::u16string>& args, const Platform& platform, Output& output) {
  Options options;
  // set and unset take only --force.
  if (!ParseOptions(args, false, true, options, output)) return kExitUsage;
  // set needs exactly NAME and VALUE, and unset exactly NAME; more or fewer is a usage error.
  const std::size_t wanted = set ? 2 : 1;
  if (options.positional.size() != wanted) {
    output.err += std::u16string(u"ostrel-settings: ") + (set ? u"set takes a NAME and a VALUE" : u"unset takes a NAME") +
                  u"\n" + std::u16string(kUsage);
    return kExitUsage;
  }
  const SettingInfo* info = FindSetting(options.positional[0]);
  if (info == nullptr) {
    output.err += u"ostrel-settings: the service reads no value named " + Quoted(options.positional[0]) +
                  u". Its values are:\n" + NameList();
    return kExitUsage;
  }
  // The name written is the one from the settings table, not the argument as typed.
  const std::u16string name(info->name);
  std::optional<std::u16string> value;
  if (set) value = options.positional[1];

  // The findings the change would bring that are not there already.
  std::unique_ptr<SettingsSource> source = platform.open ? platform.open() : nullptr;
  // The stored values are read before the change, and the source is released before anything is
  // written.
  const StoredSettings before = ReadStoredSettings(source.get());
  source.reset();
  StoredSettings after = before;
  if (value) {
    // The change is applied only to a copy, so it can be checked before anything is written; unset
    // removes the entry, so it counts as missing.
    after[name] = StoredText(*value);
  } else {
    after.erase(name);
  }
  CheckOptions checkOptions;
  checkOptions.windowsPaths = platform.windowsPaths;
  // The checks use the example base path, since set and unset take no --base.
  checkOptions.basePath = ExampleBasePath(platform.windowsPaths);
  // Findings are matched on value and problem text, so one already present before the change
  // neither blocks it nor is shown again.
  std::set<std::pair<std::u16string, std::u16string>> known;
  for (const Finding& f : CheckSettings(before, *platform.environment, checkOptions)) known.insert({f.value, f.problem});
  std::vector<Finding> added;
  bool newErrors = false;
  for (const Finding& f : CheckSettings(after, *platform.environment, checkOptions)) {
    if (known.count({f.value, f.problem}) != 0) continue;
    added.push_back(f);
    newErrors = newErrors || f.severity == Severity::kError;
  }
  // New warnings and errors are printed whether or not the change goes ahead.
  for (const Finding& f : added) output.err += FindingWords(f);
  // Only new errors refuse the change; new warnings never do.
  if (newErrors && !options.force) {
    output.err += u"ostrel-settings: " + name + u" not changed: the new value gives the error above. Give --force "
                                                u"to store it all the same.\n";
    return kExitErrors;
  }

  // value is nullopt for unset.
  const SettingsWriteResult result = platform.write(name, value);
  if (result.status != SettingsWriteResult::kDone) {
    output.err += u"ostrel-settings: " + result.message + u"\n";
    return kExitNotWritten;
  }
  // Read back through the service's reading, to show what it will see.
  const JobSettings settings = LoadSettings(platform.open);
  // The raw store is opened again for the comparison below, since LoadSettings gives only the
  // service's view.
  source = platform.open ? platform.open() : nullptr;
  const StoredSettings now = ReadStoredSettings(source.get());
  auto it = now.find(name);
  const StoredValue stored = it == now.end() ? StoredValue{} : it->second;
  output.out += name + (value ? u" set" : u" removed") + u" in the " + platform.location + u"; the service reads: " +
                View(*info, stored, settings).words + u"\n";
  // set reads back as written only if the stored text equals the given value; unset does so only
  // if the value is now absent.
  const bool asWritten = value ? (stored.present && stored.text == *value) : !stored.present;
  if (!asWritten) {
    output.err += u"ostrel-settings: warning: the value does not read back as written\n";
    // The write reported success, yet a mismatch still gives kExitNotWritten.
    return kExitNotWritten;
  }
  return 0;
}

}  // namespace

int Run(const std::vector<std::u16string>& args, const Platform& platform, Output& output) {
  // No arguments print the usage and value list on errors with kExitUsage; help, --help and -h
  // print them on output and exit 0.
  if (args.empty() || args[0] == u"help" || args[0] == u"--help" || args[0] == u"-h") {
    (args.empty() ? output.err : output.out) += std::u16string(kUsage) + u"\nValues:\n" + NameList();
    return args.empty() ? kExitUsage : 0;
  }
  const std::u16string& command = args[0];
  // Only the first argument picks the command; ShowOrCheck and Change parse the rest from index 1.
  if (command == u"show") return ShowOrCheck(false, args, platform, output);
  if (command == u"check") return ShowOrCheck(true, args, platform, output);
  if (command == u"set") return Change(true, args, platform, output);
  if (command == u"unset") return Change(false, args, platform, output);
  output.err += u"ostrel-settings: unknown command " + Quoted(command) + u"\n" + std::u16string(kUsage);
  return kExitUsage;
}

}  // namespace ostrel::settings_tool
