/*
 * Checks the forms in which a wallet is stored, MessagePack and JSON: the exact bytes or text
 * written, what reads back, and the messages malformed input gives. Expected bytes are either
 * spelled out through bytes_of or taken from a fixture file that a Python script makes for the
 * same wallet as fixture_wallet, so the two must change together. The failure tests take the
 * stored form of a small wallet, or its separately encoded fields, and spoil one place. The last
 * two tests cover metadata bytes as base64 text in JSON and stored zeros with a minus sign.
 */
#include "wallet/stored_forms.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "test_support.hpp"
#include "wallet_test_support.hpp"

namespace dva::wallet {
namespace stored_forms_test {

using dva::test_support::hex;
using dva::test_support::unhex;
using test::amount;
using test::sym;

// Bytes written as the examples list them: hex byte pairs and quoted texts.
std::string bytes_of(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) {
    // A part that starts with a quote is taken as text without its two quotes, and no length
    // marker is added: the caller writes it, as a5 before the five letters of alice.
    if (!p.empty() && p.front() == '"') {
      out += p.substr(1, p.size() - 2);
    } else {
      std::string digits;
      for (char c : p)
        if (c != ' ') digits += c;
      out += unhex(digits);
    }
  }
  return out;
}

// Reads pairs of a name and hex digits, separated by white space, and gives the decoded bytes by
// name. A file that cannot be opened gives an empty map and no error, so the caller must check the
// size before looking a name up.
std::map<std::string, std::string> python_fixtures() {
  std::ifstream in(std::string(DVA_SOURCE_DIR) + "/tests/fixtures/wallet/msgpack_fixtures.txt");
  std::map<std::string, std::string> out;
  std::string name, h;
  while (in >> name >> h) out[name] = unhex(h);
  return out;
}

BigUint big(std::string_view digits) { return BigUint::parse(digits).value(); }

LPTokenUniv3 lp(std::string id, std::int32_t lower, std::int32_t upper, BigUint liquidity, std::string pool,
                double fg0, double fg1, BigUint owed0, BigUint owed1) {
  return LPTokenUniv3{std::move(id), lower, upper, std::move(liquidity), std::move(pool), fg0, fg1,
                      std::move(owed0), std::move(owed1)};
}

// The wallet that gen_msgpack_fixtures.py describes.
Wallet fixture_wallet() {
  // Insertion order counts: the maps are written in it, USDC ahead of DAI, and the result is
  // compared byte for byte with the Python fixtures. A value changed here needs the fixtures
  // generated anew.
  Wallet w;
  w.holdings.insert_unrecorded(sym("USDC"), amount("1500000.0"));
  w.holdings.insert_unrecorded(sym("WETH"), amount("NaN"));
  w.holdings.insert_unrecorded(sym("DAI"), amount("-3.25"));
  w.tokens_metadata.insert_unrecorded(sym("USDC"), TokenMetadata{ArcStr("USDC coin"), sym("USDC"), 6});
  w.tokens_metadata.insert_unrecorded(sym("WETH"), TokenMetadata{ArcStr("WETH coin"), sym("WETH"), 18});
  // Values at the edges of the encoding. 18446744073709551621 is 2^64 + 5 and takes three 32-bit
  // digits (5, 0, 1). Limbs are 64 bits wide, lowest first, so 2^8 in the fourth stands for 2^(8 +
  // 192). ldexp(1.0, -1074) is the smallest positive double. The ticks -32 and 127 are the last
  // that fit in one byte, and 40 letters exceed the 31 that a one-byte text marker can count.
  w.erc721_tokens = {
      lp("7", -600, 600, big("18446744073709551621"), "pool", 1.5, -0.0, BigUint(1), BigUint(0)),
      lp("7", -887272, 887272,
         BigUint::from_limbs({std::uint64_t{1} << 33, 0, 0, std::uint64_t{1} << 8}),  // 2^200 + 2^33
         "other_pool", 1e300, std::ldexp(1.0, -1074), BigUint(std::uint64_t{1} << 32),
         BigUint::from_u128(~static_cast<unsigned __int128>(0))),
      lp("8", -32, 127, BigUint(0), std::string(40, 'p'), 0.0, 0.0, BigUint(0), BigUint(0)),
  };
  w.agent_name = Identifier::literal("alice_2");
  w.mapping_token_ids.insert_unrecorded(TokenIdKey{"7", "pool"}, {"7_#1", "7_#2"});
  w.mapping_token_ids.insert_unrecorded(TokenIdKey{"8", "p"}, {});
  w.user_metadata_store.insert_unrecorded("note", {0, 255, 7});
  w.user_metadata_store.insert_unrecorded("empty", {});
  return w;
}

// Equal as stored: NaN balances compare equal through the decimal's own
// equality, and every float here is a number.
void expect_same(const Wallet& a, const Wallet& b) {
  EXPECT_EQ(a, b);
  EXPECT_EQ(hex(to_msgpack(a)), hex(to_msgpack(b)));
}

Wallet empty_alice() {
  Wallet w;
  w.agent_name = Identifier::literal("alice");
  return w;
}

TEST(WalletStoredForms, EmptyWalletOfAliceIsTheHundredBytes) {
  // 86 opens a map of six fields, a8 a text of 8 bytes, 80 is an empty map and 90 an empty array.
  // The count: 1 for the marker, then 10, 17, 15, 17, 19 and 21 bytes for the fields, each a key
  // with its length byte and its value.
  const std::string expected =
      bytes_of({"86", "a8", "\"holdings\"", "80", "af", "\"tokens_metadata\"", "80", "ad", "\"erc721_tokens\"", "90",
                "aa", "\"agent_name\"", "a5", "\"alice\"", "b1", "\"mapping_token_ids\"", "80", "b3",
                "\"user_metadata_store\"", "80"});
  ASSERT_EQ(expected.size(), 100u);
  EXPECT_EQ(hex(to_msgpack(empty_alice())), hex(expected));
  auto back = wallet_from_msgpack(expected);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(back.value(), empty_alice());
}

TEST(WalletStoredForms, TokenMetadataExamples) {
  const TokenMetadata m{ArcStr("Token A"), sym("TKA"), 18};
  // Written by itself the metadata is an array of three (93) without field names; inside a wallet
  // written in the default form it is a map of three (83) with them.
  EXPECT_EQ(hex(to_msgpack(m)), hex(bytes_of({"93", "a7", "\"Token A\"", "a3", "\"TKA\"", "12"})));
  Wallet w = empty_alice();
  w.tokens_metadata.insert_unrecorded(sym("TKA"), m);
  const std::string named = to_msgpack(w);
  const std::string inner =
      bytes_of({"83", "a4", "\"name\"", "a7", "\"Token A\"", "a6", "\"symbol\"", "a3", "\"TKA\"", "a8", "\"decimals\"", "12"});
  EXPECT_NE(named.find(inner), std::string::npos);
  auto back = token_metadata_from_msgpack(inner);  // either form reads back
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(back.value(), m);
}

TEST(WalletStoredForms, PositionTokenExample) {
  // The liquidity 2^32 is the digit list 0, 1 in base 2^32, lowest first, hence 92 00 01, and a
  // zero is the empty list 90. The ticks take the shortest integer form that holds them: -600 as
  // int16 is 65536 - 600 = 64936, or fd a8, and 600 as uint16 is 02 58.
  const LPTokenUniv3 t = lp("7", -600, 600, BigUint(std::uint64_t{1} << 32), "pool", 0.0, 0.0, {}, {});
  const std::string expected = bytes_of({"99", "a1", "\"7\"", "d1 fd a8", "cd 02 58", "92 00 01", "a4", "\"pool\"",
                                         "cb 00 00 00 00 00 00 00 00", "cb 00 00 00 00 00 00 00 00", "90", "90"});
  EXPECT_EQ(hex(to_msgpack(t)), hex(expected));
  EXPECT_EQ(lp_token_from_msgpack(expected).value(), t);
}

TEST(WalletStoredForms, IntegerAndDigitForms) {
  struct Case {
    BigUint liquidity;
    std::int32_t tick;
    const char* liquidity_hex;
    const char* tick_hex;
  };
  // The cases sit on both sides of a change of form: -32 is the lowest value a single byte holds
  // (e0), so -33 needs a marker and a byte (d0 df), while 127 still fits alone (7f). With the
  // digits, 0xffffffff is one digit behind the marker ce, and 2^64 is three digits, 0, 0 and 1.
  const Case cases[] = {
      {BigUint(0), -887272, "90", "d2fff27618"},
      {BigUint(1), -32, "9101", "e0"},
      {big("18446744073709551616"), 127, "93000001", "7f"},
      {BigUint(std::uint64_t{0xffffffff}), -33, "91ceffffffff", "d0df"},
  };
  for (const auto& c : cases) {
    LPTokenUniv3 t = lp("", c.tick, 0, c.liquidity, "", 0.0, 0.0, {}, {});
    const std::string h = hex(to_msgpack(t));
    // 99, a0 (token id), then the lower tick, 00 (upper tick), then the liquidity.
    EXPECT_EQ(h.substr(0, 4), "99a0");
    EXPECT_EQ(h.substr(4, std::strlen(c.tick_hex)), c.tick_hex);
    EXPECT_EQ(h.substr(4 + std::strlen(c.tick_hex) + 2, std::strlen(c.liquidity_hex)), c.liquidity_hex);
    EXPECT_EQ(lp_token_from_msgpack(to_msgpack(t)).value(), t);
  }
}

TEST(WalletStoredForms, MatchesPythonMsgpackBothWays) {
  const auto fixtures = python_fixtures();
  // Must stop the test here: without the fixture file the map is empty, and at() below would
  // throw.
  ASSERT_EQ(fixtures.size(), 4u) << "run tests/fixtures/wallet/gen_msgpack_fixtures.py";
  const Wallet w = fixture_wallet();
  EXPECT_EQ(hex(to_msgpack(w, RecordForm::Named)), hex(fixtures.at("wallet_named")));
  EXPECT_EQ(hex(to_msgpack(w, RecordForm::Positional)), hex(fixtures.at("wallet_positional")));
  for (const char* name : {"wallet_named", "wallet_positional"}) {
    SCOPED_TRACE(name);
    auto back = wallet_from_msgpack(fixtures.at(name));
    ASSERT_TRUE(back.ok()) << back.error().message;
    expect_same(back.value(), w);
    // The negative zero keeps its sign.
    EXPECT_TRUE(std::signbit(back.value().erc721_tokens[0].fee_growth_inside_1_last_x128.value));
  }
  EXPECT_EQ(hex(to_msgpack(TokenMetadata{ArcStr("Token A"), sym("TKA"), 18})),
            hex(fixtures.at("token_metadata_positional")));
}

TEST(WalletStoredForms, JsonRoundTripIncludingPairKeysAndNonFiniteFloats) {
  Wallet w = fixture_wallet();
  w.erc721_tokens[0].fee_growth_inside_0_last_x128 = std::nan("");
  w.erc721_tokens[1].fee_growth_inside_1_last_x128 = -HUGE_VAL;
  const std::string text = to_json(w);
  // JSON keys must be text, so a key made of a token id and a pool name is written as a small JSON
  // array inside the key, with its quotes escaped.
  EXPECT_NE(text.find("\"mapping_token_ids\":{\"[\\\"7\\\",\\\"pool\\\"]\":[\"7_#1\",\"7_#2\"],"
                      "\"[\\\"8\\\",\\\"p\\\"]\":[]}"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"holdings\":{\"USDC\":{\"type\":\"Unscaled\",\"value\":\"1500000.0\"},"
                      "\"WETH\":{\"type\":\"Unscaled\",\"value\":\"NaN\"}"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"fee_growth_inside_0_last_x128\":null"), std::string::npos);
  // The objects' bytes as base64 text (Python's base64.b64encode(bytes([0, 255, 7])) is b'AP8H').
  EXPECT_NE(text.find("\"user_metadata_store\":{\"note\":\"AP8H\",\"empty\":\"\"}"), std::string::npos) << text;
  auto back = wallet_from_json(text);
  ASSERT_TRUE(back.ok()) << back.error().message;
  const Wallet& r = back.value();
  // null comes back as NaN (an infinity too: JSON keeps no sign of it).
  EXPECT_TRUE(std::isnan(r.erc721_tokens[0].fee_growth_inside_0_last_x128));
  EXPECT_TRUE(std::isnan(r.erc721_tokens[1].fee_growth_inside_1_last_x128));
  // NaN is not equal to itself, so the two floats already checked are set to 0 on both sides
  // before the wallets are compared as a whole.
  Wallet expected = w;
  expected.erc721_tokens[0].fee_growth_inside_0_last_x128 = 0.0;
  expected.erc721_tokens[1].fee_growth_inside_1_last_x128 = 0.0;
  Wallet got = r;
  got.erc721_tokens[0].fee_growth_inside_0_last_x128 = 0.0;
  got.erc721_tokens[1].fee_growth_inside_1_last_x128 = 0.0;
  EXPECT_EQ(got, expected);
  EXPECT_EQ(to_json(got), to_json(expected));
}

struct ReadCase {
  const char* name;
  std::string bytes;
  const char* message;
};

// Named wallet maps with the given entries (keys already encoded).
std::string wallet_map(std::size_t n, std::initializer_list<std::string_view> entries) {
  // The count goes into the low four bits of the marker, so n must stay below 16. It is not
  // checked against the entries: the caller has to pass a matching number of key and value pairs.
  std::string out(1, static_cast<char>(0x80 + n));
  for (auto e : entries) out += e;
  return out;
}

// A text with a one-byte marker, which can count up to 31 bytes; the longest field name,
// user_metadata_store, has 19.
std::string str(std::string_view s) { return std::string(1, static_cast<char>(0xa0 + s.size())) + std::string(s); }

TEST(WalletStoredForms, MsgpackReadFailures) {
  const std::string holdings = str("holdings") + "\x80";
  const std::string metadata = str("tokens_metadata") + "\x80";
  const std::string tokens = str("erc721_tokens") + "\x90";
  const std::string agent = str("agent_name") + str("alice");
  const std::string mapping = str("mapping_token_ids") + "\x80";
  const std::string store = str("user_metadata_store") + "\x80";
  // The six values in field order without the array's marker, so that a case can put a wrong count
  // in front.
  const std::string fields_positional = std::string("\x80\x80\x90", 3) + str("alice") + "\x80\x80";
  const std::string scaled =
      str("holdings") + "\x81" + str("USDC") + "\x82" + str("type") + str("Scaled") + str("value") + str("1");
  const std::string lower_scaled =
      str("holdings") + "\x81" + str("USDC") + "\x82" + str("type") + str("scaled") + str("value") + str("1");

  // Literals that hold a zero byte are given their length, since a plain literal would end there.
  // A bin is read as a sequence of its bytes, so one that starts with 7 offers the integer 7 where
  // the holdings map is due. The digit behind cf is 2^32, one more than 32 bits hold, and cd 01 2c
  // is 256 + 44 = 300, past the u8 range. In the duplicate case a field is missing too, but the
  // second holdings is what gets reported.
  const ReadCase cases[] = {
      {"empty input", "", "IO error while reading marker: failed to fill whole buffer"},
      {"missing field", wallet_map(5, {holdings, metadata, tokens, agent, mapping}),
       "missing field `user_metadata_store`"},
      {"duplicate field", wallet_map(6, {holdings, holdings, metadata, tokens, agent, mapping}),
       "duplicate field `holdings`"},
      {"five elements", std::string("\x95\x80\x80\x90", 4) + str("alice") + "\x80", "invalid length 5, expected struct Wallet with 6 elements"},
      {"seven elements", "\x97" + fields_positional + "\x80", "array had incorrect length, expected 6"},
      {"scaled amount", wallet_map(6, {scaled, metadata, tokens, agent, mapping, store}),
       "expected Unscaled, found Scaled"},
      {"unknown unit", wallet_map(6, {lower_scaled, metadata, tokens, agent, mapping, store}),
       "unknown variant `scaled`, expected `Scaled` or `Unscaled`"},
      {"bin starting with 7", std::string("\xc4\x02\x07\x00", 4), "invalid type: integer `7`, expected a map"},
      {"empty bin", std::string("\xc4\x00", 2), "invalid length 0, expected struct Wallet with 6 elements"},
      {"a float key", wallet_map(1, {std::string("\xcb\0\0\0\0\0\0\0\0", 9) + "\x80"}),
       "invalid type: floating point `0.0`, expected field identifier"},
      {"a boolean", "\xc3", "invalid type: boolean `true`, expected struct Wallet"},
      {"bad agent name", wallet_map(6, {holdings, metadata, tokens, str("agent_name") + str("1x"), mapping, store}),
       nullptr},
      {"digit beyond 32 bits",
       wallet_map(6, {holdings, metadata,
                      str("erc721_tokens") + "\x91\x99" + str("7") + std::string("\x00\x00\x91\xcf\x00\x00\x00\x01\x00\x00\x00\x00", 12) +
                          str("p") + std::string("\x00\x00\x90\x90", 4),
                      agent, mapping, store}),
       "invalid value: integer `4294967296`, expected u32"},
      {"decimals beyond u8",
       wallet_map(6, {holdings, str("tokens_metadata") + "\x81" + str("T") + "\x93" + str("T coin") + str("T") + "\xcd\x01\x2c",
                      tokens, agent, mapping, store}),
       "invalid value: integer `300`, expected u8"},
      {"mapping key of one text",
       wallet_map(6, {holdings, metadata, tokens, agent, str("mapping_token_ids") + "\x81" + str("7") + "\x90", store}),
       "invalid type: string \"7\", expected a tuple of size 2"},
      {"liquidity as text",
       wallet_map(6, {holdings, metadata,
                      str("erc721_tokens") + "\x91\x99" + str("7") + std::string("\x00\x00", 2) + str("x") + str("p") +
                          std::string("\x00\x00\x90\x90", 4),
                      agent, mapping, store}),
       "invalid type: string \"x\", expected a sequence of unsigned 32-bit numbers"},
      // Only unsigned integers name fields by position: int8 3 is no field identifier.
      {"signed-marker key", wallet_map(1, {std::string("\xd0\x03") + str("bob")}),
       "invalid type: integer `3`, expected field identifier"},
      {"nil key", wallet_map(1, {std::string("\xc0") + str("bob")}), "invalid type: unit value, expected field identifier"},
      {"reserved marker", "\xc1", "wrong msgpack marker Reserved"},
      {"ends inside a length", std::string("\xdc\x00", 2), "IO error while reading data: failed to fill whole buffer"},
      {"ends where a value is due", std::string("\x86") + str("holdings") + "\x81" + str("USDC"),
       "IO error while reading marker: failed to fill whole buffer"},
      {"text not UTF-8", wallet_map(6, {holdings, metadata, tokens, str("agent_name") + "\xa2\xff\xfe", mapping, store}),
       "string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = wallet_from_msgpack(c.bytes);
    ASSERT_FALSE(r.ok());
    if (c.message) {
      EXPECT_EQ(r.error().message, c.message);
    } else {
      // The reader puts the refused text in quotes ahead of the parser's first message; asking the
      // parser for it keeps its wording out of this test.
      EXPECT_EQ(r.error().message, "\"1x\" " + Identifier::parse("1x").error().entries().front().message);
    }
  }
}

TEST(WalletStoredForms, MsgpackReadLeniencies) {
  const std::string base = to_msgpack(empty_alice());
  // Bytes after the first complete value are ignored.
  EXPECT_EQ(wallet_from_msgpack(base + "\xc1garbage").value(), empty_alice());
  // Unknown keys are skipped with their values, whatever their kind; the
  // integer key 3 is agent_name.
  std::string extra(1, '\x88');
  // 88 announces eight entries: the six of base without its marker, the key extra with an array of
  // a map and a nil, and key 3 with bob. The duplicate error shows that the nested value was
  // skipped to its end, since key 3 was found right behind it.
  extra.append(base, 1).append(str("extra")).append("\x92\x81\x01\x02\xc0\x03").append(str("bob"));
  auto r = wallet_from_msgpack(extra);
  ASSERT_FALSE(r.ok());  // agent_name given twice
  EXPECT_EQ(r.error().message, "duplicate field `agent_name`");
  // The unsigned keys 0 to 5 name the six fields in order. 86 counts just these, so the bytes
  // after the value of key 5 lie past the end of the map.
  std::string by_number = bytes_of({"86", "00", "80", "01", "80", "02", "90", "03"}) + str("bob") +
                          bytes_of({"04", "80", "05", "80", "a5"}) + "extra" + "\x81\x01\x02";
  r = wallet_from_msgpack(by_number);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r.value().agent_name, Identifier::literal("bob"));
  // An unsigned key past the last field names none and is skipped; a bin
  // key equal to a field name selects that field.
  std::string past_last(1, '\x87');
  past_last.append(base, 1).append("\x07\xc3");
  EXPECT_EQ(wallet_from_msgpack(past_last).value(), empty_alice());
  std::string bin_key = bytes_of({"86", "00", "80", "01", "80", "02", "90", "c4 0a"}) + "agent_name" + str("bob") +
                        bytes_of({"04", "80", "05", "80"});
  r = wallet_from_msgpack(bin_key);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r.value().agent_name, Identifier::literal("bob"));
  // A key given twice in a map: the later entry replaces the earlier one.
  const std::string one = bytes_of({"82"}) + str("type") + str("Unscaled") + str("value");
  std::string twice = bytes_of({"86"}) + str("holdings") + bytes_of({"82"}) + str("USDC") + one + str("1") + str("USDC") +
                      one + str("2");
  twice.append(base, base.find(str("tokens_metadata")));
  r = wallet_from_msgpack(twice);
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_EQ(r.value().holdings.size(), 1u);
  EXPECT_EQ(r.value().holdings.get(sym("USDC"))->inner.to_string(), "2");
  // A byte string may come as a bin.
  std::string with_bin = base.substr(0, base.size() - 1) + "\x81" + str("k") + std::string("\xc4\x02\x01\xff", 4);
  r = wallet_from_msgpack(with_bin);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(*r.value().user_metadata_store.get("k"), (std::vector<std::uint8_t>{1, 255}));
  // A fee growth written as an integer reads as that float.
  std::string t = to_msgpack(lp("7", 0, 0, {}, "p", 0.0, 0.0, {}, {}));
  const std::string zero_float("\xcb\0\0\0\0\0\0\0\0", 9);
  // The first match is fee_growth_inside_0_last_x128, as nothing ahead of it is written as a
  // float. Its nine bytes give way to the single byte 05.
  const std::size_t at = t.find(zero_float);
  t = t.substr(0, at) + "\x05" + t.substr(at + 9);
  EXPECT_EQ(lp_token_from_msgpack(t).value().fee_growth_inside_0_last_x128.value, 5.0);
  // Nesting deeper than 1024 containers.
  std::string deep = str("holdings");
  // One map and 1100 arrays of one element pass the limit. The depth error is expected although an
  // array stands where the holdings map belongs.
  deep = "\x81" + deep + std::string(1100, '\x91');
  EXPECT_EQ(wallet_from_msgpack(deep).error().message, "depth limit exceeded");
}

