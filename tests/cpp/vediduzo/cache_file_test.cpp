// Cache files: the reader's checks in order with their texts, and the
// writer's exact bytes, its silence on an existing file and its events.
#include <filesystem>
#include <functional>
#include <fstream>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cache_test_rows.hpp"
#include "log_recorder.hpp"
#include "test_support.hpp"
#include "vediduzo/cache/cached_result.hpp"

namespace dva::vediduzo {
namespace cache_file_test {

using test_rows::Block;
using test_support::read_file;
using test_support::unhex;
namespace fs = std::filesystem;

void put(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

const std::string kCall = "blocks_from_interval(a = 1)";

// A cache file of kCall holding `data` in `format`, with the header the
// writer gives it.
std::string file_of(std::string_view format, const std::string& data) {
  return kCall + "\ncount=0, size=" + std::to_string(data.size()) + "\n__DATA(" + std::string(format) + ")__\n" + data;
}

TEST(CacheFileReader, ChecksTheHeaderInOrderWithItsTexts) {
  fs::path dir = test_rows::fresh_dir("reader");
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  const std::string json_block = "[{\"number\":1000,\"timestamp\":\"2020-01-01T00:00:00Z\"}]";
  // Decoding errors name the file; their lines count from the file's first.
  const std::string in_file = "Cache file '" + (dir / "f").string() + "': ";
  // A third line that names no format names the file after its own text.
  const std::string of_file = " in cache file '" + (dir / "f").string() + "'";
  const std::string header = "Invalid header from cache file '" + (dir / "f").string() + "'";
  const std::string crlf = " (CR LF), where each header line ends in a line feed alone";
  const std::string formats = ", where MessagePack or JSON is read (in this letter case)";
  const std::string other_call = "Inconsistent function call from cache file '" + (dir / "f").string() + "': it holds ";
  const std::string not_utf8 = R"([{"number":1000,"timestamp":"2020-01-01T00:00:)" "\xff" R"(0Z"}])";
  const std::string after_broken = R"([{"number":1000,,"timestamp":"x"},{"number":1,"timestamp":")" "\xff" R"("}])";
  const std::vector<Case> cases = {
      {"empty file", "", header},
      {"call text only, no line feed", kCall, header},
      {"only the call line", kCall + "\n", header},
      {"line 1 not UTF-8", "\xff\n", header},
      {"carriage return after the call", kCall + "\r\ncount=0, size=2\n__DATA(JSON)__\n[]",
       "Inconsistent function call from cache file '" + (dir / "f").string() +
           "': its first line is the call but ends in a carriage return" + crlf},
      {"carriage return after another call", "blocks_from_interval(a = 2)\r\ncount=0, size=2\n__DATA(JSON)__\n[]",
       other_call + "blocks_from_interval(a = 2)\r"},
      {"carriage return after the counts", kCall + "\ncount=0, size=2\r\n__DATA(JSON)__\n[]",
       "Invalid count and size line in cache file '" + (dir / "f").string() +
           "': its second line ends in a carriage return" + crlf},
      {"carriage return after the format", kCall + "\ncount=0, size=2\n__DATA(JSON)__\r\n[]",
       "Invalid DATA delimiter" + of_file + ": its third line ends in a carriage return" + crlf},
      {"another call", "blocks_from_interval(a = 2)\ncount=0, size=2\n__DATA(JSON)__\n[]",
       other_call + "blocks_from_interval(a = 2)"},
      {"no line 3", kCall + "\ncount=0, size=2\n__DATA(JSON)__", header},
      {"line 2 missing", kCall + "\n__DATA(JSON)__\n[]\n", "Invalid DATA delimiter" + of_file},
      {"one underscore short at the start", kCall + "\nx\n_DATA(JSON)__\n[]", "Invalid DATA delimiter" + of_file},
      {"one underscore short at the end", kCall + "\nx\n__DATA(JSON)_\n[]", "Invalid DATA delimiter" + of_file},
      {"too short", kCall + "\nx\n__DATA()_\n[]", "Invalid DATA delimiter" + of_file},
      {"empty format name", kCall + "\nx\n__DATA()__\n[]",
       "Invalid DATA format: Matching variant not found" + of_file + ": its third line names no format" + formats},
      {"json in lower case", kCall + "\nx\n__DATA(json)__\n[]",
       "Invalid DATA format: Matching variant not found" + of_file + ": its third line names json" + formats},
      {"msgpack", kCall + "\nx\n__DATA(msgpack)__\n[]",
       "Invalid DATA format: Matching variant not found" + of_file + ": its third line names msgpack" + formats},
      // The list's header counts the rows: any byte after them is refused,
      // as JSON refuses text after its value.
      {"MessagePack with bytes after the value", file_of("MessagePack", unhex("91 92 CD 03 E8 B4") +
                                                                        "2020-01-01T00:00:00Z" + "junk"),
       in_file + "trailing bytes at byte 26 of the data section: its list's header says 1 row, and 4 bytes follow it"},
      {"MessagePack rows past the list's count", file_of("MessagePack", unhex("91 92 CD 03 E8 B4") +
                                                                         "2020-01-01T00:00:00Z" + unhex("92 CD 03 E9 B4") +
                                                                         "2020-01-01T00:00:12Z"),
       in_file + "trailing bytes at byte 26 of the data section: its list's header says 1 row, and 25 bytes follow it"},
      {"MessagePack rows as maps past the list's count",
       file_of("MessagePack", unhex("90 81 A6") + "number" + unhex("CD 03 E8")),
       in_file + "trailing bytes at byte 1 of the data section: its list's header says 0 rows, and 11 bytes follow "
                 "them"},
      // A row as a map is read through the value tree: its end is found there.
      {"MessagePack with bytes after rows read as maps",
       file_of("MessagePack", unhex("91 82 A6") + "number" + unhex("CD 03 E8 A9") + "timestamp" + unhex("B4") +
                                  "2020-01-01T00:00:00Z" + "junk"),
       in_file + "trailing bytes at byte 43 of the data section: its list's header says 1 row, and 4 bytes follow it"},
      {"text after the JSON value", file_of("JSON", "[] x"), in_file + "trailing characters at line 4 column 4"},
      // Bytes the eye does not see are named.
      {"a form feed between members", file_of("JSON", "[{\"number\":1000,\f\"timestamp\":\"2020-01-01T00:00:00Z\"}]"),
       "Cache file '" + (dir / "f").string() + "', row 1: key must be a string at line 4 column 17 (a form feed "
       "stands there: JSON takes only spaces, tabs, line feeds and carriage returns between its tokens)"},
      {"a byte-order mark before the data", file_of("JSON", "\xEF\xBB\xBF[]"), in_file + "expected value at line 4 column 1 (a byte-order mark, EF BB BF, "
                                                                         "stands there: a cache file's JSON takes none)"},
      {"null for a list", file_of("JSON", "null"),
       in_file + "invalid type: null, expected a sequence at line 4 column 4"},
      // The index counts from the data section's first byte.
      {"a row's text not UTF-8", file_of("JSON", not_utf8),
       "Cache file '" + (dir / "f").string() + "', row 1, field `timestamp`: invalid utf-8 sequence of 1 bytes from "
       "index " + std::to_string(not_utf8.find('\xff'))},
      // A row broken off before the bad byte hides which row holds it: the
      // byte is named by its index alone, not given to the broken row.
      {"a row not UTF-8 after a broken one", file_of("JSON", after_broken),
       "Cache file '" + (dir / "f").string() + "': invalid utf-8 sequence of 1 bytes from index " +
           std::to_string(after_broken.find('\xff'))},
      // The first fault met, read in document order, where it stands.
      {"a row nested past the JSON limit", file_of("JSON", std::string(130, '[') + std::string(130, ']')),
       "Cache file '" + (dir / "f").string() + "', row 1, field `number`: invalid type: sequence, expected u64 "
       "at line 4 column 2"},
      // The header is looked for no further than 4 KiB past the call's
      // length, however long the file.
      {"line 1 past the header's reach", kCall + std::string(4097, ' ') + "\ncount=0, size=2\n__DATA(JSON)__\n[]",
       header},
      {"line 3 past the header's reach",
       kCall + "\ncount=0, size=2\n__DATA(JSON)__" + std::string(4096, ' ') + "\n" + std::string(10000, ' '),
       header},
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

// A MessagePack value refused says where it stands, as JSON's refusals give
// their line and column: the offset of its first byte, counted from the data
// section's first byte as 0 (offsets worked out by hand from the bytes).
// The verb agrees with the count of bytes, whatever follows them.
TEST(CacheFileReader, SaysHowManyBytesFollowAMessagePackValueInGoodEnglish) {
  struct Trailing {
    std::size_t consumed, size;
    std::optional<std::size_t> rows;
    const char* message;
  };
  const Trailing cases[] = {
      {10, 11, std::nullopt, "trailing bytes at byte 10 of the data section: 1 byte follows its value"},
      {10, 12, std::nullopt, "trailing bytes at byte 10 of the data section: 2 bytes follow its value"},
      {26, 27, 1, "trailing bytes at byte 26 of the data section: its list's header says 1 row, and 1 byte follows it"},
      {3, 4, 2, "trailing bytes at byte 3 of the data section: its list's header says 2 rows, and 1 byte follows them"},
      {3, 7, 0, "trailing bytes at byte 3 of the data section: its list's header says 0 rows, and 4 bytes follow them"},
  };
  for (const Trailing& c : cases) EXPECT_EQ(msgpack_trailing_bytes(c.consumed, c.size, c.rows).message, c.message);
}

TEST(CacheFileReader, SaysAtWhichByteOfTheDataSectionAMessagePackValueIsRefused) {
  fs::path dir = test_rows::fresh_dir("msgpack_byte");
  const std::string where = "Cache file '" + (dir / "f").string() + "'";
  const std::string ts = unhex("B4") + "2020-01-01T00:00:00Z";  // 21 bytes
  struct Case {
    const char* name;
    std::string data;
    std::string error;
  };
  const std::vector<Case> cases = {
      // 91 | 92 CD 03 E8 <ts> | 92 A1 78 <ts>: the second row starts at 26.
      {"a text for a number", unhex("92 92 CD 03 E8") + ts + unhex("92 A1 78") + ts,
       where + ", row 2, field `number`: text of 1 byte where an integer is read at byte 27 of the data section"},
      {"a number cut short", unhex("91 92 CD 03"),
       where + ", row 1, field `number`: IO error while reading data: failed to fill whole buffer at byte 2 of the "
               "data section"},
      {"a text cut short", unhex("91 92 CD 03 E8 B4") + "2020",
       where + ", row 1, field `timestamp`: IO error while reading data: unexpected end of file at byte 5 of the "
               "data section"},
      {"the reserved marker", unhex("91 92 CD 03 E8 C1"),
       where + ", row 1, field `timestamp`: wrong msgpack marker Reserved at byte 5 of the data section"},
      {"a text that is not UTF-8", unhex("91 92 CD 03 E8 A1 FF"),
       where + ", row 1, field `timestamp`: string found to be invalid utf8: invalid utf-8 sequence of 1 bytes "
               "from index 0 at byte 5 of the data section"},
      {"a row of one field", unhex("91 91 CD 03 E8"),
       where + ", row 1: invalid length 1, expected struct BlockInfo with 2 elements at byte 1 of the data section"},
      // 91 | 82 A6 "number" A1 78 ...: the field's value starts at 9.
      {"a row as a map with a text for a number",
       unhex("91 82 A6") + "number" + unhex("A1 78 A9") + "timestamp" + ts,
       where + ", row 1, field `number`: text of 1 byte where an integer is read at byte 9 of the data section"},
      {"a map for the list", unhex("80"), where + ": invalid type: map, expected a sequence at byte 0 of the data section"},
      {"no bytes at all", "",
       where + ": IO error while reading marker: failed to fill whole buffer at byte 0 of the data section"},
  };
  for (const auto& c : cases) {
    fs::path p = dir / "f";
    fs::remove(p);
    put(p, file_of("MessagePack", c.data));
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
      {"compact JSON", file_of("JSON", "[{\"number\":1000,\"timestamp\":\"2020-01-01T00:00:00Z\"}]")},
      {"JSON followed by blank lines",
       file_of("JSON", "[{\"timestamp\":\"2020-01-01T00:00:00Z\",\"number\":1000}]\n\r\n\t ")},
      {"MessagePack rows as maps", file_of("MessagePack", unhex("91 82 A6") + "number" + unhex("CD 03 E8 A9") +
                                                              "timestamp" + unhex("B4") + "2020-01-01T00:00:00Z")},
      {"a count other than 0", kCall + "\ncount=7, size=26\n__DATA(MessagePack)__\n" + packed},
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

TEST(CacheFileReader, ReportsAMissingFileAndADirectoryWithTheirPathAndTheSystemText) {
  fs::path dir = test_rows::fresh_dir("missing");
  std::string missing = (dir / "nope").string();
  auto a = read_cached_result<std::vector<Block>>(kCall, missing);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().message(),
            "Error reading cache file '" + missing + "': No such file or directory (os error 2) " + kCall);
  auto b = read_cached_result<std::vector<Block>>(kCall, dir.string());
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().message(),
            "Error reading cache file '" + dir.string() + "': Is a directory (os error 21) " + kCall);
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

// Line 2 is read: the data section must hold exactly the bytes its size
// says, so a file cut or padded after its header fails, naming the file,
// instead of being read as fewer or more rows.
TEST(CacheFileReader, RefusesAFileCutOrPaddedAfterItsHeaderNamingIt) {
  fs::path dir = test_rows::fresh_dir("sizes");
  const std::string p = (dir / "f").string();
  std::vector<Block> rows;
  for (std::uint64_t i = 0; i < 50; ++i) rows.push_back(test_rows::block(i, 1577836800 + static_cast<std::int64_t>(i)));
  const std::string cut_or_padded = "Cache file '" + p + "' is cut or padded: its header says size=";
  const std::string bad_line = "Invalid count and size line in cache file '" + p + "'";
  for (CacheFormat f : {CacheFormat::JSON, CacheFormat::MessagePack}) {
    fs::remove(p);
    ASSERT_TRUE(write_cached_result(kCall, p, 0, rows, f));
    const std::string whole = read_file(p);
    const std::string data = whole.substr(whole.find(")__\n") + 4);
    const std::string size = std::to_string(data.size());
    const std::string header = whole.substr(0, whole.size() - data.size());
    const std::string line3 = "__DATA(" + std::string(cache_format_text(f)) + ")__\n";
    struct Case {
      std::string name;
      std::string bytes;
      std::string error;
    } cases[] = {
        {"cut by one byte", whole.substr(0, whole.size() - 1),
         cut_or_padded + size + " but " + std::to_string(data.size() - 1) + " bytes of data follow"},
        {"cut to its first half", whole.substr(0, header.size() + data.size() / 2),
         cut_or_padded + size + " but " + std::to_string(data.size() / 2) + " bytes of data follow"},
        {"cut after its header", header, cut_or_padded + size + " but 0 bytes of data follow"},
        {"padded by a blank", whole + " ", cut_or_padded + size + " but " + std::to_string(data.size() + 1) +
                                               " bytes of data follow"},
        {"padded by a second copy of its data", whole + data,
         cut_or_padded + size + " but " + std::to_string(2 * data.size()) + " bytes of data follow"},
        {"no size", kCall + "\ncount=0\n" + line3 + data, bad_line},
        {"an empty line 2", kCall + "\n\n" + line3 + data, bad_line},
        {"no blank after the comma", kCall + "\ncount=0,size=" + size + "\n" + line3 + data, bad_line},
        {"a negative count", kCall + "\ncount=-1, size=" + size + "\n" + line3 + data, bad_line},
        {"a size beyond 64 bits", kCall + "\ncount=0, size=18446744073709551616\n" + line3 + data, bad_line},
        {"the largest size", kCall + "\ncount=0, size=18446744073709551615\n" + line3 + data,
         cut_or_padded + "18446744073709551615 but " + size + " bytes of data follow"},
        {"a blank after the size", kCall + "\ncount=0, size=" + size + " \n" + line3 + data, bad_line},
        {"a carriage return ending line 2", kCall + "\ncount=0, size=" + size + "\r\n" + line3 + data,
         bad_line + ": its second line ends in a carriage return (CR LF), where each header line ends in a line "
                    "feed alone"},
    };
    for (const auto& c : cases) {
      fs::remove(p);
      put(p, c.bytes);
      auto r = read_cached_result<std::vector<Block>>(kCall, p);
      ASSERT_FALSE(r) << c.name << ", " << cache_format_text(f);
      EXPECT_EQ(r.error().message(), c.error) << c.name << ", " << cache_format_text(f);
    }
  }
  EXPECT_EQ(parse_cache_counts_line("count=18446744073709551615, size=0").value().count, 18446744073709551615ull);
}

// A decoding error says which file, row and field it arose in, before the
// decoder's own message, whose lines count from the file's first (the data
// section starts on line 4). Each text is bounded: it quotes no more of the
// file than the value refused.
TEST(CacheFileReader, DecodingErrorsNameTheFileRowAndField) {
  fs::path dir = test_rows::fresh_dir("decoding");
  const std::string p = (dir / "f").string();
  const std::string in_file = "Cache file '" + p + "'";
  const std::string row1 = "{\"number\":1,\"timestamp\":\"2020-01-01T00:00:00Z\"}";
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  const Case cases[] = {
      {"a field of the wrong kind in the second row",
       file_of("JSON", "[\n  " + row1 + ",\n  {\"number\": \"2\", \"timestamp\": \"2020-01-01T00:00:00Z\"}\n]"),
       in_file + ", row 2, field `number`: invalid type: string \"2\", expected u64 at line 6 column 16"},
      {"a time that does not read",
       file_of("JSON", "[" + row1 + ",{\"number\":2,\"timestamp\":\"yesterday\"}]"),
       in_file + ", row 2, field `timestamp`: input contains invalid characters at line 4 column 84"},
      {"a missing field", file_of("JSON", "[{\"number\":1}]"),
       in_file + ", row 1: missing field `timestamp` at line 4 column 13"},
      // The first element is no row: refused at once, whatever follows.
      {"numbers for rows", file_of("JSON", "[1,1,1,1" + std::string(10000, ' ') + ",1]"),
       in_file + ", row 1: invalid type: integer `1`, expected struct BlockInfo at line 4 column 2"},
      {"an object for the list", file_of("JSON", "{\"a\": [1, 2]}"),
       in_file + ": invalid type: map, expected a sequence at line 4 column 0"},
      {"a syntax fault in the third row", file_of("JSON", "[" + row1 + "," + row1 + ",{\"number\":3,]"),
       in_file + ", row 3: key must be a string at line 4 column 110"},
      {"a MessagePack field of the wrong kind",
       file_of("MessagePack", unhex("92 92 01 B4") + "2020-01-01T00:00:00Z" + unhex("92 A1") + "2" + unhex("B4") +
                                  "2020-01-01T00:00:00Z"),
       in_file + ", row 2, field `number`: text of 1 byte where an integer is read at byte 25 of the data section"},
  };
  for (const Case& c : cases) {
    fs::remove(p);
    put(p, c.bytes);
    auto r = read_cached_result<std::vector<Block>>(kCall, p);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.error) << c.name;
    EXPECT_EQ(r.error().chain_text(), c.error) << c.name;
  }
  // An optional row has no row number, only the field.
  fs::remove(p);
  put(p, file_of("JSON", "{\"number\":-1,\"timestamp\":\"2020-01-01T00:00:00Z\"}"));
  auto one = read_cached_result<std::optional<Block>>(kCall, p);
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().message(),
            in_file + ", field `number`: invalid value: integer `-1`, expected u64 at line 4 column 12");
}

// A value whose reading asks for more memory than there is, as a row of a
// file too large for the memory left does at some row.
struct Hungry {
  friend bool operator==(const Hungry&, const Hungry&) = default;
};
struct Note {
  Hungry text;
};

}  // namespace cache_file_test
}  // namespace dva::vediduzo

template <>
struct dva::serial::Codec<dva::vediduzo::cache_file_test::Hungry> {
  static Status read(const Decoder&, dva::vediduzo::cache_file_test::Hungry&) { throw std::bad_alloc(); }
  static void write(Encoder& e, const dva::vediduzo::cache_file_test::Hungry&) { e.string(""); }
  static const TypeInfo& type() { return Codec<std::string>::type(); }
};

DVA_SERIAL_RECORD(dva::vediduzo::cache_file_test::Note);

const dva::serial::Record<dva::vediduzo::cache_file_test::Note>& dva::serial::Codec<dva::vediduzo::cache_file_test::Note>::describe() {
  static const Record<dva::vediduzo::cache_file_test::Note> r =
      Record<dva::vediduzo::cache_file_test::Note>("Note").field("text", &dva::vediduzo::cache_file_test::Note::text);
  return r;
}

namespace dva::vediduzo {
namespace cache_file_test {

// Memory running out while the rows are decoded fails the read naming the
// file, as a file that cannot be read does, in either format.
TEST(CacheFileReader, MemoryRunningOutWhileDecodingIsTheFilesReadError) {
  fs::path dir = test_rows::fresh_dir("memory");
  const std::string p = (dir / "f").string();
  const std::string packed = unhex("91 91 A1") + "x";
  for (const std::string& bytes : {file_of("JSON", "[{\"text\": \"x\"}]"), file_of("MessagePack", packed)}) {
    fs::remove(p);
    put(p, bytes);
    auto r = read_cached_result<std::vector<Note>>(kCall, p);
    ASSERT_FALSE(r) << bytes;
    EXPECT_EQ(r.error().message(), "Error reading cache file '" + p + "': Cannot allocate memory (os error 12) " + kCall)
        << bytes;
  }
}

TEST(CacheFileWriter, WritesTheHeaderAndTheDataSectionExactly) {
  fs::path dir = test_rows::fresh_dir("writer");
  struct Case {
    const char* name;
    CacheFormat format;
    std::function<Result<void, QueryError>(const std::string&)> write;
    std::string expected;
  };
  const std::vector<Block> one = {test_rows::block(1000, 1577836800)};
  const std::vector<Case> cases = {
      {"empty list, JSON", CacheFormat::JSON,
       [](const std::string& p) { return write_cached_result(kCall, p, 0, std::vector<Block>{}, CacheFormat::JSON); },
       kCall + "\ncount=0, size=2\n__DATA(JSON)__\n[]"},
      {"empty list, MessagePack", CacheFormat::MessagePack,
       [](const std::string& p) { return write_cached_result(kCall, p, 0, std::vector<Block>{}, CacheFormat::MessagePack); },
       kCall + "\ncount=0, size=1\n__DATA(MessagePack)__\n" + unhex("90")},
      {"absent row, JSON", CacheFormat::JSON,
       [](const std::string& p) { return write_cached_result(kCall, p, 0, std::optional<Block>{}, CacheFormat::JSON); },
       kCall + "\ncount=0, size=4\n__DATA(JSON)__\nnull"},
      {"absent row, MessagePack", CacheFormat::MessagePack,
       [](const std::string& p) { return write_cached_result(kCall, p, 0, std::optional<Block>{}, CacheFormat::MessagePack); },
       kCall + "\ncount=0, size=1\n__DATA(MessagePack)__\n" + unhex("C0")},
      {"one row, MessagePack", CacheFormat::MessagePack,
       [&one](const std::string& p) { return write_cached_result(kCall, p, 0, one, CacheFormat::MessagePack); },
       kCall + "\ncount=0, size=26\n__DATA(MessagePack)__\n" + unhex("91 92 CD 03 E8 B4") + "2020-01-01T00:00:00Z"},
      {"one row, JSON", CacheFormat::JSON,
       [&one](const std::string& p) { return write_cached_result(kCall, p, 0, one, CacheFormat::JSON); },
       kCall + "\ncount=0, size=71\n__DATA(JSON)__\n[\n  {\n    \"number\": 1000,\n    \"timestamp\": "
               "\"2020-01-01T00:00:00Z\"\n  }\n]"},
  };
  for (const auto& c : cases) {
    fs::path p = dir / "f";
    fs::remove(p);
    test_support::LogRecorder rec;
    EXPECT_TRUE(c.write(p.string())) << c.name;
    EXPECT_EQ(read_file(p), c.expected) << c.name;
    EXPECT_TRUE(rec.lines.empty()) << c.name;
    // Only the file itself is left in the directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << c.name;
  }
}

TEST(CacheFileWriter, CountsTheSizeInBytes) {
  fs::path dir = test_rows::fresh_dir("size");
  fs::path p = dir / "f";
  EXPECT_TRUE(write_cached_result(kCall, p.string(), 0, std::vector<std::string>{"é"}, CacheFormat::JSON));
  EXPECT_EQ(read_file(p), kCall + "\ncount=0, size=10\n__DATA(JSON)__\n[\n  \"é\"\n]");
}

TEST(CacheFileWriter, LeavesAnExistingFileAsItIsWithoutAnEvent) {
  fs::path dir = test_rows::fresh_dir("exists");
  fs::path p = dir / "f";
  put(p, "damaged");
  test_support::LogRecorder rec;
  EXPECT_TRUE(write_cached_result(kCall, p.string(), 0, std::vector<Block>{}, CacheFormat::JSON));
  EXPECT_EQ(read_file(p), "damaged");
  EXPECT_TRUE(rec.lines.empty());
  fs::create_directory(dir / "d");
  EXPECT_TRUE(write_cached_result(kCall, (dir / "d").string(), 0, std::vector<Block>{}, CacheFormat::JSON));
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
      {(dir / std::string(300, 'n')).string(), "invalid filename"},
  };
  for (const auto& c : cases) {
    test_support::LogRecorder rec;
    EXPECT_TRUE(write_cached_result(kCall, c.path, 0, std::vector<Block>{}, CacheFormat::JSON));
    ASSERT_EQ(rec.lines.size(), 1u) << c.path;
    EXPECT_EQ(rec.lines[0].level, log::Level::Error);
    EXPECT_EQ(rec.lines[0].target, "razoradive::cache_logger");
    EXPECT_EQ(rec.lines[0].text, "Error opening file for " + kCall + " in '" + c.path + "': " + c.kind);
  }
}

// A missing directory is created with its parents (mode 0777 less the mask),
// so a result is never dropped for want of it.
TEST(CacheFileWriter, CreatesAMissingDirectoryWithItsParents) {
  fs::path dir = test_rows::fresh_dir("mkdir");
  const fs::path p = dir / "a" / "b" / "c" / "f";
  mode_t old = ::umask(027);
  test_support::LogRecorder rec;
  auto w = write_cached_result(kCall, p.string(), 0, std::vector<Block>{test_rows::block(7, 0)}, CacheFormat::JSON);
  ::umask(old);
  ASSERT_TRUE(w) << w.error().message();
  EXPECT_TRUE(rec.lines.empty());
  auto back = read_cached_result<std::vector<Block>>(kCall, p.string());
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back.value(), std::vector<Block>{test_rows::block(7, 0)});
  for (const fs::path& d : {dir / "a", dir / "a" / "b", dir / "a" / "b" / "c"}) {
    struct stat st{};
    ASSERT_EQ(::stat(d.c_str(), &st), 0) << d;
    EXPECT_EQ(st.st_mode & 0777, 0750u) << d;
  }
}

// A directory that cannot be created fails the write, naming it; nothing is
// left behind. A file where the directory or one of its parents should be
// leaves no room for it either, so the result is not dropped with an event.
TEST(CacheFileWriter, FailsNamingADirectoryThatCannotBeCreated) {
  fs::path dir = test_rows::fresh_dir("nomkdir");
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::string cache_dir;  // under the case's own folder
    std::string error;
  } cases[] = {
      {"a dangling link", [](const fs::path& d) { fs::create_symlink(d / "nowhere" / "deeper", d / "dangling"); },
       "dangling", "File exists (os error 17)"},
      {"a file in its place", [](const fs::path& d) { put(d / "plain", "x"); }, "plain",
       "Not a directory (os error 20)"},
      {"a file in a parent's place", [](const fs::path& d) { put(d / "plain", "x"); }, "plain/sub/deeper",
       "Not a directory (os error 20)"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path d = dir / std::to_string(n++);
    fs::create_directory(d);
    c.make(d);
    const std::string p = (d / c.cache_dir / "f").string();
    test_support::LogRecorder rec;
    auto w = write_cached_result(kCall, p, 0, std::vector<Block>{}, CacheFormat::JSON);
    ASSERT_FALSE(w) << c.name;
    EXPECT_EQ(w.error().message(), "Cannot create the cache directory '" + (d / c.cache_dir).string() + "': " + c.error)
        << c.name;
    EXPECT_TRUE(rec.lines.empty()) << c.name;
    EXPECT_FALSE(fs::exists(d / "nowhere")) << c.name;
    EXPECT_EQ(std::distance(fs::directory_iterator(d), fs::directory_iterator()), 1) << c.name;
  }
}

TEST(CacheFileWriter, ReportsAReadOnlyDirectoryAsPermissionDenied) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  fs::path dir = test_rows::fresh_dir("readonly");
  ::chmod(dir.c_str(), 0555);
  test_support::LogRecorder rec;
  std::string p = (dir / "f").string();
  EXPECT_TRUE(write_cached_result(kCall, p, 0, std::vector<Block>{}, CacheFormat::JSON));
  ::chmod(dir.c_str(), 0755);
  ASSERT_EQ(rec.lines.size(), 1u);
  EXPECT_EQ(rec.lines[0].text, "Error opening file for " + kCall + " in '" + p + "': permission denied");
}

TEST(CacheFileWriter, CreatesFilesWithTheModeLessTheMask) {
  fs::path dir = test_rows::fresh_dir("mode");
  mode_t old = ::umask(022);
  EXPECT_TRUE(write_cached_result(kCall, (dir / "a").string(), 0, std::vector<Block>{}, CacheFormat::JSON));
  ::umask(077);
  EXPECT_TRUE(write_cached_result(kCall, (dir / "b").string(), 0, std::vector<Block>{}, CacheFormat::JSON));
  ::umask(old);
  struct stat a{}, b{};
  ASSERT_EQ(::stat((dir / "a").c_str(), &a), 0);
  ASSERT_EQ(::stat((dir / "b").c_str(), &b), 0);
  EXPECT_EQ(a.st_mode & 0777, 0644u);
  EXPECT_EQ(b.st_mode & 0777, 0600u);
}

// The first write of a process into a directory removes the hidden files of
// writers that are no longer alive, and nothing else: not a live writer's,
// not a name of another form, not a directory or a link.
TEST(CacheFileWriter, RemovesTheHiddenFilesOfDeadWritersOnItsFirstWriteIntoADirectory) {
  fs::path dir = test_rows::fresh_dir("stale");
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);
  const std::string dead = std::to_string(child);
  const std::string alive = std::to_string(::getpid());
  const std::string hex = "0123456789ABCDEF";
  struct Case {
    std::string name;
    enum Kind { File, Directory, Link } kind;
    bool removed;
  } cases[] = {
      {".cache-write-" + dead + "-" + hex, Case::File, true},
      {".cache-write-" + dead + "-FFFFFFFFFFFFFFFF", Case::File, true},
      {".cache-write-" + alive + "-" + hex, Case::File, false},            // this process
      {".cache-write-1-" + hex, Case::File, false},                         // init, alive
      {".cache-write-" + dead + "-0123456789abcdef", Case::File, false},   // lower-case digits
      {".cache-write-" + dead + "-0123456789ABCDE", Case::File, false},    // 15 digits
      {".cache-write-" + dead + "-" + hex + ".json", Case::File, false},   // a suffix
      {".cache-write-0" + dead + "-" + hex, Case::File, false},            // a leading zero
      {".cache-write--" + dead + "-" + hex, Case::File, false},            // a sign
      {"cache-write-" + dead + "-" + hex, Case::File, false},              // not hidden
      {".cache-write-" + dead + "-" + hex.substr(0, 15) + "0", Case::Directory, false},
      {".cache-write-" + dead + "-" + hex.substr(0, 15) + "1", Case::Link, false},
  };
  for (const auto& c : cases) {
    if (c.kind == Case::File) put(dir / c.name, "partial");
    if (c.kind == Case::Directory) fs::create_directory(dir / c.name);
    if (c.kind == Case::Link) fs::create_symlink(dir / "target", dir / c.name);
  }
  put(dir / "target", "x");
  EXPECT_TRUE(write_cached_result(kCall, (dir / "f").string(), 0, std::vector<Block>{}, CacheFormat::JSON));
  for (const auto& c : cases) EXPECT_EQ(fs::exists(fs::symlink_status(dir / c.name)), !c.removed) << c.name;
  EXPECT_TRUE(fs::exists(dir / "target"));
  // Later writes of this process leave the directory's listing alone.
  put(dir / cases[0].name, "partial");
  EXPECT_TRUE(write_cached_result(kCall, (dir / "g").string(), 0, std::vector<Block>{}, CacheFormat::JSON));
  EXPECT_TRUE(fs::exists(dir / cases[0].name));
  EXPECT_EQ(remove_dead_writers_files(dir.string()), 1u);
}

