// The cache and call-log settings of a process: six environment variables,
// read once (inside the data-provider context) into one immutable record.
// A log setting, a cache folder or a correlation id that cannot be used gives
// a warning event (target "razoradive::cache_logger::settings") and its
// default. The cache format and action decide whether the data source is
// asked at all, so a value of theirs that is none of their names (in any
// letter case), or an action that reads cache files with no cache folder to
// read them from, is refused: falling back would send a run meant to stay
// offline to the source.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/result.hpp"

namespace dva::vediduzo {

struct LogOptions {
  bool precall = false;  // a "WILL CALL" line before each call of the data source
  friend bool operator==(const LogOptions&, const LogOptions&) = default;
};

enum class CacheFormat : std::uint8_t { JSON, MessagePack };
enum class CacheAction : std::uint8_t { Cache, Write, Read, TryRead, Verify };

// The one text of every rejected format or action name.
inline constexpr std::string_view kNoMatchingVariant = "Matching variant not found";

// "JSON" / "MessagePack": the name line 3 of a cache file carries.
std::string_view cache_format_text(CacheFormat f) noexcept;
std::string_view cache_action_text(CacheAction a) noexcept;
// Exactly the names above, byte for byte (a cache file's header line keeps
// them so); anything else is kNoMatchingVariant.
Result<CacheFormat, std::string_view> parse_cache_format(std::string_view text) noexcept;
Result<CacheAction, std::string_view> parse_cache_action(std::string_view text) noexcept;

struct CacheLoggerSettings {
  std::optional<std::string> log_file;        // VEDIDUZO_LOG; empty: lines go to the logging facility
  LogOptions log_options;                     // RIDADUDI_VOR_OZUZERU
  std::optional<std::string> cache_dir;       // VEDIDUZO_CACHE_DIR; empty: the working directory
  CacheFormat cache_format = CacheFormat::MessagePack;  // VEDIDUZO_CACHE_FORMAT
  CacheAction cache_action = CacheAction::Cache;        // VEDIDUZO_CACHE_ACTION
  std::optional<std::string> correlation_id;  // DIDORADO_ZODUVURAZUR_ED, trimmed of Unicode white space
  friend bool operator==(const CacheLoggerSettings&, const CacheLoggerSettings&) = default;
};

// The raw bytes of a variable, or nullptr when it is unset.
using EnvLookup = std::function<const char*(const char* name)>;

// Reads the variables in the order of the record's fields, warnings in that
// order too, through `lookup` (the process environment by default). Fails
// with a message naming the variable and the values it takes:
//   "VEDIDUZO_CACHE_ACTION is 'reed', which is none of Cache, Write, Read,
//   TryRead, Verify (in any letter case)"
//   "VEDIDUZO_CACHE_ACTION is Read, which needs cache files, but
//   VEDIDUZO_CACHE_DIR is unset: set it to the cache folder"
Result<CacheLoggerSettings, ChainedError> load_cache_logger_settings();
Result<CacheLoggerSettings, ChainedError> load_cache_logger_settings(const EnvLookup& lookup);

// "environment variable was not valid unicode: \"<value>\"", the value in
// its debug form (bytes outside valid UTF-8 as \xHH).
std::string not_unicode_text(std::string_view raw);

}  // namespace dva::vediduzo