TEST(WalletStoredForms, JsonReadFailures) {
  const std::string ok = to_json(empty_alice());
  // Replaces the first occurrence of from, which must be in the text just as to_json spells it,
  // without blanks; otherwise find gives npos and the pieces no longer fit together.
  auto with = [&](std::string_view from, std::string_view to) {
    const std::size_t at = ok.find(from);
    return ok.substr(0, at) + std::string(to) + ok.substr(at + from.size());
  };
  struct Case {
    std::string text;
    // Compared as the start of the message, so that whatever the JSON reader puts behind it does
    // not matter.
    const char* prefix;
  };
  // A pair key must hold an array of two texts: a bare 7 and an array of one are refused with the
  // same words. The reader of a wallet array stops after six elements, so a seventh is met as
  // trailing characters and not as a wrong length.
  const Case cases[] = {
      {with("\"holdings\":{}", "\"holdings\":{\"USDC\":{\"type\":\"Scaled\",\"value\":\"1\"}}"),
       "expected Unscaled, found Scaled"},
      {with("\"mapping_token_ids\":{}", "\"mapping_token_ids\":{\"7\":[]}"),
       "invalid value: string \"7\", expected a JSON array of a token id and a pool name"},
      {with("\"mapping_token_ids\":{}", "\"mapping_token_ids\":{\"[\\\"7\\\"]\":[]}"),
       "invalid value: string \"[\\\"7\\\"]\", expected a JSON array of a token id and a pool name"},
      {with(",\"user_metadata_store\":{}", ""), "missing field `user_metadata_store`"},
      {with("\"holdings\":{}", "\"holdings\":{\"USDC\":{\"type\":\"scaled\",\"value\":\"1\"}}"),
       "unknown variant `scaled`, expected `Scaled` or `Unscaled`"},
      // The whole stored amount is read before its unit is looked at.
      {with("\"holdings\":{}", "\"holdings\":{\"USDC\":{\"type\":\"Scaled\",\"value\":\"x\"}}"),
       "invalid value: string \"x\", expected a Decimal type representing a fixed-point number"},
      // Arrays are positional: one short, or one too long, fails.
      {"[{},{},[],\"alice\",{}]", "invalid length 5, expected struct Wallet with 6 elements"},
      {"[{},{},[],\"alice\",{},{},{}]", "trailing characters"},
  };
  for (const auto& c : cases) {
    auto r = wallet_from_json(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().message.substr(0, std::strlen(c.prefix)), c.prefix) << r.error().message;
  }
}

}  // namespace stored_forms_test
}  // namespace dva::wallet

