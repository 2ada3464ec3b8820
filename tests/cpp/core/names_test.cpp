// Identifiers, addresses, token symbols and pairs, shared strings, reports.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/siphash.hpp"
#include "core/arc_str.hpp"
#include "core/arc_str_fmt.hpp"
#include "core/debug_text.hpp"
#include "core/identifier.hpp"
#include "core/token_symbol.hpp"

namespace dva {
namespace names_test {

// Expected text of a report with one error: the path [0], a colon, the message, and the newline
// that text() puts after it. Tests compare it whole, so a change to the pattern's wording must be
// made here too.
const std::string kIdentMismatch = "[0]: does not match pattern /^[a-zA-Z_][a-zA-Z0-9_]*$/\n";
const std::string kSymbolMismatch = "[0]: does not match pattern /^[^/]+$/\n";
// The two spellings differ only in letter case, so they name the same 20 bytes;
// AddressesCompareByValue rests on that.
const std::string kAddrLower = "0x" + std::string(40, 'a');
const std::string kAddrUpper = "0x" + std::string(40, 'A');

TEST(ArcStr, SharesEqualsAndFrees) {
  ArcStr a("pool"), b("pool");
  // Equal texts built separately get separate blocks, so the equality below has to come from the
  // bytes and not from a shared pointer.
  EXPECT_FALSE(a.ptr_eq(b));
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hash(), b.hash());
  {
    // The inner scope ends c's life before the count is read again, which shows the count going
    // from 2 back to 1.
    ArcStr c = a;
    EXPECT_TRUE(c.ptr_eq(a));
    EXPECT_EQ(a.use_count(), 2u);
    EXPECT_EQ(c, b);
  }
  EXPECT_EQ(a.use_count(), 1u);
  EXPECT_EQ(a.as_str(), "pool");
  // Same length with a different last byte, then one text a prefix of the other: neither the
  // length alone nor the common bytes alone may decide.
  EXPECT_NE(ArcStr("abcd"), ArcStr("abce"));
  EXPECT_NE(ArcStr("abc"), ArcStr("abcd"));
}

// Texts in separate blocks, on both sides of the length where comparison
// leaves the inline loop, differing at each byte in turn: equality must
// agree with std::string's.
TEST(ArcStr, EqualityInOtherBlocksAgreesWithStdString) {
  // At n = 0 both handles hold the empty text and the inner loop does not run; only the length
  // check at the end then compares "" with "x".
  for (std::size_t n = 0; n <= 40; ++n) {
    const std::string text(n, 'x');
    EXPECT_EQ(ArcStr(text), ArcStr(text)) << n;
    for (std::size_t at = 0; at < n; ++at) {
      std::string other = text;
      other[at] = 'y';
      // other differs from text in exactly one byte, so std::string answers false here each time;
      // the next check swaps the operands.
      EXPECT_EQ(ArcStr(text) == ArcStr(other), text == other) << n << " at " << at;
      EXPECT_NE(ArcStr(other), ArcStr(text)) << n << " at " << at;
    }
    EXPECT_NE(ArcStr(text), ArcStr(text + "x")) << n;
  }
}

// Each row assigns `from` over a handle that holds `held`, then counts the
// handles on both blocks: a text assigned where it is held already (itself,
// or another handle on its block) leaves the counts as they were.
TEST(ArcStr, AssignmentCountsEachBlockOnce) {
  ArcStr pool("pool"), other("pool");
  struct Case {
    const char* name;
    // References, because an ArcStr copied into the table would itself be a handle and raise the
    // very counts being checked.
    const ArcStr& held;
    const ArcStr& from;
    std::uint64_t held_after;  // handles on held's block
    std::uint64_t from_after;  // handles on from's block
  };
  const Case cases[] = {
      {"same block", pool, pool, 3, 3},             // pool, copy, target
      {"equal text, other block", pool, other, 2, 2},  // pool and copy; other and target
  };
  for (const Case& c : cases) {
    // copy and target end with each pass, so every row starts with one handle on each block, and
    // the two checks after the loop find 1 again.
    const ArcStr copy = c.held;
    ArcStr target = c.held;
    // In the second row pool's block has three handles before this line (pool, copy, target) and
    // two after it, while other's goes from one to two.
    target = c.from;
    EXPECT_TRUE(target.ptr_eq(c.from)) << c.name;
    EXPECT_EQ(c.held.use_count(), c.held_after) << c.name;
    EXPECT_EQ(c.from.use_count(), c.from_after) << c.name;
    // Going through a reference assigns the handle to itself without writing target = target,
    // which some compilers warn about.
    auto& alias = target;
    target = alias;  // itself
    EXPECT_EQ(c.from.use_count(), c.from_after) << c.name;
    EXPECT_EQ(target.as_str(), "pool") << c.name;
  }
  EXPECT_EQ(pool.use_count(), 1u);
  EXPECT_EQ(other.use_count(), 1u);
}

// Texts holding NUL bytes, each pair in two blocks, on both sides of the
// length where comparison leaves the inline loop: every byte counts, those
// after a NUL too, and equality and order agree with std::string's.
TEST(ArcStr, EveryByteCountsNulsIncluded) {
  using namespace std::string_literals;
  // The s suffix keeps the full length of each literal; read as a C string, "a\0b" would end after
  // the a. The numbered texts are 16 and 17 bytes long, counting their NULs.
  const std::pair<std::string, std::string> pairs[] = {
      {"a\0b"s, "a\0c"s},
      {"\0"s, "\0\0"s},
      {"\0"s, "\0"s},
      {std::string(16, '\0'), std::string(16, '\0')},
      {std::string(15, '\0') + "a", std::string(15, '\0') + "b"},
      {std::string(16, '\0') + "a", std::string(16, '\0') + "b"},
      {"0123456789abcde\0"s, "0123456789abcde\0"s},
      {"0123456789abcdef\0"s, "0123456789abcdef\0"s},
      {"0123456789abcdef\0x"s, "0123456789abcdef\0y"s},
  };
  for (const auto& [x, y] : pairs) {
    const ArcStr a(x), b(y);
    // Checked first, because a constructor that stopped at a NUL would cut both "a\0b" and "a\0c"
    // to "a", and the comparisons below would then be about other texts.
    ASSERT_EQ(a.size(), x.size());
    EXPECT_FALSE(a.ptr_eq(b)) << a.debug();
    EXPECT_EQ(a == b, x == y) << a.debug() << " " << b.debug();
    EXPECT_EQ(b == a, x == y) << a.debug() << " " << b.debug();
    // For "\0" and "\0\0" the shared bytes are equal, so the shorter text has to order first, as
    // it does for std::string.
    EXPECT_EQ(a <=> b, x <=> y) << a.debug() << " " << b.debug();
  }
}

// A handle assigned the empty text, from a handle moved from or made empty,
// lets go of its text; one assigned over the empty text takes a count, and
// an empty handle assigned itself stays empty.
TEST(ArcStr, AssignmentToAndFromTheEmptyText) {
  ArcStr pool("pool");
  ArcStr moved = pool;
  // The move hands over moved's count instead of adding one, so with target the block has three
  // handles, not four. moved is left holding the empty text, which the next assignment relies on.
  const ArcStr taken = std::move(moved);
  ArcStr target = pool;
  EXPECT_EQ(pool.use_count(), 3u);  // pool, taken, target
  // target gives up its count on pool's block, 3 to 2, and takes none, since the empty text is not
  // counted.
  target = moved;
  EXPECT_TRUE(target.ptr_eq(ArcStr()));
  EXPECT_EQ(pool.use_count(), 2u);
  target = ArcStr();
  EXPECT_TRUE(target.empty());
  // A handle that was moved from can be assigned again and then counts like any other: pool, taken
  // and moved make 3.
  moved = pool;
  EXPECT_EQ(pool.use_count(), 3u);
  EXPECT_EQ(moved.as_str(), "pool");
  auto& alias = target;
  target = alias;
  EXPECT_TRUE(target.ptr_eq(ArcStr()));
  EXPECT_EQ(taken.as_str(), "pool");
}

// A handle built from "" and a default one point at the same static string. It has no count to
// keep, so use_count() reads 0 and a copy leaves it at 0.
TEST(ArcStr, EmptyIsTheStaticString) {
  ArcStr e(""), d;
  EXPECT_TRUE(e.ptr_eq(d));
  EXPECT_TRUE(e.is_static());
  EXPECT_EQ(e.use_count(), 0u);
  { ArcStr c = e; EXPECT_EQ(e.use_count(), 0u); }
  EXPECT_EQ(e.as_str(), "");
  EXPECT_EQ(e.debug(), "ArcStr(\"\")");
  std::ostringstream os;
  os << e;
  EXPECT_EQ(os.str(), "");
}

// The hash is that of a default-built SipHasher13 fed the text through write_str, so code that
// hashes the plain text in this way gets the same value.
TEST(ArcStr, HashesAsItsText) {
  SipHasher13 h;
  h.write_str("abc");
  EXPECT_EQ(ArcStr("abc").hash(), h.finish());
}

TEST(ArcStr, FormattingPadsAndCuts) {
  ArcStr s("abcdef");
  EXPECT_EQ(fmt::format("[{:>8}]", s), "[  abcdef]");
  // Precision applies before width: .3 cuts the text to "abc", then five fill characters bring it
  // to 8.
  EXPECT_EQ(fmt::format("[{:*<8.3}]", s), "[abc*****]");
  EXPECT_EQ(fmt::format("{}", s), "abcdef");
}

// Each thread captures its own handle and then makes and drops 10000 more on the same block. Lost
// or doubled updates to the count would leave it off 1 at the end.
TEST(ArcStr, ClonesAcrossThreads) {
  ArcStr s("shared text");
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([s] {
      for (int i = 0; i < 10000; ++i) {
        ArcStr c = s;
        // A failed ASSERT returns from the enclosing function, here the lambda, so it ends only
        // this thread's loop; the lambda must return void for that.
        ASSERT_EQ(c.size(), 11u);
      }
    });
  // The count is read only after the joins, when the handles captured by the threads are gone.
  for (auto& t : ts) t.join();
  EXPECT_EQ(s.use_count(), 1u);
}

TEST(DebugText, EscapesLikeATextLiteral) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"ETHUSDC", "\"ETHUSDC\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"t\tr\rn\n", "\"t\\tr\\rn\\n\""},
      {std::string("z\0z", 3), "\"z\\0z\""},
      {"\x1b", "\"\\u{1b}\""},
      {"it's é", "\"it's é\""},
      {"\xc2\x85 soft\xc2\xadhyphen zero\xe2\x80\x8bwidth", "\"\\u{85} soft\\u{ad}hyphen zero\\u{200b}width\""},
      {"bad \xff byte", "\"bad \\xff byte\""},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_quoted(c.in), c.out) << c.in;
}

