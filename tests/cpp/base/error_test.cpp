/*
 * Compares the texts built from an error and its chain of causes with exact strings. Two tables
 * cover the outermost message, the one-line chain joined by ": " and the multi-line debug form,
 * the second one for wrappers whose message already repeats a cause. The later tests walk the
 * chain step by step, attach an error object of another type and find it again by that type, and
 * pass the error through a Result. Each test builds its own errors, so their order does not
 * matter.
 */
#include "base/error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/result.hpp"

namespace error_test {

using dva::ChainedError;

TEST(ChainedError, TextForms) {
  struct Case {
    const char* name;
    ChainedError error;
    std::string plain;
    std::string chain;
  };
  // context() puts its text outermost, so the last call reads first: "disk full", wrapped by
  // "writing row" and then "saving run", prints as "saving run: writing row: disk full".
  // with_causes() keeps the order of its list and does not sort it, which is why "second" stands
  // before "first".
  const Case cases[] = {
      {"message alone", ChainedError("boom"), "boom", "boom"},
      {"one context", ChainedError("inner").context("outer"), "outer", "outer: inner"},
      {"two contexts, outermost first", ChainedError("disk full").context("writing row").context("saving run"),
       "saving run", "saving run: writing row: disk full"},
      {"message with a cause", ChainedError("Failed to send request", ChainedError("connection refused")),
       "Failed to send request", "Failed to send request: connection refused"},
      {"listed causes", ChainedError::with_causes("GraphQL errors returned", {"second", "first"}),
       "GraphQL errors returned", "GraphQL errors returned: second: first"},
      {"empty", ChainedError(), "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.plain) << c.name;
    EXPECT_EQ(c.error.chain_text(), c.chain) << c.name;
  }
}

// A wrapper that shows the error it holds keeps that error as its cause; the
// text forms say it once. Only a piece of the message that starts it or
// follows ": ", and ends it or a word, counts as holding the cause.
TEST(ChainedError, TextFormsLeaveOutACauseTheMessageAlreadyHolds) {
  const ChainedError held = ChainedError("inner").context("outer");
  struct Case {
    const char* name;
    ChainedError error;
    std::string chain;
    std::string debug;
  };
  // Causes are left out one by one. "Generic error: outer" already ends in "outer", so that cause
  // is dropped, but "inner" is still written and takes number 0 in the debug text. When no cause
  // is left to write, the "Caused by:" heading goes as well. In "read: 5000 rows" the "5" follows
  // ": " but stops inside a word, so it is written.
  const Case cases[] = {
      {"a wrapper showing the message it holds", ChainedError("Generic error: outer", held),
       "Generic error: outer: inner", "Generic error: outer\n\nCaused by:\n    0: inner"},
      {"a wrapper showing the whole chain it holds", ChainedError("Generic error: outer: inner", held),
       "Generic error: outer: inner", "Generic error: outer: inner"},
      {"two wrappers", ChainedError("Spot error: Generic error: outer", ChainedError("Generic error: outer", held)),
       "Spot error: Generic error: outer: inner", "Spot error: Generic error: outer\n\nCaused by:\n    0: inner"},
      {"the same message as context", ChainedError("boom").context("boom"), "boom", "boom"},
      {"held in the middle", ChainedError("a: b: c", ChainedError("b")), "a: b: c", "a: b: c"},
      {"a word of the message is no cause held", ChainedError("Invalid token 'DAI'", ChainedError("DAI")),
       "Invalid token 'DAI': DAI", "Invalid token 'DAI'\n\nCaused by:\n    0: DAI"},
      {"held before more words", ChainedError("E: x in 'p' at 0", ChainedError("E: x", ChainedError("y"))),
       "E: x in 'p' at 0: y", "E: x in 'p' at 0\n\nCaused by:\n    0: y"},
      {"the start of a word is no cause held", ChainedError("read: 5000 rows", ChainedError("5")),
       "read: 5000 rows: 5", "read: 5000 rows\n\nCaused by:\n    0: 5"},
      {"the end of a word is no cause held", ChainedError("reading file", ChainedError("file")), "reading file: file",
       "reading file\n\nCaused by:\n    0: file"},
      {"an empty cause is written", ChainedError("outer", ChainedError()), "outer: ",
       "outer\n\nCaused by:\n    0: "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.chain_text(), c.chain) << c.name;
    EXPECT_EQ(c.error.debug_text(), c.debug) << c.name;
  }
  // The chain itself keeps every cause: only its texts leave one out.
  EXPECT_EQ(cases[0].error.causes(), (std::vector<std::string_view>{"outer", "inner"}));
}

TEST(ChainedError, CausesAndSourceWalkTheChain) {
  const auto e = ChainedError("c").context("b").context("a");
  // The outermost message is not counted: three texts make two causes.
  ASSERT_EQ(e.cause_count(), 2u);
  EXPECT_EQ(e.causes(), (std::vector<std::string_view>{"b", "c"}));
  ASSERT_TRUE(e.has_source());
  // source() gives the rest of the chain as an error of its own, so two steps from "a" reach "c",
  // where the chain ends.
  EXPECT_EQ(e.source().chain_text(), "b: c");
  EXPECT_FALSE(e.source().source().has_source());
  EXPECT_EQ(e.debug_text(), "a\n\nCaused by:\n    0: b\n    1: c");
  EXPECT_EQ(ChainedError("alone").debug_text(), "alone");
}

TEST(ChainedError, ContextLeavesTheOriginalUnchanged) {
  const ChainedError inner("inner");
  // inner is const and is used again below, so context() has to build a new error around it.
  const auto outer = inner.context("outer");
  EXPECT_EQ(inner.chain_text(), "inner");
  EXPECT_EQ(outer.chain_text(), "outer: inner");
}

// Has no text of its own, so carrying() must be given the message to show for it.
struct NeighbourError {
  int code;
};

TEST(ChainedError, CarriesAnotherErrorWholeThroughContexts) {
  // The object hangs on the inner error, so find() has to look past the outermost message to reach
  // it.
  const auto e = ChainedError::carrying(NeighbourError{7}, "Proxy error").context("Generic error");
  EXPECT_EQ(e.chain_text(), "Generic error: Proxy error");
  ASSERT_NE(e.find<NeighbourError>(), nullptr);
  EXPECT_EQ(e.find<NeighbourError>()->code, 7);
  // The lookup goes by the type of the carried object itself: asking for int gives null although
  // NeighbourError holds one.
  EXPECT_EQ(e.find<int>(), nullptr);
  EXPECT_EQ(ChainedError("plain").find<NeighbourError>(), nullptr);

  const auto with_source =
      ChainedError::carrying(NeighbourError{1}, "binding failed", ChainedError("python raised"));
  EXPECT_EQ(with_source.chain_text(), "binding failed: python raised");
}

// Zero is refused along with the negatives, and the refused value becomes part of the message.
dva::Result<int, ChainedError> parse_positive(int v) {
  if (v <= 0) return dva::err(ChainedError("not positive: " + std::to_string(v)));
  return v;
}

dva::Result<int, ChainedError> doubled(int v) {
  auto r = parse_positive(v);
  // The error is moved out of r, which is not read again on this path; the value below is reached
  // only on success.
  if (!r) return dva::err(std::move(r).error().context("doubling"));
  return *r * 2;
}

TEST(ChainedError, TravelsInResults) {
  EXPECT_EQ(doubled(4).value(), 8);
  const auto failed = doubled(-1);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().chain_text(), "doubling: not positive: -1");
  // Fails the build if the error outgrows two pointers, 16 bytes where a pointer takes 8.
  static_assert(sizeof(ChainedError) <= 2 * sizeof(void*));
}

}  // namespace error_test
