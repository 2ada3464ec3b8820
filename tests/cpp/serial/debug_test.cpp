// Debug texts derived from descriptions: the record's name and its fields in
// declared order, in the form the system's diagnostics use.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "serial/serial.hpp"
#include "test_types.hpp"

namespace dbg {
// The first field gets its own text writer in the description and the second keeps the derived
// one, so the table below can show both side by side in one record.
struct Labelled {
  std::string name;
  std::uint32_t weight = 0;
};
}  // namespace dbg

// The definition of describe() below carries no template<>, so the specialization it belongs to
// has to be declared before it, at global scope.
DVA_SERIAL_RECORD(dbg::Labelled);

const dva::serial::Record<dbg::Labelled>& dva::serial::Codec<dbg::Labelled>::describe() {
  // Built on the first call and returned by reference from then on. debug_with belongs to the
  // field named just before it, so name prints as <x> while weight, added afterwards, still prints
  // as a plain 2.
  static const Record<dbg::Labelled> r =
      Record<dbg::Labelled>("Labelled")
          .field("name", &dbg::Labelled::name)
          .debug_with([](std::string& out, const dbg::Labelled& l) { out += "<" + l.name + ">"; })
          .field("weight", &dbg::Labelled::weight);
  return r;
}

namespace debug_test {

using namespace dva::serial;

TEST(DebugText, DerivedFromTheDescriptionOfEveryShape) {
  // The quote inside the symbol makes the escaping visible: a"b has to come out as "a\"b" within
  // Some(...).
  const st::Row row{1, -3, 0.5, std::string("a\"b"), true, 18};
  st::Row bare;
  // Small enough to need the exponent form, 1e-7. The other fields keep their defaults, which is
  // what makes symbol print as None.
  bare.rate = 1e-7;
  struct Case {
    const char* name;
    std::string got;
    const char* expected;
  };
  // The texts are made while this array is initialized; the loop after it just compares them.
  const Case cases[] = {
      {"struct", debug_text(row),
       R"(TokenRow { number: 1, tick: -3, rate: 0.5, symbol: Some("a\"b"), verified: true, decimals: 18 })"},
      {"struct with none", debug_text(bare),
       "TokenRow { number: 0, tick: 0, rate: 1e-7, symbol: None, verified: false, decimals: 0 }"},
      {"nested sequences and pairs", debug_text(st::RawIdentifier{"a.b", {{"k", "v"}}, 3}),
       R"(RawIdentifier { name: "a.b", options: [("k", "v")], position: 3 })"},
      {"tuple struct", debug_text(st::Pair{1, 2}), "Pair(1, 2)"},
      {"newtype struct", debug_text(st::BlockNumber{7}), "BlockNumber(7)"},
      {"unit struct", debug_text(st::EmptyState{}), "EmptyState"},
      {"unit variant", debug_text(st::Expr{dva::Unit{}}), "Positional"},
      {"newtype variant", debug_text(st::Expr{std::string("x")}), R"(Literal("x"))"},
      {"tuple variant", debug_text(st::Expr{std::tuple<std::uint64_t, std::uint64_t>{1, 2}}), "Add(1, 2)"},
      {"struct variant", debug_text(st::Expr{st::Window{1, 2}}), "Span(Window { begin: 1, end: 2 })"},
      {"unit enum", debug_text(st::Strategy::LongToken), "long_token"},
      {"field with its own text", debug_text(dbg::Labelled{"x", 2}), "Labelled { name: <x>, weight: 2 }"},
      {"map", debug_text(std::map<std::string, std::optional<std::int64_t>>{{"a", -1}, {"b", std::nullopt}}),
       R"({"a": Some(-1), "b": None})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
}

TEST(DebugText, JsonValuesShowTheirKindAndContent) {
  // Member b stands before a in the text and in the expected result, so sorting the members would
  // fail here.
  EXPECT_EQ(debug_text(parse_json_document(R"({"b":[true,null,-2,0.5],"a":{}})").root),
            R"(Object {"b": Array [Bool(true), Null, Number(-2), Number(0.5)], "a": Object {}})");
}

}  // namespace debug_test