TEST(Identifier, AcceptsOnlyThePattern) {
  for (const char* ok : {"_", "a", "A1", "snake_case_2", "__x"}) {
    auto r = Identifier::parse(ok);
    ASSERT_TRUE(r.ok()) << ok;
    EXPECT_EQ(r->as_str(), ok);
  }
  // "a\n" is refused, so $ means the very end of the text and does not allow a final newline, as
  // it would in some regex engines.
  for (std::string bad : {"", "1a", "a-b", "a.b", "a b", "é", "a\n"}) {
    auto r = Identifier::parse(bad);
    ASSERT_FALSE(r.ok()) << bad;
    // Exactly one error for each bad text, the empty one included.
    ASSERT_EQ(r.error().size(), 1u);
    EXPECT_EQ(r.error().text(), kIdentMismatch) << bad;
  }
}

TEST(Identifier, TextFormsAndEquality) {
  auto a = Identifier::parse("Pool").value();
  auto b = Identifier::parse("pool").value();
  EXPECT_NE(a, b);
  EXPECT_EQ(a.debug(), "Identifier(ArcStr(\"Pool\"))");
  // Copying an Identifier shares the text's block; the last check compares against a separately
  // parsed one, so equality there goes by bytes.
  Identifier c = a;
  EXPECT_TRUE(c.text().ptr_eq(a.text()));
  EXPECT_EQ(c, Identifier::parse("Pool").value());
}

