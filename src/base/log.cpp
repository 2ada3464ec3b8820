/*
 * Routes log events and spans to one of two listeners: an installed subscriber, which filters and
 * formats full lines, or, while there is none, a plain channel. Both are process-wide atomic
 * pointers, and installing or attaching one recomputes the maximum level that the inlined checks
 * in the header read first. Events then pass the filter, which may depend on the spans entered on
 * the current thread, before a line is built. A span is created, entered, left and closed through
 * the detail functions, and it keeps the listener kind chosen at its creation.
 */
#include "base/log.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <vector>

#include "base/float_text.hpp"
#include "base/log_filter.hpp"
#include "base/log_subscriber.hpp"

namespace dva::log {

std::string_view level_name(Level level) noexcept {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "TRACE";
}

std::string_view level_filter_name(LevelFilter filter) noexcept {
  // Off has no Level counterpart; the other filter values share their numbers with Level, which
  // makes the cast below valid.
  if (filter == LevelFilter::Off) return "OFF";
  return level_name(static_cast<Level>(filter));
}

void Value::append_to(std::string& out) const {
  char buf[32];
  // Only the integer kinds reach the final append; the others return from their case. A 64-bit
  // integer needs at most 20 characters, so the buffer is large enough.
  std::to_chars_result r{buf, std::errc{}};
  switch (kind_) {
    case Kind::Text: out.append(text_); return;
    case Kind::Bool: out.append(u_.b ? "true" : "false"); return;
    case Kind::Signed: r = std::to_chars(buf, buf + sizeof buf, u_.i); break;
    case Kind::Unsigned: r = std::to_chars(buf, buf + sizeof buf, u_.u); break;
    case Kind::Float: append_float_debug(out, u_.d); return;
  }
  out.append(buf, r.ptr);
}

namespace detail {

// Owns copies of its texts, since a span outlives the borrowed views it was created from. The
// plain flag is fixed at creation, so a plain span never enters t_scope, even if a subscriber is
// installed later.
struct SpanData {
  bool plain;  // created for the plain channel, not for a subscriber
  Level level;
  std::string target;
  std::string name;
  FieldTexts fields;
};

}  // namespace detail

namespace {

using detail::SpanData;

// Changes once at most, from null to the installed subscriber.
std::atomic<Subscriber*> g_subscriber{nullptr};
std::atomic<PlainChannel*> g_plain{nullptr};
// Bumped whenever the installed listeners change; cached interests of an
// older epoch are recomputed.
std::atomic<std::uint32_t> g_epoch{1};
std::mutex g_write_mutex;

// The spans entered on this thread, outermost first (subscriber spans only).
thread_local std::vector<SpanData*> t_scope;

// Fits the low two bits of Callsite::interest; the epoch fills the rest. A new callsite holds 0,
// which means epoch 0 and does not match the starting epoch 1.
enum Interest : std::uint32_t { kNever = 1, kAlways = 2, kSometimes = 3 };

// A subscriber takes full precedence: the plain channel's level counts only while none is
// installed.
void update_max_level() noexcept {
  LevelFilter max = LevelFilter::Off;
  if (Subscriber* s = g_subscriber.load(std::memory_order_acquire)) {
    max = s->filter.max_level();
  } else if (PlainChannel* p = g_plain.load(std::memory_order_acquire)) {
    max = p->max_level();
  }
  detail::max_level.store(static_cast<std::uint8_t>(max), std::memory_order_relaxed);
}

// The static answer is tried first because it holds whatever spans are entered. kSometimes means
// that the answer must be worked out again for each event.
Interest interest_of(const Filter& f, Level level, std::string_view target) noexcept {
  if (f.enabled_static(level, target)) return kAlways;
  if (f.could_enable_in_span(level, target)) return kSometimes;
  return kNever;
}

// One matching span anywhere in this thread's scope is enough, not just the innermost.
bool enabled_in_scope(const Filter& f, Level level, std::string_view target) {
  for (const SpanData* s : t_scope)
    if (f.enables_in_span(level, target, s->name, s->fields)) return true;
  return false;
}

FieldTexts texts_of(std::initializer_list<Field> fields) {
  FieldTexts out;
  out.reserve(fields.size());
  for (const Field& f : fields) out.emplace_back(std::string(f.name), f.value.text());
  return out;
}

void write_all(int fd, std::string_view s) noexcept {
  // write may accept only part of the text, so the written prefix is dropped and the loop goes on
  // with the rest. An interrupted call is retried.
  while (!s.empty()) {
    const ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere to report a failing log output
    }
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

// ---- human-readable lines ------------------------------------------------

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kItalic = "\x1b[3m";

std::string_view level_colour(Level level) noexcept {
  switch (level) {
    case Level::Trace: return "\x1b[35m";
    case Level::Debug: return "\x1b[34m";
    case Level::Info: return "\x1b[32m";
    case Level::Warn: return "\x1b[33m";
    case Level::Error: return "\x1b[31m";
  }
  return "";
}

void styled(std::string& out, bool ansi, std::string_view style, std::string_view text) {
  if (ansi) out.append(style);
  out.append(text);
  if (ansi) out.append(kReset);
}

void append_utc_now(std::string& out) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t{};
  gmtime_r(&ts.tv_sec, &t);
  char buf[40];
  // The nanoseconds are divided by 1000 to give six digits of microseconds.
  const int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", t.tm_year + 1900,
                              t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, ts.tv_nsec / 1000);
  out.append(buf, static_cast<std::size_t>(n > 0 ? n : 0));
}

template <class Fields, class Name, class Text>
void append_fields(std::string& out, bool ansi, const Fields& fields, Name name_of, Text text_of) {
  // Fields count=3 and message="done" give "done count=3", whatever their order. Only the first
  // field named message is written; the second loop skips all of that name.
  bool first = true;
  // The message field leads, without its name.
  for (const auto& f : fields) {
    if (name_of(f) != "message") continue;
    text_of(f, out);
    first = false;
    break;
  }
  for (const auto& f : fields) {
    if (name_of(f) == "message") continue;
    if (!first) out += ' ';
    first = false;
    styled(out, ansi, kItalic, name_of(f));
    styled(out, ansi, kDim, "=");
    text_of(f, out);
  }
}

void append_event_fields(std::string& out, bool ansi, std::initializer_list<Field> fields) {
  append_fields(
      out, ansi, fields, [](const Field& f) { return f.name; },
      [](const Field& f, std::string& o) { f.value.append_to(o); });
}

void append_span_fields(std::string& out, bool ansi, const FieldTexts& fields) {
  append_fields(
      out, ansi, fields, [](const auto& f) { return std::string_view(f.first); },
      [](const auto& f, std::string& o) { o.append(f.second); });
}

void write_event(const Subscriber& s, Level level, std::string_view target, std::initializer_list<Field> fields) {
  const bool ansi = s.output.ansi;
  std::string line;
  line.reserve(128);
  if (ansi) line.append(kDim);
  append_utc_now(line);
  if (ansi) line.append(kReset);
  line += ' ';
  const std::string_view name = level_name(level);
  // Right-aligns the level in five columns: INFO gets one space and ERROR none. A level name
  // longer than five characters would make this subtraction wrap around.
  line.append(5 - name.size(), ' ');
  styled(line, ansi, level_colour(level), name);
  line += ' ';
  if (!t_scope.empty()) {
    // Outermost span first, so an event inside two spans reads "outer{id=1}:inner: " before its
    // target.
    for (const SpanData* sp : t_scope) {
      styled(line, ansi, kBold, sp->name);
      if (!sp->fields.empty()) {
        styled(line, ansi, kBold, "{");
        append_span_fields(line, ansi, sp->fields);
        styled(line, ansi, kBold, "}");
      }
      styled(line, ansi, kDim, ":");
    }
    line += ' ';
  }
  if (ansi) line.append(kDim);
  line.append(target);
  line += ':';
  if (ansi) line.append(kReset);
  line += ' ';
  append_event_fields(line, ansi, fields);
  line += '\n';
  // The line is complete by now, so the lock covers only the output and keeps lines from mixing. A
  // custom writer runs with this non-recursive mutex held and must not log an event that would be
  // written here again.
  std::lock_guard<std::mutex> lock(g_write_mutex);
  if (s.output.writer != nullptr) {
    s.output.writer(s.output.writer_context, line);
  } else {
    write_all(STDOUT_FILENO, line);
  }
}

// ---- the plain channel ---------------------------------------------------

// Only while no subscriber is installed.
PlainChannel* plain_channel() noexcept {
  if (g_subscriber.load(std::memory_order_acquire) != nullptr) return nullptr;
  return g_plain.load(std::memory_order_acquire);
}

// Activity lines are always sent at Trace, whatever the span's own level. The channel is looked up
// on each call, so a plain span falls silent once a subscriber is installed.
void plain_span_line(const SpanData& s, std::string_view mark, std::string_view target) {
  PlainChannel* p = plain_channel();
  if (p == nullptr || !p->accepts(Level::Trace, target)) return;
  std::string line(mark);
  line += s.name;
  line += ';';
  p->write(Level::Trace, target, line);
}

void plain_event(Level level, std::string_view target, std::initializer_list<Field> fields) {
  PlainChannel* p = plain_channel();
  if (p == nullptr || !p->accepts(level, target)) return;
  std::string line;
  append_event_fields(line, false, fields);
  p->write(level, target, line);
}

}  // namespace

