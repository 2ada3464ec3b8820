// The cache and call-log settings from the six variables, with their
// warnings, and the identity of a call (argument text, call text, key, path).
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log_recorder.hpp"
#include "vediduzo/cache/call_identity.hpp"
#include "vediduzo/cache/settings.hpp"

namespace dva::vediduzo {
namespace cache_settings_test {

using Env = std::map<std::string, std::string>;

// The outcome of one load. On a refusal `settings` keeps its default-built value, so a test that
// expects defaults has to look at `refusal` too before it trusts them.
struct Loaded {
  CacheLoggerSettings settings;
  std::string refusal;  // empty when the settings were read
  std::vector<std::string> warnings;
};

// Runs the loader against `env` instead of the process's own environment, so cases cannot leak
// into each other. The recorder has to exist before the loader runs, since the warnings are taken
// from the lines it caught.
Loaded load(const Env& env) {
  test_support::LogRecorder rec(log::LevelFilter::Trace);
  Loaded out;
  // Keeps unset apart from set but empty: a name missing from the map gives nullptr, one mapped to
  // "" gives a pointer to an empty string. The pointers belong to the strings in `env`, which
  // outlives the call.
  auto read = load_cache_logger_settings([&env](const char* name) -> const char* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  });
  if (read)
    out.settings = read.value();
  else
    out.refusal = read.error().message();
  // Every recorded line has to be a warning from the settings target. The recorder listens down to
  // Trace, so an event of another level or target fails the calling test as well, even if that
  // test never looks at `warnings`.
  for (const auto& l : rec.lines) {
    EXPECT_EQ(l.level, log::Level::Warn);
    EXPECT_EQ(l.target, "razoradive::cache_logger::settings");
    out.warnings.push_back(l.text);
  }
  return out;
}

TEST(CacheLoggerSettings, NothingSetGivesTheDefaultsSilently) {
  Loaded l = load({});
  // This comparison alone would follow any change of the defaults, as both sides would change
  // together. The checks below pin the defaults themselves.
  EXPECT_EQ(l.settings, CacheLoggerSettings{});
  EXPECT_FALSE(l.settings.log_file);
  EXPECT_FALSE(l.settings.cache_dir);
  EXPECT_EQ(l.settings.cache_format, CacheFormat::MessagePack);
  EXPECT_EQ(l.settings.cache_action, CacheAction::Cache);
  EXPECT_TRUE(l.warnings.empty());
}

// Each row gives an environment, the settings it should lead to and the exact warnings. An
// expected value of {} means the defaults, which is what a fallback leaves behind.
TEST(CacheLoggerSettings, EachVariableTakesItsValueOrFallsBackWithItsWarning) {
  struct Case {
    const char* name;
    Env env;
    CacheLoggerSettings expected;
    std::vector<std::string> warnings;
  };
  // Builds an expected value by changing one or two fields of the defaults, so a row names only
  // what differs and the whole-struct comparison also catches a variable that spills into another
  // field.
  auto with = [](auto f) {
    CacheLoggerSettings s;
    f(s);
    return s;
  };
  // The literal is split after \xfe because b is a hexadecimal digit: written together, the escape
  // would read on as \xfeb. The bytes FF and FE occur nowhere in valid UTF-8, while the quote and
  // the line feed test the escaping in the warning.
  const std::string bad = "a\xff\xfe" "b\"\n";
  // Bad bytes are shown as \xFF with upper-case digits, the quote and the line feed as escapes,
  // and the valid letters as they are.
  const std::string bad_shown = "environment variable was not valid unicode: \"a\\xFF\\xFEb\\\"\\n\"";
  // Empty does not mean the same for each variable: an empty log path or cache directory counts as
  // set, an empty format or action gives the default silently, and empty options give a warning. A
  // correlation id of blanks only is trimmed to a present, empty string, not to an absent one. In
  // the last row the map sorts the correlation id's variable first, yet its warning is expected
  // last, so the order is the loader's own.
  std::vector<Case> cases = {
      {"log path", {{"VEDIDUZO_LOG", "/x/log"}}, with([](auto& s) { s.log_file = "/x/log"; }), {}},
      {"empty log path is set", {{"VEDIDUZO_LOG", ""}}, with([](auto& s) { s.log_file = ""; }), {}},
      {"log path not UTF-8", {{"VEDIDUZO_LOG", bad}}, {}, {"VEDIDUZO log filename error: " + bad_shown + "; fallback to no log"}},
      {"precall", {{"RIDADUDI_VOR_OZUZERU", "precall"}}, with([](auto& s) { s.log_options.precall = true; }), {}},
      {"empty options", {{"RIDADUDI_VOR_OZUZERU", ""}}, {},
       {"VEDIDUZO log options error: invalid options ''; fallback to default log options"}},
      {"options in upper case", {{"RIDADUDI_VOR_OZUZERU", "PRECALL"}}, {},
       {"VEDIDUZO log options error: invalid options 'PRECALL'; fallback to default log options"}},
      {"options as a list", {{"RIDADUDI_VOR_OZUZERU", "precall,x"}}, {},
       {"VEDIDUZO log options error: invalid options 'precall,x'; fallback to default log options"}},
      {"options with a blank", {{"RIDADUDI_VOR_OZUZERU", " precall"}}, {},
       {"VEDIDUZO log options error: invalid options ' precall'; fallback to default log options"}},
      {"options not UTF-8", {{"RIDADUDI_VOR_OZUZERU", bad}}, {},
       {"VEDIDUZO log options error: " + bad_shown + "; fallback to default log options"}},
      {"cache directory", {{"VEDIDUZO_CACHE_DIR", "c/"}}, with([](auto& s) { s.cache_dir = "c/"; }), {}},
      {"empty cache directory is set", {{"VEDIDUZO_CACHE_DIR", ""}}, with([](auto& s) { s.cache_dir = ""; }), {}},
      {"cache directory not UTF-8", {{"VEDIDUZO_CACHE_DIR", bad}}, {},
       {"VEDIDUZO cache directory error: " + bad_shown + "; fallback to no cache usage"}},
      {"JSON", {{"VEDIDUZO_CACHE_FORMAT", "JSON"}}, with([](auto& s) { s.cache_format = CacheFormat::JSON; }), {}},
      {"json in lower case", {{"VEDIDUZO_CACHE_FORMAT", "json"}}, with([](auto& s) { s.cache_format = CacheFormat::JSON; }), {}},
      {"MESSAGEPACK in upper case", {{"VEDIDUZO_CACHE_FORMAT", "MESSAGEPACK"}}, {}, {}},
      {"empty format and action are silent", {{"VEDIDUZO_CACHE_FORMAT", ""}, {"VEDIDUZO_CACHE_ACTION", ""}}, {}, {}},
      {"TryRead", {{"VEDIDUZO_CACHE_ACTION", "TryRead"}}, with([](auto& s) { s.cache_action = CacheAction::TryRead; }), {}},
      {"tryread in lower case", {{"VEDIDUZO_CACHE_ACTION", "tryread"}},
       with([](auto& s) { s.cache_action = CacheAction::TryRead; }), {}},
      {"wRITE in mixed case", {{"VEDIDUZO_CACHE_ACTION", "wRITE"}}, with([](auto& s) { s.cache_action = CacheAction::Write; }), {}},
      {"Read with a cache folder", {{"VEDIDUZO_CACHE_ACTION", "read"}, {"VEDIDUZO_CACHE_DIR", "c"}},
       with([](auto& s) { s.cache_action = CacheAction::Read; s.cache_dir = "c"; }), {}},
      {"Verify with the working directory as the cache folder", {{"VEDIDUZO_CACHE_ACTION", "Verify"}, {"VEDIDUZO_CACHE_DIR", ""}},
       with([](auto& s) { s.cache_action = CacheAction::Verify; s.cache_dir = ""; }), {}},
      {"correlation id trimmed", {{"DIDORADO_ZODUVURAZUR_ED", "  run-7\n"}},
       with([](auto& s) { s.correlation_id = "run-7"; }), {}},
      {"correlation id trimmed of Unicode spaces", {{"DIDORADO_ZODUVURAZUR_ED", "\u3000\u00a0a b\u2029\u0085"}},
       with([](auto& s) { s.correlation_id = "a b"; }), {}},
      {"blank correlation id is present and empty", {{"DIDORADO_ZODUVURAZUR_ED", "   "}},
       with([](auto& s) { s.correlation_id = ""; }), {}},
      {"correlation id not UTF-8", {{"DIDORADO_ZODUVURAZUR_ED", bad}}, {},
       {"VEDIDUZO correlation id error: " + bad_shown + "; fallback to default process id"}},
      {"warnings come in the order of the variables",
       {{"DIDORADO_ZODUVURAZUR_ED", bad}, {"VEDIDUZO_CACHE_DIR", bad}, {"RIDADUDI_VOR_OZUZERU", "y"}},
       {},
       {"VEDIDUZO log options error: invalid options 'y'; fallback to default log options",
        "VEDIDUZO cache directory error: " + bad_shown + "; fallback to no cache usage",
        "VEDIDUZO correlation id error: " + bad_shown + "; fallback to default process id"}},
  };
  for (const auto& c : cases) {
    Loaded l = load(c.env);
    // Needed beside the two checks below: a refused load also returns default settings, so a row
    // like the upper-case MESSAGEPACK one, which expects defaults and no warning, would pass even
    // if the value were refused.
    EXPECT_EQ(l.refusal, "") << c.name;
    EXPECT_EQ(l.settings, c.expected) << c.name;
    EXPECT_EQ(l.warnings, c.warnings) << c.name;
  }
}

// The format and the action decide whether the source is asked at all: a
// value that is none of theirs, or an action that needs cache files with no
// folder to hold them, is refused rather than run against the source.
TEST(CacheLoggerSettings, RefusesAFormatOrActionItCannotHonour) {
  struct Case {
    const char* name;
    Env env;
    std::string refusal;
  };
  const std::string bad = "a\xff";
  const std::string formats = "JSON, MessagePack (in any letter case)";
  const std::string actions = "Cache, Write, Read, TryRead, Verify (in any letter case)";
  // The misspelt action comes with a folder, so its refusal can only be about the action's value.
  // The name ending in DIRR is not the variable the loader asks for, so the folder counts as
  // unset. A folder that is not UTF-8 is only a warning under the default action, but under Read
  // it refuses the load, with its own wording. The message shows "read" as Read, whatever case was
  // given.
  const Case cases[] = {
      {"format with a blank", {{"VEDIDUZO_CACHE_FORMAT", "JSON "}},
       "VEDIDUZO_CACHE_FORMAT is 'JSON ', which is none of " + formats},
      {"format misspelt", {{"VEDIDUZO_CACHE_FORMAT", "msgpack"}},
       "VEDIDUZO_CACHE_FORMAT is 'msgpack', which is none of " + formats},
      {"format not UTF-8", {{"VEDIDUZO_CACHE_FORMAT", bad}},
       "VEDIDUZO_CACHE_FORMAT: environment variable was not valid unicode: \"a\\xFF\"; it takes " + formats},
      {"action misspelt", {{"VEDIDUZO_CACHE_ACTION", "reed"}, {"VEDIDUZO_CACHE_DIR", "c"}},
       "VEDIDUZO_CACHE_ACTION is 'reed', which is none of " + actions},
      {"action not UTF-8", {{"VEDIDUZO_CACHE_ACTION", bad}},
       "VEDIDUZO_CACHE_ACTION: environment variable was not valid unicode: \"a\\xFF\"; it takes " + actions},
      {"read without a cache folder", {{"VEDIDUZO_CACHE_ACTION", "read"}},
       "VEDIDUZO_CACHE_ACTION is Read, which needs cache files, but VEDIDUZO_CACHE_DIR is unset: "
       "set it to the cache folder"},
      {"Verify without a cache folder", {{"VEDIDUZO_CACHE_ACTION", "Verify"}, {"VEDIDUZO_CACHE_DIRR", "c"}},
       "VEDIDUZO_CACHE_ACTION is Verify, which needs cache files, but VEDIDUZO_CACHE_DIR is unset: "
       "set it to the cache folder"},
      {"Read with a cache folder that is not UTF-8", {{"VEDIDUZO_CACHE_ACTION", "Read"}, {"VEDIDUZO_CACHE_DIR", bad}},
       "VEDIDUZO_CACHE_ACTION is Read, which needs cache files, but VEDIDUZO_CACHE_DIR is not valid unicode: "
       "set it to the cache folder"},
  };
  // Only the refusal is compared. Warnings recorded on the way are still held to the level and
  // target checks in `load`, but their text is not looked at here.
  for (const auto& c : cases) EXPECT_EQ(load(c.env).refusal, c.refusal) << c.name;
}

// The file names are written out rather than computed, so a change to the hash or to the argument
// text shows up here; such a change would make existing cache files unreachable under their old
// names. An empty argument text is hashed too and still gives sixteen digits.
TEST(CallIdentity, NamesFilesByCallNameAndTheHashOfTheArgumentText) {
  struct Case {
    const char* call_name;
    std::string args;
    const char* call;
    const char* file;
  };
  const Case cases[] = {
      {"compound_v2_market_list", "", "compound_v2_market_list()", "compound_v2_market_list-30406EA523C53DEF"},
      {"all_token_info", ArgText().arg("blockchain", "Ethereum").text(), "all_token_info(blockchain = Ethereum)",
       "all_token_info-27A5F8116E9CD878"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call_text(c.call_name, c.args), c.call);
    EXPECT_EQ(cache_file_name(c.call_name, c.args), c.file);
  }
}

// An absent optional is written as None instead of being left out, and a present one is wrapped:
// 100 becomes "limit = Some(100)". The key is made from this text, so the order and spelling of
// the pieces decide which cache file a call finds.
TEST(CallIdentity, BuildsArgumentTextsWithOptionalPieces) {
  std::string args = ArgText()
                         .arg("blockchain", "Ethereum")
                         .optional("begin", std::string("BlockNumber(17000000)"))
                         .optional("end", std::nullopt)
                         .optional("limit", std::string("100"))
                         .optional("offset", std::nullopt)
                         .text();
  EXPECT_EQ(args, "blockchain = Ethereum, begin = Some(BlockNumber(17000000)), end = None, limit = Some(100), "
                  "offset = None");
}

TEST(CallIdentity, ALineFeedIsABlankOnTheCallLineAndEscapedInAMessageButNotInTheKey) {
  // The one line of a cache file and the call log.
  EXPECT_EQ(call_line(call_text("f", "a = x\ny")), "f(a = x y)");
  // Two different calls share one call line, so that line cannot tell them apart. The keys,
  // checked last, differ, which keeps their cache files separate.
  EXPECT_EQ(call_line(call_text("f", "a = x\ny")), call_line(call_text("f", "a = x y")));
  // A message tells the two calls apart.
  EXPECT_EQ(quoted_call(call_text("f", "a = x\ny")), "f(a = x\\ny)");
  EXPECT_EQ(quoted_call(call_text("f", "a = x y")), "f(a = x y)");
  EXPECT_NE(cache_key("a = x\ny"), cache_key("a = x y"));
}

// The search for the call covers the whole chain of causes and uses the quoted form, with the line
// feed as \n. Only when that form is found nowhere is "Error in <call>: " put in front.
TEST(CallIdentity, AFailureIsLedByItsCallUnlessItNamesItAlready) {
  struct Mark {};
  struct Case {
    const char* name;
    ChainedError error;
    const char* expected;
  } cases[] = {
      {"a cause that names no call", ChainedError("GraphQL errors returned: boom"),
       "Error in f(a = x\\ny): GraphQL errors returned: boom"},
      {"one that names it", ChainedError("The answer of f(a = x\\ny): columns differ"),
       "The answer of f(a = x\\ny): columns differ"},
      {"one that names it in a cause", ChainedError("Generic", ChainedError("no file f(a = x\\ny)")),
       "Generic: no file f(a = x\\ny)"},
      // The call as another one reads, line feed and all, is no naming of it.
      {"one that names the call read as a blank", ChainedError("no file f(a = x y)"),
       "Error in f(a = x\\ny): no file f(a = x y)"},
  };
  for (const Case& c : cases) EXPECT_EQ(naming_call(c.error, "f", "a = x\ny").chain_text(), c.expected) << c.name;
  // Putting the call in front must not lose the value an error carries: `find` still has to reach
  // the Mark after the wrapping, or callers that tell failures apart by type would stop
  // recognising them.
  const ChainedError carried = naming_call(ChainedError::carrying(Mark{}, "marked"), "f", "a = 1");
  EXPECT_EQ(carried.chain_text(), "Error in f(a = 1): marked");
  EXPECT_NE(carried.find<Mark>(), nullptr);
}

// An empty directory gives the bare name, relative to the working directory; adding a slash there
// would point at the root instead. A directory that already ends in a slash gets no second one.
TEST(CallIdentity, JoinsTheDirectoryWithOneSlash) {
  EXPECT_EQ(join_cache_path("", "f-0"), "f-0");
  EXPECT_EQ(join_cache_path("/c", "f-0"), "/c/f-0");
  EXPECT_EQ(join_cache_path("/c/", "f-0"), "/c/f-0");
}

// The id is padded with zeros, so 0xBEEF reads 0000BEEF, and an id of 0 is still shown for a
// mismatch. The other kinds show no number.
TEST(CallIdentity, ShowsStatusesAndMismatchIdsInEightUpperCaseDigits) {
  using K = CacheStatus::Kind;
  EXPECT_EQ(cache_status_text({K::None, 0}), "None");
  EXPECT_EQ(cache_status_text({K::Write, 0}), "Write");
  EXPECT_EQ(cache_status_text({K::Read, 0}), "Read");
  EXPECT_EQ(cache_status_text({K::Mismatch, 0xBEEF}), "Mismatch(0000BEEF)");
  EXPECT_EQ(cache_status_text({K::Mismatch, 0xFFFFFFFF}), "Mismatch(FFFFFFFF)");
  EXPECT_EQ(cache_status_text({K::Mismatch, 0}), "Mismatch(00000000)");
}

TEST(CallIdentity, PreparingACallEmitsItsDebugEventAndTouchesNoFile) {
  test_support::LogRecorder rec(log::LevelFilter::Debug);
  CacheLoggerSettings s;
  PreparedCall a = prepare_cached_call(s, "compound_v2_market_list", "");
  EXPECT_FALSE(a.cache_path);
  // A directory that does not exist, so building the path cannot depend on finding it on disk.
  s.cache_dir = "/no/such/dir";
  PreparedCall b = prepare_cached_call(s, "compound_v2_market_list", "");
  EXPECT_EQ(*b.cache_path, "/no/such/dir/compound_v2_market_list-30406EA523C53DEF");
  // An ASSERT because the lines are indexed next: with fewer than two recorded, going on would
  // read past the end of the vector.
  ASSERT_EQ(rec.lines.size(), 2u);
  EXPECT_EQ(rec.lines[0].text, "CALL compound_v2_market_list()");
  EXPECT_EQ(rec.lines[1].text,
            "CALL compound_v2_market_list() -> /no/such/dir/compound_v2_market_list-30406EA523C53DEF");
  EXPECT_EQ(rec.lines[1].target, "razoradive::cache_logger");
  EXPECT_EQ(rec.lines[1].level, log::Level::Debug);
}

}  // namespace cache_settings_test
}  // namespace dva::vediduzo