TEST(Identifier, ValidationBuildsThePathOnlyOnFailure) {
  ValidationReport r;
  ValidationPath root;
  // Index steps print as [n] and key steps as a name, with a dot when something precedes it, so
  // these four steps give [0].agents[3].name.
  auto doc = root.index(0);
  auto agents = doc.key("agents");
  auto agent = agents.index(3);
  auto name = agent.key("name");
  validate_identifier(Identifier::literal("ok"), name, r);
  EXPECT_TRUE(r.empty());
  // The mismatch is added by hand, which shows the path's form without needing an invalid
  // Identifier. The extra index(0) is the [0] at the end of the path.
  r.add_pattern_mismatch(name.index(0), kIdentifierPattern);
  EXPECT_EQ(r.text(), "[0].agents[3].name[0]: does not match pattern /^[a-zA-Z_][a-zA-Z0-9_]*$/\n");
  ValidationReport plain;
  // A root path with no steps prints neither path nor colon, only the message.
  plain.add(root, "message alone");
  EXPECT_EQ(plain.text(), "message alone\n");
}

TEST(WrittenAddress, ParsesAndKeepsTheCase) {
  // 16 digits of mixed case plus 24 more make the 40 that an address needs.
  std::string mixed = "0x" + std::string("aBcDeF0123456789") + std::string(24, 'F');
  auto a = WrittenAddress::parse(mixed);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->as_str(), mixed);
  EXPECT_EQ(a->debug(), "EthAddress(ArcStr(\"" + mixed + "\"))");
  // The last digit written lands in bytes()[19], so the bytes stand in the order of the text, most
  // significant first.
  auto one = WrittenAddress::parse("0x" + std::string(39, '0') + "1").value();
  EXPECT_EQ(one.bytes()[19], 1);
  EXPECT_EQ(one.bytes()[0], 0);
}

