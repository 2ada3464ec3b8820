// The data provider's row and columns classes made from field tables, over a
// test record: what describe() lists, the Python value of every kind of
// field (checked in Python: 2**160 exact, Decimal digits kept, aware UTC
// datetimes with ns cut to µs), the row's attributes, dict and text, and a
// move_as_dict that leaves the columns empty.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <gtest/gtest.h>

#include "python/data_classes.hpp"
#include "serial/common_codecs.hpp"
#include "wallet/stored_forms.hpp"
#include "python_test_support.hpp"

namespace dva::py {
namespace {

// Covers the kinds of field a table can hold here, from small integers to big numbers, a time and
// an optional. The owner column has no member, as it is computed.
struct Sample {
  std::uint8_t decimals = 0;
  std::int32_t tick = 0;
  bool verified = false;
  std::string symbol;
  BigUint price;
  BigDecimal amount;
  UtcTime at;
  std::optional<std::uint64_t> token_id;
  double rate = 0.0;
};

}  // namespace
}  // namespace dva::py

DVA_SERIAL_RECORD(dva::py::Sample);
// The order of the field calls is what Python sees: describe(), both dicts and the row's repr list
// the fields in this order, with owner put in after token_id.
const dva::serial::Record<dva::py::Sample>& dva::serial::Codec<dva::py::Sample>::describe() {
  using R = dva::py::Sample;
  // Built once, on the first call. Being static, it outlives the call, so the returned reference
  // stays valid.
  static const Record<R> r = Record<R>("Sample")
                                 .field("decimals", &R::decimals)
                                 .field("tick", &R::tick)
                                 .field("verified", &R::verified)
                                 .field("symbol", &R::symbol)
                                 .field("price", &R::price)
                                 .field("amount", &R::amount)
                                 .field("at", &R::at)
                                 .field("token_id", &R::token_id)
                                 .field("rate", &R::rate);
  return r;
}

