// The simulation time's stored form: what it writes, what it reads back, and
// the reader's texts for the forms it refuses.
#include <gtest/gtest.h>

#include "clock/stored_forms.hpp"
#include "serial/serial.hpp"

namespace dva::clock {
namespace stored_forms_test {

// Pins the stored form of a simulation time and of a block number, as exact JSON text and as
// values read back. Expected times are built in code with cached or synthetic providers, then
// compared with what the serial reader makes of hand-written text. Writing has one fixed shape,
// while reading accepts several and refuses the rest with a message that carries line and column.
// Those messages are compared whole, so a change in the wording or in where the reader stops shows
// up here.
UtcTime at(std::string_view text) { return parse_rfc3339(text).value(); }

SimulationTime with_cache() {
  SimulationTime t;
  // The stop block lies one past the last cached block, 101, so the stored form has to carry the
  // stop block by itself and cannot take it from the rows.
  t.start_block = BlockNumber(100);
  t.stop_block = BlockNumber(102);
  // The half second at block 101 is there to show the fraction: it is read from "19.5Z" and
  // written back as "19.500Z", while a whole second is written without a fraction.
  t.block_provider = VediduzoBlockProvider{
      block_cache_from_rows({{100, at("2021-03-04T05:06:07Z")}, {101, at("2021-03-04T05:06:19.5Z")}}).value()};
  return t;
}

// Rows the cache holds as their first block and seconds: stored as rows all
// the same.
SimulationTime with_whole_second_cache() {
  SimulationTime t = with_cache();
  // The steps between these blocks are 12 s and 1 s, so the times cannot be rebuilt from the first
  // row and a fixed spacing. A row lost on the way would break the round trip.
  t.block_provider = VediduzoBlockProvider{block_cache_from_rows({{100, at("2021-03-04T05:06:07Z")},
                                                                  {101, at("2021-03-04T05:06:19Z")},
                                                                  {102, at("2021-03-04T05:06:20Z")}})
                                               .value()};
  return t;
}

TEST(SimulationTimeStoredForm, WritesAndReadsBackBothProviders) {
  // The stop block and the provider keep their defaults, so this case also fixes that a default
  // simulation time is written with a null stop block and the Simulation provider.
  SimulationTime synthetic;
  synthetic.start_block = BlockNumber(1);
  const struct Case {
    const char* name;
    SimulationTime time;
    const char* json;
  } cases[] = {
      {"synthetic chain, no stop block", synthetic,
       R"({"start_block":1,"stop_block":null,"block_provider":{"Simulation":null}})"},
      {"cached chain", with_cache(),
       R"({"start_block":100,"stop_block":102,"block_provider":{"Vediduzo":{"cache":[[100,"2021-03-04T05:06:07Z"],[101,"2021-03-04T05:06:19.500Z"]]}}})"},
      {"cached chain of consecutive blocks at whole seconds", with_whole_second_cache(),
       R"({"start_block":100,"stop_block":102,"block_provider":{"Vediduzo":{"cache":[[100,"2021-03-04T05:06:07Z"],[101,"2021-03-04T05:06:19Z"],[102,"2021-03-04T05:06:20Z"]]}}})"},
  };
  for (const Case& c : cases) {
    // The exact text is checked before the round trip, because a writer and a reader that changed
    // together would still agree with each other while older stored files stopped matching.
    EXPECT_EQ(serial::to_json_text(c.time), c.json) << c.name;
    auto back = serial::from_json<SimulationTime>(c.json);
    ASSERT_TRUE(back) << c.name << ": " << back.error().message;
    EXPECT_EQ(back.value(), c.time) << c.name;
    auto packed = serial::from_msgpack<SimulationTime>(serial::to_msgpack(c.time, true));
    ASSERT_TRUE(packed) << c.name << ": " << packed.error().message;
    EXPECT_EQ(packed.value(), c.time) << c.name;
  }
}

TEST(SimulationTimeStoredForm, ReadsTheOtherAcceptedShapes) {
  // An array gives the fields by position: start, stop, provider. In the third case 06:06:07+01:00
  // is the same instant as 05:06:07Z, so the offset must be applied for the result to equal
  // with_cache().
  const struct Case {
    const char* name;
    const char* json;
    SimulationTime expected;
  } cases[] = {
      {"keys in another order, an unknown key skipped, no stop block",
       R"({"block_provider":{"Simulation":null},"extra":[1,2],"start_block":7})",
       SimulationTime{BlockNumber(7), std::nullopt, SimulationBlockProvider{}}},
      {"array of three", R"([100,102,{"Vediduzo":{"cache":[[100,"2021-03-04T05:06:07Z"],[101,"2021-03-04T05:06:19.5Z"]]}}])",
       with_cache()},
      {"provider as an array of its one field",
       R"({"start_block":100,"stop_block":102,"block_provider":{"Vediduzo":[[[100,"2021-03-04T06:06:07+01:00"],[101,"2021-03-04T05:06:19.5Z"]]]}})",
       with_cache()},
      {"cache rows out of order are put in block order",
       R"({"start_block":100,"stop_block":102,"block_provider":{"Vediduzo":{"cache":[[101,"2021-03-04T05:06:19.5Z"],[100,"2021-03-04T05:06:07Z"]]}}})",
       with_cache()},
  };
  for (const Case& c : cases) {
    auto got = serial::from_json<SimulationTime>(c.json);
    ASSERT_TRUE(got) << c.name << ": " << got.error().message;
    // Compares values and not text, since these inputs differ from the form the writer gives.
    EXPECT_EQ(got.value(), c.expected) << c.name;
  }
}

TEST(SimulationTimeStoredForm, RefusesMalformedFormsWithTheReadersTexts) {
  // The column tells where the reader stopped. A missing field is noticed at the closing brace, so
  // {"start_block":1} fails at column 17, its full length, while a repeated key is refused as soon
  // as its name has been read, at column 30. Order and repetition of cache rows are judged after
  // the whole list: columns 110 and 137 are the bracket that closes it, not the offending row.
  const struct Case {
    const char* name;
    const char* json;
    const char* message;
  } cases[] = {
      {"bare provider name", R"({"start_block":1,"stop_block":null,"block_provider":"Simulation"})",
       "invalid type: unit variant, expected newtype variant at line 1 column 65"},
      {"short array", R"([1,null])", "invalid length 2, expected struct SimulationTime with 3 elements at line 1 column 8"},
      {"missing start block", R"({"block_provider":{"Simulation":null}})", "missing field `start_block` at line 1 column 38"},
      {"missing provider", R"({"start_block":1})", "missing field `block_provider` at line 1 column 17"},
      {"repeated key", R"({"start_block":1,"start_block":2,"block_provider":{"Simulation":null}})",
       "duplicate field `start_block` at line 1 column 30"},
      {"provider as an empty array", R"({"start_block":1,"block_provider":{"Vediduzo":[]}})",
       "invalid length 0, expected struct VediduzoBlockProvider with 1 element at line 1 column 48"},
      {"unknown provider", R"({"start_block":1,"block_provider":{"Chain":null}})",
       "unknown variant `Chain`, expected `Vediduzo` or `Simulation` at line 1 column 42"},
      {"row of one element", R"({"start_block":1,"block_provider":{"Vediduzo":{"cache":[[100]]}}})",
       "invalid length 1, expected a tuple of size 2 at line 1 column 61"},
      {"row with a negative block", R"({"start_block":1,"block_provider":{"Vediduzo":{"cache":[[-1,"2021-03-04T05:06:07Z"]]}}})",
       "invalid value: integer `-1`, expected u64 at line 1 column 59"},
      {"row with a time that does not parse", R"({"start_block":1,"block_provider":{"Vediduzo":{"cache":[[1,"yesterday"]]}}})",
       "input contains invalid characters at line 1 column 70"},
      {"times going back", R"({"start_block":1,"block_provider":{"Vediduzo":{"cache":[[1,"2021-03-04T05:06:07Z"],[2,"2021-03-04T05:06:06Z"]]}}})",
       "block times are not in ascending order at block 2 at line 1 column 110"},
      // A block twice: one of its times would be dropped unread.
      {"a block twice", R"({"start_block":1,"block_provider":{"Vediduzo":{"cache":[[1,"2021-03-04T05:06:07Z"],[1,"2021-03-04T05:06:07Z"]]}}})",
       "block 1 is listed twice at line 1 column 110"},
      {"a block twice at two times", R"({"start_block":1,"block_provider":{"Vediduzo":{"cache":[[1,"2021-03-04T05:06:07Z"],[2,"2021-03-04T05:06:08Z"],[1,"2021-03-04T05:06:09Z"]]}}})",
       "block 1 is listed twice at line 1 column 137"},
      {"text for a block", R"({"start_block":"1","block_provider":{"Simulation":null}})",
       "invalid type: string \"1\", expected u64 at line 1 column 18"},
  };
  for (const Case& c : cases) {
    auto got = serial::from_json<SimulationTime>(c.json);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().message, c.message) << c.name;
  }
}

TEST(BlockNumberStoredForm, IsThePlainNumber) {
  EXPECT_EQ(serial::to_json_text(BlockNumber(6)), "6");
  // This is 2^64 - 1, the largest block number. Read by way of a double it would round to 2^64, so
  // the case holds the reader to integer parsing.
  EXPECT_EQ(serial::from_json<BlockNumber>("18446744073709551615").value(), BlockNumber(UINT64_MAX));
}

}  // namespace stored_forms_test
}  // namespace dva::clock
