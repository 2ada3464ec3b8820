#include "vediduzo/cache/settings.hpp"

#include <cstdio>
#include <cstdlib>

#include "base/log.hpp"
#include "base/white_space.hpp"
#include "core/debug_text.hpp"
#include "serial/utf8.hpp"

namespace dva::vediduzo {

namespace {

constexpr std::string_view kFormatNames[] = {"JSON", "MessagePack"};
constexpr std::string_view kActionNames[] = {"Cache", "Write", "Read", "TryRead", "Verify"};

void warn(const std::string& text) {
  DVA_WARN("razoradive::cache_logger::settings", {"message", text});
}

// One variable: unset, a UTF-8 text, or bytes that are not UTF-8 (the
// reading failure's text in `error`).
struct EnvValue {
  bool set = false;
  std::string text;
  std::string error;
};

EnvValue read_var(const EnvLookup& lookup, const char* name) {
  EnvValue v;
  const char* raw = lookup(name);
  if (raw == nullptr) return v;
  v.set = true;
  std::string_view bytes(raw);
  if (serial::utf8_valid(bytes))
    v.text = bytes;
  else
    v.error = not_unicode_text(bytes);
  return v;
}

}  // namespace

std::string_view cache_format_text(CacheFormat f) noexcept { return kFormatNames[static_cast<int>(f)]; }
std::string_view cache_action_text(CacheAction a) noexcept { return kActionNames[static_cast<int>(a)]; }

Result<CacheFormat, std::string_view> parse_cache_format(std::string_view text) noexcept {
  for (int i = 0; i < 2; ++i)
    if (text == kFormatNames[i]) return static_cast<CacheFormat>(i);
  return err(kNoMatchingVariant);
}

Result<CacheAction, std::string_view> parse_cache_action(std::string_view text) noexcept {
  for (int i = 0; i < 5; ++i)
    if (text == kActionNames[i]) return static_cast<CacheAction>(i);
  return err(kNoMatchingVariant);
}

std::string not_unicode_text(std::string_view raw) {
  std::string out = "environment variable was not valid unicode: \"";
  while (!raw.empty()) {
    serial::Utf8Check c = serial::utf8_check(raw);
    std::size_t good = c.ok ? raw.size() : c.valid_up_to;
    std::string quoted = debug_quoted(raw.substr(0, good));
    out.append(quoted, 1, quoted.size() - 2);
    raw.remove_prefix(good);
    if (raw.empty()) break;
    std::size_t bad = c.error_len == 0 ? raw.size() : c.error_len;
    for (std::size_t i = 0; i < bad; ++i) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(raw[i]));
      out += hex;
    }
    raw.remove_prefix(bad);
  }
  out += '"';
  return out;
}

CacheLoggerSettings load_cache_logger_settings() {
  return load_cache_logger_settings([](const char* name) { return std::getenv(name); });
}

CacheLoggerSettings load_cache_logger_settings(const EnvLookup& lookup) {
  CacheLoggerSettings s;

  EnvValue log = read_var(lookup, "VEDIDUZO_LOG");
  if (!log.error.empty())
    warn("VEDIDUZO log filename error: " + log.error + "; fallback to no log");
  else if (log.set)
    s.log_file = log.text;

  EnvValue options = read_var(lookup, "RIDADUDI_VOR_OZUZERU");
  if (!options.error.empty())
    warn("VEDIDUZO log options error: " + options.error + "; fallback to default log options");
  else if (options.set && options.text == "precall")
    s.log_options.precall = true;
  else if (options.set)
    warn("VEDIDUZO log options error: invalid options '" + options.text + "'; fallback to default log options");

  EnvValue dir = read_var(lookup, "VEDIDUZO_CACHE_DIR");
  if (!dir.error.empty())
    warn("VEDIDUZO cache directory error: " + dir.error + "; fallback to no cache usage");
  else if (dir.set)
    s.cache_dir = dir.text;

  EnvValue format = read_var(lookup, "VEDIDUZO_CACHE_FORMAT");
  if (!format.error.empty()) {
    warn("VEDIDUZO cache format error: " + format.error + "; fallback to MessagePack");
  } else if (format.set && !format.text.empty()) {
    auto f = parse_cache_format(format.text);
    if (f)
      s.cache_format = *f;
    else
      warn("Invalid VEDIDUZO cache format '" + format.text + "': " + std::string(f.error()) +
           "; fallback to MessagePack");
  }

  EnvValue action = read_var(lookup, "VEDIDUZO_CACHE_ACTION");
  if (!action.error.empty()) {
    warn("VEDIDUZO cache action error: " + action.error + "; fallback to default Cache");
  } else if (action.set && !action.text.empty()) {
    auto a = parse_cache_action(action.text);
    if (a)
      s.cache_action = *a;
    else
      warn("Invalid VEDIDUZO cache action '" + action.text + "': " + std::string(a.error()) +
           "; fallback to default Cache");
  }

  EnvValue id = read_var(lookup, "DIDORADO_ZODUVURAZUR_ED");
  if (!id.error.empty())
    warn("VEDIDUZO correlation id error: " + id.error + "; fallback to default process id");
  else if (id.set)
    s.correlation_id = std::string(trim_white_space(id.text));
  return s;
}

}  // namespace dva::vediduzo
