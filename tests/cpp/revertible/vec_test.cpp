// Revertible vector.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/fault.hpp"
#include "revertible/revertible.hpp"
#include "test_support.hpp"

namespace vec_test {

using namespace dva::rev;
using dva::test_support::expect_stop;

// A token record whose members are recorded one by one.
struct Token;
// Declared ahead because Token names it, while its definition needs pointers to the members of a
// complete Token.
struct TokenChange;
struct Token {
  using Change = TokenChange;
  std::uint64_t id = 0;
  std::uint64_t liquidity = 0;
  std::string label;
  friend bool operator==(const Token&, const Token&) = default;
};
// Lists the members that can change one at a time. RecordChange itself adds the Whole alternative,
// which holds a complete earlier Token and is read in ReplacedRecordElementComesBackWhole.
struct TokenChange : RecordChange<Token, Prev<&Token::id>, Prev<&Token::liquidity>, Prev<&Token::label>> {
  using RecordChange::RecordChange;
};

using Tokens = std::vector<Token>;

// The vector goes a,b,c to a,b,c,d to a,b,c to a,x,b,c to z,x,b,c to x,b,c, with one record for
// each step.
TEST(Vec, EditsRecordTheDocumentedRecords) {
  std::vector<std::string> v{"a", "b", "c"};
  ChangeLog<VecChange<std::string>> log;
  RevertibleRef<std::vector<std::string>> r(v, log.recorder());
  r.push("d");
  EXPECT_TRUE(r.pop());
  r.insert(1, "x");
  r.set(0, "z");
  r.remove(0);
  const auto& rec = log.records();
  ASSERT_EQ(rec.size(), 5u);
  // The alternatives are 0 for an update, 1 for a removal and 2 for an insertion. push and pop
  // have no kind of their own: they are an insertion and a removal at the end, here position 3.
  EXPECT_EQ(std::get<2>(rec[0].v).position, 3u);
  EXPECT_EQ(std::get<1>(rec[1].v).position, 3u);
  EXPECT_EQ(std::get<1>(rec[1].v).element, "d");
  EXPECT_EQ(std::get<2>(rec[2].v).position, 1u);
  EXPECT_EQ(std::get<0>(rec[3].v).position, 0u);
  EXPECT_EQ(std::get<0>(rec[3].v).change, "a");
  // The removal keeps "z", the value at that moment. The original "a" is in the update record
  // before it, so both are needed to get back to the start.
  EXPECT_EQ(std::get<1>(rec[4].v).element, "z");
  std::move(log).revert(v);
  EXPECT_EQ(v, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(Vec, RemovingTheFirstOfThreePutsItBackInFront) {
  std::vector<int> v{1, 2, 3};
  ChangeLog<VecChange<int>> log;
  RevertibleRef<std::vector<int>> r(v, log.recorder());
  r.remove(0);
  EXPECT_EQ(v, (std::vector<int>{2, 3}));
  std::move(log).revert(v);
  EXPECT_EQ(v, (std::vector<int>{1, 2, 3}));
}

TEST(Vec, PopOnEmptyRecordsNothing) {
  std::vector<int> v;
  ChangeLog<VecChange<int>> log;
  RevertibleRef<std::vector<int>> r(v, log.recorder());
  // The return value tells whether there was an element to remove.
  EXPECT_FALSE(r.pop());
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(r.get_mut(0).has_value());
}

TEST(Vec, AppendsRemovalAndMemberChangeOfRecordsRevertLastFirst) {
  Tokens v{Token{1, 10, "one"}};
  const Tokens before = v;
  ChangeLog<VecChange<Token>> log;
  RevertibleRef<Tokens> r(v, log.recorder());
  r.push(Token{2, 20, "a"});
  r.push(Token{3, 30, "b"});
  r.remove(1);                                  // a
  // After the removal b has moved from index 2 to index 1, and its record says 1. It must be
  // undone before a is put back, because index 1 would then be a.
  r.get_mut(1)->set<&Token::liquidity>(99);     // a member of b
  r.get_mut(0)->set<&Token::label>("changed");  // a member of the old token
  EXPECT_EQ(v, (Tokens{Token{1, 10, "changed"}, Token{3, 99, "b"}}));
  // The update record holds a TokenChange in turn, here the one that keeps the old label.
  const auto& last = std::get<0>(log.records().back().v);
  EXPECT_EQ(std::get<Prev<&Token::label>>(last.change.v).previous, "one");
  std::move(log).revert(v);
  EXPECT_EQ(v, before);
}

TEST(Vec, ReplacedRecordElementComesBackWhole) {
  Tokens v{Token{1, 10, "one"}, Token{2, 20, "two"}};
  ChangeLog<VecChange<Token>> log;
  RevertibleRef<Tokens> r(v, log.recorder());
  r.set(1, Token{5, 50, "five"});
  // Setting a whole element keeps the complete old Token in a single record instead of one record
  // per member.
  EXPECT_EQ(std::get<Whole<Token>>(std::get<0>(log.records()[0].v).change.v).previous->label, "two");
  std::move(log).revert(v);
  EXPECT_EQ(v[1], (Token{2, 20, "two"}));
}

// A removed element is owned by its record: dropping the log destroys it.
TEST(Vec, RemovedElementLivesAsLongAsTheLog) {
  auto shared = std::make_shared<int>(1);
  std::vector<std::shared_ptr<int>> v{shared};
  {
    ChangeLog<VecChange<std::shared_ptr<int>>> log;
    RevertibleRef<std::vector<std::shared_ptr<int>>> r(v, log.recorder());
    r.remove(0);
    // One owner is the local variable, the other the removal record; the vector no longer holds
    // the pointer.
    EXPECT_EQ(shared.use_count(), 2);
  }
  EXPECT_EQ(shared.use_count(), 1);
  EXPECT_TRUE(v.empty());
}

TEST(Vec, RevertOfRecordsThatDoNotFitStopsWithTheMessage) {
  struct Case {
    VecChange<int> change;
    const char* message;
  };
  // Each change is one past what a vector of three allows when undone. Undoing Remove{4, 7}
  // inserts 7 at 4, where 3 is the last valid place; undoing Insert{3} removes index 3, and
  // Update{3, 7} writes to it.
  Case cases[] = {
      {VecChange<int>::Remove{4, 7}, "insertion index (is 4) should be <= len (is 3)"},
      {VecChange<int>::Insert{3}, "removal index (is 3) should be < len (is 3)"},
      {VecChange<int>::Update{3, 7}, "index out of bounds: the len is 3 but the index is 3"},
  };
  for (auto& c : cases) {
    std::vector<int> v{1, 2, 3};
    expect_stop([&] { Traits<std::vector<int>>::revert(v, std::move(c.change)); }, c.message);
    // The check comes before any edit, so the vector is unchanged after the stop.
    EXPECT_EQ(v, (std::vector<int>{1, 2, 3}));
  }
}

TEST(Vec, EditsOutOfRangeStop) {
  std::vector<int> v{1};
  ChangeLog<VecChange<int>> log;
  RevertibleRef<std::vector<int>> r(v, log.recorder());
  // Index 1 would still be accepted here, since inserting at the length appends. remove and set
  // need an existing element, so 1 is already too far for them.
  expect_stop([&] { r.insert(2, 0); }, "insertion index (is 2) should be <= len (is 1)");
  expect_stop([&] { r.remove(1); }, "removal index (is 1) should be < len (is 1)");
  expect_stop([&] { r.set(1, 0); }, "index out of bounds: the len is 1 but the index is 1");
  // A refused edit must leave no record, or a later revert would undo something that never
  // happened.
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(v, (std::vector<int>{1}));
}

}  // namespace vec_test