namespace dva::wallet {
namespace stored_forms_test {

// A metadata object's bytes are base64 text in JSON, checked against
// Python's base64.b64encode; states written with arrays of byte values
// still read, and text that is not padded base64 of the bytes is refused.
TEST(WalletStoredForms, MetadataBytesAreBase64TextInJsonAndArraysStillRead) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string text;
  };
  // The lengths cover each padding: one byte ends in two = signs, two bytes in one, three in none.
  // The byte 102 is 01100110: its first six bits give 25, Z, and the other two filled up with
  // zeros give 32, g. 251 and 255 reach the digits 62 and 63.
  const Case cases[] = {
      {{}, ""},
      {{102}, "Zg=="},
      {{102, 111}, "Zm8="},
      {{102, 111, 111}, "Zm9v"},
      {{0, 1, 2, 3, 4}, "AAECAwQ="},
      {{251, 255}, "+/8="},  // the last two digits
  };
  const std::string head = R"({"holdings":{},"tokens_metadata":{},"erc721_tokens":[],"agent_name":"a",)"
                           R"("mapping_token_ids":{},"user_metadata_store":{"k":)";
  for (const Case& c : cases) {
    Wallet w;
    w.agent_name = Identifier::literal("a");
    w.user_metadata_store.insert_unrecorded("k", c.bytes);
    EXPECT_EQ(to_json(w), head + "\"" + c.text + "\"}}");
    std::string array = "[";
    for (std::uint8_t b : c.bytes) {
      if (array.size() > 1) array += ',';
      array += std::to_string(b);
    }
    for (const std::string& form : {"\"" + c.text + "\"", array + "]"}) {
      auto back = wallet_from_json(head + form + "}}");
      ASSERT_TRUE(back.ok()) << form << ": " << back.error().message;
      EXPECT_EQ(*back.value().user_metadata_store.get("k"), c.bytes) << form;
    }
    // MessagePack keeps its array of byte values.
    auto packed = wallet_from_msgpack(to_msgpack(w));
    ASSERT_TRUE(packed.ok()) << packed.error().message;
    EXPECT_EQ(*packed.value().user_metadata_store.get("k"), c.bytes);
  }
  const std::string expect = ", expected base64 text of the object's bytes";
  // The refused texts lack padding or have too much, go on after it, hold a blank, or use - and _
  // from the URL alphabet. In Zh== and Zm9= the last digit has bits beyond the bytes: h is 33, or
  // 100001, and its low four bits must be zero.
  for (const char* text : {"Zg", "Zg=", "Zh==", "Zm9=", "Z===", "Zg==Zg==", "Zm 9", "Zm9v=", "Zm-_"}) {
    auto refused = wallet_from_json(head + "\"" + text + "\"}}");
    ASSERT_FALSE(refused.ok()) << text;
    EXPECT_NE(refused.error().message.find(expect), std::string::npos) << text << ": " << refused.error().message;
  }
}

}  // namespace stored_forms_test
}  // namespace dva::wallet

