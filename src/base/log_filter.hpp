// The level filter of the installed subscriber, read from a list of
// directives: "level", "target", "target=level", and "target[span{field=value,
// ...}]=level" (target and span parts each optional, at least one present).
// A target matches every target it is a prefix of; the longest matching one
// decides. A span part enables events inside a matching span, in addition.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "base/result.hpp"

namespace dva::log {

// The variable read by activate_log.
inline constexpr const char* kFilterVariable = "DUR_AVIVEZ_LOG";

// Recorded span fields, as name and text.
using FieldTexts = std::vector<std::pair<std::string, std::string>>;

struct FieldMatch {
  std::string name;
  std::optional<std::string> value;  // none: the field only has to exist
};

struct Directive {
  std::optional<std::string> target;
  std::optional<std::string> span;  // span name; empty when only fields are given
  bool in_span = false;             // a span part was given ("[...]")
  std::vector<FieldMatch> fields;
  LevelFilter level = LevelFilter::Trace;

  // Restricted to spans: decided by the span context, not the target alone.
  bool is_dynamic() const noexcept { return in_span; }
  bool matches_target(std::string_view t) const noexcept;
  bool matches_span(std::string_view name, const FieldTexts& fields) const;
  // Could a span of this name with these field names ever match?
  bool cares_about_span(std::string_view target, std::string_view name, const FieldTexts& fields) const;
  // The directive in its canonical text ("target[span{f=v}]=level", or "level").
  std::string text() const;
};

// Why a directive was refused: the reason text of its "ignoring" line.
struct DirectiveError {
  std::string reason;
};

std::optional<LevelFilter> parse_level_filter(std::string_view text) noexcept;
Result<Directive, DirectiveError> parse_directive(std::string_view text);

class Filter {
 public:
  // Parses a comma-separated directive list (commas inside "[...]" belong to
  // the directive). Empty items are skipped; each refused one adds the line
  // "ignoring `<directive>`: <reason>" to *ignored. Without any valid
  // directive the filter passes errors only.
  static Filter parse(std::string_view text, std::vector<std::string>* ignored);

  const std::vector<Directive>& directives() const noexcept { return directives_; }
  LevelFilter max_level() const noexcept { return max_level_; }
  bool has_dynamic() const noexcept { return has_dynamic_; }

  // Decided by target and level alone.
  bool enabled_static(Level level, std::string_view target) const noexcept;
  // Some span directive could enable this level for this target.
  bool could_enable_in_span(Level level, std::string_view target) const noexcept;
  // Whether a span must be recorded: enabled itself, or named by a span directive.
  bool wants_span(Level level, std::string_view target, std::string_view name,
                  const FieldTexts& fields) const;
  // A span directive enables the event given one span of its context.
  bool enables_in_span(Level level, std::string_view target, std::string_view span_name,
                       const FieldTexts& span_fields) const;

 private:
  std::vector<Directive> directives_;  // in the order given
  std::vector<std::size_t> statics_;   // indices, most specific first
  LevelFilter max_level_ = LevelFilter::Error;
  bool has_dynamic_ = false;
};

}  // namespace dva::log
