// A reading error carries the place of the refused value, outermost first:
// sequence elements as [i], map keys as .key (a key of other characters
// quoted in brackets), and a syntax fault, through with_fault_place, the
// member or element the text was cut short in. The message itself is the
// reader's, unchanged.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "serial/serial.hpp"

namespace dva::serial {
namespace error_place_test {

using Nested = std::map<std::string, std::vector<std::map<std::string, std::uint8_t>>>;

TEST(ErrorPlace, NamesTheKeysAndElementsOnTheWayToTheRefusedValue) {
  struct Case {
    const char* name;
    const char* json;
    const char* message;
    const char* path;
  };
  const Case cases[] = {
      {"a value out of range", R"({"a": [{"x": 1}, {"y": 300}]})",
       "invalid value: integer `300`, expected u8 at line 1 column 26", "a[1].y"},
      {"a key of other characters", R"({"WE/TH": [{"x": "s"}]})",
       "invalid type: string \"s\", expected u8 at line 1 column 20", "[\"WE/TH\"][0].x"},
      {"a wrong container", R"({"a": {"x": 1}})", "invalid type: map, expected a sequence at line 1 column 6", "a"},
      // Syntax faults: the member or element being written when the text
      // went wrong.
      {"a value cut short in a list", R"({"a": [{"x": 1}, ]})", "trailing comma at line 1 column 18", "a[1]"},
      {"a member's value missing", R"({"a": [{"x": }]})", "expected value at line 1 column 14", "a[0].x"},
      {"a number beyond a float", R"({"a": [{"x": 1e400}]})", "number out of range at line 1 column 18", "a[0].x"},
      {"a key that is no text", R"({"a": [{"x": 1, 5: 2}]})", "key must be a string at line 1 column 17", "a[0]"},
      {"a fault at the root", R"({"a": [], ])", "key must be a string at line 1 column 11", ""},
  };
  for (const Case& c : cases) {
    const JsonDocument doc = parse_json_document(c.json);
    const ReadContext ctx{Source::JsonText, c.json, NullText::UnitValue, true};
    auto r = read_document<Nested>(doc.root, ctx, doc.trailing_error);
    ASSERT_FALSE(r.ok()) << c.name;
    r = err(with_fault_place(doc.root, std::move(r).error()));
    EXPECT_EQ(r.error().message, c.message) << c.name;
    EXPECT_EQ(r.error().path, c.path) << c.name;
  }
}

TEST(ErrorPlace, PlaceTextFollowsTheMessageOrItsLastLine) {
  EXPECT_EQ(place_text(Error{"missing field `a`", false, "agents[0]"}), " (in agents[0])");
  EXPECT_EQ(place_text(Error{"[0]: refused\n", false, "agents[0].wallet"}), "(in agents[0].wallet)");
  EXPECT_EQ(place_text(Error{"missing field `a`", false, ""}), "");
}

}  // namespace error_place_test
}  // namespace dva::serial
