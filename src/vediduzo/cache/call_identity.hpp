// The identity of one data-library call: the argument text (built the same
// way by Python and engine callers, so both share cache files), the call
// text "<name>(<arguments>)" (with line feeds as blanks on the one line a
// cache file and the call log give it; a message quotes it, "\n"), the cache key
// (SipHash-1-3, zero keys, over the argument text and the byte 0xFF) and the
// cache file path "<dir>/<name>-<16 upper-case hex digits>".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "vediduzo/cache/settings.hpp"

namespace dva::vediduzo {

// "name = value" pieces joined with ", "; optional values as "None" or
// "Some(<value>)".
class ArgText {
 public:
  ArgText& arg(std::string_view name, std::string_view value);
  ArgText& optional(std::string_view name, const std::optional<std::string>& value);
  const std::string& text() const& noexcept { return text_; }
  std::string text() && noexcept { return std::move(text_); }

 private:
  void start(std::string_view name);
  std::string text_;
};

std::string call_text(std::string_view call_name, std::string_view arg_text);
// The call as a cache file's first line and the call log write it: its line
// feeds as blanks. A message quotes the call itself (quoted_call), whose
// line feed is "\n", so that "A\nB" and "A B" read as two calls.
std::string call_line(std::string_view call);
// A call's text as a message quotes it: whole up to kQuotedCallLimit bytes,
// which every call of ordinary arguments keeps within, else by its first and
// last kQuotedCallEnd characters and its length (base/cut_short.hpp), so that
// an argument of megabytes is not written out again in the message.
inline constexpr std::size_t kQuotedCallLimit = 1000;
inline constexpr std::size_t kQuotedCallEnd = 100;
std::string quoted_call(std::string_view call);
// The failure of a call under "Error in <call>" (quoted_call), unless its
// text names the call already; what it carries stays found.
ChainedError naming_call(ChainedError e, std::string_view call_name, std::string_view arg_text);
// Where an answer came from, as messages name it: "cache file '<path>'" for
// one read from a file (`read_from` as cached_call sets it), else the call's
// text, quoted.
std::string answer_place(std::string_view call_name, std::string_view arg_text, const std::string& read_from);

// Where an answer its reader checks came from, so that a refusal names it:
// the source's answer to the call (`file` empty) or a cache file read.
struct AnswerOrigin {
  std::string_view call;  // the call text
  std::string_view file;
  CacheAction action = CacheAction::Cache;
  bool from_file() const noexcept { return !file.empty(); }
  // "The answer of <call, quoted>" or "Cache file '<path>'".
  std::string place() const;
  // The same after a text that says what was (not) found: "the answer to
  // <call, quoted>" or "cache file '<path>'".
  std::string within() const;
  // What a refused file leaves the user to do, said after the refusal: ""
  // for the source's answer; else "; delete the file and the call is asked
  // of its source again", under Read and Verify (which ask no source
  // without the file) "; delete the file and make the call under the cache
  // action Cache to have it asked of its source again".
  std::string_view remedy() const noexcept;
};

std::uint64_t cache_key(std::string_view arg_text) noexcept;
// "<call name>-<key as 16 upper-case hex digits>".
std::string cache_file_name(std::string_view call_name, std::string_view arg_text);
// The directory and the name with one "/" between them (none after an empty
// directory or one ending in "/").
std::string join_cache_path(std::string_view dir, std::string_view file_name);

// What a call did with the cache; a mismatch carries its id.
struct CacheStatus {
  enum class Kind : std::uint8_t { None, Write, Read, Mismatch };
  Kind kind = Kind::None;
  std::uint32_t mismatch_id = 0;
  friend bool operator==(const CacheStatus&, const CacheStatus&) = default;
};
// "None", "Write", "Read", "Mismatch(0000BEEF)".
std::string cache_status_text(const CacheStatus& s);
// The id as exactly 8 upper-case hexadecimal digits.
std::string mismatch_id_text(std::uint32_t id);

struct PreparedCall {
  std::string call;                       // the call text
  std::optional<std::string> cache_path;  // absent without a cache directory
};

// Forms the call text and path and emits the debug event "CALL <call>" or
// "CALL <call> -> <path>" (target "razoradive::cache_logger"); touches no file.
PreparedCall prepare_cached_call(const CacheLoggerSettings& settings, std::string_view call_name,
                                 std::string_view arg_text);

}  // namespace dva::vediduzo