// Several of these have the right length of 42 and fail on one character: the capital X, the g,
// the space in place of the leading 0 and the trailing space. Nothing is trimmed.
TEST(WrittenAddress, RejectsAndQuotesTheText) {
  std::string g = "0x" + std::string(39, '0') + "g";
  for (std::string bad : {"0x" + std::string(39, 'a'), "0x" + std::string(41, 'a'), "0X" + std::string(40, 'a'), g,
                          std::string("0x"), std::string(""), " x" + std::string(40, 'a'),
                          "0x" + std::string(39, 'a') + " "}) {
    auto r = WrittenAddress::parse(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().message(), "The address " + bad + " should be a valid crypto address (^0x[0-9a-fA-F]{40}$)");
  }
  // The message holds the text unquoted, so an empty one leaves two spaces in a row.
  EXPECT_EQ(WrittenAddress::parse("").error().message(),
            "The address  should be a valid crypto address (^0x[0-9a-fA-F]{40}$)");
  EXPECT_EQ(WrittenAddress::parse("0x12").error().debug(), "EthAddrParseError(ArcStr(\"0x12\"))");
}

// An identifier cannot begin with a digit, so the prefix 0x really settles which error a bad text
// gets: "0xPool" is an invalid address, while "0" and the capital 0X form are invalid identifiers.
TEST(IdentifierOrAddress, ChoosesByPrefixWithoutFallback) {
  struct Case {
    std::string text;
    int kind;  // 0 address, 1 identifier, 2 invalid address, 3 invalid identifier
  } cases[] = {
      {kAddrLower, 0}, {"0x1234", 2}, {"0x", 2}, {"0xPool", 2}, {"x0", 1},
      {"pool", 1},     {"0", 3},      {"0X" + std::string(40, '1'), 3},
  };
  for (const auto& c : cases) {
    auto r = IdentifierOrAddress::parse(c.text);
    int kind = r.ok() ? (r->is_address() ? 0 : 1)
                      : (r.error().kind() == IdentifierOrAddressParseError::Kind::InvalidAddress ? 2 : 3);
    EXPECT_EQ(kind, c.kind) << c.text;
  }
  EXPECT_EQ(IdentifierOrAddress::parse("0x1234").error().message(),
            "The address 0x1234 should be a valid crypto address (^0x[0-9a-fA-F]{40}$)");
  EXPECT_EQ(IdentifierOrAddress::parse("0").error().message(), kIdentMismatch);
  // message() gives the report's text, while debug() prints the report's structure, with path and
  // message as separate fields.
  EXPECT_EQ(IdentifierOrAddress::parse("0").error().debug(),
            "InvalidIdentifier(Report { errors: [ValidationError { path: \"[0]\", message: \"does not match pattern "
            "/^[a-zA-Z_][a-zA-Z0-9_]*$/\" }] })");
}

TEST(IdentifierOrAddress, AddressesCompareByValue) {
  auto lo = IdentifierOrAddress::parse(kAddrLower).value();
  auto up = IdentifierOrAddress::parse(kAddrUpper).value();
  EXPECT_EQ(lo, up);
  // Equal values must hash alike, or the set lookup below would miss; as_str() still returns each
  // address in the case it was written.
  EXPECT_EQ(lo.hash(), up.hash());
  EXPECT_EQ(lo.as_str(), kAddrLower);
  EXPECT_EQ(up.as_str(), kAddrUpper);
  EXPECT_EQ(up.debug(), "Address(EthAddress(ArcStr(\"" + kAddrUpper + "\")))");
  auto a = IdentifierOrAddress::parse("a").value();
  EXPECT_NE(a, lo);
  EXPECT_EQ(a.debug(), "Identifier(Identifier(ArcStr(\"a\")))");
  std::unordered_set<IdentifierOrAddress> set{lo, a};
  // up was never inserted; it is found because it equals lo.
  EXPECT_EQ(set.count(up), 1u);
}

