// Described types read straight from JSON text give what from_value gives on
// the text's canonical tree: the same value, or the same first failure (a
// syntax fault anywhere first). Oracle: parse_json, canonicalize_object and
// from_value, over a table of documents and over seeded random ones.
// Arrays read a row at a time (from_json_at) give what from_json gives on the
// whole document's tree: the same value, or the same message and path.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "serial/serial.hpp"
#include "test_types.hpp"

using namespace dva::serial;

namespace json_read_test {

// n has to be present and fit an i32, while s may be absent or null. This makes a missing n and an
// n of 2147483648 two different failures of the same row.
struct Leaf {
  std::int32_t n = 0;
  std::optional<std::string> s;
};

// The declared order matches the order of the fields in describe(), which is also the order of the
// entries when a document gives the record as an array.
struct Columns {
  std::vector<std::int64_t> ints;
  std::vector<std::optional<double>> floats;
  std::vector<dva::UtcTime> times;
  std::vector<Leaf> leaves;
  std::vector<std::map<std::string, Value>> maps;
  std::optional<Leaf> leaf;
  std::vector<st::UintParser> choices;
  // Despite the name, a null is read as -1.0, the value the description sets with null_reads_as.
  double nan_on_null = 0;
  // The description's default is 7 and the initializer here is 0, so the output tells a default
  // that was applied from a field that was left untouched.
  std::uint8_t defaulted = 0;
};

// Records the direct reading leaves to their own tree.
struct Aliased {
  std::uint64_t a = 0;
};
// Refuses members it does not know, so {"a":1,"x":2} fails here although the same extra member
// would pass in a record without that rule.
struct Strict {
  std::uint64_t a = 0;
};
// Read member by member from an object, never from an array.
struct MapOnly {
  std::uint64_t a = 0;
};
// Puts the three special records behind a vector and two optionals, so that they are reached from
// inside a record being read and not just at the root.
struct Holder {
  std::vector<Aliased> aliased;
  std::optional<Strict> strict;
  std::optional<MapOnly> map_only;
};

}  // namespace json_read_test

// These declarations must come before the describe() definitions below, which are members of
// already declared specializations and so take no template<>.
DVA_SERIAL_RECORD(json_read_test::Leaf);
DVA_SERIAL_RECORD(json_read_test::Columns);
DVA_SERIAL_RECORD(json_read_test::Aliased);
DVA_SERIAL_RECORD(json_read_test::Strict);
DVA_SERIAL_RECORD(json_read_test::MapOnly);
DVA_SERIAL_RECORD(json_read_test::Holder);

const Record<json_read_test::Leaf>& Codec<json_read_test::Leaf>::describe() {
  static const Record<json_read_test::Leaf> r = Record<json_read_test::Leaf>("Leaf").field("n", &json_read_test::Leaf::n).field("s", &json_read_test::Leaf::s);
  return r;
}
const Record<json_read_test::Columns>& Codec<json_read_test::Columns>::describe() {
  // null_reads_as and defaults change the field named just before them; moving either line would
  // attach it to another field.
  static const Record<json_read_test::Columns> r = Record<json_read_test::Columns>("Columns")
                                       .field("ints", &json_read_test::Columns::ints)
                                       .field("floats", &json_read_test::Columns::floats)
                                       .field("times", &json_read_test::Columns::times)
                                       .field("leaves", &json_read_test::Columns::leaves)
                                       .field("maps", &json_read_test::Columns::maps)
                                       .field("leaf", &json_read_test::Columns::leaf)
                                       .field("choices", &json_read_test::Columns::choices)
                                       .field("nan_on_null", &json_read_test::Columns::nan_on_null)
                                       .null_reads_as(-1.0)
                                       .field("defaulted", &json_read_test::Columns::defaulted)
                                       .defaults(std::uint8_t{7});
  return r;
}
const Record<json_read_test::Aliased>& Codec<json_read_test::Aliased>::describe() {
  // The alias belongs to a, so {"a":2,"b":3} names one field twice under different names, a case
  // the documents for Holder include.
  static const Record<json_read_test::Aliased> r = Record<json_read_test::Aliased>("Aliased").field("a", &json_read_test::Aliased::a).alias("b");
  return r;
}
const Record<json_read_test::Strict>& Codec<json_read_test::Strict>::describe() {
  static const Record<json_read_test::Strict> r = Record<json_read_test::Strict>("Strict").field("a", &json_read_test::Strict::a).deny_unknown_fields();
  return r;
}
const Record<json_read_test::MapOnly>& Codec<json_read_test::MapOnly>::describe() {
  static const Record<json_read_test::MapOnly> r = Record<json_read_test::MapOnly>("MapOnly").field("a", &json_read_test::MapOnly::a).map_only();
  return r;
}
const Record<json_read_test::Holder>& Codec<json_read_test::Holder>::describe() {
  static const Record<json_read_test::Holder> r = Record<json_read_test::Holder>("Holder")
                                      .field("aliased", &json_read_test::Holder::aliased)
                                      .field("strict", &json_read_test::Holder::strict)
                                      .field("map_only", &json_read_test::Holder::map_only);
  return r;
}

