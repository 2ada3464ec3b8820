/*
 * Builds the settings record from environment variables and maps format and action names to and
 * from their enums. Each variable passes through read_var, and the loader then either warns and
 * keeps the default or returns an error at once. The two name tables serve printing, exact parsing
 * and case-blind matching alike. Warnings go out as reading proceeds, so a load that ends in an
 * error may already have logged some.
 */
#include "vediduzo/cache/settings.hpp"

#include <cstdio>
#include <cstdlib>

#include "base/log.hpp"
#include "base/white_space.hpp"
#include "core/debug_text.hpp"
#include "serial/utf8.hpp"

namespace dva::vediduzo {

namespace {

// An enum's number is its index here, so the order must follow the enum. A new name also needs the
// literal loop bound in its parse function raised.
constexpr std::string_view kFormatNames[] = {"JSON", "MessagePack"};
constexpr std::string_view kActionNames[] = {"Cache", "Write", "Read", "TryRead", "Verify"};

void warn(const std::string& text) {
  DVA_WARN("razoradive::cache_logger::settings", {"message", text});
}

// One variable: unset, a UTF-8 text, or bytes that are not UTF-8 (the
// reading failure's text in `error`).
struct EnvValue {
  // Stays true for undecodable bytes too, so callers test `error` before relying on `set`.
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
  // Fills at most one of the two strings; a variable set to nothing leaves both empty with `set`
  // true.
  if (serial::utf8_valid(bytes))
    v.text = bytes;
  else
    v.error = not_unicode_text(bytes);
  return v;
}

// Folds ASCII letters only; other bytes must match exactly.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The place in `names` of a set variable's value, letter case aside.
template <std::size_t N>
Result<int, ChainedError> setting_choice(const char* variable, const EnvValue& v, const std::string_view (&names)[N]) {
  // Undecodable bytes leave `text` empty, so matching is skipped and the error below reports them.
  if (v.error.empty())
    for (std::size_t i = 0; i < N; ++i)
      if (equal_ignoring_case(v.text, names[i])) return static_cast<int>(i);
  std::string taken;
  // The inner += yields `taken` itself, so the separator goes in before the name: "JSON,
  // MessagePack".
  for (std::size_t i = 0; i < N; ++i) (taken += i == 0 ? "" : ", ") += names[i];
  if (!v.error.empty())
    return err(ChainedError(std::string(variable) + ": " + v.error + "; it takes " + taken + " (in any letter case)"));
  return err(ChainedError(std::string(variable) + " is '" + v.text + "', which is none of " + taken +
                          " (in any letter case)"));
}

}  // namespace

std::string_view cache_format_text(CacheFormat f) noexcept { return kFormatNames[static_cast<int>(f)]; }
std::string_view cache_action_text(CacheAction a) noexcept { return kActionNames[static_cast<int>(a)]; }

Result<CacheFormat, std::string_view> parse_cache_format(std::string_view text) noexcept {
  // Letter case counts here: "json" is refused, though setting_choice accepts it.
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
  // Each pass takes a valid run, then the bad bytes after it: a, 0xFF, b becomes a\xFFb.
  while (!raw.empty()) {
    serial::Utf8Check c = serial::utf8_check(raw);
    std::size_t good = c.ok ? raw.size() : c.valid_up_to;
    std::string quoted = debug_quoted(raw.substr(0, good));
    // Drops the run's own quotes, since one pair encloses the whole value; an empty run adds
    // nothing.
    out.append(quoted, 1, quoted.size() - 2);
    raw.remove_prefix(good);
    if (raw.empty()) break;
    // A zero length means the rest of the value is bad, such as a sequence cut off at the end.
    std::size_t bad = c.error_len == 0 ? raw.size() : c.error_len;
    for (std::size_t i = 0; i < bad; ++i) {
      // Four characters and the terminator. The unsigned cast below keeps bytes from 0x80 up from
      // being sign-extended into more digits.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(raw[i]));
      out += hex;
    }
    raw.remove_prefix(bad);
  }
  out += '"';
  return out;
}

Result<CacheLoggerSettings, ChainedError> load_cache_logger_settings() {
  return load_cache_logger_settings([](const char* name) { return std::getenv(name); });
}

Result<CacheLoggerSettings, ChainedError> load_cache_logger_settings(const EnvLookup& lookup) {
  CacheLoggerSettings s;

  // An empty value is still stored, which keeps it distinct from unset.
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
  // An empty value counts as unset. The error needs its own test because undecodable bytes also
  // have empty text and would otherwise silently take the default.
  if (format.set && (!format.error.empty() || !format.text.empty())) {
    DVA_TRY(int f, setting_choice("VEDIDUZO_CACHE_FORMAT", format, kFormatNames));
    s.cache_format = static_cast<CacheFormat>(f);
  }

  EnvValue action = read_var(lookup, "VEDIDUZO_CACHE_ACTION");
  if (action.set && (!action.error.empty() || !action.text.empty())) {
    DVA_TRY(int a, setting_choice("VEDIDUZO_CACHE_ACTION", action, kActionNames));
    s.cache_action = static_cast<CacheAction>(a);
  }
  // Needs both the folder and the action already read. An empty folder value passes, as the
  // optional holds it. With no folder stored, `dir.set` can only mean undecodable bytes, which
  // picks the wording.
  if ((s.cache_action == CacheAction::Read || s.cache_action == CacheAction::Verify) && !s.cache_dir)
    return err(ChainedError("VEDIDUZO_CACHE_ACTION is " + std::string(cache_action_text(s.cache_action)) +
                            ", which needs cache files, but VEDIDUZO_CACHE_DIR is " +
                            (dir.set ? "not valid unicode" : "unset") + ": set it to the cache folder"));

  // A value of white space alone gives an empty id, not an absent one.
  EnvValue id = read_var(lookup, "DIDORADO_ZODUVURAZUR_ED");
  if (!id.error.empty())
    warn("VEDIDUZO correlation id error: " + id.error + "; fallback to default process id");
  else if (id.set)
    s.correlation_id = std::string(trim_white_space(id.text));
  return s;
}

}  // namespace dva::vediduzo
