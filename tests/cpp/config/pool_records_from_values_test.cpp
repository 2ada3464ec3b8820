// The pool lists, the initial state and the balance unit read from JSON
// values as the factory receives them: object and array forms, absent
// members taking their defaults, and the reader's texts; with the
// expectation text of an agent's Action and the debug text of a 64-bit
// configuration number.
#include <string>

#include <gtest/gtest.h>

#include "config/agents.hpp"
#include "config/pools.hpp"
#include "core/number_forms.hpp"
#include "serial/json.hpp"
#include "serial/serial.hpp"

namespace pool_records_from_values_test {

using namespace dva::config;
using dva::serial::Value;

// A failed parse is recorded without ending the test: the caller gets a default Value and carries
// on, so a mistyped case shows the parse failure first and then, as a rule, a mismatch of its own.
// EXPECT is needed here because gtest's ASSERT macros return without a value and cannot be used in
// a function that returns one.
Value json(std::string_view text) {
  auto v = dva::serial::parse_json(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(v).value() : Value();
}

// The read value's pool names joined by ",", or the reader's message.
template <class T>
std::string pool_names(const Pools<T>& pools) {
  std::string out;
  // The separator goes in only once out holds something, so one pool gives "[p]" and no pools give
  // "[]".
  for (const auto& p : pools.pools) out.append(out.empty() ? "" : ",").append(p.pool_name.as_str());
  return "[" + out + "]";
}
// Absent and present-but-empty stay apart in the expected texts: "none" for an empty optional,
// "[]" for a list without pools. The two overloads differ only in the pool state type.
std::string optional_pools(const std::optional<Pools<UniswapV3HistoricalState>>& p) {
  return p ? pool_names(*p) : "none";
}
std::string optional_pools(const std::optional<Pools<UniswapV3CustomState>>& p) { return p ? pool_names(*p) : "none"; }

struct Case {
  const char* input;
  const char* expected;  // what was read, or the reader's message
};

constexpr const char* kPool = R"({"pool_name": "p", "address": "0xab00000000000000000000000000000000000001"})";

TEST(PoolRecordsFromValues, PoolsReadFromObjectsAndArraysWithTheirDefaults) {
  // The texts built around kPool need named strings: Case keeps bare pointers, which must stay
  // valid until the loop below has run. In the array form the outer list stands for the record and
  // its first element for the member, hence the doubled brackets.
  const std::string one = std::string("[[") + kPool + "]]";
  const std::string capital = std::string(R"({"Pools": [)") + kPool + "]}";
  const std::string listed = std::string(R"({"note": 1, "pools": [)") + kPool + "]}";
  const Case cases[] = {
      {"{}", "[]"},
      {R"({"pools": []})", "[]"},
      // A key the list does not know is refused; the member's name is matched exactly.
      {listed.c_str(), "unknown field `note`, expected `pools`"},
      {capital.c_str(), "unknown field `Pools`, expected `pools`"},
      {"[]", "[]"},
      {"[[]]", "[]"},
      {one.c_str(), "[p]"},
      {"[[], []]", "invalid length 2, expected fewer elements in array"},
      {R"({"pools": null})", "invalid type: unit value, expected a sequence"},
      {R"({"pools": {}})", "invalid type: map, expected a sequence"},
      {R"("pools")", "invalid type: string \"pools\", expected struct Pools"},
      {"3", "invalid type: integer `3`, expected struct Pools"},
      {"null", "invalid type: unit value, expected struct Pools"},
      {R"({"pools": [3]})", "invalid type: integer `3`, expected struct Pool"},
      {R"({"pools": [[]]})", "invalid type: sequence, expected struct Pool"},
  };
  for (const Case& c : cases) {
    auto r = dva::serial::from_value<Pools<UniswapV3HistoricalState>>(json(c.input));
    // One column serves both outcomes: the names when the read succeeds, the message when it does
    // not. The message is compared whole, so any change of wording shows here.
    EXPECT_EQ(r ? pool_names(r.value()) : r.error().message, c.expected) << c.input;
  }
}

TEST(PoolRecordsFromValues, InitialStateReadsEachMemberAsPoolsOrNone) {
  // Expected texts give custom_state first, then historical_state, which is also their order in
  // the array form: "[{}, null]" reads {} as a custom state with no pools and gives "[] none". A
  // null means none here, whereas a null for pools itself is refused.
  const Case cases[] = {
      {"{}", "none none"},
      {R"({"custom_state": null, "historical_state": {"pools": []}})", "none []"},
      {R"({"custom_state": {"pools": []}, "historical_state": {"pools": []}})", "[] []"},
      {"[]", "none none"},
      {"[null]", "none none"},
      {"[{}, null]", "[] none"},
      {"[null, null, null]", "invalid length 3, expected fewer elements in array"},
      {R"("x")", "invalid type: string \"x\", expected struct Uniswapv3InitialState"},
      {"true", "invalid type: boolean `true`, expected struct Uniswapv3InitialState"},
  };
  for (const Case& c : cases) {
    auto r = dva::serial::from_value<Uniswapv3InitialState>(json(c.input));
    EXPECT_EQ(r ? optional_pools(r.value().custom_state) + " " + optional_pools(r.value().historical_state)
                : r.error().message,
              c.expected)
        << c.input;
  }
}

TEST(PoolRecordsFromValues, BalanceUnitReadsAsANameOrASingleKeyMap) {
  // In the map form the key names the unit and its value must be empty: null and {} pass, 1 and
  // {"a": 1} do not. No key and two keys share one message.
  const Case cases[] = {
      {R"("token0")", "token0"},
      {R"("token1")", "token1"},
      {R"({"token0": null})", "token0"},
      {R"({"token1": {}})", "token1"},
      {R"("Token1")", "unknown variant `Token1`, expected `token0` or `token1`"},
      {R"({"token2": null})", "unknown variant `token2`, expected `token0` or `token1`"},
      {R"({"token0": 1})", "invalid type: integer `1`, expected unit"},
      {R"({"token0": {"a": 1}})", "invalid type: map, expected unit"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"token0": null, "token1": null})", "invalid value: map, expected map with a single key"},
      {"3", "invalid type: integer `3`, expected string or map"},
      {"[]", "invalid type: sequence, expected string or map"},
  };
  for (const Case& c : cases) {
    // The unit is read inside a whole balance whose amount is a plain 1, so a refusal can only
    // come from the unit. The message arrives without the name of the member it was found in.
    const std::string balance = std::string(R"({"amount": 1, "unit": )") + c.input + "}";
    auto r = dva::serial::from_value<UniswapV3InitialBalance>(json(balance));
    std::string got;
    if (r) {
      got = r.value().unit == BalanceUnit::Token0 ? "token0" : "token1";
    } else {
      got = r.error().message;
    }
    EXPECT_EQ(got, c.expected) << c.input;
  }
}

TEST(PoolRecordsFromValues, AnActionOfTheWrongKindExpectsStructAction) {
  auto r = dva::serial::from_value<Action>(json("3"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "invalid type: integer `3`, expected struct Action");
}

TEST(PoolRecordsFromValues, AConfigurationIntegerDebugsAsUInt64InDecimalOrHexadecimal) {
  // 42 is 2 * 16 + 10, hence 2a; the flag only chooses the case of the hexadecimal letters.
  const dva::UIntAmount n{42};
  EXPECT_EQ(n.debug(), "UInt64(42)");
  EXPECT_EQ(n.debug_hex(false), "UInt64(2a)");
  EXPECT_EQ(n.debug_hex(true), "UInt64(2A)");
}

}  // namespace pool_records_from_values_test