namespace dva::wallet {
namespace stored_forms_test {

// A stored zero with a minus sign reads as 0, as a new wallet holds it, by
// JSON and by MessagePack, and is written back once, without the sign; its
// places stay (written by hand: "-0.0" is 0 at one place).
TEST(WalletStoredForms, AStoredZeroWithAMinusSignReadsAs0) {
  struct Case {
    const char* stored;
    const char* written;
  };
  // The sign goes but the places stay: -0e-3 has three, so it is written 0.000, while an exponent
  // of 5 adds none.
  const Case cases[] = {
      {"-0", "0"},
      {"-0.0", "0.0"},
      {"-0E5", "0"},
      {"-0e-3", "0.000"},
      // Below the decimal's 28th place: cut to a zero of 28 places.
      {"-0.00000000000000000000000000001", "0.0000000000000000000000000000"},
      {"0", "0"},
      {"-2", "-2"},  // a negative balance stays as stored
  };
  const std::string head = R"({"holdings":{"USDC":{"type":"Unscaled","value":")";
  const std::string tail = R"("}},"tokens_metadata":{},"erc721_tokens":[],"agent_name":"a",)"
                           R"("mapping_token_ids":{},"user_metadata_store":{}})";
  for (const Case& c : cases) {
    auto read = wallet_from_json(head + c.stored + tail);
    ASSERT_TRUE(read.ok()) << c.stored << ": " << read.error().message;
    EXPECT_EQ(to_json(read.value()), head + c.written + tail) << c.stored;
    Wallet w;
    w.agent_name = Identifier::literal("a");
    // Starts from a decimal parsed straight into the wallet and not from the JSON read above, so
    // the MessagePack reader is checked by itself.
    w.holdings.insert_unrecorded(sym("USDC"), Amount{Decimal::parse(c.stored).value()});
    auto packed = wallet_from_msgpack(to_msgpack(w));
    ASSERT_TRUE(packed.ok()) << packed.error().message;
    EXPECT_EQ(packed.value().balance(sym("USDC")).inner.to_string(), c.written) << c.stored;
  }
}

}  // namespace stored_forms_test
}  // namespace dva::wallet