namespace detail {

void dispatch(Callsite& cs, std::initializer_list<Field> fields) {
  if (Subscriber* s = g_subscriber.load(std::memory_order_acquire)) {
    const std::uint32_t epoch = g_epoch.load(std::memory_order_acquire);
    const std::uint32_t cached = cs.interest.load(std::memory_order_relaxed);
    Interest interest;
    // Epoch and interest share one atomic word, so they are always read as a matching pair. With
    // epoch 2 and kAlways the word is (2 << 2) | 2 = 10; shifting gives back 2, and the low bits
    // give 2.
    if ((cached >> 2) == (epoch & 0x3fffffff)) {
      interest = static_cast<Interest>(cached & 3);
    } else {
      interest = interest_of(s->filter, cs.level, cs.target);
      cs.interest.store(((epoch & 0x3fffffff) << 2) | interest, std::memory_order_relaxed);
    }
    if (interest == kNever) return;
    // The entered spans differ by thread and moment, so this part of the decision cannot be
    // cached.
    if (interest == kSometimes && !enabled_in_scope(s->filter, cs.level, cs.target)) return;
    write_event(*s, cs.level, cs.target, fields);
    return;
  }
  plain_event(cs.level, cs.target, fields);
}

void dispatch_uncached(Level level, std::string_view target, std::initializer_list<Field> fields) {
  if (Subscriber* s = g_subscriber.load(std::memory_order_acquire)) {
    // The same decision as in dispatch, made afresh each time because the target can differ
    // between calls.
    if (s->filter.enabled_static(level, target) ||
        (s->filter.could_enable_in_span(level, target) && enabled_in_scope(s->filter, level, target)))
      write_event(*s, level, target, fields);
    return;
  }
  plain_event(level, target, fields);
}

SpanData* new_span(Level level, std::string_view target, std::string_view name,
                   std::initializer_list<Field> fields) {
  if (Subscriber* s = g_subscriber.load(std::memory_order_acquire)) {
    FieldTexts texts = texts_of(fields);
    // A null result makes the Span disabled, so its later enter, exit and close do nothing.
    if (!s->filter.wants_span(level, target, name, texts)) return nullptr;
    return new SpanData{false, level, std::string(target), std::string(name), std::move(texts)};
  }
  PlainChannel* p = g_plain.load(std::memory_order_acquire);
  if (p == nullptr) return nullptr;
  // The span is kept even if the channel refuses the creation line, because its enter, exit and
  // close lines use other targets and are tested separately.
  auto* span = new SpanData{true, level, std::string(target), std::string(name), texts_of(fields)};
  // Creation: the span's own target when it carries values.
  const std::string_view line_target = span->fields.empty() ? kSpanLifecycleTarget : std::string_view(span->target);
  if (p->accepts(level, line_target)) {
    // A span "load" with the field id=7 gives "load; id=7".
    std::string line = span->name + ";";
    for (const auto& [k, v] : span->fields) line += ' ' + k + '=' + v;
    p->write(level, line_target, line);
  }
  return span;
}

void enter(SpanData* span) {
  if (span->plain) {
    plain_span_line(*span, "-> ", kSpanActivityTarget);
  } else {
    // Entering a span twice pushes it twice, and each exit removes one entry.
    t_scope.push_back(span);
  }
}

void exit(SpanData* span) {
  if (span->plain) {
    plain_span_line(*span, "<- ", kSpanActivityTarget);
    return;
  }
  // Searches from the innermost entry, since spans may be left out of order. The base() of the
  // next reverse position is the forward iterator to the same element, which erase needs. If the
  // span is not entered on this thread, nothing changes.
  const auto it = std::find(t_scope.rbegin(), t_scope.rend(), span);
  if (it != t_scope.rend()) t_scope.erase(std::next(it).base());
}

void close(SpanData* span) {
  if (span->plain) {
    plain_span_line(*span, "-- ", kSpanLifecycleTarget);
  } else {
    // Closed while still entered here: never leave a dangling context entry.
    t_scope.erase(std::remove(t_scope.begin(), t_scope.end(), span), t_scope.end());
  }
  // Frees the span on both routes, so the pointer must not be used after close.
  delete span;
}

}  // namespace detail