namespace json_read_test {

// The oracle. The text is parsed whole before any type is looked at, so a syntax fault anywhere
// hides type failures. The prefixes keep the three outcomes apart, and values are compared as JSON
// text because the records here define no operator==.
template <class T>
std::string tree_road(std::string_view text) {
  auto v = parse_json(text);
  if (!v) return "syntax: " + v.error().message;
  Value tree = std::move(v).value();
  // Must run before from_value: it leaves the last of a repeated member and puts members in name
  // order, which decides both the value read and which failure is met first.
  canonicalize_object(tree, true);
  auto r = from_value<T>(tree, NullText::Null);
  return r ? "ok: " + to_json_text(r.value()) : "error: " + r.error().message;
}

// The road under test, reading from the cursor without building the whole tree first. It must give
// the same string as tree_road, prefix included.
template <class T>
std::string text_road(std::string_view text) {
  JsonReader reader(text, NullText::Null);
  T out{};
  Status st = read_json_value(reader, out);
  // The cursor is asked before st is looked at, since a syntax fault outranks a type failure. In
  // {"ints":"bad","floats":[} the bad member comes first, yet the expected outcome is the fault at
  // the brace. finish() adds the check for text after the value, as in {"ints":[1]} x.
  if (reader.cursor.failed() || !reader.cursor.finish()) return "syntax: " + reader.cursor.failure();
  return st ? "ok: " + to_json_text(out) : "error: " + st.error().message;
}

TEST(JsonTextRead, GivesTheCanonicalTreesValueOrFirstFailure) {
  // Documents aimed at one failing member fill in the other required ones, so that a missing field
  // does not become the failure instead. For example 2147483648, one more than an i32 holds,
  // stands in leaves while the other columns are empty arrays.
  const char* const documents[] = {
      // Well-formed, in both record forms; absent optional and defaulted fields.
      R"({"ints":[1,-2],"floats":[null,1,2.5],"times":["2024-01-01T00:00:00+02:00"],"leaves":[{"n":1},[2,"x"]],)"
      R"("maps":[{"b":{"z":1,"y":2},"a":null}],"leaf":null,"choices":[5,"x"],"nan_on_null":null})",
      R"([[1],[],[],[],[],{"n":-1,"s":"t"},[],0.5])",
      R"([[1],[],[],[],[],null,[],0.5,9,10])",
      R"([[1],[],[],[],[]])",
      // The last of a repeated member counts, whatever the first held.
      R"({"ints":"bad","leaves":[],"floats":[],"times":[],"maps":[],"choices":[],"nan_on_null":1,"ints":[3]})",
      R"({"ints":[3],"leaves":[],"floats":[],"times":[],"maps":[],"choices":[],"nan_on_null":1,"ints":{}})",
      // Failing members: the first by name wins, then the first missing field.
      R"({"times":[5],"floats":["x"],"ints":[1.5]})",
      R"({"times":[5],"floats":["x"]})",
      R"({"times":["2024-01-01"],"zzz":[},"floats":[]})",
      R"({"ints":[],"floats":[]})",
      R"({"leaves":[{"n":2147483648}],"ints":[],"floats":[],"times":[],"maps":[],"choices":[],"nan_on_null":1})",
      R"({"leaves":[{"s":"no n"}],"ints":[],"floats":[],"times":[],"maps":[],"choices":[],"nan_on_null":1})",
      // Elements fail in their order.
      R"({"ints":[1,"a",2.5],"floats":[],"times":[],"maps":[],"choices":[true],"leaves":[],"nan_on_null":1})",
      R"({"ints":[],"floats":[],"times":[],"maps":[[1]],"choices":[],"leaves":[],"nan_on_null":1})",
      // Containers where a scalar is read, and scalars where a container is.
      R"({"ints":[[1,2,[3]]],"floats":[{"a":1}],"times":[[]],"maps":[],"choices":[[1]],"leaves":[],"nan_on_null":[]})",
      R"({"ints":{"a":[1]},"floats":5,"times":"x","maps":{},"choices":null,"leaves":7,"nan_on_null":1})",
      R"({"leaf":[1,"s",3],"ints":[],"floats":[],"times":[],"maps":[],"choices":[],"leaves":[],"nan_on_null":1})",
      R"({"leaf":[],"ints":[],"floats":[],"times":[],"maps":[],"choices":[],"leaves":[],"nan_on_null":1})",
      R"([[1],[],[],[],[],null,[],0.5,7,8,9])",
      "[]",
      "5",
      "\"text\"",
      "null",
      // A syntax fault after a failure still wins.
      R"({"ints":"bad","floats":[})",
      R"({"ints":[1,2,"x",4,)",
      R"({"ints":[1]} x)",
  };
  // A mismatch does not stop the loop, and the text is printed with it, so one run shows all the
  // documents that differ.
  for (const char* text : documents) EXPECT_EQ(text_road<Columns>(text), tree_road<Columns>(text)) << text;

  // Read as Holder, not Columns: these cover the alias, the refusal of unknown members and the
  // record that takes no array.
  const char* const own_trees[] = {
      R"({"aliased":[{"b":1},{"a":2,"b":3}],"strict":{"a":1}})",
      R"({"aliased":[{"a":1}],"strict":{"a":1,"x":2}})",
      R"({"aliased":[[4]],"strict":[5]})",
      R"({"map_only":{"a":3,"b":[]}})",
      R"({"map_only":[3]})",
      // A record read through its own tree reads it in canonical form too:
      // the last of a repeated member, the first failure in name order.
      R"({"strict":{"a":"bad","a":1},"aliased":[{"a":[],"a":2}]})",
      R"({"strict":{"x":2,"a":"bad"}})",
  };
  for (const char* text : own_trees) EXPECT_EQ(text_road<Holder>(text), tree_road<Holder>(text)) << text;
}

// Random documents near the shape of Columns: each member mostly present and
// well-formed, sometimes repeated, unknown, missing or of another kind, the
// elements of a column sometimes not, the text sometimes cut or changed.
class DocumentMaker {
 public:
  explicit DocumentMaker(unsigned seed) : rng_(seed) {}

