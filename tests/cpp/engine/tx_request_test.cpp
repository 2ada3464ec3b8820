/*
 * Checks how a pending request is written to JSON, read back, moved between payload kinds and
 * printed, and how a pool of such requests is stored. Much of it rests on one pair, the request
 * built by sample() and its text kSampleJson, which describe the same value and have to change
 * together. A second pair, with_digits() and digits_of(), plants number texts in the arguments and
 * takes them out again after a round trip, to show which digits survive. Refused inputs are judged
 * by the error message, often by its beginning alone. The last test covers the splitting of a
 * source text into agent, event and action.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/action_place.hpp"
#include "engine/interfaces.hpp"
#include "engine/tx_request.hpp"
#include "engine_test_support.hpp"
#include "serial/serial.hpp"

namespace dva::engine::test_payloads {
// Two payload kinds besides GenericPayload, for the downcast and conversion.
struct Action final : PayloadKind<Action> {
  static constexpr std::string_view kKindName = "Action";
  std::string debug_text() const { return "Action"; }
  // The codec below stores this text bare, with no object around it, and to_action in the
  // conversion test fills it from a generic payload's name.
  std::string name;
};
struct Third final : PayloadKind<Third> {
  static constexpr std::string_view kKindName = "Third";
  std::string debug_text() const { return "Third"; }
};
}  // namespace dva::engine::test_payloads

template <>
struct dva::serial::Codec<dva::engine::test_payloads::Action> {
  // Has to stay in step with write: one string and nothing else.
  static Status read(const Decoder& d, dva::engine::test_payloads::Action& out) { return d.read_string(out.name); }
  static void write(Encoder& e, const dva::engine::test_payloads::Action& v) { e.string(v.name); }
  static const TypeInfo& type() { return Codec<std::string>::type(); }
};
template <>
struct dva::serial::Codec<dva::engine::test_payloads::Third> {
  // There is no member to fill, so reading just checks that a unit stands there, which matches the
  // null that write puts out.
  static Status read(const Decoder& d, dva::engine::test_payloads::Third&) { return d.read_unit(); }
  static void write(Encoder& e, const dva::engine::test_payloads::Third&) { e.null(); }
  static const TypeInfo& type() { return Codec<std::string>::type(); }
};

namespace dva::engine {
namespace tx_request_test {

using test_payloads::Action;
using test_payloads::Third;
using testing::id;
using testing::key;

// The address comes from the text "abc", and kSenderText is its stored form in lower case. The
// debug text prints the same address in mixed case, so the two spellings in the expected texts are
// one value.
const Address kSender = agent_address("abc");
const std::string kSenderText = "0xb1b100b143eb343a52d0d74c24762b261479c5cd";

// Builds a new request on each call, because the payload sits in a unique_ptr and the tests move
// the request away into downcast, convert_request or the pool.
TxRequest sample() {
  GenericArgs args;
  // zeta goes in before alpha, so insertion order and name order differ and the expected texts can
  // tell them apart.
  args.insert_unrecorded(id("zeta"), serial::Value::json_integer(1));
  args.insert_unrecorded(id("alpha"), serial::Value::string("x"));
  return TxRequest{key("pool_a"), ArcStr("alice.ev.act"), kSender, 1.5,
                   std::make_unique<GenericPayload>(id("swap"), std::move(args))};
}

// Uses kSenderText while it is being initialised, so it has to stay below it: objects at namespace
// scope are initialised in the order they are defined within a file. The request's members stand
// in declared order, the arguments in insertion order.
const std::string kSampleJson = R"({"protocol":"pool_a","source":"alice.ev.act","sender":")" + kSenderText +
                                R"(","order":1.5,"payload":{"GenericPayload":{"name":"swap","args":{"zeta":1,"alpha":"x"}}}})";

TEST(TxRequest, StoredFormRoundTripsWithItsPayloadKind) {
  const TxRequest r = sample();
  EXPECT_EQ(request_to_json(r), kSampleJson);
  auto back = request_from_json(kSampleJson);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(request_to_json(back.value()), kSampleJson);
  // The downcast takes the request out of back, so the comparison of its text has to come before
  // this line.
  auto typed = downcast<GenericPayload>(std::move(back).value());
  ASSERT_TRUE(typed.ok());
  const auto& p = typed.value().payload;
  EXPECT_EQ(p.name.as_str(), "swap");
  // Arguments keep the order they were read in.
  ASSERT_EQ(p.args.size(), 2u);
  EXPECT_EQ(p.args.entries()[0].key.as_str(), "zeta");
  EXPECT_EQ(p.args.entries()[1].key.as_str(), "alpha");
  EXPECT_EQ(typed.value().protocol, key("pool_a"));
  EXPECT_EQ(typed.value().sender, kSender);
  // 1.5 has an exact binary form, so plain equality holds after the trip through text.
  EXPECT_EQ(typed.value().order, 1.5);
}

TEST(TxRequest, ObjectMembersInAnyOrderWithExtrasRead) {
  // The payload is given as an array here, name first and arguments second, where the stored form
  // uses an object. The member "extra" is unknown to the reader and is skipped.
  const std::string text = R"({"payload":{"GenericPayload":["swap",{"zeta":1,"alpha":"x"}]},"extra":[1,2],"order":1.5,)"
                           R"("sender":")" + kSenderText + R"(","source":"alice.ev.act","protocol":"pool_a"})";
  auto r = request_from_json(text);
  ASSERT_TRUE(r.ok()) << r.error().message;
  // Writing brings back the one stored form: members in declared order, the payload as an object,
  // the extra member gone.
  EXPECT_EQ(request_to_json(r.value()), kSampleJson);
}

TEST(TxRequest, ReaderErrorsNameTheField) {
  struct Case {
    std::string text;
    std::string starts_with;
  };
  // These two fragments carry no comma of their own; the rows add the commas, which lets a row
  // repeat a member or leave it out.
  const std::string sender = R"("sender":")" + kSenderText + R"(")";
  const std::string payload = R"("payload":{"GenericPayload":{"name":"n","args":{}}})";
  // Arrays are judged by length, so the four-element one is told its length and no field name.
  // 0xPool is refused as an address, while 9lives, an argument name, is refused by the identifier
  // pattern. The row that holds just protocol and payload lacks source, sender and order, and
  // source is the one reported.
  const Case cases[] = {
      {R"({"protocol":"p","source":"s",)" + sender + "," + payload + "}", "missing field `order`"},
      {R"({"protocol":"p","source":"s",)" + sender + "," + sender + R"(,"order":0,)" + payload + "}",
       "duplicate field `sender`"},
      {R"(["p","s",")" + kSenderText + R"(",0])", "invalid length 4, expected struct TxRequest with 5 elements"},
      {R"({"protocol":"p","source":"s",)" + sender + R"(,"order":0,"payload":{"GenericPayload":{"args":{}}}})",
       "missing field `name`"},
      {R"({"protocol":"p","source":"s",)" + sender + R"(,"order":0,"payload":{"GenericPayload":["n"]}})",
       "invalid length 1, expected struct GenericPayload with 2 elements"},
      {R"({"protocol":"p","source":"s",)" + sender + R"(,"order":0,"payload":{"Nope":null}})",
       "unknown variant `Nope`"},
      {R"({"protocol":"p","source":"s",)" + sender +
           R"(,"order":0,"payload":{"GenericPayload":{"name":"n","args":{"9lives":1}}}})",
       "\"9lives\" does not match pattern /^[a-zA-Z_][a-zA-Z0-9_]*$/"},
      {R"({"protocol":"0xPool","source":"s",)" + sender + R"(,"order":0,)" + payload + "}",
       "The address 0xPool should be a valid crypto address"},
      // Absent keys are looked for in field order.
      {R"({"protocol":"p",)" + payload + "}", "missing field `source`"},
      {"1", "invalid type: integer `1`, expected struct TxRequest"},
      {R"({"protocol":"p","source":"s",)" + sender + R"(,"order":0,"payload":{"GenericPayload":1}})",
       "invalid type: integer `1`, expected struct GenericPayload"},
  };
  for (const Case& c : cases) {
    auto r = request_from_json(c.text);
    // The error is read next, so an accepted text has to end the test here.
    ASSERT_FALSE(r.ok()) << c.text;
    // The message may go on after the part given, so only its start is compared. A message shorter
    // than that gives a shorter substring and fails the comparison without throwing.
    EXPECT_EQ(r.error().message.substr(0, c.starts_with.size()), c.starts_with) << r.error().message;
  }
}

// A request whose arguments hold the digits given, at the top and nested.
TxRequest with_digits(const std::string& top, const std::string& nested) {
  GenericArgs args;
  // The value holds the digits as text and not a double, so nothing is rounded before the request
  // is written.
  args.insert_unrecorded(id("amount0_in"), serial::Value::number_text(top));
  serial::Value limits = serial::Value::object();
  serial::Value list = serial::Value::array();
  // This plain 7 fills index 0, which puts the nested number at index 1, where digits_of looks for
  // it and where the path ["limits","at",1] points.
  list.push(serial::Value::json_integer(7));
  list.push(serial::Value::number_text(nested));
  limits.insert("at", std::move(list));
  args.insert_unrecorded(id("limits"), std::move(limits));
  return TxRequest{key("pool_a"), ArcStr("gen"), kSender, 0.0,
                   std::make_unique<GenericPayload>(id("swap"), std::move(args))};
}

// The digits of the argument `name` (and the digits under limits.at[1]).
std::string digits_of(const TxRequest& r, std::string_view name) {
  // The cast to a reference throws std::bad_cast for another payload kind, so a wrong kind fails
  // the test at once.
  const auto& p = dynamic_cast<const GenericPayload&>(*r.payload);
  for (const auto& [k, v] : p.args) {
    if (k.as_str() != name) continue;
    // The arguments are walked in order and the first with this name decides. For "limits" the
    // number wanted lies deeper, as the second child of its "at" list.
    const serial::Value& at = name == "limits" ? v.find("at")->children()[1] : v;
    // The flag tells whether the value still has its digits as text. Without it the answer is the
    // double with the prefix "float ", and std::to_string gives six decimals: 0.5 becomes "float
    // 0.500000".
    return (at.flags() & serial::Value::kNumberText) ? std::string(at.text()) : "float " + std::to_string(at.as_float());
  }
  return "absent";
}

TEST(TxRequest, NumbersWithMoreDigitsThanADoubleReadBackExactly) {
  struct Case {
    std::string top, nested;
    bool listed;  // written with their digits beside them
  };
  // Python's Decimal("0.123456789012345678") and its kin: a double keeps
  // 0.12345678901234568 of the first.
  const Case cases[] = {
      {"0.123456789012345678", "-1.5E-30", true},
      {"123456789012345678901234567890", "1.5E+300", true},  // an integer's digits read back as they are
      {"79228162514264337593543950335", "340282366920938463463374607431768211456", false},
      // Beyond a double's range: the largest double of its sign in its place.
      {"1E+401", "-2.5E+999999", true},
      // Too small for a double: a zero in its place, as a reader takes it.
      {"1E-400", "-0.0", true},
      {"-1" + std::string(400, '0'), "2" + std::string(308, '0'), true},
  };
  // The third row holds integers within a double's range and needs no list, since their digits in
  // place are read back whole. The last row's integers do bring the list: 2 followed by 308 zeros
  // is 2e308, above the largest double of about 1.798e308.
  for (const Case& c : cases) {
    const std::string text = request_to_json(with_digits(c.top, c.nested));
    EXPECT_EQ(text.find("\"exact_numbers\"") != std::string::npos, c.listed) << text;
    auto back = request_from_json(text);
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_EQ(digits_of(back.value(), "amount0_in"), c.top) << text;
    EXPECT_EQ(digits_of(back.value(), "limits"), c.nested) << text;
    // Writing what was read gives the same text again, so repeated storing does not drift.
    EXPECT_EQ(request_to_json(back.value()), text);
  }
  // The stored form, the number still written in its place.
  EXPECT_EQ(request_to_json(with_digits("0.123456789012345678", "2.5")),
            R"({"protocol":"pool_a","source":"gen","sender":")" + kSenderText +
                R"(","order":0.0,"payload":{"GenericPayload":{"name":"swap","args":{"amount0_in":0.123456789012345678,)"
                R"("limits":{"at":[7,2.5]}},"exact_numbers":[[["amount0_in"],"0.123456789012345678"],)"
                R"([["limits","at",1],"2.5"]]}}})");
  // With both numbers out of range, the places in the arguments can hold just the nearest finite
  // double, and the sign of each has to be kept there.
  const std::string beyond = request_to_json(with_digits("1E+401", "-2.5E+999999"));
  EXPECT_NE(beyond.find(R"("amount0_in":1.7976931348623157e308,"limits":{"at":[7,-1.7976931348623157e308]})"),
            std::string::npos)
      << beyond;
}

TEST(TxRequest, APayloadWithoutExactNumbersReadsItsNumbersAsDoubles) {
  const std::string text = R"({"protocol":"pool_a","source":"gen","sender":")" + kSenderText +
                           R"(","order":0,"payload":{"GenericPayload":{"name":"swap","args":{"amount0_in":0.123456789012345678}}}})";
  auto back = request_from_json(text);
  ASSERT_TRUE(back.ok()) << back.error().message;
  // Both sides go through std::to_string, so they agree on "float 0.123457". The prefix is what
  // shows that no digit text was kept.
  EXPECT_EQ(digits_of(back.value(), "amount0_in"), "float " + std::to_string(0.12345678901234568));
}

TEST(TxRequest, ExactNumbersThatNameNoNumberOrHoldNoDigitsAreRefused) {
  // Arguments for the paths to hit or miss: a number, a string and a list of one number. The text
  // stops after a comma with three objects open, which is why each use below adds the member and
  // then three closing braces.
  const std::string head = R"({"protocol":"pool_a","source":"gen","sender":")" + kSenderText +
                           R"(","order":0,"payload":{"GenericPayload":{"name":"swap","args":{"a":0.5,"b":"x","c":[1]},)";
  struct Case {
    // Long quotes keep 20 characters at each end. A path of 200 k's is 204 characters long with
    // its brackets and quotes, so two of the 20 at each end are punctuation and 18 k's are left.
    std::string exact, message;
  };
  // An entry pairs a path with digits, and entries are counted from 1. List indexes start at 0 and
  // have to be numbers: ["c",1] is past the end of c, and ["c","0"] gives a text where an index is
  // needed. The empty path names the arguments as a whole, which is no number.
  const Case cases[] = {
      {R"([[["z"],"0.5"]])", R"(exact_numbers entry 1: ["z"] is not a number of the payload's arguments)"},
      {R"([[["b"],"0.5"]])", R"(exact_numbers entry 1: ["b"] is not a number of the payload's arguments)"},
      {R"([[["c",1],"0.5"]])", R"(exact_numbers entry 1: ["c",1] is not a number of the payload's arguments)"},
      {R"([[["c","0"],"0.5"]])", R"(exact_numbers entry 1: ["c","0"] is not a number of the payload's arguments)"},
      {R"([[[],"0.5"]])", R"(exact_numbers entry 1: [] is not a number of the payload's arguments)"},
      {R"([[["a"],"0.5"],[["a"],".5"]])", R"(exact_numbers entry 2: ".5" is not a decimal number)"},
      {R"([[["a"],"0x1"]])", R"(exact_numbers entry 1: "0x1" is not a decimal number)"},
      {R"([[["a"],"NaN"]])", R"(exact_numbers entry 1: "NaN" is not a decimal number)"},
      // The digits of another number than the one in their place.
      {R"([[["a"],"0.7"]])", R"(exact_numbers entry 1: "0.7" is not the number 0.5 at ["a"])"},
      {R"([[["c",0],"1.5"]])", R"(exact_numbers entry 1: "1.5" is not the number 1 at ["c",0])"},
      // What an entry quotes is cut short, its length said (cut_short's form).
      {R"([[["a"],")" + std::string(1000000, '7') + R"("]])",
       "exact_numbers entry 1: \"" + std::string(20, '7') + "\xE2\x80\xA6" + std::string(20, '7') +
           " (1000000 digits)\" is not the number 0.5 at [\"a\"]"},
      {R"([[["a"],")" + std::string(200, 'x') + R"("]])",
       "exact_numbers entry 1: \"" + std::string(20, 'x') + "\xE2\x80\xA6" + std::string(20, 'x') +
           " (200 characters)\" is not a decimal number"},
      {R"([[[")" + std::string(200, 'k') + R"("],"0.5"]])",
       "exact_numbers entry 1: [\"" + std::string(18, 'k') + "\xE2\x80\xA6" + std::string(18, 'k') +
           "\"] (204 characters) is not a number of the payload's arguments"},
      {R"([[["a"],0.5]])", "exact_numbers entry 1 is not a pair of a path and the number's digits"},
      {R"([["a"]])", "exact_numbers entry 1 is not a pair of a path and the number's digits"},
      {R"(5)", "invalid type: integer `5`, expected a sequence"},
  };
  for (const Case& c : cases) {
    auto r = request_from_json(head + R"("exact_numbers":)" + c.exact + "}}}");
    ASSERT_FALSE(r.ok()) << c.exact;
    EXPECT_EQ(r.error().message.substr(0, c.message.size()), c.message) << r.error().message;
  }
  // Read apart from the payload's fields, the member is refused twice as they are.
  auto twice = request_from_json(head + R"("exact_numbers":[],"exact_numbers":[]}}})");
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().message.substr(0, 32), "duplicate field `exact_numbers` ");
  // The digits are compared by value and not by spelling, so "1.0" is accepted for the 1 stored at
  // ["c",0].
  auto fine = request_from_json(head + R"("exact_numbers":[[["c",0],"1.0"]]}}})");
  ASSERT_TRUE(fine.ok()) << fine.error().message;
  // A number the list does not mention stays a plain double, even when other numbers have their
  // digits listed.
  EXPECT_EQ(digits_of(fine.value(), "a"), "float " + std::to_string(0.5));
}

TEST(TxRequest, DowncastGivesTheRequestBackWhenTheKindDiffers) {
  // The request is moved into the call, so a failed downcast has to hand it back in the error;
  // otherwise the payload would be lost.
  auto other = downcast<Action>(sample());
  ASSERT_FALSE(other.ok());
  TxRequest back = std::move(other).error();
  EXPECT_EQ(request_to_json(back), kSampleJson);
  // The request given back is still whole: a downcast to its real kind succeeds.
  EXPECT_TRUE(downcast<GenericPayload>(std::move(back)).ok());
}

TEST(TxRequest, TextForms) {
  // The debug text keeps the arguments in insertion order and wraps each value in its type, unlike
  // the JSON forms.
  EXPECT_EQ(request_debug(sample()),
            "TxRequest { protocol: Identifier(\"pool_a\"), source: ArcStr(\"alice.ev.act\"), sender: "
            "EthAddr(0xB1B100b143EB343A52d0d74C24762B261479C5Cd), order: 1.5, payload: GenericPayload { name: "
            "Identifier(\"swap\"), args: {Identifier(\"zeta\"): Number(1), Identifier(\"alpha\"): String(\"x\")} } }");
}

TEST(TxRequest, PayloadAsJsonValueOrdersMembersByName) {
  // The stored form keeps declared and inserted order; the JSON value, like
  // every JSON object value, is ordered by member name at every depth.
  const TxRequest r = sample();
  EXPECT_EQ(serial::to_json_text(r.payload->to_json_value()), R"({"args":{"alpha":"x","zeta":1},"name":"swap"})");
  // Making the JSON value sorts a separate value; the request itself keeps its order.
  EXPECT_EQ(request_to_json(r), kSampleJson);
}

TEST(TxRequest, ConversionForAProtocolTriesBothKindsThenTheJsonValue) {
  // The protocol has no part in the successful conversion checked first, but its name closes the
  // failure text further down.
  const IdentifierOrAddress protocol = key("pool_a");
  auto to_action = [](GenericPayload&& g) {
    Action a;
    a.name = std::string(g.name.as_str());
    return a;
  };
  // A GenericPayload is the second kind here: converted.
  auto converted = convert_request<Action, GenericPayload>(sample(), protocol, to_action,
                                                           [](const serial::Value&) -> Result<PayloadBox, ChainedError> {
                                                             // If the reader were called, this error would come
                                                             // back and the check below would fail, so success
                                                             // shows that the second kind was tried first.
                                                             return err(ChainedError("not reached"));
                                                           });
  ASSERT_TRUE(converted.ok());
  EXPECT_EQ(converted.value().payload.name, "swap");

  // Neither kind, and the reader gives back something that still fits
  // neither: the request's text form names the failure.
  std::string seen;
  // The sample holds a GenericPayload, which is neither Action nor Third, so the conversion falls
  // through to the reader.
  auto unfit = convert_request<Action, Third>(sample(), protocol, [](Third&&) { return Action{}; },
                                              [&](const serial::Value& v) -> Result<PayloadBox, ChainedError> {
                                                // Records what the reader is handed: the payload's
                                                // JSON value, with its members in name order.
                                                seen = serial::to_json_text(v);
                                                GenericArgs none;
                                                // The new name "again" differs from the sample's
                                                // "swap", so the failure text shows which payload it
                                                // prints.
                                                return PayloadBox(std::make_unique<GenericPayload>(Identifier::literal("again"), std::move(none)));
                                              });
  ASSERT_FALSE(unfit.ok());
  EXPECT_EQ(seen, R"({"args":{"alpha":"x","zeta":1},"name":"swap"})");
  // The payload printed is the one the reader gave back, while protocol, source, sender and order
  // are still those of the original request.
  EXPECT_EQ(unfit.error().message(),
            "TxRequest { protocol: Identifier(\"pool_a\"), source: ArcStr(\"alice.ev.act\"), sender: "
            "EthAddr(0xB1B100b143EB343A52d0d74C24762B261479C5Cd), order: 1.5, payload: GenericPayload { name: "
            "Identifier(\"again\"), args: {} } } cannot be parsed for protocol pool_a");
}

TEST(TxRequest, APayloadReadingFailureShowsThePayload) {
  const serial::Value payload = serial::parse_json_document(R"({"amount":"x"})").root;
  const ChainedError e = payload_read_error(serial::Error{"invalid type: string \"x\", expected u64"}, payload);
  // The chain puts the context first, here the payload's JSON, and then the cause, joined by a
  // colon.
  EXPECT_EQ(e.chain_text(), R"(value: {"amount":"x"}: invalid type: string "x", expected u64)");
}

TEST(MemPool, EmptyPoolIsAnObjectWithAnEmptyList) {
  LegacySimulatorMemPool pool;
  EXPECT_EQ(mem_pool_to_json(pool), R"({"tx":[]})");
  pool.tx.push_back(sample());
  const std::string text = mem_pool_to_json(pool);
  EXPECT_EQ(text, R"({"tx":[)" + kSampleJson + "]}");
  auto back = mem_pool_from_json(text);
  ASSERT_TRUE(back.ok()) << back.error().message;
  // Indexing an empty vector is undefined, so the size has to be settled before tx[0] is read.
  ASSERT_EQ(back.value().tx.size(), 1u);
  EXPECT_EQ(request_to_json(back.value().tx[0]), kSampleJson);
  // The array stands for the pool itself, by position, and not for its list. It lacks its one
  // element and is refused; an empty pool written this way would need a list inside.
  auto short_array = mem_pool_from_json("[]");
  ASSERT_FALSE(short_array.ok());
  // With a start position of 0, rfind can match nowhere but at the beginning, so a result of 0
  // means the message starts with the text.
  EXPECT_EQ(short_array.error().message.rfind("invalid length 0, expected struct LegacySimulatorMemPool with 1 element", 0), 0u)
      << short_array.error().message;
  const std::pair<std::string, std::string> refused[] = {
      {R"({"tx":[],"tx":[]})", "duplicate field `tx`"},
      {R"({"other":[]})", "missing field `tx`"},
  };
  for (const auto& [text, starts_with] : refused) {
    auto r = mem_pool_from_json(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().message.rfind(starts_with, 0), 0u) << r.error().message;
  }
  // As with a request, an unknown member is skipped, even when it comes before the known one.
  auto extra = mem_pool_from_json(R"({"other":1,"tx":[]})");
  ASSERT_TRUE(extra.ok()) << extra.error().message;
  EXPECT_TRUE(extra.value().tx.empty());
}

// An agent's action is named by the three parts of its source; an event
// name may hold dots, the agent's and the action's (identifiers) never.
TEST(ActionPlace, NamesTheAgentEventAndActionOfASource) {
  // The agent ends at the first dot and the action begins after the last, so all between them is
  // the event: "trader.buy at 9.00.swap" gives "buy at 9.00". Two dots side by side give an empty
  // event, which is still named. With fewer than two dots the source comes back unchanged.
  const std::pair<std::string_view, std::string> cases[] = {
      {"trader.buy.swap", "agent trader, event buy, action swap"},
      {"trader.buy at 9.00.swap", "agent trader, event buy at 9.00, action swap"},
      {"trader..swap", "agent trader, event , action swap"},
      {"trader.swap", "trader.swap"},  // no event: not an agent's source
      {"generated", "generated"},
  };
  for (const auto& [source, place] : cases) EXPECT_EQ(action_place(source), place) << source;
}

}  // namespace tx_request_test
}  // namespace dva::engine
