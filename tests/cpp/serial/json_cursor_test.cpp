// JSON text read a step at a time: the cursor fails where and as the tree
// reader fails, its steps see the values the tree holds, and the canonical
// form written from the text is the tree writer's text of the canonical tree.
// Oracle throughout: parse_json, canonicalize_object and to_json.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "serial/json.hpp"

using namespace dva::serial;

namespace json_cursor_test {

std::string tree_outcome(std::string_view text) {
  auto r = parse_json(text);
  return r ? "ok" : r.error().message;
}

std::string skipped_outcome(std::string_view text) {
  JsonCursor c(text);
  if (!c.skip() || !c.finish()) return c.failure();
  return "ok";
}

// The value rebuilt through the cursor's steps alone.
bool rebuild(JsonCursor& c, Value& out) {
  switch (c.peek()) {
    case JsonCursor::Token::Fault:
      return false;
    case JsonCursor::Token::Array: {
      const std::size_t n = c.count_elements();
      if (!c.enter()) return false;
      out = Value::array();
      while (c.next_element()) {
        Value x;
        if (!rebuild(c, x)) return false;
        out.push(std::move(x));
      }
      return !c.failed() && out.size() == n;
    }
    case JsonCursor::Token::Object: {
      if (!c.enter()) return false;
      out = Value::object();
      std::string key;
      while (c.next_member(key)) {
        Value x;
        if (!rebuild(c, x)) return false;
        out.insert(key, std::move(x));
      }
      return !c.failed();
    }
    default:
      return c.value(out);
  }
}

std::string rebuilt_outcome(std::string_view text) {
  JsonCursor c(text);
  Value v;
  if (!rebuild(c, v) || !c.finish()) return c.failure();
  auto tree = parse_json(text);
  if (!tree) return "the tree reader failed: " + tree.error().message;
  return v == tree.value() ? "ok" : "differs: " + to_json(v);
}

const char* const kDocuments[] = {
    "",
    "   ",
    "null x",
    "[1] [2]",
    "nul",
    "nulx",
    "tru",
    "x",
    "[1,]",
    "{\"a\":1,}",
    "[1 2]",
    "{\"a\":1 \"b\":2}",
    "{\"a\" 1}",
    "{1:2}",
    "[",
    "[1,",
    "{",
    "{\"a\":",
    "\"abc",
    "\"a\\qb\"",
    "\"\\u12G4\"",
    "\"\\uDC00\"",
    "\"\\uD800x\"",
    "\"a\tb\"",
    "\"\xff\"",
    "01",
    "-",
    "1.",
    "1e400",
    "[\n  1,\n  ]",
    "{\n\"a\": tru\n}",
    "{\"a\":[1,{\"b\":null,\"b\":[true,false]}],\"c\":\"\\u00e9\\ud83d\\ude00\",\"d\":-0,\"e\":1e2}",
    "[18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809,1.5e-300]",
    " [ [ ] , { } , \"\" ] \n",
};

TEST(JsonCursor, FailsWhereAndAsTheTreeReaderFails) {
  for (const char* text : kDocuments) {
    EXPECT_EQ(skipped_outcome(text), tree_outcome(text)) << text;
    EXPECT_EQ(rebuilt_outcome(text), tree_outcome(text)) << text;
  }
  // Every cut and every byte changed of a document that reads whole.
  const std::string whole = "{\"data\":{\"rows\":[1,-2,3.5,\"x\\n\",null,true,[],{}],\"k\":{\"a\":[{\"b\":\"\\u00e9\"}]}}}";
  std::mt19937 rng(7);
  const char alphabet[] = "{}[],:\"\\ 0-1.eEnultrfasx\t";
  for (std::size_t i = 0; i <= whole.size(); ++i) {
    const std::string cut = whole.substr(0, i);
    EXPECT_EQ(skipped_outcome(cut), tree_outcome(cut)) << cut;
    EXPECT_EQ(rebuilt_outcome(cut), tree_outcome(cut)) << cut;
    for (int k = 0; k < 4 && i < whole.size(); ++k) {
      std::string changed = whole;
      changed[i] = alphabet[rng() % (sizeof alphabet - 1)];
      EXPECT_EQ(skipped_outcome(changed), tree_outcome(changed)) << changed;
      EXPECT_EQ(rebuilt_outcome(changed), tree_outcome(changed)) << changed;
    }
  }
}

TEST(JsonCursor, KeepsTheTreeReadersNestingLimit) {
  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  // Containers side by side each give back the level they took: 200 of them
  // reaching the limit one after another read, the 128th level still fails.
  std::string siblings = "[";
  std::string members = "{";
  for (int i = 0; i < 200; ++i) {
    siblings.append(i ? "," : "").append(nested(126));
    members.append(i ? ",\"a\":" : "\"a\":").append(nested(126));
  }
  siblings += "]";
  members += "}";
  for (const std::string& text : {nested(127), nested(128), "{\"a\":" + nested(127) + "}", std::string(1000000, '['),
                                  siblings, members, "[" + siblings + "]", "[" + members + "]"}) {
    EXPECT_EQ(skipped_outcome(text), tree_outcome(text)) << text.size();
    EXPECT_EQ(rebuilt_outcome(text), tree_outcome(text)) << text.size();
  }
}

TEST(JsonCursor, EntersOnlyContainersAndEveryStepAfterAFaultFails) {
  JsonCursor scalar("5");
  EXPECT_FALSE(scalar.enter());
  Value five;
  ASSERT_TRUE(scalar.value(five));
  EXPECT_EQ(five.as_uint(), 5u);
  // The element fails inside its text; the comma after it would otherwise
  // let the next step go on.
  JsonCursor c("[tx,1]");
  ASSERT_TRUE(c.enter() && c.next_element());
  EXPECT_FALSE(c.skip());
  EXPECT_FALSE(c.next_element());
  Value v;
  EXPECT_FALSE(c.value(v));
  EXPECT_FALSE(c.finish());
  EXPECT_EQ(c.failure(), "expected ident at line 1 column 3");
}

TEST(JsonCursor, CountsAnArraysElementsWithoutMovingAndComesBackToAMark) {
  JsonCursor c("[[1,2,[3]],{\"a\":[]},\"s\"] ");
  EXPECT_EQ(c.count_elements(), 3u);
  ASSERT_TRUE(c.enter());
  ASSERT_TRUE(c.next_element());
  const JsonCursor::Mark inner = c.mark();
  EXPECT_EQ(c.count_elements(), 3u);
  ASSERT_TRUE(c.skip());
  ASSERT_TRUE(c.next_element());
  EXPECT_EQ(c.peek(), JsonCursor::Token::Object);
  c.rewind(inner);
  Value first;
  ASSERT_TRUE(c.value(first));
  EXPECT_EQ(to_json(first), "[1,2,[3]]");
  ASSERT_TRUE(c.next_element() && c.skip() && c.next_element() && c.skip());
  EXPECT_FALSE(c.next_element());
  EXPECT_TRUE(c.finish());
  // Elements counted as far as they are well-formed; the fault waits for the reading.
  JsonCursor bad("[1,2,x]");
  EXPECT_EQ(bad.count_elements(), 2u);
  EXPECT_FALSE(bad.failed());
  EXPECT_FALSE(bad.skip());
  EXPECT_EQ(bad.failure(), "expected value at line 1 column 6");
}

// An object of `names` names from "k<names-1>" down to "k0", given `rounds`
// times, each value telling its round (and nesting an object of its own).
std::string many_members(int names, int rounds) {
  std::string out = "{";
  for (int r = 0; r < rounds; ++r)
    for (int k = names - 1; k >= 0; --k)
      out.append(out.size() > 1 ? ",\"k" : "\"k").append(std::to_string(k)).append("\":{\"r\":").append(std::to_string(r)).append(",\"q\":[]}");
  return out + "}";
}

// {"z":0,"y":0,...,"a":0,"":0}
std::string letters() {
  std::string out = "{";
  for (char c = 'z'; c >= 'a'; --c) out.append("\"").append(1, c).append("\":0,");
  return out + "\"\":0}";
}

std::string canonical_text(std::string_view text, Layout layout) {
  Value tree = parse_json(text).value();
  canonicalize_object(tree, true);
  return to_json(tree, layout);
}

TEST(CanonicalJsonExcerpt, IsTheWritersTextOfTheCanonicalTree) {
  const std::string documents[] = {
      "{}",
      "[]",
      "5",
      "\"a\\u0000\\\"b\\/\"",
      "{\"b\":1,\"a\":2,\"b\":3}",
      "{\"z\":{\"y\":[],\"x\":{}},\"a\":[{\"d\":1.50,\"c\":1e2,\"c\":-0},null,true],\"\xc3\xa9\":\"\",\"e\":\"\\u00e9\"}",
      "[18446744073709551616,-9223372036854775809,0.1,1E-7]",
      "{\"data\":null,\"errors\":null,\"data\":{\"count\":[1,2,3]},\"extensions\":{\"cost\":{\"b\":1,\"a\":[]}}}",
      // Every member named, in descending order, many times over: the
      // members compacted on the way keep the last of each name.
      many_members(40, 3),
      many_members(3000, 2),
      // The shortest members there are, in descending order: the start shows
      // as many of them as the kept bytes can.
      letters(),
  };
  for (const std::string& text : documents) {
    for (const Layout layout : {Layout::Compact, Layout::Pretty}) {
      const std::string whole = canonical_text(text, layout);
      for (const std::size_t keep : {std::size_t{0}, std::size_t{7}, std::size_t{104}, std::size_t{1} << 20}) {
        const JsonExcerpt e = canonical_json_excerpt(text, layout, keep);
        EXPECT_EQ(e.head, whole.substr(0, keep)) << text << " keep " << keep;
        EXPECT_EQ(e.size, whole.size()) << text;
      }
    }
  }
}

// Random documents of nested objects whose members repeat, with more names
// than a short start can show, at start lengths around a member's size.
TEST(CanonicalJsonExcerpt, RandomDocumentsAreTheWritersTextOfTheirCanonicalTree) {
  std::mt19937 rng(11);
  auto pick = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
  std::function<void(std::string&, int)> any = [&](std::string& out, int depth) {
    const unsigned k = depth > 0 ? pick(5) : 0;
    if (k <= 1) {
      static const char* const scalars[] = {"1", "-0", "\"\"", "\"\\u00e9\\n\"", "null", "2.50", "[]", "{}"};
      out += scalars[pick(8)];
      return;
    }
    const bool object = k >= 3;
    out += object ? '{' : '[';
    for (unsigned i = 0, n = pick(object ? 24 : 4); i < n; ++i) {
      if (i) out += ',';
      if (object) {
        static const char* const names[] = {"", "a", "ab", "b", "ba", "c", "d", "e", "f", "g", "h", "hh"};
        out.append("\"").append(names[pick(12)]).append("\":");
      }
      any(out, depth - 1);
    }
    out += object ? '}' : ']';
  };
  for (int i = 0; i < 2000; ++i) {
    std::string text;
    any(text, 3);
    for (const Layout layout : {Layout::Compact, Layout::Pretty}) {
      const std::string whole = canonical_text(text, layout);
      for (const std::size_t keep : {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{13}, std::size_t{104}}) {
        const JsonExcerpt e = canonical_json_excerpt(text, layout, keep);
        ASSERT_EQ(e.head, whole.substr(0, keep)) << text << " keep " << keep;
        ASSERT_EQ(e.size, whole.size()) << text;
      }
    }
  }
}

}  // namespace json_cursor_test