namespace dva::py {
namespace {

// The row's fields with an attribute computed from the whole row, and a
// time shown as a datetime instead of its default whole seconds.
struct SampleDecl {
  // Both classes made from this declaration take this name, so in Python the row type and the
  // columns type are each called Sample.
  static constexpr const char* kName = "Sample";
  using Row = Sample;
  // Starts from the record's own fields and changes two things. The owner text is Unquoted, so
  // repr prints owner=WETH-owner where symbol prints as 'WETH'; in the dict it is an ordinary str.
  // PyWallet is only the type name that describe() lists.
  static RowFields<Row> fields() {
    return RowFields<Row>()
        .shown("at", [](const Row& r) { return r.at; })
        .insert_after("token_id",
                      field<Row>("owner", [](const Row& r) { return Unquoted{r.symbol + "-owner"}; }, "PyWallet"));
  }
};
using SampleRow = RowOf<SampleDecl>;
using SampleColumns = ColumnsOf<SampleDecl>;

}  // namespace

DVA_DATA_CLASS(SampleRow)
DVA_DATA_CLASS(SampleColumns)

namespace {

// Only decimals and token_id differ between samples; the tests rely on the other values being
// fixed.
Sample sample(std::uint8_t decimals, std::optional<std::uint64_t> token_id) {
  Sample s;
  s.decimals = decimals;
  s.tick = -887272;
  s.verified = true;
  s.symbol = "WETH";
  s.price = *BigUint::parse("1461501637330902918203684832716283019655932542976");  // 2**160
  // These 21 significant digits are more than a double can hold, so a detour through float would
  // lose the final 7.
  s.amount = *BigDecimal::parse("100000000.000000000007");
  // The nanoseconds go past what a Python datetime holds: it shows 123456 µs, while the row's repr
  // keeps all nine digits.
  s.at = UtcTime::from_unix(1619827200, 123456789).value();
  s.token_id = token_id;
  s.rate = 0.5;
  return s;
}

TEST(DataClasses, ColumnsDescribeListsEveryFieldWithItsSequenceType) {
  test::PyScope scope;
  scope.set("C", make_instance(SampleColumns{}).get());
  // describe() is called on the type, so an instance without rows is enough. A second call must
  // return a new list with the same names, so a script that alters its list does not affect the
  // next caller.
  EXPECT_EQ(scope.exec("d = type(C).describe()\n"
                       "assert [(f.name, f.doc, f.type) for f in d] == [\n"
                       "    ('decimals', None, 'Sequence[int]'), ('tick', None, 'Sequence[int]'),\n"
                       "    ('verified', None, 'Sequence[bool]'), ('symbol', None, 'Sequence[str]'),\n"
                       "    ('price', None, 'Sequence[int]'), ('amount', None, 'Sequence[decimal.Decimal]'),\n"
                       "    ('at', None, 'Sequence[datetime.datetime]'), ('token_id', None, 'Sequence[Optional[int]]'),\n"
                       "    ('owner', None, 'Sequence[PyWallet]'), ('rate', None, 'Sequence[float]')], d\n"
                       "again = type(C).describe()\n"
                       "assert again is not d and [f.name for f in again] == [f.name for f in d]\n"
                       "assert type(d[0]).__name__ == 'FieldDesc' and type(d[0]).__module__ == 'dur_avivez'\n"
                       "assert type(C).__module__ == 'dur_avivez' and type(C).__name__ == 'Sample'\n"
                       "assert 'Describe the fields' in type(C).describe.__doc__\n"),
            "");
}

// Every columns class carries one move_as_dict text; the interpreter takes
// the first three lines as the signature and shows the rest.
TEST(DataClasses, MoveAsDictDocumentationIsTheFixedTextLineByLine) {
  // Each element is one line of the text. The long example is a single element, written as two
  // adjacent literals with no comma between them; a comma there would add a line break.
  const char* const lines[] = {
      "move_as_dict($self)",
      "--",
      "",
      "Move result structure into a Python dictionary, after which, the result structure will be empty.",
      "",
      "Parameters",
      "----------",
      "self: rivavezavi result structure",
      "",
      "Returns:",
      "dict",
      "",
      "Examples",
      "--------",
      "",
      ">>> result = rivavezavi.token_prices(source, \"UniswapV2\", \"0xdac17f958d2ee523a2206206994597c13d831ec7\", "
      "\"1 day\")",
      ">>> df = pandas.DataFrame.from_dict(result.move_as_dict())",
      "# df can be used as any pandas dataframe",
  };
  std::string expected;
  for (std::size_t i = 0; i < std::size(lines); ++i) expected += (i > 0 ? "\n" : "") + std::string(lines[i]);
  // The method table ends with an entry whose name is null, so the search stops there if
  // move_as_dict is absent. The assert after the loop must come before ml_doc is read.
  const PyMethodDef* entry = class_spec<SampleColumns>().methods;
  while (entry->ml_name != nullptr && std::string(entry->ml_name) != "move_as_dict") ++entry;
  ASSERT_NE(entry->ml_name, nullptr);
  EXPECT_EQ(std::string(entry->ml_doc), expected);

  test::PyScope scope;
  scope.set("C", make_instance(SampleColumns{}).get());
  // Skips the signature and its end marker: newline, two dashes and two newlines make 5
  // characters, so shown begins at "Move result structure". The interpreter serves the part before
  // it as __text_signature__.
  scope.set("shown", to_py_str(expected.substr(expected.find("\n--\n\n") + 5)).get());
  EXPECT_EQ(scope.exec("assert type(C).move_as_dict.__doc__ == shown, type(C).move_as_dict.__doc__\n"
                       "assert type(C).move_as_dict.__text_signature__ == '($self)'\n"),
            "");
}

TEST(DataClasses, ColumnsConvertEveryKindExactlyAndMoveOutOnce) {
  test::PyScope scope;
  scope.set("C", make_instance(SampleColumns{{sample(255, std::nullopt), sample(6, 42)}}).get());
  // The checks go beyond ==, which would let near misses through: 1 == True holds, so verified is
  // compared with is, and price and amount also have their types checked. Each list keeps the row
  // order, so token_id is [None, 42]. The last line moves out a second time and must find no rows
  // left.
  EXPECT_EQ(scope.exec("import datetime, decimal\n"
                       "d = C.move_as_dict()\n"
                       "assert list(d) == ['decimals', 'tick', 'verified', 'symbol', 'price', 'amount', 'at',\n"
                       "                   'token_id', 'owner', 'rate'], list(d)\n"
                       "assert d['decimals'] == [255, 6] and d['tick'] == [-887272, -887272]\n"
                       "assert d['verified'] == [True, True] and all(v is True for v in d['verified'])\n"
                       "assert d['price'] == [2**160, 2**160] and type(d['price'][0]) is int\n"
                       "a = d['amount'][0]\n"
                       "assert type(a) is decimal.Decimal and str(a) == '100000000.000000000007'\n"
                       "t = d['at'][0]\n"
                       "assert t.tzinfo is datetime.timezone.utc\n"
                       "assert t == datetime.datetime(2021, 5, 1, 0, 0, 0, 123456, tzinfo=datetime.timezone.utc)\n"
                       "assert d['token_id'] == [None, 42]\n"
                       "assert d['owner'] == ['WETH-owner'] * 2 and d['rate'] == [0.5, 0.5]\n"
                       "assert all(v == [] for v in C.move_as_dict().values())\n"),
            "");
}

TEST(DataClasses, RowReadsItsFieldsAsAttributesDictAndText) {
  test::PyScope scope;
  scope.set("r", make_instance(SampleRow{sample(18, 7)}).get());
  EXPECT_EQ(scope.exec("import datetime, decimal\n"
                       "names = ['decimals', 'tick', 'verified', 'symbol', 'price', 'amount', 'at', 'token_id',\n"
                       "         'owner', 'rate']\n"
                       "d = r.to_dict()\n"
                       "assert list(d) == names\n"
                       "assert [getattr(r, n) for n in names] == list(d.values())\n"
                       "assert r.price == 2**160 and r.amount == decimal.Decimal('100000000.000000000007')\n"
                       "assert r.at.tzinfo is datetime.timezone.utc and r.at.microsecond == 123456\n"),
            "");
  // Attributes are read-only, so a script cannot make a row differ from the C++ value it holds.
  EXPECT_EQ(scope.exec("r.tick = 1"), "AttributeError: attribute 'tick' of 'dur_avivez.Sample' objects is not writable");
  Object text = scope.eval("repr(r)");
  // A null handle means that repr raised, and must be caught before PyUnicode_AsUTF8 uses it.
  ASSERT_TRUE(text) << scope.last_error();
  // The text is made from the C++ values and not from the Python ones: at keeps its nanoseconds,
  // and amount appears without a Decimal wrapper. The character buffer belongs to text, which has
  // to stay alive during the comparison.
  EXPECT_STREQ(PyUnicode_AsUTF8(text.get()),
               "Sample(decimals=18, tick=-887272, verified=True, symbol='WETH', "
               "price=1461501637330902918203684832716283019655932542976, amount=100000000.000000000007, "
               "at=2021-05-01 00:00:00.123456789 UTC, token_id=7, owner=WETH-owner, rate=0.5)");
}

}  // namespace
}  // namespace dva::py
