// The cached call with a reader of its answers: a source's answer the reader
// refuses fails the call and leaves no file under every action, and a good
// answer after it is written; a file the reader refuses fails the call under
// every action that reads it, naming the file and what to do, and is left as
// it was. Checked against hand-written texts, call counters and the bytes of
// the files.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cache_test_rows.hpp"
#include "test_support.hpp"
#include "vediduzo/cache/cached_call.hpp"

namespace dva::vediduzo {
namespace {

using test_rows::Block;
using test_support::read_file;
namespace fs = std::filesystem;

const std::string kName = "blocks_from_interval";
const std::string kArgs = "chain = Ethereum";
const std::string kCall = "blocks_from_interval(chain = Ethereum)";
// The reader takes even block numbers alone.
const std::vector<Block> kGood = {test_rows::block(2, 200), test_rows::block(4, 248)};
const std::vector<Block> kBad = {test_rows::block(2, 200), test_rows::block(3, 224)};

Result<void, QueryError> even_blocks(const std::vector<Block>& rows, const AnswerOrigin& origin) {
  for (const Block& b : rows)
    if (b.number % 2 != 0)
      return err(QueryError(origin.place() + ": block " + std::to_string(b.number) + " is odd" +
                            std::string(origin.remedy())));
  return {};
}

struct Call {
  Result<std::vector<Block>, QueryError> result = std::vector<Block>{};
  int fresh_runs = 0;
  std::string read_from;
};

Call call(const fs::path& dir, CacheAction action, const std::vector<Block>& answer, bool with_dir = true) {
  CacheLoggerSettings s;
  if (with_dir) s.cache_dir = dir.string();
  s.cache_action = action;
  s.cache_format = CacheFormat::JSON;
  Call c;
  c.result = cached_call<std::vector<Block>>(
      s, kName, kArgs,
      [&]() -> Result<std::vector<Block>, QueryError> {
        ++c.fresh_runs;
        return answer;
      },
      &c.read_from, even_blocks);
  return c;
}

TEST(CacheReader, AnAnswerItsReaderRefusesLeavesNoFileUnderEveryActionAndAMendedSourceIsWritten) {
  const fs::path dir = test_rows::fresh_dir("reader_refuses_answer");
  const std::string path = join_cache_path(dir.string(), cache_file_name(kName, kArgs));
  const std::string refused = "The answer of " + kCall + ": block 3 is odd";
  struct Case {
    CacheAction action;
    bool with_dir;
    bool good_file;  // a good file there before (Verify reads one first)
  };
  const Case cases[] = {
      {CacheAction::Cache, true, false},   {CacheAction::Write, true, false},
      {CacheAction::TryRead, true, false}, {CacheAction::Verify, true, true},
      {CacheAction::Cache, false, false},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(cache_action_text(c.action)) + (c.with_dir ? "" : "/no directory");
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::string before;
    if (c.good_file) {
      ASSERT_TRUE(write_cached_result(kCall, path, 0, kGood, CacheFormat::MessagePack));
      before = read_file(path);
    }
    Call bad = call(dir, c.action, kBad, c.with_dir);
    ASSERT_FALSE(bad.result) << name;
    EXPECT_EQ(bad.result.error().chain_text(), refused) << name;
    EXPECT_EQ(bad.fresh_runs, 1) << name;
    EXPECT_EQ(fs::exists(path) ? read_file(path) : std::string(), before) << name;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), c.good_file ? 1 : 0) << name;
  }
  // The source mended: the next call under Cache writes the good answer,
  // and the one after it reads that file without asking the source.
  fs::remove_all(dir);
  fs::create_directories(dir);
  ASSERT_FALSE(call(dir, CacheAction::Cache, kBad).result);
  Call mended = call(dir, CacheAction::Cache, kGood);
  ASSERT_TRUE(mended.result) << mended.result.error().chain_text();
  EXPECT_EQ(mended.result.value(), kGood);
  auto written = read_cached_result<std::vector<Block>>(kCall, path);
  ASSERT_TRUE(written);
  EXPECT_EQ(written.value(), kGood);
  Call again = call(dir, CacheAction::Cache, kBad);
  ASSERT_TRUE(again.result);
  EXPECT_EQ(again.result.value(), kGood);
  EXPECT_EQ(again.fresh_runs, 0);
  EXPECT_EQ(again.read_from, path);
}

TEST(CacheReader, AFileItsReaderRefusesIsNamedWithWhatToDoUnderEveryActionThatReadsIt) {
  const fs::path dir = test_rows::fresh_dir("reader_refuses_file");
  const std::string path = join_cache_path(dir.string(), cache_file_name(kName, kArgs));
  const std::string asked_again = "; delete the file and the call is asked of its source again";
  const std::string under_cache =
      "; delete the file and make the call under the cache action Cache to have it asked of its source again";
  struct Case {
    CacheAction action;
    CacheFormat format;
    std::string remedy;  // empty: the call succeeds with the source's answer
  };
  const Case cases[] = {
      {CacheAction::Cache, CacheFormat::MessagePack, asked_again},
      {CacheAction::Cache, CacheFormat::JSON, asked_again},
      {CacheAction::TryRead, CacheFormat::MessagePack, asked_again},
      {CacheAction::Read, CacheFormat::JSON, under_cache},
      {CacheAction::Verify, CacheFormat::MessagePack, under_cache},
      // Write reads no file: it asks the source, and leaves the file.
      {CacheAction::Write, CacheFormat::JSON, ""},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(cache_action_text(c.action)) + "/" +
                             (c.format == CacheFormat::JSON ? "JSON" : "MessagePack");
    fs::remove_all(dir);
    fs::create_directories(dir);
    ASSERT_TRUE(write_cached_result(kCall, path, 0, kBad, c.format));
    const std::string before = read_file(path);
    Call got = call(dir, c.action, kGood);
    EXPECT_EQ(read_file(path), before) << name;
    EXPECT_TRUE(got.read_from.empty()) << name;
    if (c.remedy.empty()) {
      ASSERT_TRUE(got.result) << name;
      EXPECT_EQ(got.result.value(), kGood) << name;
      EXPECT_EQ(got.fresh_runs, 1) << name;
      continue;
    }
    ASSERT_FALSE(got.result) << name;
    EXPECT_EQ(got.result.error().chain_text(), "Cache file '" + path + "': block 3 is odd" + c.remedy) << name;
    EXPECT_EQ(got.fresh_runs, 0) << name;
  }
}

}  // namespace
}  // namespace dva::vediduzo
