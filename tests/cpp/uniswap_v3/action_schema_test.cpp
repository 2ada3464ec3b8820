// The pool action schema and payload reading: the generated document against
// the one written from the action tables by
// tests/fixtures/uniswap_v3/gen_action_schema.py, our validator's verdicts
// against Python's jsonschema on the same payloads, and the outcome of
// reading a payload (raw form, user form, or which error under which
// context).
#include <gtest/gtest.h>

#include <string>

#include "serial/schema/generator.hpp"
#include "serial/schema/validator.hpp"
#include "serial/serial.hpp"
#include "test_support.hpp"
#include "uniswap_v3/actions/payload.hpp"

namespace action_schema_test {

using namespace dva;
using namespace dva::uv3;

// The path starts at the source root given by the build, not at the current directory, so the
// tests do not depend on where they are started.
std::string fixture(const char* name) {
  return test_support::read_file(std::string(DVA_SOURCE_DIR) + "/tests/fixtures/uniswap_v3/" + name);
}

// Returns a value, so the fatal `ASSERT_` macros, which need a void function, cannot be used. A
// text that does not parse is recorded as a failure and replaced by null, and the caller carries
// on with that null.
serial::Value parse(const std::string& text) {
  auto v = serial::from_json<serial::Value>(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(v).value() : serial::Value::null();
}

// Key order and the order of "required" names carry no meaning.
void canonical(serial::Value& v) {
  if (v.kind() == serial::Kind::Object) {
    // Children of an object lie flat, key then value, so the value of member i is at 2 * i + 1:
    // member 0 has its value at index 1, member 2 at index 5.
    for (std::size_t i = 0; i < v.size(); ++i) {
      serial::Value& m = v.children()[2 * i + 1];
      // The kind is checked as well as the key, because a schema may also describe a property that
      // is itself called "required", whose value is then not a list of names. Other arrays keep
      // their order, so a difference there still fails the comparison.
      if (v.key(i).text() == "required" && m.kind() == serial::Kind::Array) {
        std::vector<serial::Value> names = m.children();
        std::sort(names.begin(), names.end(),
                  [](const serial::Value& a, const serial::Value& b) { return a.text() < b.text(); });
        // `m` refers to the slot inside the tree, so this assignment replaces the list in place.
        m = serial::Value::array(std::move(names));
      }
      canonical(m);
    }
    // Comes after the loop, which finds members by position; reordering this object earlier could
    // make the loop skip a member or visit one twice.
    serial::canonicalize_object(v, false);
  } else if (v.kind() == serial::Kind::Array) {
    for (serial::Value& c : v.children()) canonical(c);
  }
}

TEST(PoolActionSchema, GeneratedDocumentIsTheOneTheTablesDescribe) {
  serial::Value ours = action_schema_document();
  serial::Value tables = parse(fixture("action_schema.json"));
  // Both documents must pass through the same normalisation, or a mere difference in key order
  // would count as a mismatch.
  canonical(ours);
  canonical(tables);
  // Comparing the pretty layout spreads the documents over many lines, so a mismatch points to the
  // lines that differ instead of two long strings.
  EXPECT_EQ(serial::to_json_text(ours, serial::Layout::Pretty), serial::to_json_text(tables, serial::Layout::Pretty));
}

// Three results are tied together for each stored row: the recorded verdict, the verdict of the
// compiled schema, and the outcome of reading. The schema is compiled once and used for all rows.
TEST(PoolActionSchema, ValidatorAgreesWithJsonschemaAndReadingFollowsTheVerdict) {
  auto compiled = serial::CompiledSchema::compile(action_schema_document());
  ASSERT_TRUE(compiled.ok());
  const serial::Value rows = parse(fixture("action_payload_verdicts.json"));
  // Guards against an empty run: a fixture that failed to parse is null, and a loop over no rows
  // would pass without checking anything.
  ASSERT_GT(rows.size(), 30u);
  for (const serial::Value& row : rows.children()) {
    const serial::Value& payload = *row.find("payload");
    const bool valid = row.find("valid")->as_bool();
    // Serves twice: as the label of a failed check and as the payload text that the error chain
    // must begin with.
    const std::string text = serial::to_json_text(payload);
    EXPECT_EQ(compiled.value().is_valid(payload), valid) << text;
    auto read = parse_pool_action(payload);
    // The implication runs one way. A payload that reads must be valid, but a valid one may still
    // fail to read: a tick of 9000000 passes the schema and is refused by the reader.
    if (read.ok()) {
      EXPECT_TRUE(valid) << text;
      continue;
    }
    const std::string chain = read.error().chain_text();
    // `rfind` with position 0 can match at the start alone, so this is a prefix test. The check
    // after it compares two booleans, so the "after validation" text must be present for a valid
    // payload and absent for an invalid one.
    EXPECT_EQ(chain.rfind("value: " + text + ": ", 0), 0u) << chain;
    // A payload the schema lets through can only fail as a whole.
    EXPECT_EQ(chain.find(": Invalid JSON after validation: ") != std::string::npos, valid) << chain;
  }
}

// A successful row starts with the kind name, which shows which form accepted the payload. The
// written form alone would not state that.
struct ReadCase {
  const char* name;
  const char* payload;
  const char* expected;  // the kind and written form, or the error chain after the context
};

// The two forms use different names, so "mint" fails as raw and is read as user: its amount 1000
// is written "1000", where the raw form would give "0x3e8". The negative swap amount is refused by
// a separate check on the amount's sign, so its message lacks the "after validation" text.
TEST(PoolActionSchema, PayloadsReadAsRawFirstThenUser) {
  const ReadCase cases[] = {
      {"raw swap, args first", R"({"args":{"amount_specified":"-5","zero_for_one":true},"name":"raw_swap","x":1})",
       R"(RawUniswapV3Action {"name":"raw_swap","args":{"zero_for_one":true,"amount_specified":"-5"}})"},
      {"raw burn gains collect", R"({"name":"raw_burn","args":{"tick_lower":-60,"tick_upper":60,"amount":"1000"}})",
       R"(RawUniswapV3Action {"name":"raw_burn","args":{"tick_lower":"-60","tick_upper":"60","amount":"0x3e8","collect":false}})"},
      {"raw-looking mint is a user mint", R"({"name":"mint","args":{"tick_lower":-60,"tick_upper":60,"amount":1000}})",
       R"(PyUniswapV3Action {"name":"mint","args":{"tick_lower":"-60","tick_upper":"60","amount":"1000"}})"},
      {"user swap of nothing", R"({"name":"swap","args":{}})", R"(PyUniswapV3Action {"name":"swap","args":{}})"},
      // A failure names, after the choice's fixed text, the form and the
      // argument that did not read.
      {"mint without amount", R"({"name":"mint","args":{"tick_lower":-60,"tick_upper":60}})",
       "Invalid JSON after validation: data did not match any variant of untagged enum UserOrRaw (as "
       "PyUniswapV3Action: data did not match any variant of untagged enum PyUniswapV3MintAmount (as Amount: missing "
       "field `amount`))"},
      {"tick out of 24 bits", R"({"name":"raw_mint","args":{"tick_lower":-60,"tick_upper":9000000,"amount":1}})",
       "Invalid JSON after validation: data did not match any variant of untagged enum UserOrRaw (as "
       "RawUniswapV3Action: Invalid number: 9000000) (in tick_upper)"},
      {"collect amount that is no number",
       R"({"name":"collect","args":{"tick_lower":-60,"tick_upper":60,"amount0":"abc","amount1":1}})",
       "Invalid JSON after validation: data did not match any variant of untagged enum UserOrRaw (as "
       "PyUniswapV3Action: data did not match any variant of untagged enum PyUniswapV3CollectAmount (as Normal: "
       "invalid value: string \"abc\", expected a Decimal type representing a fixed-point number)) (in amount0)"},
      // Amounts beyond the decimal's range (2^96 and above) keep their value
      // as a float, as a number and as a text alike; 2^96 - 1 is a decimal.
      {"collect of 1e30 as a number and as a text",
       R"({"name":"collect","args":{"tick_lower":-60,"tick_upper":60,"amount0":1e30,"amount1":"1e30"}})",
       R"(PyUniswapV3Action {"name":"collect","args":{"tick_lower":"-60","tick_upper":"60","amount0":"1e30","amount1":"1e30"}})"},
      {"collect at the edge of the decimal's range",
       R"({"name":"collect","args":{"tick_lower":-60,"tick_upper":60,"amount0":"79228162514264337593543950335","amount1":"79228162514264337593543950336"}})",
       R"(PyUniswapV3Action {"name":"collect","args":{"tick_lower":"-60","tick_upper":"60","amount0":"79228162514264337593543950335","amount1":"7.922816251426434e28"}})"},
      {"collect at the decimal's finest step",
       R"({"name":"collect","args":{"tick_lower":-60,"tick_upper":60,"amount0":"0.0000000000000000000000000001","amount1":"7.9228162514264337593543950335"}})",
       R"(PyUniswapV3Action {"name":"collect","args":{"tick_lower":"-60","tick_upper":"60","amount0":"0.0000000000000000000000000001","amount1":"7.9228162514264337593543950335"}})"},
      {"swap of 8e28 whole tokens", R"({"name":"swap","args":{"amount0_out":8e28}})",
       R"(PyUniswapV3Action {"name":"swap","args":{"amount0_out":"8e28"}})"},
      {"swap of -8e28 whole tokens is refused naming the amount", R"({"name":"swap","args":{"amount0_out":-8e28}})",
       "Invalid amount0_out: -8e28 is below 0"},
      // Unquoted integers beyond 64 bits are read from their digits.
      {"raw swap of 10^20 + 1 unquoted",
       R"({"name":"raw_swap","args":{"zero_for_one":true,"amount_specified":100000000000000000001}})",
       R"(RawUniswapV3Action {"name":"raw_swap","args":{"zero_for_one":true,"amount_specified":"100000000000000000001"}})"},
      {"raw swap of -(2^64 + 1) unquoted",
       R"({"name":"raw_swap","args":{"zero_for_one":false,"amount_specified":-18446744073709551617}})",
       R"(RawUniswapV3Action {"name":"raw_swap","args":{"zero_for_one":false,"amount_specified":"-18446744073709551617"}})"},
      {"raw collect of 2^128 - 1 unquoted",
       R"({"name":"raw_collect","args":{"tick_lower":-60,"tick_upper":60,"amount_0_requested":340282366920938463463374607431768211455,"amount_1_requested":18446744073709551617}})",
       R"(RawUniswapV3Action {"name":"raw_collect","args":{"tick_lower":"-60","tick_upper":"60","amount_0_requested":"0xffffffffffffffffffffffffffffffff","amount_1_requested":"0x10000000000000001"}})"},
      {"raw collect of 2^128 unquoted is refused naming the field",
       R"({"name":"raw_collect","args":{"tick_lower":-60,"tick_upper":60,"amount_0_requested":340282366920938463463374607431768211456,"amount_1_requested":0}})",
       "Invalid JSON after validation: data did not match any variant of untagged enum UserOrRaw (as "
       "RawUniswapV3Action: Invalid number: 340282366920938463463374607431768211456) (in amount_0_requested)"},
  };
  for (const ReadCase& c : cases) {
    const serial::Value payload = parse(c.payload);
    auto read = parse_pool_action(payload);
    std::string got;
    if (read.ok()) {
      // The encoder appends to `got`, so the kind name and the space must be there before it
      // writes.
      got = std::string(read.value()->kind_name()) + " ";
      serial::JsonEncoder e(got);
      read.value()->serialize(e);
    } else {
      // Built from the parsed tree and not from `c.payload`, since the chain carries the payload
      // as the serializer writes it, which may differ from the literal in the row. Once checked,
      // it is cut off so that rows hold the error alone.
      const std::string context = "value: " + serial::to_json_text(payload) + ": ";
      got = read.error().chain_text();
      EXPECT_EQ(got.rfind(context, 0), 0u) << c.name;
      got = got.substr(context.size());
    }
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// The action as written back, or the error chain.
std::string read_outcome(const serial::Value& payload) {
  // An error chain begins with the payload text, in which a quoted and an unquoted number differ.
  // Two equal outcomes in the test below therefore mean that both payloads were read, not that
  // both were refused.
  auto read = parse_pool_action(payload);
  if (!read.ok()) return read.error().chain_text();
  std::string got;
  serial::JsonEncoder e(got);
  read.value()->serialize(e);
  return got;
}

TEST(PoolActionSchema, UnquotedIntegersBeyond64BitsReadAsTheirQuotedFormsInJsonAndYaml) {
  // Each payload's integer unquoted and quoted; JSON text is YAML flow text,
  // so one text serves both readers.
  const std::string ticks = R"("tick_lower":-60,"tick_upper":60,)";
  // The capital N marks where the number goes. The first N in the text is replaced, so the keys of
  // a new row must not contain a capital N before it.
  const std::pair<std::string, std::string> cases[] = {
      {"raw_swap", R"("zero_for_one":true,"amount_specified":N)"},
      {"raw_collect", ticks + R"("amount_0_requested":N,"amount_1_requested":1)"},
      {"raw_mint", ticks + R"("amount":N)"},
      {"swap", R"("sqrt_price_limit_x96":N)"},
  };
  // 2^64 is the first integer that no longer fits 64 unsigned bits. 2^64 + 1 has no exact double,
  // so a reader going through a float would round it to 2^64 and the comparison would fail. The
  // last number is 2^128 - 1.
  const char* const numbers[] = {"100000000000000000001", "18446744073709551616", "18446744073709551617",
                                 "340282366920938463463374607431768211455"};
  for (const auto& [name, args] : cases) {
    for (const char* n : numbers) {
      auto text = [&](const std::string& number) {
        // Works on a copy, because the same argument text is filled in again for the next number.
        std::string a = args;
        a.replace(a.find('N'), 1, number);
        return R"({"name":")" + name + R"(","args":{)" + a + "}}";
      };
      // The quoted form read from JSON is the reference for both unquoted readings.
      const std::string quoted = read_outcome(parse(text(std::string("\"") + n + "\"")));
      auto yaml = serial::from_yaml<serial::Value>(text(n));
      ASSERT_TRUE(yaml.ok()) << yaml.error().message;
      EXPECT_EQ(read_outcome(parse(text(n))), quoted) << name << " " << n << " (JSON)";
      EXPECT_EQ(read_outcome(yaml.value()), quoted) << name << " " << n << " (YAML)";
    }
  }
}

TEST(PoolActionSchema, StoredPayloadsReadBackByKindWithoutTheSchema) {
  // Must come before the reads: the outer key of a stored payload names its kind, and the box can
  // build a kind once it is registered. The two texts also cover both envelopes, the array and the
  // name/args object.
  register_pool_action_kinds();
  for (const char* text : {R"({"RawUniswapV3Action":["raw_swap",{"zero_for_one":true,"amount_specified":1}]})",
                           R"({"PyUniswapV3Action":{"name":"swap","args":{"amount0_in":"NaN"}}})"}) {
    auto boxed = serial::from_json<engine::PayloadBox>(text);
    ASSERT_TRUE(boxed.ok()) << boxed.error().message;
    // A successful read could still hold an empty box, so the pointer is checked as well.
    EXPECT_NE(boxed.value(), nullptr);
  }
}

}  // namespace action_schema_test
