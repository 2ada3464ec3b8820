// The request bounds a process may change, from their two variables, with
// the warning and the default for a value that cannot be used.
#include "vediduzo/graphql/http_settings.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "log_recorder.hpp"

namespace dva::vediduzo::graphql {
namespace http_settings_test {

using Env = std::map<std::string, std::string>;

TEST(GraphqlHttpSettings, EachVariableTakesItsValueOrFallsBackWithItsWarning) {
  // Shared ends of the expected warnings. The limit is the same number as `256 << 20` in the
  // cases: 256 times 1048576 is 268435456.
  const std::string deadline_tail = "; fallback to 600 seconds";
  const std::string limit_tail = "; fallback to 268435456 bytes";
  // Unset and empty both give the default without a warning. The longest deadline, 31622400
  // seconds, is 366 days; one second more falls back to 600 rather than being cut to the maximum.
  // Signs, blanks, fractions and units are refused, as is 99999999999999999999, which exceeds the
  // 64-bit maximum of about 1.8e19. Bytes that are not UTF-8 get a message of their own.
  struct Case {
    const char* name;
    Env env;
    // In milliseconds, to which the whole seconds of the cases convert without loss.
    std::chrono::milliseconds deadline;
    std::size_t body_limit;
    // Compared in order: where both values are bad, the deadline's warning comes first.
    std::vector<std::string> warnings;
  } cases[] = {
      {"nothing set", {}, std::chrono::seconds(600), std::size_t{256} << 20, {}},
      {"both set", {{"VEDIDUZO_HTTP_DEADLINE", "2"}, {"VEDIDUZO_HTTP_BODY_LIMIT", "1048576"}}, std::chrono::seconds(2),
       1048576, {}},
      {"empty values", {{"VEDIDUZO_HTTP_DEADLINE", ""}, {"VEDIDUZO_HTTP_BODY_LIMIT", ""}}, std::chrono::seconds(600),
       std::size_t{256} << 20, {}},
      {"a year of seconds", {{"VEDIDUZO_HTTP_DEADLINE", "31622400"}}, std::chrono::seconds(31622400),
       std::size_t{256} << 20, {}},
      {"zero and a sign",
       {{"VEDIDUZO_HTTP_DEADLINE", "0"}, {"VEDIDUZO_HTTP_BODY_LIMIT", "+5"}},
       std::chrono::seconds(600),
       std::size_t{256} << 20,
       {"Invalid VEDIDUZO HTTP deadline '0': expected whole seconds from 1 to 31622400" + deadline_tail,
        "Invalid VEDIDUZO HTTP body limit '+5': expected bytes from 1" + limit_tail}},
      {"beyond the bound, a leading blank",
       {{"VEDIDUZO_HTTP_DEADLINE", "31622401"}, {"VEDIDUZO_HTTP_BODY_LIMIT", " 1024"}},
       std::chrono::seconds(600),
       std::size_t{256} << 20,
       {"Invalid VEDIDUZO HTTP deadline '31622401': expected whole seconds from 1 to 31622400" + deadline_tail,
        "Invalid VEDIDUZO HTTP body limit ' 1024': expected bytes from 1" + limit_tail}},
      {"more digits than 64 bits", {{"VEDIDUZO_HTTP_BODY_LIMIT", "99999999999999999999"}}, std::chrono::seconds(600),
       std::size_t{256} << 20,
       {"Invalid VEDIDUZO HTTP body limit '99999999999999999999': expected bytes from 1" + limit_tail}},
      {"a fraction with its unit, bytes that are not UTF-8", {{"VEDIDUZO_HTTP_DEADLINE", "1.5s"}, {"VEDIDUZO_HTTP_BODY_LIMIT", "1\xff"}},
       std::chrono::seconds(600),
       std::size_t{256} << 20,
       {"Invalid VEDIDUZO HTTP deadline '1.5s': expected whole seconds from 1 to 31622400" + deadline_tail,
        "VEDIDUZO HTTP body limit error: environment variable was not valid unicode: \"1\\xFF\"" + limit_tail}},
  };
  for (const Case& c : cases) {
    // Made anew for each case, and before the settings are read, so it holds the messages of this
    // case alone. Recording from Trace up means that an extra message of a lower level is noticed
    // too.
    test_support::LogRecorder rec(log::LevelFilter::Trace);
    // The lookup stands in for `getenv`, with null for an unset variable, so the cases need not
    // change the process environment. The pointers it returns belong to the strings in `c.env`,
    // which outlive the call.
    const ClientOptions o = client_options_from([&c](const char* name) -> const char* {
      const auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    });
    EXPECT_EQ(o.deadline, c.deadline) << c.name;
    EXPECT_EQ(o.body_limit, c.body_limit) << c.name;
    EXPECT_EQ(o.stall_timeout, std::chrono::seconds(120)) << c.name;  // never a setting
    std::vector<std::string> warnings;
    // Every recorded line must be a warning with this target, and its text is then collected for
    // the comparison below.
    for (const auto& l : rec.lines) {
      EXPECT_EQ(l.level, log::Level::Warn) << c.name;
      EXPECT_EQ(l.target, "vovidere_ze::graphql_api") << c.name;
      warnings.push_back(l.text);
    }
    // Compares the whole list, so a missing, extra or reordered warning fails; for the good values
    // the list must be empty.
    EXPECT_EQ(warnings, c.warnings) << c.name;
  }
}

}  // namespace http_settings_test
}  // namespace dva::vediduzo::graphql
