// Structured logging: events with a level, a target and named fields, inside
// named spans. Nothing is written until a subscriber is installed (see
// log_subscriber.hpp) or a plain text channel is attached; until then every
// event and span costs one inlined comparison against a process-wide maximum
// level, and the arguments of a disabled event are never evaluated.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace dva::log {

// Numbered by verbosity, so that "enabled" is one comparison with a filter.
enum class Level : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };
enum class LevelFilter : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR"; filters add "OFF".
std::string_view level_name(Level level) noexcept;
std::string_view level_filter_name(LevelFilter filter) noexcept;

inline bool allows(LevelFilter filter, Level level) noexcept {
  return static_cast<std::uint8_t>(level) <= static_cast<std::uint8_t>(filter);
}

namespace detail {
// The most verbose level anything could want; Off while nobody listens.
inline std::atomic<std::uint8_t> max_level{0};
}  // namespace detail

inline bool level_enabled(Level level) noexcept {
  return static_cast<std::uint8_t>(level) <= detail::max_level.load(std::memory_order_relaxed);
}

// A field value; formatted only when an event is actually written. Text is
// borrowed: it must outlive the call that logs it (temporaries do).
class Value {
 public:
  enum class Kind : std::uint8_t { Text, Signed, Unsigned, Float, Bool };

  Value(std::string_view s) noexcept : kind_(Kind::Text), text_(s) {}
  Value(const char* s) noexcept : Value(std::string_view(s)) {}
  Value(const std::string& s) noexcept : Value(std::string_view(s)) {}
  Value(bool b) noexcept : kind_(Kind::Bool) { u_.b = b; }
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
  Value(T v) noexcept {
    if constexpr (std::is_signed_v<T>) {
      kind_ = Kind::Signed;
      u_.i = v;
    } else {
      kind_ = Kind::Unsigned;
      u_.u = v;
    }
  }
  template <class T, std::enable_if_t<std::is_floating_point_v<T>, int> = 0>
  Value(T v) noexcept : kind_(Kind::Float) {
    u_.d = static_cast<double>(v);
  }

  void append_to(std::string& out) const;
  std::string text() const {
    std::string s;
    append_to(s);
    return s;
  }

 private:
  Kind kind_;
  std::string_view text_;
  union {
    std::int64_t i;
    std::uint64_t u;
    double d;
    bool b;
  } u_{};
};

struct Field {
  std::string_view name;
  Value value;
};

// One logging statement: its level and target are fixed, so whether the
// installed filter wants it is decided once and cached here.
struct Callsite {
  Level level;
  std::string_view target;
  std::atomic<std::uint32_t> interest{0};
};

namespace detail {
void dispatch(Callsite& callsite, std::initializer_list<Field> fields);
void dispatch_uncached(Level level, std::string_view target, std::initializer_list<Field> fields);
struct SpanData;
SpanData* new_span(Level level, std::string_view target, std::string_view name,
                   std::initializer_list<Field> fields);
void enter(SpanData* span);
void exit(SpanData* span);
void close(SpanData* span);
}  // namespace detail

// An event whose target is not a fixed text (no cached interest).
inline void event(Level level, std::string_view target, std::initializer_list<Field> fields) {
  if (level_enabled(level)) detail::dispatch_uncached(level, target, fields);
}

// A span: created (possibly disabled), entered and left any number of times,
// closed when destroyed. An entered span must be left before it is destroyed
// on another thread; Entered guards make that automatic.
class Span {
 public:
  Span() noexcept = default;
  Span(Level level, std::string_view target, std::string_view name,
       std::initializer_list<Field> fields = {})
      : data_(level_enabled(level) ? detail::new_span(level, target, name, fields) : nullptr) {}
  Span(Span&& other) noexcept : data_(std::exchange(other.data_, nullptr)) {}
  Span& operator=(Span&& other) noexcept {
    if (this != &other) {
      if (data_ != nullptr) detail::close(data_);
      data_ = std::exchange(other.data_, nullptr);
    }
    return *this;
  }
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;
  ~Span() {
    if (data_ != nullptr) detail::close(data_);
  }

  // True when nothing listened as it was created: it records and writes nothing.
  bool is_disabled() const noexcept { return data_ == nullptr; }

  void enter() {
    if (data_ != nullptr) detail::enter(data_);
  }
  void exit() {
    if (data_ != nullptr) detail::exit(data_);
  }

  class [[nodiscard]] Entered {
   public:
    explicit Entered(Span& span) : span_(&span) { span_->enter(); }
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;
    ~Entered() { span_->exit(); }

   private:
    Span* span_;
  };
  Entered entered() { return Entered(*this); }

 private:
  detail::SpanData* data_ = nullptr;
};

// Where span activity and events go while no subscriber is installed. The
// channel must stay alive while attached; it is never used again once a
// subscriber has been installed.
class PlainChannel {
 public:
  virtual ~PlainChannel() = default;
  // The most verbose level the channel accepts for any target.
  virtual LevelFilter max_level() const = 0;
  virtual bool accepts(Level level, std::string_view target) const = 0;
  virtual void write(Level level, std::string_view target, std::string_view line) = 0;
};

// Attaches (or with nullptr detaches) the plain channel. Meant for start-up:
// lines being written on other threads at that moment may still reach the
// previous channel.
void attach_plain_channel(PlainChannel* channel) noexcept;

// Targets of the plain lines for span activity ("-> name;", "<- name;") and
// for a span's creation without fields and its close ("-- name;").
inline constexpr std::string_view kSpanActivityTarget = "dva::span::active";
inline constexpr std::string_view kSpanLifecycleTarget = "dva::span";

}  // namespace dva::log

// DVA_LOG(level, "target", {"name", value}, ...): one event. The level check is
// inlined; the fields are built only when the event is wanted. The target must
// be the same text every time the statement runs.
#define DVA_LOG(level_, target_, ...)                                      \
  do {                                                                     \
    if (::dva::log::level_enabled(level_)) {                               \
      static ::dva::log::Callsite dva_log_callsite_{level_, target_};      \
      ::dva::log::detail::dispatch(dva_log_callsite_, {__VA_ARGS__});      \
    }                                                                      \
  } while (0)

#define DVA_TRACE(target_, ...) DVA_LOG(::dva::log::Level::Trace, target_, __VA_ARGS__)
#define DVA_DEBUG(target_, ...) DVA_LOG(::dva::log::Level::Debug, target_, __VA_ARGS__)
#define DVA_INFO(target_, ...) DVA_LOG(::dva::log::Level::Info, target_, __VA_ARGS__)
#define DVA_WARN(target_, ...) DVA_LOG(::dva::log::Level::Warn, target_, __VA_ARGS__)
#define DVA_ERROR(target_, ...) DVA_LOG(::dva::log::Level::Error, target_, __VA_ARGS__)
