// A document's pool action is refused at the build when it holds a key its
// action does not take, lacks its "args", or asks for nothing. The keys each
// action takes are written out by hand below from the arguments docs/actions.md
// lists, an oracle apart from the record descriptions they are derived from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial/serial.hpp"
#include "uniswap_v3/actions/document_action.hpp"
#include "uniswap_v3/actions/payload.hpp"

namespace document_action_test {

using namespace dva;
using namespace dva::uv3;

// A failed parse is recorded but does not stop the test, and the value is then taken all the same,
// so the payload texts in this file have to be valid JSON.
serial::Value json(const std::string& text) {
  auto v = serial::from_json<serial::Value>(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.value();
}

// The lists are compared as vectors, so the order of the keys counts as well as their presence.
// The refusal texts tested below list the keys in this same order.
TEST(DocumentActionKeys, EachActionTakesTheArgumentsItsFormsRead) {
  struct Case {
    const char* action;
    // The views point at string literals, which live as long as the program.
    std::vector<std::string_view> keys;
  };
  const Case cases[] = {
      {"mint", {"from", "tick_lower", "tick_upper", "price_lower", "price_upper", "amount", "amount0", "amount1",
                "token_id"}},
      {"burn", {"from", "tick_lower", "tick_upper", "price_lower", "price_upper", "amount", "amount0", "amount1",
                "amount_ratio"}},
      {"swap", {"from", "price_limit", "sqrt_price_limit_x96", "amount0_in", "amount1_in", "amount0_out",
                "amount1_out"}},
      {"collect", {"from", "tick_lower", "tick_upper", "price_lower", "price_upper", "amount0", "amount1",
                   "amount_ratio_0", "amount_ratio_1"}},
      {"raw_mint", {"from", "tick_lower", "tick_upper", "amount", "token_id"}},
      {"raw_burn", {"from", "tick_lower", "tick_upper", "amount", "collect"}},
      {"raw_swap", {"from", "zero_for_one", "amount_specified", "sqrt_price_limit_x96"}},
      {"raw_collect", {"from", "tick_lower", "tick_upper", "amount_0_requested", "amount_1_requested"}},
      {"swapp", {}},  // no action
  };
  for (const Case& c : cases) EXPECT_EQ(action_argument_keys(c.action), c.keys) << c.action;
}

// The dotted path given to the check comes back in words: "trader.buy.swap" is agent trader, event
// buy, action swap. The full error text is compared, so a change of wording in the check has to be
// made here too.
TEST(DocumentActionKeys, RefusesWhatTheActionWouldSkipNamingWhereItStands) {
  const std::string place = "agent trader, event buy, action swap: ";
  // The same keys in the same order as the swap row of the table above.
  const std::string swap_keys =
      R"("from", "price_limit", "sqrt_price_limit_x96", "amount0_in", "amount1_in", "amount0_out", "amount1_out")";
  struct Case {
    const char* name;
    const char* payload;
    std::string refusal;  // empty: taken
  };
  // Three kinds of refusal are covered: an unknown key inside "args", which is answered with the
  // list of accepted keys; a missing "args", which also names a stray key if there is one; and a
  // key standing beside a good "args". In the second row of misspellings the good "amount1_in"
  // does not excuse "pricelimit".
  const Case cases[] = {
      {"a swap as written", R"({"name": "swap", "args": {"amount1_in": 500, "price_limit": 2000}})", ""},
      {"a misspelt amount", R"({"name": "swap", "args": {"amount1_inn": 1}})",
       place + R"(swap takes no argument "amount1_inn"; it takes )" + swap_keys},
      {"a good key beside a misspelt one", R"({"name": "swap", "args": {"amount1_in": 1, "pricelimit": 2}})",
       place + R"(swap takes no argument "pricelimit"; it takes )" + swap_keys},
      {"a key of another action", R"({"name": "swap", "args": {"amount0": 1}})",
       place + R"(swap takes no argument "amount0"; it takes )" + swap_keys},
      {"a raw key in the user form", R"({"name": "mint", "args": {"tick_lower": 0, "tick_upper": 60, "liquidity": 1}})",
       place + R"(mint takes no argument "liquidity"; it takes "from", "tick_lower", "tick_upper", "price_lower", )"
               R"("price_upper", "amount", "amount0", "amount1", "token_id")"},
      {"args misspelt", R"({"name": "swap", "arg": {"amount1_in": 1}})",
       place + R"(the swap action has no "args"; "arg" is not a key of an action, its arguments go under "args")"},
      {"no args", R"({"name": "swap"})", place + R"(the swap action has no "args")"},
      {"a key beside args", R"({"name": "raw_swap", "args": {"zero_for_one": true, "amount_specified": 1}, "from": "x"})",
       place + R"(an action holds "name" and "args", not "from")"},
      // Left to the action's reader, whose schema names the fault.
      {"an unknown action", R"({"name": "swapp", "args": {"whatever": 1}})", ""},
      {"a name that is no text", R"({"name": 5, "args": {}})", ""},
      {"args that are no map", R"({"name": "swap", "args": [1]})", ""},
  };
  for (const Case& c : cases) {
    auto checked = check_document_action_keys("trader.buy.swap", json(c.payload));
    // A passed check is turned into the empty text, so one comparison serves both the accepted and
    // the refused rows.
    EXPECT_EQ(checked.ok() ? std::string() : checked.error().chain_text(), c.refusal) << c.name;
  }
}

// A price limit and a sender do not count as asking for something; one of the four amounts has to
// be present, whatever its value. The burn row, with a ratio of 0, shows that a zero request in
// another action is let through as well.
TEST(DocumentActionKeys, RefusesASwapThatAsksForNothingAndOnlyThat) {
  struct Case {
    const char* payload;
    bool refused;
  };
  const Case cases[] = {
      {R"({"name": "swap", "args": {}})", true},
      {R"({"name": "swap", "args": {"price_limit": 2000, "from": "0x0000000000000000000000000000000000000001"}})", true},
      // An amount of 0 is asked for: it fails as the transaction it is.
      {R"({"name": "swap", "args": {"amount1_in": 0}})", false},
      {R"({"name": "swap", "args": {"amount0_out": "0.000000000000000000001"}})", false},
      // Each of the four amounts alone asks for something.
      {R"({"name": "swap", "args": {"amount0_in": 1}})", false},
      {R"({"name": "swap", "args": {"amount1_out": 1}})", false},
      {R"({"name": "burn", "args": {"tick_lower": 0, "tick_upper": 60, "amount_ratio": 0}})", false},
  };
  for (const Case& c : cases) {
    auto box = parse_pool_action(json(c.payload));
    // The test has to stop here on failure, since the next line reads the parsed action.
    ASSERT_TRUE(box.ok()) << c.payload << ": " << box.error().chain_text();
    // The names "swap" and "burn" must parse to the user form, not to a raw one. The check takes
    // the action held inside that form, so a null pointer would be dereferenced below if the test
    // went on.
    const auto* user = dynamic_cast<const UserPoolAction*>(box.value().get());
    ASSERT_NE(user, nullptr) << c.payload;
    // The last part of the path is "x" while the action is a swap, so the message shows which word
    // comes from the path and which from the action itself.
    auto checked = check_document_action_asks("a.e.x", user->action);
    EXPECT_EQ(!checked.ok(), c.refused) << c.payload;
    if (!checked.ok()) {
      EXPECT_EQ(checked.error().chain_text(),
                R"(agent a, event e, action x: swap asks for nothing: give one of "amount0_in", "amount1_in", )"
                R"("amount0_out", "amount1_out")");
    }
  }
}

}  // namespace document_action_test
