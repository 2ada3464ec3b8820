// Logging: the directive parser and its refusals, filter decisions, the plain
// lines written while no subscriber is installed, and (in child processes,
// since installation is once per process) the subscriber's lines.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "base/log_filter.hpp"
#include "base/log_subscriber.hpp"

namespace dva::log {
namespace log_test {

// Must match the parser's wording exactly, since the tests compare whole lines.
constexpr std::string_view kLevelError =
    "error parsing level filter: expected one of \"off\", \"error\", \"warn\", \"info\", \"debug\", "
    "\"trace\", or a number 0-5";

// An empty ignored list means that nothing may be reported. When no directive survives, directives
// holds the fallback "error".
struct FilterCase {
  std::string text;
  std::vector<std::string> directives;  // canonical forms of what was kept
  std::vector<std::string> ignored;     // the exact standard-error lines
};

TEST(LogFilter, ParsesDirectivesAndReportsEachRefusedOne) {
  // A std::string and a string_view cannot be joined with +, so the rows below use this copy.
  const std::string level_error(kLevelError);
  // A lone word is a level if it is a level name or a number from 0 to 5, and otherwise a target
  // at trace: "3" becomes info, but "6" becomes 6=trace. After "=" only a level will do, so
  // "foo=6" is refused. Commas inside brackets do not split, so "x[{a.b=1,c}]=info" stays one
  // directive.
  const std::vector<FilterCase> cases = {
      {"", {"error"}, {}},
      {",, ,", {"error"}, {}},
      {"info", {"info"}, {}},
      {"TRACE", {"trace"}, {}},
      {"3", {"info"}, {}},
      {"0", {"off"}, {}},
      {"dur_avivez=trace", {"dur_avivez=trace"}, {}},
      {"dur_avivez::simulator=Debug,warn", {"dur_avivez::simulator=debug", "warn"}, {}},
      {"a=4, b=off ", {"a=debug", "b=off"}, {}},
      {"dur_avivez", {"dur_avivez=trace"}, {}},
      {"dur_avivez=", {"dur_avivez=trace"}, {}},
      {"dur_avivez[run]=debug", {"dur_avivez[run]=debug"}, {}},
      {"[run]=info", {"[run]=info"}, {}},
      {"[run]", {"[run]=trace"}, {}},
      {"x[{a.b=1,c}]=info", {"x[{a.b=1,c}]=info"}, {}},
      {"x[s{user=alice, id}]=warn,y=error", {"x[s{user=alice,id}]=warn", "y=error"}, {}},
      {"foo=bogus", {"error"}, {"ignoring `foo=bogus`: " + level_error}},
      {"6", {"6=trace"}, {}},
      {"foo=6", {"error"}, {"ignoring `foo=6`: " + level_error}},
      {"foo=bogus,dur_avivez=info", {"dur_avivez=info"}, {"ignoring `foo=bogus`: " + level_error}},
      {"=info", {"error"}, {"ignoring `=info`: invalid filter directive"}},
      {"a b=info", {"error"}, {"ignoring `a b=info`: invalid filter directive"}},
      {"x[run=info", {"error"}, {"ignoring `x[run=info`: invalid filter directive: expected close bracket"}},
      {"x[run{a=1]=info",
       {"error"},
       {"ignoring `x[run{a=1]=info`: invalid filter directive: expected close curly brace"}},
      {"x[{-a}]=info", {"error"}, {"ignoring `x[{-a}]=info`: invalid field filter: invalid field name `-a`"}},
      {"x[{a=}]=info", {"error"}, {"ignoring `x[{a=}]=info`: invalid field filter: missing value for field `a`"}},
      {"x[run]y=info", {"error"}, {"ignoring `x[run]y=info`: invalid filter directive: unexpected text after `]`"}},
      {"a=nope,b=1,c d", {"b=error"}, {"ignoring `a=nope`: " + level_error, "ignoring `c d`: invalid filter directive"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> ignored;
    // A refused directive does not spoil the others: "a=nope,b=1,c d" keeps b=error and reports
    // the other two in their order.
    const Filter f = Filter::parse(c.text, &ignored);
    std::vector<std::string> kept;
    for (const auto& d : f.directives()) kept.push_back(d.text());
    EXPECT_EQ(kept, c.directives);
    EXPECT_EQ(ignored, c.ignored);
  }
}

TEST(LogFilter, MostSpecificTargetDecides) {
  // The maximum is that of the most verbose directive, here other=trace, whatever the others say.
  const Filter f = Filter::parse("warn,dur_avivez=debug,dur_avivez::simulator=off,other=trace", nullptr);
  EXPECT_EQ(f.max_level(), LevelFilter::Trace);
  struct Case {
    Level level;
    std::string_view target;
    bool enabled;
  };
  // For "dur_avivez::simulator" the longer target wins over "dur_avivez", so its off silences even
  // errors. "othe" is shorter than "other", does not match it and falls back to warn.
  const Case cases[] = {
      {Level::Warn, "anything", true},          {Level::Info, "anything", false},
      {Level::Debug, "dur_avivez::spot", true}, {Level::Trace, "dur_avivez::spot", false},
      {Level::Error, "dur_avivez::simulator", false},
      {Level::Error, "dur_avivez::simulator_builder", false},  // a prefix of the text, as documented
      {Level::Trace, "other", true},            {Level::Trace, "othe", false},
  };
  for (const auto& c : cases) EXPECT_EQ(f.enabled_static(c.level, c.target), c.enabled) << c.target;

  // Later directives for the same target replace earlier ones.
  EXPECT_FALSE(Filter::parse("a=trace,a=info", nullptr).enabled_static(Level::Debug, "a"));
  // With nothing valid, errors only.
  const Filter none = Filter::parse("bogus=bogus", nullptr);
  EXPECT_EQ(none.max_level(), LevelFilter::Error);
  EXPECT_TRUE(none.enabled_static(Level::Error, "x"));
  EXPECT_FALSE(none.enabled_static(Level::Warn, "x"));
}

TEST(LogFilter, SpanDirectivesEnableEventsInsideMatchingSpans) {
  // The second directive asks for four things: a target starting with db, a span named query, its
  // field table equal to pools, and an event at debug or above. The calls below check them in
  // stages: before any span is known, when a span opens, and when an event occurs inside one.
  const Filter f = Filter::parse("error,db[query{table=pools}]=debug", nullptr);
  const FieldTexts pools = {{"table", "pools"}};
  const FieldTexts blocks = {{"table", "blocks"}};
  EXPECT_TRUE(f.has_dynamic());
  EXPECT_TRUE(f.could_enable_in_span(Level::Debug, "db::pg"));
  // Trace lies beyond the directive's debug, so no span could enable it.
  EXPECT_FALSE(f.could_enable_in_span(Level::Trace, "db::pg"));
  // The span's own level does not count here: a trace span is wanted by a debug directive, because
  // it only sets the scope for events.
  EXPECT_TRUE(f.wants_span(Level::Trace, "db::pg", "query", pools));
  EXPECT_TRUE(f.wants_span(Level::Trace, "db::pg", "query", blocks));  // value known only later
  EXPECT_FALSE(f.wants_span(Level::Trace, "db::pg", "other", pools));
  EXPECT_FALSE(f.wants_span(Level::Trace, "web", "query", pools));
  EXPECT_TRUE(f.enables_in_span(Level::Debug, "db::pg", "query", pools));
  // For the event itself the field value has to match, so a span over blocks, wanted above,
  // enables nothing.
  EXPECT_FALSE(f.enables_in_span(Level::Debug, "db::pg", "query", blocks));
  EXPECT_FALSE(f.enables_in_span(Level::Debug, "web", "query", pools));
}

TEST(LogValue, TextForms) {
  EXPECT_EQ(Value("abc").text(), "abc");
  EXPECT_EQ(Value(std::string("x y")).text(), "x y");
  EXPECT_EQ(Value(-42).text(), "-42");
  // The largest 64-bit unsigned value; passing through a signed type would turn it into -1.
  EXPECT_EQ(Value(18446744073709551615ULL).text(), "18446744073709551615");
  EXPECT_EQ(Value(true).text(), "true");
  EXPECT_EQ(Value(2.0).text(), "2.0");
  EXPECT_EQ(Value(0.1).text(), "0.1");
  // Floats read as the system's other debug texts do.
  EXPECT_EQ(Value(1e16).text(), "1e16");
  EXPECT_EQ(Value(1.5e-7).text(), "1.5e-7");
  EXPECT_EQ(Value(0.0 / 0.0).text(), "NaN");
  EXPECT_EQ(Value(-1.0 / 0.0).text(), "-inf");
}

// ---- without a subscriber -------------------------------------------------

struct Line {
  Level level;
  std::string target;
  std::string text;
  // Lets EXPECT_EQ compare whole vectors of lines, so order and count are checked along with
  // content.
  bool operator==(const Line& o) const { return level == o.level && target == o.target && text == o.text; }
};
// Googletest finds this through the namespace of Line and uses it to print the lines when a
// comparison fails.
std::ostream& operator<<(std::ostream& os, const Line& l) {
  return os << level_name(l.level) << " " << l.target << " " << l.text;
}

// Keeps what it is handed in order. The target and text arrive as views that own nothing, so
// write() copies both.
class RecordingChannel : public PlainChannel {
 public:
  explicit RecordingChannel(LevelFilter max) : max_(max) {}
  LevelFilter max_level() const override { return max_; }
  // Decides by level alone; the target plays no part.
  bool accepts(Level level, std::string_view) const override { return allows(max_, level); }
  void write(Level level, std::string_view target, std::string_view line) override {
    lines.push_back({level, std::string(target), std::string(line)});
  }
  std::vector<Line> lines;

 private:
  LevelFilter max_;
};

// Attaches a channel for one test and detaches it again.
struct Attached {
  // Declare it after the channel it attaches: locals are destroyed in reverse order, so the
  // channel is detached before it goes away.
  explicit Attached(PlainChannel* c) { attach_plain_channel(c); }
  ~Attached() { attach_plain_channel(nullptr); }
};

TEST(LogPlain, NothingListensByDefault) {
  // An installed subscriber cannot be replaced in the same process, so this test and the two after
  // it need one where none was installed.
  ASSERT_FALSE(has_global_default());
  EXPECT_FALSE(level_enabled(Level::Error));
  int evaluated = 0;
  // The comma expression counts as it yields "x", so evaluated shows whether the macro touched its
  // arguments.
  DVA_ERROR("t", {"message", (++evaluated, "x")});
  EXPECT_EQ(evaluated, 0);  // disabled events do not evaluate their fields
  Span s(Level::Error, "t", "s");
  EXPECT_TRUE(s.is_disabled());
}

TEST(LogPlain, SpanActivityAndEventsGoToTheChannel) {
  ASSERT_FALSE(has_global_default());
  RecordingChannel ch(LevelFilter::Trace);
  Attached attached(&ch);
  {
    Span run(Level::Trace, "dur_avivez::simulator", "run");
    EXPECT_FALSE(run.is_disabled());
    // The guard is declared after the span and so destroyed before it, which puts "<- run;" ahead
    // of "-- run;".
    auto guard = run.entered();
    DVA_TRACE("dur_avivez::simulator", {"return", "Ok(())"});
    // Declared last in the block, so it closes first: "-- load;" comes before both closing lines
    // of run.
    Span with_fields(Level::Debug, "dur_avivez::x", "load", {{"block", 7}, {"pool", "p"}});
    with_fields.enter();
    with_fields.exit();
  }
  DVA_INFO("other", {"message", "hello"}, {"n", 3});
  // A span with fields is announced under its own target, one without under "dva::span". Entering
  // and leaving go to "dva::span::active" and closing to "dva::span", at trace even for the debug
  // span load. In an event the message comes first without its name, and the other fields follow
  // as name=value.
  const std::vector<Line> want = {
      {Level::Trace, "dva::span", "run;"},
      {Level::Trace, "dva::span::active", "-> run;"},
      {Level::Trace, "dur_avivez::simulator", "return=Ok(())"},
      {Level::Debug, "dur_avivez::x", "load; block=7 pool=p"},
      {Level::Trace, "dva::span::active", "-> load;"},
      {Level::Trace, "dva::span::active", "<- load;"},
      {Level::Trace, "dva::span", "-- load;"},
      {Level::Trace, "dva::span::active", "<- run;"},
      {Level::Trace, "dva::span", "-- run;"},
      {Level::Info, "other", "hello n=3"},
  };
  EXPECT_EQ(ch.lines, want);
}

TEST(LogPlain, ChannelLevelLimitsWhatIsHandedOver) {
  ASSERT_FALSE(has_global_default());
  RecordingChannel ch(LevelFilter::Info);
  Attached attached(&ch);
  // With no subscriber the attached channel sets the limit: info passes and debug does not.
  EXPECT_TRUE(level_enabled(Level::Info));
  EXPECT_FALSE(level_enabled(Level::Debug));
  {
    Span trace(Level::Trace, "t", "quiet");
    EXPECT_TRUE(trace.is_disabled());
    Span info(Level::Info, "t", "loud");
    auto g = info.entered();  // entry and exit lines are TRACE: not accepted
    DVA_DEBUG("t", {"message", "no"});
    DVA_WARN("t", {"message", "yes"});
  }
  // The closing line of "loud" is missing as well, since it is a trace line like those for entry
  // and exit.
  const std::vector<Line> want = {{Level::Info, "dva::span", "loud;"}, {Level::Warn, "t", "yes"}};
  EXPECT_EQ(ch.lines, want);
}

// ---- with a subscriber (child processes) ----------------------------------

void capture(void* context, std::string_view line) { static_cast<std::string*>(context)->append(line); }

// Drops the leading "YYYY-MM-DDTHH:MM:SS.ffffffZ " of each line after checking its shape.
std::vector<std::string> without_time(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    // The stamp takes 28 characters: ten for the date, T, eight for the time, a point, six digits,
    // Z and a space. The length is tested first so that the fixed positions exist. Only the
    // separators are looked at, not the digits.
    const bool shape = line.size() > 28 && line[4] == '-' && line[10] == 'T' && line[19] == '.' &&
                       line[26] == 'Z' && line[27] == ' ';
    // A line of the wrong shape is kept under a prefix, so the comparison fails and shows it.
    out.push_back(shape ? line.substr(28) : "BAD TIME: " + line);
  }
  return out;
}

// Runs in a child process, because the subscriber it installs stays for the life of the process.
// The exit status carries the result: 0 when all matched, 1 for a difference, 2 when the first
// installation was refused.
void subscriber_lines_child() {
  std::string out;
  auto sub = std::make_unique<Subscriber>();
  sub->filter = Filter::parse("warn,dur_avivez=trace,db[query{table=pools}]=debug", nullptr);
  // Plain text without colour codes; capture() receives &out as its context and appends to it.
  // std::exit does not destroy locals, so out stays valid to the end.
  sub->output = OutputSettings{false, &capture, &out};
  RecordingChannel plain(LevelFilter::Trace);
  // Attached to show that a subscriber takes the place of the plain channel: plain.lines must stay
  // empty although this channel accepts every level.
  attach_plain_channel(&plain);
  if (!set_global_default(std::move(sub)).ok()) std::exit(2);
  {
    Span run(Level::Trace, "dur_avivez::simulator", "run");
    auto g = run.entered();
    // Nested spans are written outermost first and joined by ":", with the fields in braces:
    // "run:step{block=12}".
    Span step(Level::Trace, "dur_avivez::simulator", "step", {{"block", 12}});
    auto g2 = step.entered();
    DVA_TRACE("dur_avivez::simulator", {"return", "Ok(())"});
  }
  DVA_INFO("other", {"message", "not written"});
  DVA_WARN("other", {"message", "written"}, {"n", 1.5});
  {
    // In general db::pg falls under warn; inside this span debug events pass too, but trace is
    // still too verbose.
    Span q(Level::Trace, "db::pg", "query", {{"table", "pools"}});
    auto g = q.entered();
    DVA_DEBUG("db::pg", {"message", "in scope"});
    DVA_TRACE("db::pg", {"message", "too verbose"});
  }
  {
    // The same span name with another value does not match, so its debug event is dropped.
    Span q(Level::Trace, "db::pg", "query", {{"table", "blocks"}});
    auto g = q.entered();
    DVA_DEBUG("db::pg", {"message", "other table"});
  }
  // Both query spans are closed by now, so only the general warn applies.
  DVA_DEBUG("db::pg", {"message", "out of scope"});
  // The level is padded on the left to five characters, hence the space before WARN.
  const std::vector<std::string> want = {
      "TRACE run:step{block=12}: dur_avivez::simulator: return=Ok(())",
      " WARN other: written n=1.5",
      "DEBUG query{table=pools}: db::pg: in scope",
  };
  const auto got = without_time(out);
  bool ok = got == want && plain.lines.empty();
  // A second installation is refused with the facility's text; the first stays.
  auto again = set_global_default(std::make_unique<Subscriber>());
  // Direct installation and activate_log() must both be refused, and the warning sent after them
  // must still reach out through the first subscriber.
  ok = ok && !again.ok() && again.error().message() == "a global default trace dispatcher has already been set";
  auto activated = activate_log();
  ok = ok && !activated.ok();
  DVA_WARN("other", {"message", "still the first"});
  ok = ok && without_time(out).back() == " WARN other: still the first";
  // The parent judges only by the exit status, so the lines are printed here to explain a failure.
  if (!ok) {
    for (const auto& l : got) std::fprintf(stderr, "got: %s\n", l.c_str());
  }
  std::exit(ok ? 0 : 1);
}

// Googletest runs suites whose names end in DeathTest before the others.
TEST(LogSubscriberDeathTest, LinesNameLevelSpansTargetAndFields) {
  EXPECT_EXIT(subscriber_lines_child(), testing::ExitedWithCode(0), "");
}

void colour_child() {
  std::string out;
  auto sub = std::make_unique<Subscriber>();
  sub->filter = Filter::parse("info", nullptr);
  sub->output = OutputSettings{true, &capture, &out};
  if (!set_global_default(std::move(sub)).ok()) std::exit(2);
  DVA_INFO("t", {"message", "m"}, {"k", "v"});
  // The timestamp changes from run to run, so the expected text starts at the level. The codes are
  // the terminal's: 32 green, 2 dim, 3 italic, 0 reset.
  const std::string want = "\x1b[32mINFO\x1b[0m \x1b[2mt:\x1b[0m m \x1b[3mk\x1b[0m\x1b[2m=\x1b[0mv\n";
  // The size test comes first so that the subtraction cannot wrap below zero. The line must also
  // begin with the dim code, which stands ahead of the timestamp.
  const bool ok = out.size() > want.size() && out.compare(out.size() - want.size(), want.size(), want) == 0 &&
                  out.rfind("\x1b[2m", 0) == 0;
  if (!ok) std::fprintf(stderr, "got: %s\n", out.c_str());
  std::exit(ok ? 0 : 1);
}

TEST(LogSubscriberDeathTest, ColourCodes) { EXPECT_EXIT(colour_child(), testing::ExitedWithCode(0), ""); }

void concurrent_install_child() {
  std::atomic<int> installed{0};
  // Holds the threads back until all eight exist, so that their installations overlap as far as
  // possible.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      while (!go.load()) {
      }
      // Several threads may add here at once if more than one installation succeeds, so the
      // counter is atomic.
      if (set_global_default(std::make_unique<Subscriber>()).ok()) ++installed;
    });
  }
  go = true;
  // All threads must have finished before the count is read.
  for (auto& t : threads) t.join();
  std::exit(installed.load() == 1 ? 0 : 1);
}

