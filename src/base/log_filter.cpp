/*
 * Turns the text of a log filter into directives and answers from them which events and spans
 * pass. Filter::parse cuts the text at its outer commas, hands each piece to parse_directive, and
 * sorts the results into static directives, decided by target and level, and dynamic ones, which
 * also need a matching span. A piece that cannot be parsed costs only itself. The queries just
 * read what parse built: enabled_static uses the static directives, the span queries the dynamic
 * ones, and wants_span both.
 */
#include "base/log_filter.hpp"

#include <algorithm>

namespace dva::log {

namespace {

constexpr std::string_view kLevelError =
    "error parsing level filter: expected one of \"off\", \"error\", \"warn\", \"info\", "
    "\"debug\", \"trace\", or a number 0-5";

// Only a is lowered, and only in ASCII, so b must already be lower case: "WARN" against "warn" is
// equal, "warn" against "WARN" is not.
bool equals_ignore_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

bool is_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) noexcept {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool is_word(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Characters that end or break a target: the syntax's own punctuation and space.
bool is_target_char(char c) noexcept {
  return !is_space(c) && c != '[' && c != ']' && c != '{' && c != '}' && c != '=' && c != ',' &&
         c != '"';
}

DirectiveError invalid(std::string details = {}) {
  if (details.empty()) return {"invalid filter directive"};
  return {"invalid filter directive: " + details};
}

// "name" or "name=value"; names are word characters and dots, starting with a
// word character.
Result<FieldMatch, DirectiveError> parse_field(std::string_view text) {
  FieldMatch m;
  const std::size_t eq = text.find('=');
  const std::string_view name = text.substr(0, eq);
  bool good = !name.empty() && is_word(name.front());
  for (char c : name) good = good && (is_word(c) || c == '.');
  if (!good) return err(DirectiveError{"invalid field filter: invalid field name `" + std::string(name) + "`"});
  m.name = std::string(name);
  if (eq != std::string_view::npos) {
    const std::string_view value = text.substr(eq + 1);
    if (value.empty())
      return err(DirectiveError{"invalid field filter: missing value for field `" + m.name + "`"});
    m.value = std::string(value);
  }
  return m;
}

// The inside of "[...]": an optional span name, then optional "{fields}".
Result<void, DirectiveError> parse_span_part(std::string_view inner, Directive& d) {
  // Set even for an empty "[]", which gives a directive that any span satisfies, since neither a
  // name nor fields limit it.
  d.in_span = true;
  const std::size_t brace = inner.find('{');
  const std::string_view name = inner.substr(0, brace);
  for (char c : name)
    if (c == '}' || c == '[' || c == ']') return err(invalid("unexpected `" + std::string(1, c) + "` in span name"));
  if (!name.empty()) d.span = std::string(name);
  if (brace == std::string_view::npos) return {};
  // The brace was found, so inner is not empty and back() is allowed. A lone "{" fails here, which
  // keeps the length below from wrapping: past this line inner.size() is at least brace + 2.
  if (inner.back() != '}') return err(invalid("expected close curly brace"));
  std::string_view fields = inner.substr(brace + 1, inner.size() - brace - 2);
  if (fields.find_first_of("{}") != std::string_view::npos) return err(invalid("unexpected curly brace in field list"));
  while (!fields.empty()) {
    const std::size_t comma = fields.find(',');
    const std::string_view one = trim(fields.substr(0, comma));
    DVA_TRY(FieldMatch m, parse_field(one));
    d.fields.push_back(std::move(m));
    if (comma == std::string_view::npos) break;
    fields.remove_prefix(comma + 1);
    if (trim(fields).empty()) return err(DirectiveError{"invalid field filter: empty field after `,`"});
  }
  return {};
}

}  // namespace

std::optional<LevelFilter> parse_level_filter(std::string_view text) noexcept {
  if (!text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    unsigned v = 0;
    for (char c : text) {
      v = v * 10 + static_cast<unsigned>(c - '0');
      // Checked after each digit, so v never passes 59 and a long run of digits cannot overflow.
      // "05" gives 5, "10" is refused at its second digit.
      if (v > 5) return std::nullopt;
    }
    return static_cast<LevelFilter>(v);
  }
  static constexpr std::pair<std::string_view, LevelFilter> kWords[] = {
      {"off", LevelFilter::Off},   {"error", LevelFilter::Error}, {"warn", LevelFilter::Warn},
      {"info", LevelFilter::Info}, {"debug", LevelFilter::Debug}, {"trace", LevelFilter::Trace}};
  for (const auto& [word, level] : kWords)
    if (equals_ignore_case(text, word)) return level;
  return std::nullopt;
}

Result<Directive, DirectiveError> parse_directive(std::string_view text) {
  Directive d;
  // A bare level is tried before a target: "info" sets the level for all targets, while
  // "info=debug" goes on and is read as the target "info".
  if (auto level = parse_level_filter(text)) {
    d.level = *level;
    return d;
  }
  const std::size_t open_bracket = text.find('[');
  const std::size_t close = text.rfind(']');
  if (open_bracket != std::string_view::npos && (close == std::string_view::npos || close < open_bracket))
    return err(invalid("expected close bracket"));
  // The level follows the last "=" outside the span part.
  std::string_view head = text;
  const std::size_t eq = text.rfind('=');
  // An "=" before the last "]" belongs to a field: for "a[b{c=d}]" head stays the whole text and
  // the level stays Trace, the default. In "a[b{c=d}]=info" the last "=" lies past the bracket, so
  // head becomes "a[b{c=d}]" and the level Info.
  if (eq != std::string_view::npos && (close == std::string_view::npos || eq > close)) {
    head = text.substr(0, eq);
    const std::string_view level_text = text.substr(eq + 1);
    if (!level_text.empty()) {
      auto level = parse_level_filter(level_text);
      if (!level) return err(DirectiveError{std::string(kLevelError)});
      d.level = *level;
    }
  }
  const std::size_t open = head.find('[');
  const std::string_view target = head.substr(0, open);
  for (char c : target)
    if (!is_target_char(c)) return err(invalid());
  if (!target.empty()) d.target = std::string(target);
  if (open != std::string_view::npos) {
    if (head.back() != ']') return err(invalid("unexpected text after `]`"));
    const std::string_view inner = head.substr(open + 1, head.size() - open - 2);
    if (inner.find_first_of("[]") != std::string_view::npos) return err(invalid("unexpected bracket in span part"));
    DVA_CHECK(parse_span_part(inner, d));
  } else if (target.empty()) {
    return err(invalid());
  }
  return d;
}

// A plain prefix test on characters, with no regard to separators: the target "net" matches
// "net::tcp" and "network" alike. A directive without a target matches everything.
bool Directive::matches_target(std::string_view t) const noexcept {
  return !target || t.substr(0, target->size()) == *target;
}

bool Directive::matches_span(std::string_view name, const FieldTexts& span_fields) const {
  if (span && *span != name) return false;
  for (const FieldMatch& m : fields) {
    const auto it = std::find_if(span_fields.begin(), span_fields.end(),
                                 [&](const auto& f) { return f.first == m.name; });
    if (it == span_fields.end()) return false;
    if (m.value && *m.value != it->second) return false;
  }
  return true;
}

// Looser than matches_span: only field names are compared, so a span with c=1 still counts for a
// directive asking for c=2. enables_in_span is where the values decide.
bool Directive::cares_about_span(std::string_view t, std::string_view name, const FieldTexts& span_fields) const {
  if (!in_span || !matches_target(t)) return false;
  if (span && *span != name) return false;
  for (const FieldMatch& m : fields)
    if (std::none_of(span_fields.begin(), span_fields.end(), [&](const auto& f) { return f.first == m.name; }))
      return false;
  return true;
}

std::string Directive::text() const {
  std::string s = target.value_or("");
  if (in_span) {
    s += '[';
    s += span.value_or("");
    if (!fields.empty()) {
      s += '{';
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) s += ',';
        s += fields[i].name;
        if (fields[i].value) s += '=' + *fields[i].value;
      }
      s += '}';
    }
    s += ']';
  }
  std::string word(level_filter_name(level));
  // Shifts each character without testing it, so level_filter_name must return nothing but capital
  // ASCII letters.
  for (char& c : word) c = static_cast<char>(c - 'A' + 'a');
  if (s.empty()) return word;
  return s + '=' + word;
}