  // About one document in twenty ignores the shape of Columns altogether. Cutting and changing
  // come last and are drawn independently, so a text can suffer both.
  std::string document() {
    std::string out;
    if (pick(20) == 0)
      any(out, 2);
    else
      columns(out);
    // The new length is at most one less than the old, so this really shortens the text, possibly
    // to nothing; that is why the next line tests for empty again before it indexes.
    if (pick(10) == 0 && !out.empty()) out.resize(pick(static_cast<unsigned>(out.size())));
    // The literal holds ten characters, matching pick(10). They are mostly JSON punctuation, so a
    // single changed byte often breaks the structure and not just a value.
    if (pick(10) == 0 && !out.empty()) out[pick(static_cast<unsigned>(out.size()))] = ",:[]{}\"x1 "[pick(10)];
    return out;
  }

 private:
  // Gives 0 to n - 1. For n of 0 it returns 0 without drawing a number, which avoids a remainder
  // by zero.
  unsigned pick(unsigned n) { return n == 0 ? 0 : static_cast<unsigned>(rng_() % n); }
  bool rarely() { return pick(12) == 0; }

  void scalar(std::string& out) {
    // Several tokens sit just past a type's range: 256 for a u8, 2147483648 for an i32 and
    // 18446744073709551616 for a u64. Others are well-formed JSON of a kind the field may refuse,
    // such as a date without a time.
    static const char* const tokens[] = {"0", "-1", "255", "256", "2147483648", "4294967296",
                                         "18446744073709551616", "1.5", "-0", "1e2", "null", "true",
                                         "\"x\"", "\"2024-01-01T00:00:00Z\"", "\"2024-01-01\"", "\"\\u00e9\""};
    out += tokens[pick(sizeof tokens / sizeof *tokens)];
  }

