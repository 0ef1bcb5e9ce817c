#include "service/settings.h"

#include <array>
#include <limits>

namespace ostrel {

namespace {

constexpr std::size_t kReadBytes = SettingsKey::kReadUnits * 2;

// Queries a value into a zeroed 260-unit buffer and gives its text up to the
// first zero unit. A value of exactly 520 bytes without a terminator fills the
// buffer completely; it does not fit a field with its terminator and counts
// as missing, like any longer value.
bool ReadText(SettingsSource* source, std::u16string_view name, std::u16string& text) {
  text.clear();
  if (source == nullptr) return false;
  std::array<std::uint8_t, kReadBytes> buffer{};
  std::size_t size = 0;
  if (!source->Query(name, buffer.data(), buffer.size(), &size)) return false;
  for (std::size_t unit = 0; unit < SettingsKey::kReadUnits; ++unit) {
    const char16_t c = static_cast<char16_t>(buffer[2 * unit] | (buffer[2 * unit + 1] << 8));
    if (c == 0) return true;
    text += c;
  }
  text.clear();
  return false;
}

bool IsWhiteSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

}  // namespace

bool SettingsKey::ReadSettingText(std::u16string_view name, std::u16string& field) {
  return ReadText(source_, name, field);
}

bool SettingsKey::ReadSettingFlag(std::u16string_view name) {
  std::u16string text;
  if (!ReadText(source_, name, text)) return false;
  const std::u16string_view first4 = std::u16string_view(text).substr(0, 4);
  return first4 == u"true" || first4 == u"TRUE" || first4 == u"True";
}

std::int32_t ParseJobId(std::u16string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsWhiteSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  const std::int64_t limit = negative ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
                                      : std::numeric_limits<std::int32_t>::max();
  std::int64_t magnitude = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    magnitude = magnitude * 10 + (text[i] - u'0');
    if (magnitude > limit) magnitude = limit + 1;  // saturated; keep reading digits
  }
  if (magnitude > limit) magnitude = limit;
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

JobSettings LoadSettings(const SettingsOpener& open) {
  std::unique_ptr<SettingsSource> source = open ? open() : nullptr;
  SettingsKey key(source.get());
  JobSettings s;
  key.ReadSettingText(u"color_format", s.color_format);
  key.ReadSettingText(u"bw_format", s.bw_format);
  key.ReadSettingText(u"color_ext", s.color_ext);
  key.ReadSettingText(u"bw_ext", s.bw_ext);
  s.multipage = key.ReadSettingFlag(u"multipage");
  s.load_extapp = key.ReadSettingFlag(u"load_extapp");
  key.ReadSettingText(u"color", s.color);
  key.ReadSettingText(u"extapp", s.extapp);
  key.ReadSettingText(u"extapp_param", s.extapp_param);
  key.ReadSettingText(u"WM_FORM_NAME", s.WM_FORM_NAME);

  std::u16string jobId;
  key.ReadSettingText(u"current_jobid", jobId);
  s.current_jobid = ParseJobId(jobId);
  if (s.current_jobid == 0) s.current_jobid = 1;

  s.is_log_file = key.ReadSettingFlag(u"is_log_file");
  key.ReadSettingText(u"log_file", s.log_file);

  // Placeholders left in the key by its writer mean "not configured".
  if (s.WM_FORM_NAME.starts_with(u"WM_FORM_NAME")) s.WM_FORM_NAME.clear();
  if (s.extapp.starts_with(u"extapp")) s.extapp.clear();
  if (s.extapp_param.starts_with(u"extapp_param")) s.extapp_param.clear();

  s.extapp_param_file = key.ReadSettingFlag(u"extapp_param_file");
  return s;
}

}  // namespace ostrel