TEST(IdentifierOrAddress, ValidationNestsTwoIndexes) {
  ValidationReport r;
  ValidationPath root;
  auto pid = root.key("protocol_id");
  // Values that came out of parse already meet their patterns, so neither kind adds an error to
  // the shared report.
  validate_identifier_or_address(IdentifierOrAddress::parse("pool").value(), pid, r);
  validate_identifier_or_address(IdentifierOrAddress::parse(kAddrUpper).value(), pid, r);
  EXPECT_TRUE(r.empty());
}

TEST(TokenSymbol, PatternAndForms) {
  // Only the slash and the empty text are refused; spaces, line breaks and non-ASCII letters pass
  // and are kept, so "ETH " and "ETH" are different symbols.
  for (std::string ok : {"ETH", "ETH ", "wETH.e", "é", "a\nb"}) EXPECT_TRUE(TokenSymbol::parse(ok).ok()) << ok;
  for (std::string bad : {"", "/", "A/B"}) {
    auto r = TokenSymbol::parse(bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), kSymbolMismatch);
  }
  EXPECT_NE(TokenSymbol::literal("ETH "), TokenSymbol::literal("ETH"));
  EXPECT_LT(TokenSymbol::literal("ET"), TokenSymbol::literal("ETH"));
  EXPECT_EQ(TokenSymbol::literal("ETH").debug(), "TokenSymbol(ArcStr(\"ETH\"))");
}

TEST(TokenSymbolPair, ParsesAndReportsEachFailure) {
  auto p = TokenSymbolPair::parse("ETH/USDC");
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->base.as_str(), "ETH");
  EXPECT_EQ(p->quote.as_str(), "USDC");
  EXPECT_EQ(p->text(), "ETH/USDC");
  EXPECT_EQ(p->debug(), "TokenSymbolPair { base: TokenSymbol(ArcStr(\"ETH\")), quote: TokenSymbol(ArcStr(\"USDC\")) }");
  // Sameness goes by exact text, so symbols that differ only in case make a valid pair.
  EXPECT_TRUE(TokenSymbolPair::parse("ETH/eth").ok());
  EXPECT_EQ(TokenSymbolPair::parse(" ETH/USDC")->base.as_str(), " ETH");

  // A text without a slash is no pair at all and is quoted with escapes. With a slash, each side
  // must pass the symbol pattern: an empty side fails it, and in "A/B/C" one side still holds a
  // slash. Two valid but equal sides give the third message.
  struct Case {
    std::string text, message;
  } cases[] = {
      {"ETHUSDC", "\"ETHUSDC\" is not a valid token pair"},
      {"ETH/ETH", "Tokens in token pair ETH/ETH cannot be the same"},
      {"/USDC", kSymbolMismatch},
      {"ETH/", kSymbolMismatch},
      {"A/B/C", kSymbolMismatch},
      {"a\"b", "\"a\\\"b\" is not a valid token pair"},
  };
  for (const auto& c : cases) {
    auto r = TokenSymbolPair::parse(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().message(), c.message) << c.text;
  }
  // The error holds the symbol once; message() writes it on both sides of the slash.
  EXPECT_EQ(TokenSymbolPair::parse("ETH/ETH").error().debug(),
            "TokensCannotBeTheSame(TokenSymbol(ArcStr(\"ETH\")))");
  EXPECT_EQ(TokenSymbolPair::parse("x").error().debug(), "InvalidFormat(\"x\")");
}

TEST(TokenSymbolPair, ValidationUsesBaseAndQuoteKeys) {
  ValidationReport r;
  ValidationPath root;
  auto base = root.key("base");
  r.add_pattern_mismatch(base.index(0), kTokenSymbolPattern);
  // A key directly under the root prints without a leading dot.
  EXPECT_EQ(r.text(), "base[0]: does not match pattern /^[^/]+$/\n");
  ValidationReport ok;
  validate_token_symbol_pair(TokenSymbolPair::parse("A/B").value(), root, ok);
  EXPECT_TRUE(ok.empty());
}

}  // namespace names_test
}  // namespace dva
