// The cached call against its action table: every action with a missing,
// valid or damaged cache file and a fresh call that succeeds or fails; the
// value, the number of fresh calls, the file's bytes and the call log.
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cache_test_rows.hpp"
#include "log_recorder.hpp"
#include "test_support.hpp"
#include "vediduzo/cache/data_set.hpp"

namespace dva::vediduzo {
namespace cached_call_test {

using test_rows::Block;
using test_support::read_file;
namespace fs = std::filesystem;

// Runs the cached calls on real files in fresh directories, with small lambdas as the source that
// often count how many times they are asked. For the action table, run() prepares a file state,
// makes one call and gathers the value, the count, the file and the log lines for comparison. The
// rows stored in the file differ from those of the source, so a returned value shows where it came
// from. Further tests cover cache directories, failures in single rows, declared data sets with
// their readers, and mismatch files. The last ones call the log functions directly, one of them
// from several processes.
enum class FileState { Missing, Valid, Damaged };
const char* state_name(FileState s) { return s == FileState::Missing ? "missing" : s == FileState::Valid ? "valid" : "damaged"; }

// A line break at the end of the text adds no empty line, and an empty text gives no lines, so the
// size of the result is the number of log lines written.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// What one run() leaves behind. The table expects an empty file text where no cache file exists
// after the call.
struct Outcome {
  Result<std::vector<Block>, QueryError> result = std::vector<Block>{};
  int fresh_runs = 0;
  std::string file;
  std::vector<std::string> log;
};

// Block 1 is what a cache file holds beforehand and block 2 is what the source answers. The two
// must stay different, or the table could not tell a read from a fresh call.
const std::vector<Block> kStored = {test_rows::block(1, 100)};
const std::vector<Block> kFresh = {test_rows::block(2, 200)};
const std::string kName = "blocks_from_interval";
const std::string kArgs = "chain = Ethereum";
// Must stay equal to kName with kArgs in brackets: cached_call gets the two parts, while the tests
// look for this joined text in file headers, errors and log lines.
const std::string kCall = "blocks_from_interval(chain = Ethereum)";

// Makes a single cached call from a known start. The directory is emptied first, so neither a
// cache file nor log lines of the previous case can leak into this one.
Outcome run(CacheAction action, FileState state, bool fresh_ok, bool precall, const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  CacheLoggerSettings s;
  s.cache_dir = dir.string();
  s.cache_action = action;
  s.cache_format = CacheFormat::JSON;
  s.log_options.precall = precall;
  s.log_file = (dir / "calls.log").string();
  s.correlation_id = "t";
  const std::string path = join_cache_path(dir.string(), cache_file_name(kName, kArgs));
  if (state == FileState::Valid) {
    // The file is written as MessagePack although the settings ask for JSON. A stored file that
    // had been written again would therefore differ in its bytes, and reading it shows that the
    // format is taken from the file and not from the settings.
    EXPECT_TRUE(write_cached_result(kCall, path, 0, kStored, CacheFormat::MessagePack));
  }
  // The first header line is right, but nothing follows it, so the header is incomplete and cannot
  // be read.
  if (state == FileState::Damaged) std::ofstream(path) << kCall << "\n";
  Outcome o;
  o.result = cached_call<std::vector<Block>>(s, kName, kArgs, [&]() -> Result<std::vector<Block>, QueryError> {
    // Counted before the success or failure is chosen, so failed fresh calls count too.
    ++o.fresh_runs;
    // The line break in the message is there to show that the log turns it into a space and keeps
    // the call on one line.
    if (!fresh_ok) return err(QueryError("source down\nsecond line"));
    return kFresh;
  });
  // Both files are read after the call has returned, so they show its final state.
  o.file = read_file(path);
  o.log = lines_of(read_file(dir / "calls.log"));
  return o;
}

TEST(CachedCall, FollowsTheActionTableForEveryFileStateAndFreshOutcome) {
  const fs::path dir = test_rows::fresh_dir("table");
  const std::string path = join_cache_path(dir.string(), cache_file_name(kName, kArgs));
  std::string stored_file, fresh_file;
  {
    // The expected bytes come from the same writer in a separate directory. They use the formats
    // that run() meets, MessagePack for the stored rows and JSON for the fresh ones.
    fs::path other = test_rows::fresh_dir("table_files");
    EXPECT_TRUE(write_cached_result(kCall, (other / "a").string(), 0, kStored, CacheFormat::MessagePack));
    EXPECT_TRUE(write_cached_result(kCall, (other / "b").string(), 0, kFresh, CacheFormat::JSON));
    stored_file = read_file(other / "a");
    fresh_file = read_file(other / "b");
  }
  const std::string damaged = kCall + "\n";
  // A missing file is reported with its path, the system's error and the call; a damaged one just
  // with its path.
  const std::string missing_error =
      "Error reading cache file '" + path + "': No such file or directory (os error 2) " + kCall;
  const std::string damaged_error = "Invalid header from cache file '" + path + "'";
  enum class Value { Stored, Fresh, Error, ReadError, DamagedError };
  // One row of the table: the settings going in and what must be seen afterwards. runs is 0 where
  // the source must not be asked.
  struct Case {
    CacheAction action;
    FileState state;
    bool fresh_ok;
    Value value;
    int runs;
    std::string file;  // after the call
    std::string status;
    int intents;       // "WILL CALL" lines without precall
  };
  using A = CacheAction;
  using F = FileState;
  // An existing file keeps its bytes in every row, even under Write with a valid file, where the
  // fresh value is returned but not stored. A failed fresh call writes no file, yet its status is
  // still Write under Cache and Write. TryRead falls back to the source without writing. Verify
  // reads the file first, so a missing or damaged one fails before the source is asked.
  const std::vector<Case> cases = {
      {A::Cache, F::Missing, true, Value::Fresh, 1, fresh_file, "Write", 0},
      {A::Cache, F::Missing, false, Value::Error, 1, "", "Write", 0},
      {A::Cache, F::Valid, true, Value::Stored, 0, stored_file, "Read", 0},
      {A::Cache, F::Valid, false, Value::Stored, 0, stored_file, "Read", 0},
      {A::Cache, F::Damaged, true, Value::Fresh, 1, damaged, "Write", 0},
      {A::Cache, F::Damaged, false, Value::Error, 1, damaged, "Write", 0},
      {A::Write, F::Missing, true, Value::Fresh, 1, fresh_file, "Write", 0},
      {A::Write, F::Missing, false, Value::Error, 1, "", "Write", 0},
      {A::Write, F::Valid, true, Value::Fresh, 1, stored_file, "Write", 0},
      {A::Write, F::Damaged, true, Value::Fresh, 1, damaged, "Write", 0},
      {A::Read, F::Missing, true, Value::ReadError, 0, "", "Read", 0},
      {A::Read, F::Valid, false, Value::Stored, 0, stored_file, "Read", 0},
      {A::Read, F::Damaged, true, Value::DamagedError, 0, damaged, "Read", 0},
      {A::TryRead, F::Missing, true, Value::Fresh, 1, "", "None", 0},
      {A::TryRead, F::Missing, false, Value::Error, 1, "", "None", 0},
      {A::TryRead, F::Valid, true, Value::Stored, 0, stored_file, "Read", 0},
      {A::TryRead, F::Damaged, true, Value::Fresh, 1, damaged, "None", 0},
      {A::Verify, F::Missing, true, Value::ReadError, 0, "", "Read", 1},
      {A::Verify, F::Damaged, true, Value::DamagedError, 0, damaged, "Read", 1},
      {A::Verify, F::Valid, false, Value::Error, 1, stored_file, "None", 1},
      {A::Verify, F::Valid, true, Value::Fresh, 1, stored_file, "Mismatch", 1},
  };
  // The t in brackets is the correlation id set by run(), followed by a time with three decimals
  // of a second.
  const std::regex time_re(R"(\[t\] \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z: )");
  // The complete table runs twice, and precall may change the log lines but not the value, the
  // count or the file.
  for (bool precall : {false, true}) {
    for (const auto& c : cases) {
      std::string name = std::string(cache_action_text(c.action)) + "/" + state_name(c.state) + "/" +
                         (c.fresh_ok ? "ok" : "error") + (precall ? "/precall" : "");
      Outcome o = run(c.action, c.state, c.fresh_ok, precall, dir);
      EXPECT_EQ(o.fresh_runs, c.runs) << name;
      EXPECT_EQ(o.file, c.file) << name;
      std::string outcome = "Success";
      switch (c.value) {
        case Value::Stored: ASSERT_TRUE(o.result) << name; EXPECT_EQ(o.result.value(), kStored) << name; break;
        case Value::Fresh: ASSERT_TRUE(o.result) << name; EXPECT_EQ(o.result.value(), kFresh) << name; break;
        case Value::Error:
          ASSERT_FALSE(o.result) << name;
          EXPECT_EQ(o.result.error().message(), "source down\nsecond line") << name;
          // The message keeps its line break in the returned error and has a space instead in the
          // log.
          outcome = "Failure(source down second line)";
          break;
        case Value::ReadError:
          ASSERT_FALSE(o.result) << name;
          EXPECT_EQ(o.result.error().message(), missing_error) << name;
          outcome = "Failure(" + missing_error + ")";
          break;
        case Value::DamagedError:
          ASSERT_FALSE(o.result) << name;
          EXPECT_EQ(o.result.error().message(), damaged_error) << name;
          outcome = "Failure(" + damaged_error + ")";
          break;
      }
      // Verify logs one intent by itself, and precall adds one where the source is really asked. A
      // valid file under Verify with precall gives 1 + 1 intents and three lines in all; a missing
      // file there gives one intent and two lines.
      const int intents = c.intents + (precall && c.runs > 0 ? 1 : 0);
      ASSERT_EQ(o.log.size(), static_cast<std::size_t>(intents + 1)) << name;
      std::string head;
      // Runs up to and including the result line, so that its time is compared as well; the text
      // check inside is for the intents before it.
      for (int i = 0; i <= intents; ++i) {
        std::smatch m;
        // regex_search would also find the pattern in the middle of a line, so the position must
        // be 0.
        ASSERT_TRUE(std::regex_search(o.log[i], m, time_re) && m.position(0) == 0) << name << ": " << o.log[i];
        if (i == 0) head = m.str(0);
        EXPECT_EQ(m.str(0), head) << name << ": every line of a call carries its start";
        if (i < intents) {
          EXPECT_EQ(o.log[i].substr(m.length(0)), "WILL CALL " + kCall) << name;
        }
      }
      // Cuts off the common head, leaving the result line to be matched as a whole.
      const std::string last = o.log.back().substr(head.size());
      std::string status = c.status;
      if (status == "Mismatch") {
        std::smatch m;
        // The id is not known beforehand, so its eight digits are taken from the log line and then
        // used to find the pair of files.
        ASSERT_TRUE(std::regex_search(last, m, std::regex(R"(\[Mismatch\(([0-9A-F]{8})\) )"))) << name << ": " << last;
        status = "Mismatch(" + m.str(1) + ")";
        // The .call file holds the fresh result, byte for byte what a JSON cache file of it would
        // be. For the .ref file just the beginning is compared, up to the size.
        EXPECT_EQ(read_file(path + ".mismatch_" + m.str(1) + ".call.json"), fresh_file) << name;
        EXPECT_TRUE(read_file(path + ".mismatch_" + m.str(1) + ".ref.json").starts_with(kCall + "\ncount=0, size=")) << name;
      }
      // The expected parts contain brackets, dots and slashes that would act as pattern signs. In
      // the replacement, $& is the matched character, so each one gets a backslash in front: f(x)
      // becomes f\(x\).
      EXPECT_TRUE(std::regex_match(last, std::regex("CALL " + std::regex_replace(kCall, std::regex(R"([()])"), R"(\$&)") +
                                                    " -> " + std::regex_replace(outcome, std::regex(R"([()\\.'/])"), R"(\$&)") +
                                                    R"( in \d+_ms \[)" + std::regex_replace(status, std::regex(R"([()])"), R"(\$&)") +
                                                    " " + std::regex_replace(path, std::regex(R"([./])"), R"(\$&)") + R"(\])")))
          << name << ": " << last;
    }
  }
}

TEST(CachedCall, WithoutACacheDirectoryCallsTheSourceWhateverTheAction) {
  const fs::path dir = test_rows::fresh_dir("nodir");
  CacheLoggerSettings s;
  // With a directory, Read would fail on a missing file without asking the source. Without one
  // there is nothing to read, and the source is asked.
  s.cache_action = CacheAction::Read;
  s.log_file = (dir / "calls.log").string();
  int runs = 0;
  auto r = cached_call<std::optional<Block>>(s, "token_info", "", [&]() -> Result<std::optional<Block>, QueryError> {
    ++runs;
    return std::nullopt;
  });
  // Tests the Result and not the optional inside it: an absent block is a successful answer.
  ASSERT_TRUE(r);
  EXPECT_EQ(runs, 1);
  std::string log = read_file(dir / "calls.log");
  // With no correlation id set, the process id stands in the brackets. The line has no status or
  // path at its end, because no cache file took part, and an empty argument text leaves empty
  // brackets after the name.
  EXPECT_TRUE(std::regex_match(log, std::regex(R"(\[)" + std::to_string(::getpid()) +
                                               R"(\] \S+Z: CALL token_info\(\) -> Success in \d+_ms\n)")))
      << log;
}

// A cache directory that does not exist is created when a result is first
// written into it; one that cannot be created fails the call, naming it, and
// the call log shows that failure: a fresh result is never lost unseen.
TEST(CachedCall, WritesIntoAMissingCacheDirectoryOrFailsNamingIt) {
  const fs::path dir = test_rows::fresh_dir("missing_cache_dir");
  // The link points to a place that does not exist. Creating a directory there fails because the
  // name is taken, though not by a directory. Unlike a write-protected directory, this also fails
  // for root.
  fs::create_symlink(dir / "nowhere" / "deeper", dir / "dangling");
  struct Case {
    std::string name;
    fs::path cache_dir;
    CacheAction action;
    std::string error;  // empty: the fresh rows, written into the created directory
  } cases[] = {
      {"Cache, nested", dir / "a" / "b", CacheAction::Cache, ""},
      {"Write, with a final slash", dir / "c/", CacheAction::Write, ""},
      {"Cache, not creatable", dir / "dangling", CacheAction::Cache,
       "Cannot create the cache directory '" + (dir / "dangling").string() + "': File exists (os error 17)"},
      {"Write, not creatable", dir / "dangling" / "x", CacheAction::Write,
       "Cannot create the cache directory '" + (dir / "dangling" / "x").string() + "': File exists (os error 17)"},
  };
  for (const auto& c : cases) {
    CacheLoggerSettings s;
    s.cache_dir = c.cache_dir.string();
    s.cache_action = c.action;
    s.log_file = (dir / "calls.log").string();
    // The cases share one log path, so the old log is removed first; otherwise the searches below
    // could match the line of an earlier case.
    fs::remove(dir / "calls.log");
    auto r = cached_call<std::vector<Block>>(s, kName, kArgs, [] { return Result<std::vector<Block>, QueryError>(kFresh); });
    const std::string path = join_cache_path(c.cache_dir.string(), cache_file_name(kName, kArgs));
    const std::string log = read_file(dir / "calls.log");
    // The status is Write in both outcomes, since it tells what the call set out to do with the
    // file.
    EXPECT_NE(log.find("[Write " + path + "]"), std::string::npos) << c.name << ": " << log;
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message();
      EXPECT_EQ(r.value(), kFresh) << c.name;
      // Reads the file back under the same call text and so checks the stored rows, not just the
      // returned value.
      auto back = read_cached_result<std::vector<Block>>(kCall, path);
      ASSERT_TRUE(back) << c.name << ": " << back.error().message();
      EXPECT_EQ(back.value(), kFresh) << c.name;
      EXPECT_NE(log.find("-> Success in "), std::string::npos) << c.name << ": " << log;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.error) << c.name;
      EXPECT_NE(log.find("-> Failure(" + c.error + ") in "), std::string::npos) << c.name << ": " << log;
    }
  }
  // The attempts through the link must not have created its target either.
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

// A row of the source's answer that does not read is named after the
// reader's own words, with the member they were said of where the row
// carries it, and the call; any other failure is the source's as it is.
TEST(CachedCall, ARowTheSourceCannotReadIsNamedAfterTheReadersWordsWithItsMemberAndTheCall) {
  const fs::path dir = test_rows::fresh_dir("answer_row");
  // The failures are built from the inside out: in_answer_field adds the member's name and
  // in_answer_row then adds the row's number. said is the complete text the caller must see.
  struct Case {
    std::string name;
    QueryError failure;
    std::string said;
  } cases[] = {
      {"no row", QueryError("source down"), "source down"},
      {"a row", in_answer_row(QueryError("invalid digit found in string"), 3),
       "invalid digit found in string (row 3 of the answer to " + kCall + ")"},
      {"a row's member", in_answer_row(in_answer_field(QueryError("invalid digit found in string"), "cash"), 1),
       "invalid digit found in string (field `cash`, row 1 of the answer to " + kCall + ")"},
      // A member named by the reader's own words is not named again.
      {"a row whose words name the member", in_answer_row(QueryError("field `number`: -1 is below 0"), 2),
       "field `number`: -1 is below 0 (row 2 of the answer to " + kCall + ")"},
  };
  for (const Case& c : cases) {
    CacheLoggerSettings s;
    s.cache_dir = dir.string();
    auto r = cached_call<std::vector<Block>>(s, kName, kArgs,
                                             [&]() -> Result<std::vector<Block>, QueryError> { return err(c.failure); });
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().chain_text(), c.said) << c.name;
    // No log file is set, so an empty directory means that the failed answer left no cache file.
    EXPECT_TRUE(fs::is_empty(dir)) << c.name;
  }
}