  // depth bounds the recursion: at 0 a scalar is written without a further draw. Above that, half
  // the draws give a scalar, a quarter an array and a quarter an object.
  void any(std::string& out, int depth) {
    const unsigned k = depth > 0 ? pick(4) : 0;
    if (k <= 1) return scalar(out);
    const bool object = k == 3;
    out += object ? '{' : '[';
    const unsigned n = pick(4);
    for (unsigned i = 0; i < n; ++i) {
      if (i) out += ',';
      if (object) {
        out += '"';
        // With four names for up to three members, repeats are frequent. n and s are also the
        // members of Leaf, so a random object can happen to read as one.
        out += "abns"[pick(4)];
        out += "\":";
      }
      any(out, depth - 1);
    }
    out += object ? '}' : ']';
  }

  // Well-formed values of each column's elements.
  void integer(std::string& out) { out += std::to_string(static_cast<int>(pick(2001)) - 1000); }
  // Null in a quarter of the draws, otherwise 2.5 or -7 equally often, so whole numbers reach the
  // floating-point fields too.
  void number_or_null(std::string& out) { out += pick(4) == 0 ? "null" : pick(2) ? "2.5" : "-7"; }
  void time(std::string& out) { out += pick(2) ? "\"2024-01-01T00:00:00Z\"" : "\"2021-05-04 23:10:00+02:00\""; }
  void choice(std::string& out) { out += pick(2) ? "17" : "\"seventeen\""; }
  void map(std::string& out) {
    // b is given twice with values of different kinds; the canonical form has to hold 0, not the
    // array.
    out += pick(2) ? "{\"b\":[1,{\"y\":null}],\"a\":2,\"b\":0}" : "{}";
  }
  // A third of the rows use the array form, where n comes first and s may be left off the end. In
  // the object form n may also follow s, so reading cannot count on the declared order.
  void leaf(std::string& out) {
    if (pick(3) == 0) {
      out += "[";
      integer(out);
      if (pick(2)) out += ",\"s\"";
      out += "]";
      return;
    }
    out += pick(2) ? "{\"s\":null,\"n\":" : "{\"n\":";
    integer(out);
    out += "}";
  }

  // Takes the writer of one element as a member pointer. Disorder enters at two levels, each about
  // one time in twelve: the whole column replaced by something arbitrary, or a single element
  // among good ones.
  void column(std::string& out, void (DocumentMaker::*element)(std::string&)) {
    if (rarely()) return any(out, 2);
    out += '[';
    const unsigned n = pick(5);
    for (unsigned i = 0; i < n; ++i) {
      if (i) out += ',';
      if (rarely())
        any(out, 2);
      else
        (this->*element)(out);
    }
    out += ']';
  }

