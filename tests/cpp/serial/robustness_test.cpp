// Any byte sequence gives a value or an error: mutated and random inputs
// through every reader, and large inputs that must stay linear.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "serial/serial.hpp"
#include "test_support.hpp"
#include "test_types.hpp"

using namespace dva::serial;

namespace robustness_test {

using dva::test_support::read_file;

template <class T>
void read_all_ways(const std::string& input) {
  (void)from_json<T>(input);
  (void)from_msgpack<T>(input);
  (void)from_yaml<T>(input);
}

TEST(Robustness, MutatedAndRandomInputs) {
  std::string text = read_file(std::string(DVA_SOURCE_DIR) + "/tests/fixtures/serial/oracle_docs.json");
  auto docs = parse_json(text).value();
  std::mt19937_64 rng(7);
  const char alphabet[] = "{}[],:\"\\0123456789-+.eEtrufalsn \n\t&*!|>-?#%@`'";
  int parsed = 0;
  // More rounds for a longer search: DVA_FUZZ_ROUNDS=200.
  const char* env = std::getenv("DVA_FUZZ_ROUNDS");
  int rounds = env ? std::atoi(env) : 6;
  for (const Value& d : docs.children()) {
    for (const char* key : {"json", "msgpack", "ascii"}) {
      std::string base = d.find(key)->text();
      if (std::string_view(key) == "msgpack") {
        std::string bytes;
        auto nib = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
        for (std::size_t i = 0; i + 1 < base.size(); i += 2)
          bytes.push_back(static_cast<char>(nib(base[i]) * 16 + nib(base[i + 1])));
        base = bytes;
      }
      for (int round = 0; round < rounds; ++round) {
        std::string s = base;
        int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits && !s.empty(); ++e) {
          std::size_t at = rng() % s.size();
          switch (rng() % 4) {
            case 0: s[at] = alphabet[rng() % (sizeof alphabet - 1)]; break;
            case 1: s.erase(at, 1 + rng() % 3); break;
            case 2: s.insert(at, 1, static_cast<char>(rng())); break;
            default: s.resize(at); break;
          }
        }
        parsed += parse_json(s).ok();
        (void)parse_msgpack(s);
        (void)parse_yaml(s);
        read_all_ways<st::Root>(s);
        read_all_ways<st::RawIdentifier>(s);
        read_all_ways<st::Expr>(s);
        read_all_ways<st::Stored>(s);
        read_all_ways<st::UintParser>(s);
        read_all_ways<std::vector<st::Row>>(s);
        read_all_ways<Value>(s);
      }
    }
  }
  for (int i = 0; i < 3000; ++i) {
    std::string s(rng() % 64, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    read_all_ways<st::Root>(s);
    read_all_ways<std::vector<st::Row>>(s);
    read_all_ways<Value>(s);
  }
  EXPECT_GT(parsed, 0);
}

TEST(Robustness, LargeInputsStayLinear) {
  // A million elements, and an object of 200,000 members (one key repeated
  // throughout) read as a record and as a free value.
  std::string arr = "[";
  for (int i = 0; i < 1000000; ++i) arr += i ? ",1" : "1";
  arr += "]";
  auto v = from_json<std::vector<std::uint8_t>>(arr);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v.value().size(), 1000000u);

  std::string obj = "{";
  for (int i = 0; i < 200000; ++i) obj += (i ? ",\"k" : "\"k") + std::to_string(i % 1000) + "\":[1]";
  obj += ",\"name\":\"a\",\"options\":[],\"position\":1}";
  EXPECT_TRUE(from_json<st::RawIdentifier>(obj).ok());
  auto any = from_json<Value>(obj);
  ASSERT_TRUE(any.ok());
  EXPECT_EQ(any.value().size(), 1003u);

  // Deep nesting is refused by every reader without running out of stack.
  std::string deep(200000, '[');
  EXPECT_FALSE(parse_json(deep).ok());
  EXPECT_FALSE(parse_yaml(deep).ok());
  EXPECT_FALSE(parse_msgpack(std::string(200000, '\x91')).ok());
}

}  // namespace robustness_test

namespace robustness_test {

// A MessagePack map cut short inside a key that is itself a container: the
// object ends in that key, and every reader must stop at its error instead of
// looking for a value after it.
TEST(Robustness, MapsCutShortInsideAContainerKeyEndInTheKeysError) {
  const std::string cases[] = {
      std::string("\x81\x91", 2),              // {[<cut>
      std::string("\x82\xa1" "a\x01\x92\x01", 6),  // {"a": 1, [1, <cut>
      std::string("\x81\x81\x91", 3),          // {{[<cut>
  };
  for (const std::string& bytes : cases) {
    auto root = from_msgpack<st::Root>(bytes);
    EXPECT_FALSE(root.ok()) << dva::test_support::hex(bytes);
    auto rows = from_msgpack<std::vector<st::Row>>(bytes);
    EXPECT_FALSE(rows.ok()) << dva::test_support::hex(bytes);
    auto tree = parse_msgpack(bytes);
    ASSERT_FALSE(tree.ok()) << dva::test_support::hex(bytes);
  }
}

}  // namespace robustness_test