Filter Filter::parse(std::string_view text, std::vector<std::string>* ignored) {
  Filter f;
  // Split on commas outside "[...]" and "{...}".
  std::vector<std::string_view> items;
  int depth = 0;
  std::size_t start = 0;
  // Runs one step past the end, where a made-up comma closes the last item at any depth. After an
  // unclosed bracket, as in "a[b,c=info", the whole rest is one item, which parse_directive
  // refuses.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : ',';
    if (c == '[' || c == '{') ++depth;
    // Held at zero: after a stray "]" a negative depth would keep the next commas from splitting.
    if ((c == ']' || c == '}') && depth > 0) --depth;
    if (c == ',' && (depth == 0 || i == text.size())) {
      items.push_back(trim(text.substr(start, i - start)));
      start = i + 1;
      depth = 0;
    }
  }
  for (std::string_view item : items) {
    if (item.empty()) continue;
    auto d = parse_directive(item);
    if (!d) {
      if (ignored != nullptr) ignored->push_back("ignoring `" + std::string(item) + "`: " + d.error().reason);
      continue;
    }
    f.directives_.push_back(std::move(d).value());
  }
  if (f.directives_.empty()) {
    Directive errors_only;
    errors_only.level = LevelFilter::Error;
    f.directives_.push_back(errors_only);
  }
  std::uint8_t max = 0;
  for (std::size_t i = 0; i < f.directives_.size(); ++i) {
    const Directive& d = f.directives_[i];
    max = std::max(max, static_cast<std::uint8_t>(d.level));
    if (d.is_dynamic()) {
      f.has_dynamic_ = true;
    } else {
      // A later directive for the same target replaces an earlier one.
      auto same = std::find_if(f.statics_.begin(), f.statics_.end(),
                               [&](std::size_t j) { return f.directives_[j].target == d.target; });
      // Two directives without a target count as the same one here, so for "info,debug" only debug
      // stays in statics_, while directives_ keeps both.
      if (same != f.statics_.end()) f.statics_.erase(same);
      f.statics_.push_back(i);
    }
  }
  f.max_level_ = static_cast<LevelFilter>(max);
  // Puts longer targets first, so that the first match in enabled_static is the most specific; a
  // missing target counts as -1 and goes last. "info,net=warn,net::tcp=trace" is tried as
  // net::tcp, net, then the bare level.
  std::stable_sort(f.statics_.begin(), f.statics_.end(), [&](std::size_t a, std::size_t b) {
    const auto len = [&](std::size_t i) {
      const auto& t = f.directives_[i].target;
      return t ? static_cast<long>(t->size()) : -1L;
    };
    return len(a) > len(b);
  });
  return f;
}