TEST(CachedCall, VerifyingEqualResultsWritesNothingAndReadsAsRead) {
  const fs::path dir = test_rows::fresh_dir("verify_equal");
  CacheLoggerSettings s;
  s.cache_dir = dir.string();
  s.cache_action = CacheAction::Verify;
  const std::string path = join_cache_path(dir.string(), cache_file_name("f", ""));
  // The file holds an empty result and the source answers with the same, so equality has to hold
  // for no rows as well.
  EXPECT_TRUE(write_cached_result("f()", path, 0, std::vector<Block>{}, CacheFormat::MessagePack));
  auto r = cached_call<std::vector<Block>>(s, "f", "", [] { return Result<std::vector<Block>, QueryError>(std::vector<Block>{}); });
  ASSERT_TRUE(r);
  // The single entry is the file written above; a mismatch would have added its pair of files
  // beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// A data set declares the name of its call, its arguments with their text, and its row and result
// types; cached_data_set_call takes them from here.
struct TestBlocks {
  static constexpr std::string_view kCallName = "blocks_from_interval";
  struct Args {
    std::string chain;
    std::optional<std::uint64_t> limit;
    // This text decides which file is used, so two arguments that differ must not give the same
    // text. With a limit of 100 it is "blockchain = Ethereum, limit = Some(100)", and without one
    // the last part is "limit = None". The label is blockchain, although the member is called
    // chain.
    std::string text() const {
      return ArgText()
          .arg("blockchain", chain)
          .optional("limit", limit ? std::optional<std::string>(std::to_string(*limit)) : std::nullopt)
          .text();
    }
  };
  using Row = Block;
  using Result = std::vector<Row>;
};

TEST(CachedDataSet, ADeclaredDataSetSharesOneFilePerArgumentText) {
  const fs::path dir = test_rows::fresh_dir("data_set");
  CacheLoggerSettings s;
  s.cache_dir = dir.string();
  int runs = 0;
  auto fetch = [&]() -> Result<std::vector<Block>, QueryError> {
    ++runs;
    return kFresh;
  };
  const TestBlocks::Args args{"Ethereum", 100};
  // The first pass asks the source and writes the file, and the second is answered from that file,
  // so the count stays at 1.
  for (int i = 0; i < 2; ++i) {
    auto r = cached_data_set_call<TestBlocks>(s, args, fetch);
    ASSERT_TRUE(r);
    EXPECT_EQ(r.value(), kFresh);
  }
  EXPECT_EQ(runs, 1);
  const std::string file = cache_file_name("blocks_from_interval", "blockchain = Ethereum, limit = Some(100)");
  // The file begins with the call's full text, made from the data set's name and the argument
  // text.
  EXPECT_TRUE(read_file(dir / file).starts_with("blocks_from_interval(blockchain = Ethereum, limit = Some(100))\n"));
  // Leaving the limit out changes the argument text, so the source is asked again and a second
  // file appears beside the first.
  auto other = cached_data_set_call<TestBlocks>(s, TestBlocks::Args{"Ethereum", std::nullopt}, fetch);
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

// A data set that declares its reader of every answer: blocks numbered 13
// are refused, naming where the answer came from.
struct CheckedBlocks : TestBlocks {
  // Stops at the first block 13. The return type is written dva::Result because the alias Result
  // inherited from TestBlocks hides the template. The origin supplies both ends of the message:
  // for a fresh answer the remedy is empty, and for a file it tells the user to delete it.
  static dva::Result<void, QueryError> read_answer(const std::vector<Block>& rows, const AnswerOrigin& origin) {
    for (const Block& b : rows)
      if (b.number == 13) return err(QueryError(origin.place() + ": block 13" + std::string(origin.remedy())));
    return {};
  }
};

// The data set's reader runs before the caller's, on the source's answer
// (refused, it is not cached) and on a file's (refused, the file is kept).
TEST(CachedDataSet, ADataSetsOwnReaderRunsBeforeTheCallersOnTheSourcesAnswerAndOnAFile) {
  const fs::path dir = test_rows::fresh_dir("read_answer");
  CacheLoggerSettings s;
  s.cache_dir = dir.string();
  const CheckedBlocks::Args args{"Ethereum", std::nullopt};
  const std::string call = "blocks_from_interval(blockchain = Ethereum, limit = None)";
  const std::string path = join_cache_path(dir.string(), cache_file_name("blocks_from_interval", args.text()));
  std::vector<std::string> seen;
  // Records which rows reached the caller's reader and where they came from. front() needs at
  // least one row, which the answers in this test have.
  const auto callers = [&](const std::vector<Block>& rows, const AnswerOrigin& origin) -> Result<void, QueryError> {
    seen.push_back(std::to_string(rows.front().number) + (origin.from_file() ? " from the file" : " fresh"));
    return {};
  };
  const auto answering = [](std::uint64_t n) {
    // The number is captured by value because the returned lambda runs after answering() has ended
    // and its parameter is gone.
    return [n]() -> Result<std::vector<Block>, QueryError> { return std::vector<Block>{test_rows::block(n, 100)}; };
  };
  auto refused = cached_data_set_call<CheckedBlocks>(s, args, answering(13), nullptr, callers);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "The answer of " + call + ": block 13");
  // The refused answer must leave no file; otherwise the next call would read block 13 instead of
  // asking the source.
  EXPECT_FALSE(fs::exists(path));
  auto taken = cached_data_set_call<CheckedBlocks>(s, args, answering(12), nullptr, callers);
  ASSERT_TRUE(taken);
  EXPECT_TRUE(cached_data_set_call<CheckedBlocks>(s, args, answering(12), nullptr, callers));
  // Of the three calls so far, the refused one did not reach the caller's reader. The second call
  // wrote the file, and the third read it.
  EXPECT_EQ(seen, (std::vector<std::string>{"12 fresh", "12 from the file"}));

  // A file of block 13, written where the source's answer was.
  fs::remove(path);
  // Writing directly skips the readers, which is how a file with a refused block can exist at all.
  EXPECT_TRUE(write_cached_result(call, path, 0, std::vector<Block>{test_rows::block(13, 100)}, CacheFormat::JSON));
  const std::string before = read_file(path);
  // The source would answer with block 12, but the refused file fails the call instead of giving
  // way to it. A damaged header is treated differently in the table, where Cache goes on to the
  // source.
  auto of_file = cached_data_set_call<CheckedBlocks>(s, args, answering(12), nullptr, callers);
  ASSERT_FALSE(of_file);
  EXPECT_EQ(of_file.error().message(), "Cache file '" + path + "': block 13; delete the file and the call is asked of "
                                       "its source again");
  EXPECT_EQ(read_file(path), before);
  // Still the two entries from before: the caller's reader did not see the file's rows.
  EXPECT_EQ(seen.size(), 2u);
}

TEST(CacheMismatch, NamesItsPairOfFilesAfterTheIdAndWritesThemAsIndentedJson) {
  // The id is written as eight uppercase hexadecimal digits with leading zeros: 48879 is BEEF and
  // becomes 0000BEEF.
  EXPECT_EQ(mismatch_path("/c/f-0", 48879, ".ref.json"), "/c/f-0.mismatch_0000BEEF.ref.json");
  EXPECT_EQ(mismatch_path("/c/f-0", 0xFFFFFFFF, ".call.json"), "/c/f-0.mismatch_FFFFFFFF.call.json");
  EXPECT_EQ(mismatch_path("f-0", 0, ".call.json"), "f-0.mismatch_00000000.call.json");
  const fs::path dir = test_rows::fresh_dir("mismatch");
  const std::string path = (dir / "f-0").string();
  // The first value is the one from the file and goes to .ref.json; the second is the one from the
  // call and goes to .call.json. The returned id is needed to find both.
  auto id = report_cache_mismatch<std::optional<Block>>("f()", path, std::nullopt, Block{});
  ASSERT_TRUE(id);
  // The size counts the bytes after the data line: 4 for null, and 56 for the indented block
  // below, line breaks included.
  EXPECT_EQ(read_file(mismatch_path(path, *id, ".ref.json")), "f()\ncount=0, size=4\n__DATA(JSON)__\nnull");
  EXPECT_EQ(read_file(mismatch_path(path, *id, ".call.json")),
            "f()\ncount=0, size=56\n__DATA(JSON)__\n{\n  \"number\": 0,\n  \"timestamp\": \"1970-01-01T00:00:00Z\"\n}");
  // Equal values give no id.
  EXPECT_FALSE(report_cache_mismatch<std::vector<Block>>("f()", path, {}, {}));
  // Rows in another order differ.
  EXPECT_TRUE(report_cache_mismatch<std::vector<Block>>("f()", path, {Block{1, {}}, Block{2, {}}}, {Block{2, {}}, Block{1, {}}}));
}

TEST(CallLog, SendsLinesToTheLoggingFacilityWithAnEmptyPathAndReportsUnwritableFiles) {
  CacheLoggerSettings s;
  // An empty path differs from one left unset: it sends the lines to the logging facility, while
  // an unset path writes nothing. An empty id likewise prints empty brackets instead of the
  // process id.
  s.log_file = "";
  s.correlation_id = "";
  {
    // The inner braces end this recorder before the next one is made.
    test_support::LogRecorder rec(log::LevelFilter::Info);
    // The nanoseconds are cut and not rounded: .589999999 is shown as .589.
    log_call_intent(s, UtcTime::from_unix(1741944413, 589'999'999).value(), "f()");
    ASSERT_EQ(rec.lines.size(), 1u);
    EXPECT_EQ(rec.lines[0].level, log::Level::Info);
    EXPECT_EQ(rec.lines[0].target, "razoradive::cache_logger");
    EXPECT_EQ(rec.lines[0].text, "[] 2025-03-14T09:26:53.589Z: WILL CALL f()\n");
  }
  s.log_file = "/no/such/dir/calls.log";
  test_support::LogRecorder rec(log::LevelFilter::Info);
  // The function returns normally although the file cannot be opened. The failure shows up as a
  // line at Error level in the logging facility, so a cached call does not fail because of its
  // log.
  log_call_result(s, UtcTime::now(), {}, "f()", std::nullopt, std::nullopt);
  ASSERT_EQ(rec.lines.size(), 1u);
  EXPECT_EQ(rec.lines[0].level, log::Level::Error);
  EXPECT_EQ(rec.lines[0].text,
            "Error logging call for f() in '/no/such/dir/calls.log': No such file or directory (os error 2)");
}

TEST(CallLog, LinesOfSeveralProcessesNeverInterleave) {
  const fs::path dir = test_rows::fresh_dir("log_race");
  CacheLoggerSettings s;
  s.log_file = (dir / "calls.log").string();
  // Lines of more than 3000 bytes from four writers at once make torn or mixed lines likely if a
  // line were not written as one piece.
  const std::string long_call = "f(" + std::string(3000, 'x') + ")";
  std::vector<pid_t> children;
  for (int p = 0; p < 4; ++p) {
    pid_t pid = ::fork();
    if (pid == 0) {
      // Each child works on its own copy with its own id, p0 to p3. It has to leave through _exit,
      // which skips the exit handlers and buffered output copied from the parent and keeps the
      // child from going on with the tests.
      CacheLoggerSettings mine = s;
      mine.correlation_id = "p" + std::to_string(p);
      for (int i = 0; i < 300; ++i) log_call_result(mine, UtcTime::now(), {}, long_call, std::nullopt, std::nullopt);
      ::_exit(0);
    }
    children.push_back(pid);
  }
  // The file may be read only after the four children have ended, or lines could still be missing.
  for (pid_t pid : children) ::waitpid(pid, nullptr, 0);
  const auto lines = lines_of(read_file(dir / "calls.log"));
  // Four children with 300 lines each. The count finds lost or split lines, and the pattern below
  // finds mixed ones, since it asks for exactly 3000 x in a row.
  ASSERT_EQ(lines.size(), 1200u);
  const std::regex line_re(R"(\[p[0-3]\] \S+Z: CALL f\(x{3000}\) -> Success in -?\d+_ms)");
  for (const auto& l : lines) ASSERT_TRUE(std::regex_match(l, line_re)) << l.substr(0, 80);
}

TEST(CallLog, WritesNothingWithoutALogFile) {
  CacheLoggerSettings s;
  // precall and Verify are the two settings that bring intent lines in the table, yet without a
  // log file nothing may reach the logging facility either.
  s.log_options.precall = true;
  s.cache_action = CacheAction::Verify;
  test_support::LogRecorder rec(log::LevelFilter::Info);
  log_call_intent(s, UtcTime::now(), "f()");
  log_call_result(s, UtcTime::now(), {}, "f()", std::nullopt, std::string("x"));
  EXPECT_TRUE(rec.lines.empty());
}

}  // namespace cached_call_test
}  // namespace dva::vediduzo
