/*
 * Feeds hand-made block rows and a requested range to check_run_block_times and compares the
 * outcome with an expected message. Small helpers build the rows and the two sorts of range, by
 * block number and by time. One loop runs the whole table, where an empty message stands for
 * acceptance. A last check passes an empty file name, which changes how the message names its
 * source.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vediduzo/datasets/blocks.hpp"

namespace dva::vediduzo {
namespace run_block_times_test {

using clock::BlockNumberOrTimestamp;

BlockInfo at(std::uint64_t number, std::int64_t seconds) { return BlockInfo{number, UtcTime::from_unix(seconds).value()}; }

// Both ends belong to the range: blocks(10, 13) needs rows for 10, 11, 12 and 13.
BlocksFromIntervalDataSet::Args blocks(std::uint64_t first, std::uint64_t last) {
  return {clock::Blockchain::Ethereum, BlockNumberOrTimestamp::block(first), BlockNumberOrTimestamp::block(last),
          std::nullopt, std::nullopt};
}

// Here the bounds are Unix seconds, so the arguments alone do not tell which block numbers to
// expect.
BlocksFromIntervalDataSet::Args times(std::int64_t first, std::int64_t last) {
  return {clock::Blockchain::Ethereum, BlockNumberOrTimestamp::timestamp(UtcTime::from_unix(first).value()),
          BlockNumberOrTimestamp::timestamp(UtcTime::from_unix(last).value()), std::nullopt, std::nullopt};
}

TEST(RunBlockTimes, HoldEachBlockOfTheRangeOnceAndNeverGoBackOrAreRefusedNamingTheFileAndTheBlock) {
  const std::string file = "/c/blocks_from_interval-X";
  const std::string in_file = "Cache file '" + file + "': ";
  const std::string lack = "the block times lack block ";
  // This text fits only cases asking for blocks(10, 13); the single-block and time cases spell out
  // their own endings.
  const std::string range = " of the range asked for (blocks 10 to 13)";
  struct Case {
    const char* name;
    BlocksFromIntervalDataSet::Args args;
    std::vector<BlockInfo> rows;
    std::string error;  // empty: accepted
  };
  // The expected messages also fix which fault is named. With several blocks absent the lowest is
  // reported, so no rows gives block 10. A repeated block is reported as listed twice even when
  // its second time, 90 after 124, also goes back. Times are compared in block order and may be
  // equal: 100, 124, 112 fails at block 12, while four times 100 passes.
  const std::vector<Case> cases = {
      {"every block", blocks(10, 13), {at(10, 100), at(11, 112), at(12, 124), at(13, 136)}, ""},
      // The data set's rows are never sorted: a source may give any order.
      {"every block, out of order", blocks(10, 13), {at(12, 124), at(10, 100), at(13, 136), at(11, 112)}, ""},
      {"equal times", blocks(10, 13), {at(10, 100), at(11, 100), at(12, 100), at(13, 100)}, ""},
      {"a block inside missing", blocks(10, 13), {at(10, 100), at(11, 112), at(13, 136)}, in_file + lack + "12" + range},
      {"the first block missing", blocks(10, 13), {at(11, 112), at(12, 124), at(13, 136)},
       in_file + lack + "10" + range},
      {"the end block missing", blocks(10, 13), {at(10, 100), at(11, 112), at(12, 124)}, in_file + lack + "13" + range},
      {"no rows", blocks(10, 13), {}, in_file + lack + "10" + range},
      {"a block twice, the second time going back", blocks(10, 13),
       {at(10, 100), at(11, 112), at(12, 124), at(13, 136), at(12, 90)}, in_file + "block 12 is listed twice"},
      {"a block twice at one time", blocks(10, 13), {at(10, 100), at(11, 112), at(11, 112), at(12, 124), at(13, 136)},
       in_file + "block 11 is listed twice"},
      {"times going back", blocks(10, 13), {at(10, 100), at(11, 124), at(12, 112), at(13, 136)},
       in_file + "block times are not in ascending order at block 12"},
      // One block asked alone is asked for its own time.
      {"one block, its row", blocks(10, 10), {at(10, 100)}, ""},
      {"one block, no row", blocks(10, 10), {}, in_file + lack + "10, the one block asked for"},
      {"one block, another's row", blocks(10, 10), {at(11, 112)}, in_file + lack + "10, the one block asked for"},
      {"one block, twice", blocks(10, 10), {at(10, 100), at(10, 100)}, in_file + "block 10 is listed twice"},
      // Times: the blocks between the first and the last row.
      {"times, every block", times(100, 140), {at(10, 100), at(11, 112), at(12, 124), at(13, 136)}, ""},
      {"times, a block missing", times(100, 140), {at(10, 100), at(12, 124), at(13, 136)},
       in_file + lack + "11 of the range asked for"},
      {"times, no rows", times(100, 140), {}, ""},
  };
  for (const Case& c : cases) {
    // The same file name serves every case and appears only in the message; the rows come from the
    // table.
    auto r = check_run_block_times(c.rows, c.args, file);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().message();
    } else {
      // Stops the test on an unexpected acceptance, since the next line reads the error, which a
      // success does not have.
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.error) << c.name;
    }
  }
  // A source's answer, read from no file, is named by its call.
  auto fresh = check_run_block_times({at(10, 100), at(12, 124)}, blocks(10, 12), "");
  // Rows 10 and 12 for the range 10 to 12 leave out block 11, so this must be refused before its
  // message can be read.
  ASSERT_FALSE(fresh);
  // With no file name the message opens with the call and its arguments, unset limit and offset
  // included, and then ends like the messages of the table.
  EXPECT_EQ(fresh.error().message(),
            "The answer of blocks_from_interval(blockchain = Ethereum, begin = Some(BlockNumber(10)), end = "
            "Some(BlockNumber(12)), limit = None, offset = None): the block times lack block 11 of the range asked "
            "for (blocks 10 to 12)");
}

}  // namespace run_block_times_test
}  // namespace dva::vediduzo
