// Cache files: the reader's checks in order with their texts, and the
// writer's exact bytes, its silence on an existing file and its events.
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "cache_test_rows.hpp"
#include "log_recorder.hpp"
#include "test_support.hpp"
#include "vediduzo/cache/cached_result.hpp"

namespace dva::vediduzo {
namespace {

using test_rows::Block;
using test_support::read_file;
using test_support::unhex;
namespace fs = std::filesystem;

void put(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

const std::string kCall = "blocks_from_interval(a = 1)";

TEST(CacheFileReader, ChecksTheHeaderInOrderWithItsTexts) {
  fs::path dir = test_rows::fresh_dir("reader");
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  const std::string json_block = "[{\"number\":1000,\"timestamp\":\"2020-01-01T00:00:00Z\"}]";
  const std::vector<Case> cases = {
      {"empty file", "", "Invalid header from cache file"},
      {"call text only, no line feed", kCall, "Invalid header from cache file"},
      {"only the call line", kCall + "\n", "Invalid header from cache file"},
      {"line 1 not UTF-8", "\xff\n", "Invalid header from cache file"},
      {"carriage return after the call", kCall + "\r\ncount=0, size=2\n__DATA(JSON)__\n[]",
       "Inconsistent function call from cache file"},
      {"another call", "blocks_from_interval(a = 2)\ncount=0, size=2\n__DATA(JSON)__\n[]",
       "Inconsistent function call from cache file"},
      {"no line 3", kCall + "\ncount=0, size=2\n__DATA(JSON)__", "Invalid header from cache file"},
      {"line 2 missing", kCall + "\n__DATA(JSON)__\n[]\n", "Invalid DATA delimiter"},
      {"one underscore short at the start", kCall + "\nx\n_DATA(JSON)__\n[]", "Invalid DATA delimiter"},
      {"one underscore short at the end", kCall + "\nx\n__DATA(JSON)_\n[]", "Invalid DATA delimiter"},
      {"too short", kCall + "\nx\n__DATA()_\n[]", "Invalid DATA delimiter"},
      {"empty format name", kCall + "\nx\n__DATA()__\n[]", "Invalid DATA format: Matching variant not found"},
      {"json in lower case", kCall + "\nx\n__DATA(json)__\n[]", "Invalid DATA format: Matching variant not found"},
      {"text after the JSON value", kCall + "\nx\n__DATA(JSON)__\n[] x",
       "trailing characters at line 1 column 4"},
      {"null for a list", kCall + "\nx\n__DATA(JSON)__\nnull", "invalid type: null, expected a sequence at line 1 column 4"},
  };
  for (const auto& c : cases) {
    fs::path p = dir / "f";
    fs::remove(p);
    put(p, c.bytes);
    auto r = read_cached_result<std::vector<Block>>(kCall, p.string());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.error) << c.name;
  }
}

TEST(CacheFileReader, TakesTheFormatFromLine3AndAcceptsWhatTheFormatAllows) {
  fs::path dir = test_rows::fresh_dir("formats");
  const std::vector<Block> rows = {test_rows::block(1000, 1577836800)};
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::string packed = unhex("91 92 CD 03 E8 B4") + "2020-01-01T00:00:00Z";
  const std::vector<Case> cases = {
      {"compact JSON, any line 2", kCall + "\nwhatever\n__DATA(JSON)__\n[{\"number\":1000,\"timestamp\":\"2020-01-01T00:00:00Z\"}]"},
      {"JSON followed by blank lines", kCall + "\ncount=0, size=1\n__DATA(JSON)__\n[{\"timestamp\":\"2020-01-01T00:00:00Z\",\"number\":1000}]\n\r\n\t "},
      {"MessagePack with bytes after the value", kCall + "\n\n__DATA(MessagePack)__\n" + packed + "junk"},
      {"MessagePack rows as maps", kCall + "\n\n__DATA(MessagePack)__\n" + unhex("91 82 A6") + "number" +
                                        unhex("CD 03 E8 A9") + "timestamp" + unhex("B4") + "2020-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    fs::path p = dir / "f";
    fs::remove(p);
    put(p, c.bytes);
    auto r = read_cached_result<std::vector<Block>>(kCall, p.string());
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_EQ(r.value(), rows) << c.name;
  }
}

TEST(CacheFileReader, ReportsAMissingFileWithItsPathAndADirectoryWithTheSystemTextAlone) {
  fs::path dir = test_rows::fresh_dir("missing");
  std::string missing = (dir / "nope").string();
  auto a = read_cached_result<std::vector<Block>>(kCall, missing);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().message(),
            "Error reading cache file '" + missing + "': No such file or directory (os error 2) " + kCall);
  auto b = read_cached_result<std::vector<Block>>(kCall, dir.string());
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().message(), "Is a directory (os error 21)");
}

TEST(CacheFileReader, ReadsAbsentOptionalsAndEmptyListsInBothFormats) {
  fs::path dir = test_rows::fresh_dir("absent");
  fs::path p = dir / "f";
  put(p, kCall + "\ncount=0, size=4\n__DATA(JSON)__\nnull");
  auto a = read_cached_result<std::optional<Block>>(kCall, p.string());
  ASSERT_TRUE(a);
  EXPECT_FALSE(a.value());
  fs::remove(p);
  put(p, kCall + "\ncount=0, size=1\n__DATA(MessagePack)__\n" + unhex("C0"));
  auto b = read_cached_result<std::optional<std::vector<Block>>>(kCall, p.string());
  ASSERT_TRUE(b);
  EXPECT_FALSE(b.value());
  auto c = read_cached_result<std::vector<Block>>(kCall, p.string());
  EXPECT_FALSE(c);
  fs::remove(p);
  put(p, kCall + "\ncount=0, size=1\n__DATA(MessagePack)__\n" + unhex("90"));
  auto d = read_cached_result<std::vector<Block>>(kCall, p.string());
  ASSERT_TRUE(d);
  EXPECT_TRUE(d.value().empty());
}

TEST(CacheFileWriter, WritesTheHeaderAndTheDataSectionExactly) {
  fs::path dir = test_rows::fresh_dir("writer");
  struct Case {
    const char* name;
    CacheFormat format;
    std::function<void(const std::string&)> write;
    std::string expected;
  };
  const std::vector<Block> one = {test_rows::block(1000, 1577836800)};
  const std::vector<Case> cases = {
      {"empty list, JSON", CacheFormat::JSON,
       [](const std::string& p) { write_cached_result(kCall, p, 0, std::vector<Block>{}, CacheFormat::JSON); },
       kCall + "\ncount=0, size=2\n__DATA(JSON)__\n[]"},
      {"empty list, MessagePack", CacheFormat::MessagePack,
       [](const std::string& p) { write_cached_result(kCall, p, 0, std::vector<Block>{}, CacheFormat::MessagePack); },
       kCall + "\ncount=0, size=1\n__DATA(MessagePack)__\n" + unhex("90")},
      {"absent row, JSON", CacheFormat::JSON,
       [](const std::string& p) { write_cached_result(kCall, p, 0, std::optional<Block>{}, CacheFormat::JSON); },
       kCall + "\ncount=0, size=4\n__DATA(JSON)__\nnull"},
      {"absent row, MessagePack", CacheFormat::MessagePack,
       [](const std::string& p) { write_cached_result(kCall, p, 0, std::optional<Block>{}, CacheFormat::MessagePack); },
       kCall + "\ncount=0, size=1\n__DATA(MessagePack)__\n" + unhex("C0")},
      {"one row, MessagePack", CacheFormat::MessagePack,
       [&one](const std::string& p) { write_cached_result(kCall, p, 0, one, CacheFormat::MessagePack); },
       kCall + "\ncount=0, size=26\n__DATA(MessagePack)__\n" + unhex("91 92 CD 03 E8 B4") + "2020-01-01T00:00:00Z"},
      {"one row, JSON", CacheFormat::JSON,
       [&one](const std::string& p) { write_cached_result(kCall, p, 0, one, CacheFormat::JSON); },
       kCall + "\ncount=0, size=71\n__DATA(JSON)__\n[\n  {\n    \"number\": 1000,\n    \"timestamp\": "
               "\"2020-01-01T00:00:00Z\"\n  }\n]"},
  };
  for (const auto& c : cases) {
    fs::path p = dir / "f";
    fs::remove(p);
    test_support::LogRecorder rec;
    c.write(p.string());
    EXPECT_EQ(read_file(p), c.expected) << c.name;
    EXPECT_TRUE(rec.lines.empty()) << c.name;
    // Only the file itself is left in the directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << c.name;
  }
}

TEST(CacheFileWriter, CountsTheSizeInBytes) {
  fs::path dir = test_rows::fresh_dir("size");
  fs::path p = dir / "f";
  write_cached_result(kCall, p.string(), 0, std::vector<std::string>{"é"}, CacheFormat::JSON);
  EXPECT_EQ(read_file(p), kCall + "\ncount=0, size=10\n__DATA(JSON)__\n[\n  \"é\"\n]");
}

TEST(CacheFileWriter, LeavesAnExistingFileAsItIsWithoutAnEvent) {
  fs::path dir = test_rows::fresh_dir("exists");
  fs::path p = dir / "f";
  put(p, "damaged");
  test_support::LogRecorder rec;
  write_cached_result(kCall, p.string(), 0, std::vector<Block>{}, CacheFormat::JSON);
  EXPECT_EQ(read_file(p), "damaged");
  EXPECT_TRUE(rec.lines.empty());
  fs::create_directory(dir / "d");
  write_cached_result(kCall, (dir / "d").string(), 0, std::vector<Block>{}, CacheFormat::JSON);
  EXPECT_TRUE(fs::is_directory(dir / "d"));
  EXPECT_TRUE(rec.lines.empty());
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

TEST(CacheFileWriter, ReportsAFileThatCannotBeCreatedByItsKind) {
  fs::path dir = test_rows::fresh_dir("events");
  put(dir / "plain", "x");
  struct Case {
    std::string path;
    std::string kind;
  };
  const std::vector<Case> cases = {
      {(dir / "missing" / "f").string(), "entity not found"},
      {(dir / "plain" / "f").string(), "not a directory"},
      {(dir / std::string(300, 'n')).string(), "invalid filename"},
  };
  for (const auto& c : cases) {
    test_support::LogRecorder rec;
    write_cached_result(kCall, c.path, 0, std::vector<Block>{}, CacheFormat::JSON);
    ASSERT_EQ(rec.lines.size(), 1u) << c.path;
    EXPECT_EQ(rec.lines[0].level, log::Level::Error);
    EXPECT_EQ(rec.lines[0].target, "razoradive::cache_logger");
    EXPECT_EQ(rec.lines[0].text, "Error opening file for " + kCall + " in '" + c.path + "': " + c.kind);
  }
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(CacheFileWriter, ReportsAReadOnlyDirectoryAsPermissionDenied) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  fs::path dir = test_rows::fresh_dir("readonly");
  ::chmod(dir.c_str(), 0555);
  test_support::LogRecorder rec;
  std::string p = (dir / "f").string();
  write_cached_result(kCall, p, 0, std::vector<Block>{}, CacheFormat::JSON);
  ::chmod(dir.c_str(), 0755);
  ASSERT_EQ(rec.lines.size(), 1u);
  EXPECT_EQ(rec.lines[0].text, "Error opening file for " + kCall + " in '" + p + "': permission denied");
}

TEST(CacheFileWriter, CreatesFilesWithTheModeLessTheMask) {
  fs::path dir = test_rows::fresh_dir("mode");
  mode_t old = ::umask(022);
  write_cached_result(kCall, (dir / "a").string(), 0, std::vector<Block>{}, CacheFormat::JSON);
  ::umask(077);
  write_cached_result(kCall, (dir / "b").string(), 0, std::vector<Block>{}, CacheFormat::JSON);
  ::umask(old);
  struct stat a{}, b{};
  ASSERT_EQ(::stat((dir / "a").c_str(), &a), 0);
  ASSERT_EQ(::stat((dir / "b").c_str(), &b), 0);
  EXPECT_EQ(a.st_mode & 0777, 0644u);
  EXPECT_EQ(b.st_mode & 0777, 0600u);
}

TEST(CacheFileReader, ReadsBackWhatTheWriterWroteInEitherFormat) {
  fs::path dir = test_rows::fresh_dir("roundtrip");
  const std::vector<Block> rows = {test_rows::block(0, 0), test_rows::block(18446744073709551615ull, 1577836800)};
  for (CacheFormat f : {CacheFormat::JSON, CacheFormat::MessagePack}) {
    fs::path p = dir / std::string(cache_format_text(f));
    write_cached_result(kCall, p.string(), 0, rows, f);
    auto r = read_cached_result<std::vector<Block>>(kCall, p.string());
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r.value(), rows);
  }
}

}  // namespace
}  // namespace dva::vediduzo