// A call text of any length: the header is looked for past the call's own
// length, so a call longer than the header's reach reads back too.
TEST(CacheFileReader, ReadsBackWhatTheWriterWroteInEitherFormat) {
  fs::path dir = test_rows::fresh_dir("roundtrip");
  const std::vector<Block> rows = {test_rows::block(0, 0), test_rows::block(18446744073709551615ull, 1577836800)};
  const std::string long_call = "blocks_from_interval(a = " + std::string(10000, '1') + ")";
  for (const std::string& call : {kCall, long_call}) {
    for (CacheFormat f : {CacheFormat::JSON, CacheFormat::MessagePack}) {
      fs::path p = dir / (std::string(cache_format_text(f)) + std::to_string(call.size()));
      EXPECT_TRUE(write_cached_result(call, p.string(), 0, rows, f));
      auto r = read_cached_result<std::vector<Block>>(call, p.string());
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r.value(), rows);
    }
  }
}

// The storage of a file read before is taken again for the next: a file
// read after a longer one, or after one whose read failed, holds its own
// bytes and no more, and one cut after its header fails as it does alone.
TEST(CacheFileReader, AFileReadAfterAnotherHoldsItsOwnBytesOnly) {
  fs::path dir = test_rows::fresh_dir("after_another");
  std::vector<Block> long_rows;
  for (std::uint64_t i = 0; i < 3000; ++i)
    long_rows.push_back(test_rows::block(i * 7, 1577836800 + static_cast<std::int64_t>(i) * 12));
  const std::vector<Block> short_rows = {test_rows::block(5, 86400), test_rows::block(6, 86412)};
  for (CacheFormat f : {CacheFormat::JSON, CacheFormat::MessagePack}) {
    const std::string name(cache_format_text(f));
    const std::string long_path = (dir / (name + "-long")).string();
    const std::string short_path = (dir / (name + "-short")).string();
    const std::string cut_path = (dir / (name + "-cut")).string();
    ASSERT_TRUE(write_cached_result(kCall, long_path, 0, long_rows, f));
    ASSERT_TRUE(write_cached_result(kCall, short_path, 0, short_rows, f));
    const std::string short_bytes = read_file(short_path);
    const std::string cut = short_bytes.substr(0, short_bytes.find(")__\n") + 4);
    put(cut_path, cut);
    const std::string cut_error = "Cache file '" + cut_path + "' is cut or padded: its header says size=" +
                                  std::to_string(short_bytes.size() - cut.size()) + " but 0 bytes of data follow";
    for (int round = 0; round < 3; ++round) {
      auto whole = read_cached_result<std::vector<Block>>(kCall, long_path);
      ASSERT_TRUE(whole) << whole.error().message();
      EXPECT_EQ(whole.value(), long_rows) << name;
      {
        auto file = read_cache_file(kCall, short_path);
        ASSERT_TRUE(file) << file.error().message();
        EXPECT_EQ(file.value().bytes(), short_bytes) << name;
      }
      auto part = read_cached_result<std::vector<Block>>(kCall, short_path);
      ASSERT_TRUE(part) << part.error().message();
      EXPECT_EQ(part.value(), short_rows) << name;
      auto refused = read_cached_result<std::vector<Block>>(kCall, cut_path);
      ASSERT_FALSE(refused) << name;
      EXPECT_EQ(refused.error().message(), cut_error) << name;
    }
  }
}