// The first match decides even when it refuses: with "info,net=off" an event of "net::tcp" stops
// at net, though info would let it through. With span directives alone, statics_ is empty and
// nothing passes here.
bool Filter::enabled_static(Level level, std::string_view target) const noexcept {
  for (std::size_t i : statics_) {
    const Directive& d = directives_[i];
    if (d.matches_target(target)) return allows(d.level, level);
  }
  return false;
}

// Needs no span data, and a false here means that enables_in_span is false for any span.
bool Filter::could_enable_in_span(Level level, std::string_view target) const noexcept {
  if (!has_dynamic_) return false;
  return std::any_of(directives_.begin(), directives_.end(), [&](const Directive& d) {
    return d.is_dynamic() && allows(d.level, level) && d.matches_target(target);
  });
}

bool Filter::wants_span(Level level, std::string_view target, std::string_view name,
                        const FieldTexts& fields) const {
  if (enabled_static(level, target)) return true;
  // The directive's level plays no part: it limits the events inside the span, so a span whose own
  // level is filtered out is still wanted when a directive names it.
  return has_dynamic_ && std::any_of(directives_.begin(), directives_.end(), [&](const Directive& d) {
           return d.cares_about_span(target, name, fields);
         });
}

bool Filter::enables_in_span(Level level, std::string_view target, std::string_view span_name,
                             const FieldTexts& span_fields) const {
  return std::any_of(directives_.begin(), directives_.end(), [&](const Directive& d) {
    return d.is_dynamic() && allows(d.level, level) && d.matches_target(target) &&
           d.matches_span(span_name, span_fields);
  });
}

}  // namespace dva::log