  // f indexes the names and selects the case below, so the two lists must stay in step. Index 9,
  // "other", is no field of Columns and falls to the default case.
  void member(std::string& out, unsigned f) {
    static const char* const names[] = {"ints", "floats", "times", "leaves", "maps",
                                        "leaf", "choices", "nan_on_null", "defaulted", "other"};
    out += '"';
    out += names[f];
    out += "\":";
    if (rarely()) return any(out, 2);
    switch (f) {
      case 0: return column(out, &DocumentMaker::integer);
      case 1: return column(out, &DocumentMaker::number_or_null);
      case 2: return column(out, &DocumentMaker::time);
      case 3: return column(out, &DocumentMaker::leaf);
      case 4: return column(out, &DocumentMaker::map);
      // The void conversion gives both branches of the conditional the same type, as leaf()
      // returns nothing.
      case 5: return pick(2) ? leaf(out) : void(out += "null");
      case 6: return column(out, &DocumentMaker::choice);
      case 7: return number_or_null(out);
      // Draws 0 to 299, so 256 and above, about one value in seven, do not fit the u8.
      case 8: return void(out += std::to_string(pick(300)));
      default: return any(out, 2);
    }
  }

  void columns(std::string& out) {
    std::vector<unsigned> order;
    // The two draws are independent: a field is usually listed once, sometimes not at all, and now
    // and then twice, which makes a repeated member.
    for (unsigned f = 0; f < 10; ++f) {
      if (!rarely()) order.push_back(f);
      if (rarely()) order.push_back(f);
    }
    // Moves the two copies of a repeated member apart and puts failing members out of name order.
    // How std::shuffle uses the generator is left to the library, so a seed need not give the same
    // documents everywhere.
    std::shuffle(order.begin(), order.end(), rng_);
    out += '{';
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i) out += ',';
      member(out, order[i]);
    }
    out += '}';
  }

  std::mt19937 rng_;
};

// Oracle for the row tests. Unlike tree_road it adds the path to the message, so a failure must
// also name the same row and field.
template <class T>
std::string whole_tree_road(std::string_view text) {
  auto r = from_json<T>(text, NullText::Null);
  return r ? "ok: " + to_json_text(r.value()) : "error: " + r.error().message + " in " + r.error().path;
}

// start is the byte offset in text where the value begins. The whole text is still passed, because
// lines and columns are counted from its first byte.
template <class T>
std::string row_at_a_time_road(std::string_view text, std::size_t start = 0) {
  auto r = from_json_at<T>(text, start, NullText::Null);
  return r ? "ok: " + to_json_text(r.value()) : "error: " + r.error().message + " in " + r.error().path;
}

TEST(JsonRowsRead, ARowAtATimeGivesTheWholeTreesValueOrFailure) {
  const char* const documents[] = {
      "[]", " [ ] ", "null", "5", "\"x\"", "{}", R"({"a":[1,2]})", "{", "[", "[1", "[1,", "[,]", "[] x", "[]]",
      R"([{"n":1},{"n":2,"s":"t"},[3]])",
      R"([{"n":1},{"n":"two"},{"n":3}])",
      R"([{"n":1},{"s":"no n"}])",
      R"([{"n":1},{"n":2,"n":3}])",
      R"([1,{"n":1}])",
      R"([{"n":1},7])",
      R"([{"n":1},{"n":2)",
      R"([{"n":1},{"n":"x",)",
      R"([{"n":1} {"n":2}])",
      R"([{"n":1},{"n":2}] [])",
      R"({"n":1,"s":[}x)",
  };
  for (const char* text : documents) {
    // The same texts are read as an array, as an optional array and as an optional record that is
    // no array, so null, objects and scalars at the root are covered for each.
    EXPECT_EQ(row_at_a_time_road<std::vector<Leaf>>(text), whole_tree_road<std::vector<Leaf>>(text)) << text;
    EXPECT_EQ(row_at_a_time_road<std::optional<std::vector<Leaf>>>(text),
              whole_tree_road<std::optional<std::vector<Leaf>>>(text))
        << text;
    EXPECT_EQ(row_at_a_time_road<std::optional<Leaf>>(text), whole_tree_road<std::optional<Leaf>>(text)) << text;
  }
  // The row and field of a failure, and positions counted from the text's
  // first byte when the value starts after a header of two lines.
  EXPECT_EQ(row_at_a_time_road<std::vector<Leaf>>(R"([{"n":1},{"n":"two"}])"),
            R"(error: invalid type: string "two", expected i32 at line 1 column 19 in [1].n)");
  // The header takes ten bytes, five per line, hence the offset. The refused string ends in column
  // 11 of the fourth line: a blank, the brace, three bytes for the key, the colon and five for
  // "two".
  EXPECT_EQ(row_at_a_time_road<std::vector<Leaf>>("head\nline\n[{\"n\":1},\n {\"n\":\"two\"}]", 10),
            R"(error: invalid type: string "two", expected i32 at line 4 column 11 in [1].n)");
}