void attach_plain_channel(PlainChannel* channel) noexcept {
  // The epoch stays as it is, because cached interests are used only with a subscriber.
  g_plain.store(channel, std::memory_order_release);
  update_max_level();
}

Result<void, SetGlobalDefaultError> set_global_default(std::unique_ptr<Subscriber> subscriber) {
  Subscriber* expected = nullptr;
  // Succeeds only while no subscriber is set. On failure the unique_ptr still owns the new one and
  // frees it on return.
  if (!g_subscriber.compare_exchange_strong(expected, subscriber.get(), std::memory_order_acq_rel))
    return err(SetGlobalDefaultError{});
  // Installed for the rest of the process: never freed, so no reader can
  // ever see it go away.
  subscriber.release();
  g_epoch.fetch_add(1, std::memory_order_acq_rel);
  // Needed for events to get through at all: if nothing listened before, the maximum is still Off
  // and level_enabled rejects every event.
  update_max_level();
  return {};
}

bool has_global_default() noexcept { return g_subscriber.load(std::memory_order_acquire) != nullptr; }

std::string describe(const Subscriber& s) {
  std::string out = "Subscriber {\n    filter: Filter {\n        directives: [\n";
  for (const Directive& d : s.filter.directives()) out += "            " + d.text() + ",\n";
  out += "        ],\n        max_level: ";
  out += level_filter_name(s.filter.max_level());
  out += ",\n    },\n    output: Output {\n        writer: ";
  out += s.output.writer != nullptr ? "custom" : "stdout";
  out += ",\n        ansi: ";
  out += s.output.ansi ? "true" : "false";
  out +=
      ",\n        time: UTC,\n        level: true,\n        spans: true,\n        target: true,\n"
      "    },\n}";
  return out;
}

Result<void, SetGlobalDefaultError> activate_log() {
  auto subscriber = std::make_unique<Subscriber>();
  const char* no_color = std::getenv("NO_COLOR");
  // Colour stays on when NO_COLOR is unset or set to an empty value.
  subscriber->output.ansi = no_color == nullptr || *no_color == '\0';
  const char* directives = std::getenv(kFilterVariable);
  std::vector<std::string> ignored;
  subscriber->filter = Filter::parse(directives != nullptr ? directives : "", &ignored);
  // Ignored directives go straight to standard error, as this subscriber is not installed yet.
  for (const std::string& line : ignored) write_all(STDERR_FILENO, line + "\n");
  // Must be built before the move below, which leaves the pointer null.
  const std::string text = "Activating log with: " + describe(*subscriber);
  DVA_CHECK(set_global_default(std::move(subscriber)));
  // This event passes through the filter like any other, so a filter that refuses Info for this
  // target hides it.
  DVA_INFO("dur_avivez::dur_avivez", {"log", text});
  return {};
}

}  // namespace dva::log
