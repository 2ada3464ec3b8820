#include "serial/schema/regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace dva::serial {

namespace {

// Bounds for one match: enough for any sane expression on configuration
// texts, small enough that catastrophic backtracking stops within
// milliseconds.
constexpr std::uint32_t kMatchLimit = 1'000'000;
constexpr std::uint32_t kDepthLimit = 10'000;
constexpr std::uint32_t kHeapLimitKiB = 20 * 1024;
constexpr std::size_t kJitStackMax = 1024 * 1024;
// A schema's patterns are short; a document checked against "format": "regex"
// may hand over megabytes, which PCRE2 would otherwise try to compile.
constexpr std::size_t kMaxPatternLength = 64 * 1024;

pcre2_compile_context* compile_context() {
  static pcre2_compile_context* ctx = [] {
    pcre2_compile_context* c = pcre2_compile_context_create(nullptr);
    pcre2_set_max_pattern_length(c, kMaxPatternLength);
    return c;
  }();
  return ctx;
}

// Per-thread match state: made once per thread, reused by every match so
// that matching allocates nothing.
struct MatchState {
  pcre2_match_context* ctx = nullptr;
  pcre2_jit_stack* stack = nullptr;
  pcre2_match_data* data = nullptr;

  MatchState() {
    ctx = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(ctx, kMatchLimit);
    pcre2_set_depth_limit(ctx, kDepthLimit);
    pcre2_set_heap_limit(ctx, kHeapLimitKiB);
    stack = pcre2_jit_stack_create(32 * 1024, kJitStackMax, nullptr);
    if (stack) pcre2_jit_stack_assign(ctx, nullptr, stack);
    data = pcre2_match_data_create(1, nullptr);
  }
  ~MatchState() {
    pcre2_match_data_free(data);
    if (stack) pcre2_jit_stack_free(stack);
    pcre2_match_context_free(ctx);
  }
  MatchState(const MatchState&) = delete;
  MatchState& operator=(const MatchState&) = delete;
};

MatchState& match_state() {
  thread_local MatchState s;
  return s;
}

}  // namespace

struct Regex::Impl {
  std::string source;
  pcre2_code* code = nullptr;
  ~Impl() {
    if (code) pcre2_code_free(code);
  }
};

Result<Regex, std::string> Regex::compile(std::string_view source) {
  int errcode = 0;
  PCRE2_SIZE erroffset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(),
                                   PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_DOLLAR_ENDONLY, &errcode,
                                   &erroffset, compile_context());
  if (!code) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(errcode, buf, sizeof buf);
    return err(std::string(reinterpret_cast<const char*>(buf)) + " at offset " + std::to_string(erroffset));
  }
  // Without JIT the interpreter serves, under the same limits.
  (void)pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  auto impl = std::make_shared<Impl>();
  impl->source = std::string(source);
  impl->code = code;
  Regex r;
  r.impl_ = std::move(impl);
  return r;
}

bool Regex::search(std::string_view text) const {
  MatchState& s = match_state();
  const char* p = text.data() ? text.data() : "";
  int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(p), text.size(), 0, 0, s.data, s.ctx);
  return rc >= 0;
}

const std::string& Regex::source() const { return impl_->source; }

std::optional<std::string> pattern_rule(std::string_view text, const Regex& re) {
  if (re.search(text)) return std::nullopt;
  return "does not match pattern /" + re.source() + "/";
}

}  // namespace dva::serial
