// The texts and stored forms of engine types that reach Python through the
// bindings, pinned in one table against the library that owns each type.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "core/address.hpp"
#include "fields/whitelist.hpp"
#include "microlang/stored_forms.hpp"
#include "microlang/tree.hpp"
#include "serial/json.hpp"
#include "serial/serial.hpp"
#include "spot/error.hpp"

namespace dva {
namespace engine_texts_test {

// Gives the message of a failed read, or the word "read" when the text parses, so a reader that
// wrongly accepts its input shows up as a mismatch in the table.
template <class T>
std::string read_error(std::string_view json) {
  auto r = serial::from_json<T>(json);
  // The message ends with the position where reading stopped: in {"begin": "Now", ...} column 15
  // is the closing quote of "Now", counted from 1.
  return r.ok() ? std::string("read") : r.error().message;
}

TEST(EngineTexts, FormsTheBindingsShowMatchTheirOwners) {
  Address20 bytes;
  bytes.fill(0xab);
  const Address ab(bytes);
  // Two digits for each of the 20 bytes of 0xab, so 40 lower-case digits after the 0x.
  std::string ab_digits;
  for (int i = 0; i < 20; ++i) ab_digits += "ab";
  struct Case {
    const char* name;
    // A callable, so each text is made in the loop below; the asset row captures ab by reference,
    // which outlives the loop.
    std::function<std::string()> got;
    std::string expected;
  } cases[] = {
      {"random-process error text", [] { return spot::RandomProcessError::calibration("boom").message(); },
       "CalibrationError: boom"},
      {"random-process error debug", [] { return spot::RandomProcessError::calibration("boom").debug(); },
       "CalibrationError(\"boom\")"},
      {"spot-oracle unit variant debug", [] { return spot::SpotOracleError::bad_graph().debug(); }, "BadGraph"},
      {"spot-oracle two-value variant debug", [] { return spot::SpotOracleError::lengths_differ(2, 3).debug(); },
       "TimestampLengthsNotEqualPathsLength(2, 3)"},
      {"asset debug (lower-case digits)", [&] { return spot::asset_debug(ab); },
       "Asset { address: 0x" + ab_digits + " }"},
      {"window JSON form", [] {
         // Both kinds of bound in one window: one with a value is written as an object with a
         // single key, one without as a bare string.
         microlang::Window w{microlang::BoundExpr::delayed(microlang::TimeExpr{microlang::TimeExpr::Unit::Days, 3}),
                             microlang::BoundExpr::current_time()};
         return serial::to_json_text(w);
       },
       R"({"begin":{"DelayedCurrentTime":{"Days":3}},"end":"CurrentTime"})"},
      {"an unknown bound lists the four names",
       [] { return read_error<microlang::Window>(R"({"begin": "Now", "end": "LastUpdate"})"); },
       "unknown variant `Now`, expected one of `LastUpdate`, `CurrentTime`, `DelayedCurrentTime`, `ExactTime` at line 1 column 15"},
      {"window reader names its struct", [] { return read_error<microlang::Window>("3"); },
       "invalid type: integer `3`, expected struct Window at line 1 column 1"},
      {"condition tree as externally tagged JSON", [] {
         // The stored form is taken from the node's member v, not from the node itself.
         auto e = microlang::BoolExpr::negation(microlang::BoolExpr::literal(true));
         return serial::to_json_text(e.v);
       },
       R"({"Not":{"Literal":true}})"},
  };
  // EXPECT rather than ASSERT, so one differing text does not hide the rows after it.
  for (const Case& c : cases) EXPECT_EQ(c.got(), c.expected) << c.name;
}

}  // namespace engine_texts_test
}  // namespace dva