// What is kept for the next file: the largest storage let go of, none over
// the bound, one for the whole process whichever thread lets go of it; a
// file read takes it, and gives it back when done with.
TEST(CacheFileReader, KeepsTheLargestStorageLetGoOfWithinTheBoundForAnyThread) {
  fs::path dir = test_rows::fresh_dir("spare_storage");
  const std::string path = (dir / "short").string();
  ASSERT_TRUE(write_cached_result(kCall, path, 0, std::vector<Block>{test_rows::block(5, 86400)}, CacheFormat::JSON));
  const std::size_t file_size = read_file(path).size();
  auto let_go = [](std::size_t n) {
    std::unique_ptr<char[], CacheStorageRelease>(new char[n], CacheStorageRelease{n});
  };
  auto let_go_elsewhere = [&](std::size_t n) { std::thread([&] { let_go(n); }).join(); };
  // While a file is held, nothing is kept: whatever was is the file's now.
  auto held = read_cache_file(kCall, path);
  ASSERT_TRUE(held) << held.error().message();
  ASSERT_EQ(spare_cache_storage_capacity(), 0u);
  struct Step {
    std::size_t released;
    bool elsewhere;
    std::size_t kept;
  };
  const std::size_t bound = std::size_t{64} << 20;
  const Step steps[] = {
      {1000, false, 1000},          {500, false, 1000},          {1000, true, 1000},
      {4000, true, 4000},           {bound + 1, false, 4000},    {bound, true, bound},
      {bound - 1, false, bound},
  };
  for (const Step& s : steps) {
    if (s.elsewhere)
      let_go_elsewhere(s.released);
    else
      let_go(s.released);
    EXPECT_EQ(spare_cache_storage_capacity(), s.kept) << s.released << (s.elsewhere ? " on another thread" : "");
  }
  // The first file's storage, smaller than what is kept, is freed.
  held = read_cache_file(kCall, path + "-missing");
  ASSERT_FALSE(held);
  EXPECT_EQ(spare_cache_storage_capacity(), bound);
  auto again = read_cache_file(kCall, path);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(spare_cache_storage_capacity(), 0u);
  EXPECT_EQ(again.value().bytes(), read_file(path));
  EXPECT_EQ(again.value().bytes().size(), file_size);
  again = read_cache_file(kCall, path + "-missing");
  EXPECT_EQ(spare_cache_storage_capacity(), bound);
  // Storage a byte short of the file is not taken for it; storage of its
  // size exactly is. (The large storage is held meanwhile, so that it is
  // not what is kept.)
  auto large = read_cache_file(kCall, path);
  ASSERT_TRUE(large) << large.error().message();
  for (std::size_t kept : {file_size - 1, file_size}) {
    let_go(kept);
    ASSERT_EQ(spare_cache_storage_capacity(), kept);
    {
      auto file = read_cache_file(kCall, path);
      ASSERT_TRUE(file) << file.error().message();
      EXPECT_EQ(file.value().bytes(), read_file(path));
      EXPECT_EQ(spare_cache_storage_capacity(), 0u);
    }
    EXPECT_EQ(spare_cache_storage_capacity(), file_size) << kept;
  }
}

// Storage let go of while its thread ends, after that thread's own
// objects were torn down, is kept like any other rather than lost.
TEST(CacheFileReader, StorageLetGoOfAsItsThreadEndsIsKept) {
  fs::path dir = test_rows::fresh_dir("spare_storage_thread_end");
  const std::string path = (dir / "short").string();
  ASSERT_TRUE(write_cached_result(kCall, path, 0, std::vector<Block>{test_rows::block(7, 86400)}, CacheFormat::JSON));
  auto held = read_cache_file(kCall, path);
  ASSERT_TRUE(held) << held.error().message();
  ASSERT_EQ(spare_cache_storage_capacity(), 0u);
  std::thread([&] {
    // Made before the file is read, so torn down after whatever the read made.
    thread_local std::optional<CacheFileContent> until_the_end;
    until_the_end.reset();
    auto file = read_cache_file(kCall, path);
    if (file) until_the_end = std::move(file).value();
  }).join();
  EXPECT_EQ(spare_cache_storage_capacity(), read_file(path).size());
}

}  // namespace cache_file_test
}  // namespace dva::vediduzo