TEST(JsonRowsRead, RandomArraysReadAsTheirWholeTree) {
  DocumentMaker maker(61);
  std::mt19937 rng(7);
  for (int i = 0; i < 5000; ++i) {
    std::string text = "[";
    const unsigned n = rng() % 4;
    for (unsigned j = 0; j < n; ++j) {
      if (j) text += ',';
      // A document that was cut or changed can upset the commas and brackets of the array around
      // it, so faults also fall between rows and after earlier rows have been read.
      text += maker.document();
    }
    text += ']';
    ASSERT_EQ(row_at_a_time_road<std::vector<Columns>>(text), whole_tree_road<std::vector<Columns>>(text)) << text;
  }
}

// Whole sections as a file holds them: blanks of every kind (CRLF line ends
// included) between tokens, a byte-order mark, the section cut anywhere, text
// after its closing bracket, very long strings, numbers at the edge of i32,
// nested arrays and repeated keys in rows, and a header of three lines before
// it. The oracle reads the same text with the header's bytes blanked (line
// ends kept), so its positions are counted from the same first byte.
class SectionMaker {
 public:
  // The column documents come from a generator of their own with the next seed, separate from the
  // draws that shape the section.
  explicit SectionMaker(unsigned seed) : rng_(seed), columns_(seed + 1) {}

  std::string section(bool leaves) {
    std::string out;
    if (pick(12) == 0) out += "\xEF\xBB\xBF";
    blank(out);
    out += '[';
    const unsigned n = pick(5);
    for (unsigned i = 0; i < n; ++i) {
      blank(out);
      // One separator in forty is left out, which puts two rows side by side without a comma.
      if (i) out += pick(40) == 0 ? "" : ",";
      blank(out);
      if (leaves)
        leaf(out);
      else
        out += columns_.document();
    }
    blank(out);
    if (pick(30) != 0) out += ']';
    blank(out);
    if (pick(10) == 0) {
      static const char* const after[] = {"x", "]", ",", "[]", "\r\n{}", "\x01", "\xEF\xBB\xBF", "null", "0"};
      out += after[pick(sizeof after / sizeof *after)];
    }
    // Applied to the finished section, so the cut may fall inside a long string, between the bytes
    // of the mark or in the text after the bracket.
    if (pick(10) == 0 && !out.empty()) out.resize(pick(static_cast<unsigned>(out.size())));
    return out;
  }

 private:
  unsigned pick(unsigned n) { return n == 0 ? 0 : static_cast<unsigned>(rng_() % n); }

  void blank(std::string& out) {
    // The empty entry is repeated to give it weight: a third of the draws write no blank.
    static const char* const blanks[] = {"", "", "", " ", "\n", "\r\n", "\t", "  \r\n\t ", "\r"};
    out += blanks[pick(sizeof blanks / sizeof *blanks)];
  }

