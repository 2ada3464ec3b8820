/*
 * Turns a call's name and argument text into the strings by which the cache, the call log and
 * error messages know it. ArgText gathers the arguments in the order they are added; call_text
 * wraps them for reading, while the cache key is taken from the argument text alone.
 * prepare_cached_call brings both together, forming the file path only when a cache directory is
 * set. A change in an argument's name, order or spacing therefore changes the file a call looks
 * for.
 */
#include "vediduzo/cache/call_identity.hpp"

#include <cstdio>

#include "base/cut_short.hpp"
#include "base/log.hpp"
#include "base/siphash.hpp"
#include "serial/utf8.hpp"

namespace dva::vediduzo {

void ArgText::start(std::string_view name) {
  // The separator hangs on text_ being empty, so the first piece gets none: arg("a", "1") and then
  // an absent optional "b" give "a = 1, b = None".
  if (!text_.empty()) text_ += ", ";
  text_ += name;
  text_ += " = ";
}

ArgText& ArgText::arg(std::string_view name, std::string_view value) {
  start(name);
  text_ += value;
  return *this;
}

ArgText& ArgText::optional(std::string_view name, const std::optional<std::string>& value) {
  start(name);
  // Wrapping a present value keeps the string "None" apart from an absent one: "Some(None)"
  // against "None", and so two different key inputs.
  if (value) {
    text_ += "Some(";
    text_ += *value;
    text_ += ')';
  } else {
    text_ += "None";
  }
  return *this;
}

std::string call_text(std::string_view call_name, std::string_view arg_text) {
  std::string out;
  out.reserve(call_name.size() + arg_text.size() + 2);
  out += call_name;
  out += '(';
  out += arg_text;
  out += ')';
  return out;
}

std::string call_line(std::string_view call) {
  std::string out(call);
  for (char& c : out)
    if (c == '\n') c = ' ';
  return out;
}

std::string quoted_call(std::string_view call) { return cut_short(call, kQuotedCallLimit, kQuotedCallEnd); }

ChainedError naming_call(ChainedError e, std::string_view call_name, std::string_view arg_text) {
  std::string shown = quoted_call(call_text(call_name, arg_text));
  // The search uses the shortened form, the very text added below, so an error that passes here
  // twice for one call is wrapped once.
  if (e.chain_text().find(shown) != std::string::npos) return e;
  return std::move(e).context("Error in " + std::move(shown));
}

std::string answer_place(std::string_view call_name, std::string_view arg_text, const std::string& read_from) {
  if (read_from.empty()) return quoted_call(call_text(call_name, arg_text));
  return "cache file '" + read_from + "'";
}

std::string AnswerOrigin::place() const {
  if (!from_file()) return "The answer of " + quoted_call(call);
  return "Cache file '" + serial::utf8_lossy(file) + "'";
}

std::string AnswerOrigin::within() const {
  if (!from_file()) return "the answer to " + quoted_call(call);
  return "cache file '" + serial::utf8_lossy(file) + "'";
}

std::string_view AnswerOrigin::remedy() const noexcept {
  if (!from_file()) return {};
  if (action == CacheAction::Read || action == CacheAction::Verify)
    return "; delete the file and make the call under the cache action Cache to have it asked of its source again";
  return "; delete the file and the call is asked of its source again";
}

std::uint64_t cache_key(std::string_view arg_text) noexcept {
  // The call name stays out of the hash: two calls with equal arguments share a key and are told
  // apart by the name in cache_file_name.
  SipHasher13 h;
  h.write_str(arg_text);
  return h.finish();
}

std::string cache_file_name(std::string_view call_name, std::string_view arg_text) {
  // Sixteen digits and the closing zero; the padding makes key 0xBEEF read 000000000000BEEF.
  char key[17];
  std::snprintf(key, sizeof key, "%016llX", static_cast<unsigned long long>(cache_key(arg_text)));
  std::string out(call_name);
  out += '-';
  out += key;
  return out;
}

std::string join_cache_path(std::string_view dir, std::string_view file_name) {
  std::string out(dir);
  // With an empty directory the bare name stays relative to the working directory; a slash there
  // would point at the root.
  if (!out.empty() && out.back() != '/') out += '/';
  out += file_name;
  return out;
}

std::string mismatch_id_text(std::uint32_t id) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", id);
  return text;
}

std::string cache_status_text(const CacheStatus& s) {
  switch (s.kind) {
    case CacheStatus::Kind::None: return "None";
    case CacheStatus::Kind::Write: return "Write";
    case CacheStatus::Kind::Read: return "Read";
    case CacheStatus::Kind::Mismatch: return "Mismatch(" + mismatch_id_text(s.mismatch_id) + ")";
  }
  // Reached only by a kind outside the enumerators, as each case above returns.
  return "None";
}

PreparedCall prepare_cached_call(const CacheLoggerSettings& settings, std::string_view call_name,
                                 std::string_view arg_text) {
  PreparedCall p;
  p.call = call_text(call_name, arg_text);
  if (!settings.cache_dir) {
    DVA_DEBUG("razoradive::cache_logger", {"message", "CALL " + call_line(p.call)});
    return p;
  }
  p.cache_path = join_cache_path(*settings.cache_dir, cache_file_name(call_name, arg_text));
  DVA_DEBUG("razoradive::cache_logger", {"message", "CALL " + call_line(p.call) + " -> " + *p.cache_path});
  return p;
}

}  // namespace dva::vediduzo