TEST(LogSubscriberDeathTest, ExactlyOneOfConcurrentInstallationsSucceeds) {
  EXPECT_EXIT(concurrent_install_child(), testing::ExitedWithCode(0), "");
}

void activate_child(const char* directives) {
  // Set before the first activate_log() call; the final 1 replaces a value inherited from the
  // parent. The change stays in the child process.
  setenv("DUR_AVIVEZ_LOG", directives, 1);
  setenv("NO_COLOR", "1", 1);
  const bool first = activate_log().ok();
  const bool second = activate_log().ok();
  // Passes only if the first activation succeeds in spite of the refused directives and the second
  // is turned down.
  std::exit(first && !second ? 0 : 1);
}

// EXPECT_EXIT matches the child's standard error against the pattern: two refused directives and
// two calls give four lines. The valid dur_avivez=warn is not mentioned, and the leading ^ allows
// nothing before the first refusal.
TEST(LogSubscriberDeathTest, ActivateReportsRefusedDirectivesOnStandardError) {
  // Each refusal is reported when the filter is built, also by a refused second call.
  EXPECT_EXIT(activate_child("dur_avivez=warn,foo=bogus,a b"), testing::ExitedWithCode(0),
              "^ignoring `foo=bogus`: error parsing level filter: expected one of \"off\", \"error\", "
              "\"warn\", \"info\", \"debug\", \"trace\", or a number 0-5\n"
              "ignoring `a b`: invalid filter directive\n"
              "ignoring `foo=bogus`: .*\nignoring `a b`: invalid filter directive\n$");
}

}  // namespace log_test
}  // namespace dva::log
