// A continuous event's frequency is a count of blocks: a refused value says
// that a whole number of blocks is wanted, while its stored form and its
// schema stay those of the configuration's unsigned number (UIntAmount).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/agents.hpp"
#include "serial/json.hpp"
#include "serial/schema/generator.hpp"
#include "serial/serial.hpp"

namespace block_frequency_test {
// The event as it would be with a plain UIntAmount: the second road to the
// schema and the stored form the event keeps.
struct PlainContinuous {
  dva::ArcStr name;
  dva::UIntAmount frequency;
  std::vector<dva::config::Action> actions;
};
}  // namespace block_frequency_test

DVA_SERIAL_RECORD(block_frequency_test::PlainContinuous);

const dva::serial::Record<block_frequency_test::PlainContinuous>& dva::serial::Codec<block_frequency_test::PlainContinuous>::describe() {
  static const Record<block_frequency_test::PlainContinuous> r = Record<block_frequency_test::PlainContinuous>("Continuous")
                                               .field("name", &block_frequency_test::PlainContinuous::name)
                                               .field("frequency", &block_frequency_test::PlainContinuous::frequency)
                                               .field("actions", &block_frequency_test::PlainContinuous::actions)
                                               .defaults();
  return r;
}

namespace block_frequency_test {

using dva::serial::SchemaGenerator;

TEST(BlockFrequency, SchemaIsThatOfAPlainUnsignedNumber) {
  EXPECT_EQ(dva::serial::to_json(SchemaGenerator::root_schema<dva::config::Continuous>(), dva::serial::Layout::Pretty),
            dva::serial::to_json(SchemaGenerator::root_schema<PlainContinuous>(), dva::serial::Layout::Pretty));
}

TEST(BlockFrequency, ReadsAndWritesAsAPlainUnsignedNumber) {
  for (const char* text : {R"({"name":"e","frequency":300,"actions":[]})", R"({"name":"e","frequency":"1_000","actions":[]})",
                           R"({"name":"e","frequency":3e2,"actions":[]})"}) {
    auto event = dva::serial::from_json<dva::config::Continuous>(text);
    auto plain = dva::serial::from_json<PlainContinuous>(text);
    ASSERT_TRUE(event.ok()) << text;
    ASSERT_TRUE(plain.ok()) << text;
    EXPECT_EQ(event.value().frequency.value, plain.value().frequency.value) << text;
    EXPECT_EQ(dva::serial::to_json_text(event.value()), dva::serial::to_json_text(plain.value())) << text;
  }
}

TEST(BlockFrequency, RefusalSaysAWholeNumberOfBlocksIsWanted) {
  struct Case {
    const char* written;
    const char* found;
  } cases[] = {
      {"70.5", "floating point `70.5`"},
      {"-1", "integer `-1`"},
      {"\"soon\"", "string \"soon\""},
      {"1e30", "floating point `1000000000000000000000000000000.0`"},  // beyond 64 bits
  };
  for (const Case& c : cases) {
    const std::string text = std::string(R"({"name":"e","frequency":)") + c.written + R"(,"actions":[]})";
    auto event = dva::serial::from_json<dva::config::Continuous>(text);
    ASSERT_FALSE(event.ok()) << c.written;
    EXPECT_EQ(event.error().message, std::string("invalid value: ") + c.found +
                                         ", expected a whole number of blocks, 0 or more at line 1 column " +
                                         std::to_string(text.find(",\"actions\"")))
        << c.written;
    EXPECT_EQ(event.error().path, "frequency") << c.written;
  }
}

}  // namespace block_frequency_test