  void number(std::string& out) {
    // Pairs on either side of the i32 limits: 2147483647 and -2147483648 fit, their neighbours do
    // not. 00 and a lone minus are no JSON numbers at all, and 1E400 is beyond a double.
    static const char* const numbers[] = {"0",  "-0",  "2147483647", "2147483648", "-2147483648", "-2147483649",
                                          "1e2", "1.0", "00",        "-",          "1E400",       "99999999999999999999"};
    out += numbers[pick(sizeof numbers / sizeof *numbers)];
  }

  void string(std::string& out) {
    out += '"';
    // A draw of 3 matches none of the lines below and leaves the string empty.
    const unsigned k = pick(4);
    if (k == 0) out += std::string(70000, 'y');
    if (k == 1) out += "\\u00e9\\n\\\"";
    if (k == 2) out += "short";
    out += '"';
  }

  void leaf(std::string& out) {
    // Three draws in eight give something other than an object: a bare number, a bare string, or
    // an array whose second entry is itself an array where s wants text.
    switch (pick(8)) {
      case 0: return number(out);
      case 1: return string(out);
      case 2:
        out += '[';
        number(out);
        blank(out);
        out += ",[";
        number(out);
        out += "]]";
        return;
      default: break;
    }
    out += '{';
    const unsigned members = pick(4);
    for (unsigned i = 0; i < members; ++i) {
      if (i) out += ',';
      blank(out);
      // n takes three of the five draws, so rows often repeat it and the last one must count. The
      // unknown x holds nested containers, which have to be stepped over whole.
      const unsigned which = pick(5);
      out += which == 0 ? "\"s\"" : which == 1 ? "\"x\"" : "\"n\"";
      blank(out);
      out += ':';
      blank(out);
      if (which == 0)
        pick(3) == 0 ? void(out += "null") : string(out);
      else if (which == 1)
        out += "[[1,[2]],{\"a\":[]}]";
      else
        pick(6) == 0 ? string(out) : number(out);
    }
    blank(out);
    out += '}';
  }

  std::mt19937 rng_;
  DocumentMaker columns_;
};

TEST(JsonRowsRead, RandomSectionsAfterAHeaderReadAsTheirWholeTree) {
  SectionMaker maker(4117);
  const std::string header = "rows(7)\r\ncount=1, size=2\n__DATA(JSON)__\n";
  std::string blanked = header;
  // The header becomes spaces of the same length with its line ends kept, which JSON takes as
  // blanks. The oracle can then read from byte 0 and still report the lines and columns that the
  // other road counts through the real header.
  for (char& ch : blanked)
    if (ch != '\n') ch = ' ';
  for (int i = 0; i < 6000; ++i) {
    const bool leaves = i % 2 == 0;
    const std::string section = maker.section(leaves);
    // The same section is read at the start of a text and after the header, so a difference that
    // depends on the offset shows against one that does not.
    for (const bool after_header : {false, true}) {
      const std::string text = after_header ? header + section : section;
      const std::size_t start = after_header ? header.size() : 0;
      const std::string oracle = after_header ? blanked + section : section;
      if (leaves) {
        ASSERT_EQ(row_at_a_time_road<std::vector<Leaf>>(text, start), whole_tree_road<std::vector<Leaf>>(oracle))
            << text;
        ASSERT_EQ(row_at_a_time_road<std::optional<std::vector<Leaf>>>(text, start),
                  whole_tree_road<std::optional<std::vector<Leaf>>>(oracle))
            << text;
      } else {
        ASSERT_EQ(row_at_a_time_road<std::vector<Columns>>(text, start),
                  whole_tree_road<std::vector<Columns>>(oracle))
            << text;
      }
    }
  }
}

TEST(JsonTextRead, RandomDocumentsReadAsTheirCanonicalTree) {
  DocumentMaker maker(2024);
  for (int i = 0; i < 20000; ++i) {
    const std::string text = maker.document();
    // ASSERT stops at the first mismatch and prints its document, where EXPECT could print
    // thousands.
    ASSERT_EQ(text_road<Columns>(text), tree_road<Columns>(text)) << text;
  }
}

}  // namespace json_read_test
