// Agreement with Python's json and msgpack modules on generated documents
// (tests/fixtures/serial/gen_oracles.py writes the fixture).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "serial/serial.hpp"
#include "test_support.hpp"

using namespace dva::serial;

namespace oracle_test {

using dva::test_support::read_file;
using dva::test_support::unhex;

TEST(Oracles, PythonJsonAndMsgpack) {
  std::string text = read_file(std::string(DVA_SOURCE_DIR) + "/tests/fixtures/serial/oracle_docs.json");
  auto docs = parse_json(text);
  ASSERT_TRUE(docs.ok()) << docs.error().message;
  ASSERT_GE(docs.value().size(), 400u);
  for (const Value& d : docs.value().children()) {
    const std::string& json = d.find("json")->text();
    const std::string& expected = d.find("expected")->text();
    std::string bytes = unhex(d.find("msgpack")->text());

    auto a = parse_json(json);
    ASSERT_TRUE(a.ok()) << json << ": " << a.error().message;
    auto b = parse_json(d.find("ascii")->text());
    ASSERT_TRUE(b.ok()) << b.error().message;
    auto m = parse_msgpack(bytes);
    ASSERT_TRUE(m.ok()) << m.error().message;

    // Same values whichever way they were written.
    EXPECT_EQ(a.value(), b.value()) << json;
    EXPECT_EQ(a.value(), m.value()) << json;
    // Our writers give the expected text and Python's own bytes.
    EXPECT_EQ(to_json(a.value()), expected);
    EXPECT_EQ(to_json(m.value()), expected);
    EXPECT_EQ(to_msgpack_bytes(a.value()), bytes) << json;
    EXPECT_EQ(to_msgpack_bytes(m.value()), bytes) << json;
    // And the writer's text reads back to the same tree, pretty or not.
    EXPECT_EQ(parse_json(to_json(a.value(), Layout::Pretty)).value(), a.value());
    // Through the any-value codec and back.
    auto any = from_msgpack<Value>(bytes);
    ASSERT_TRUE(any.ok()) << any.error().message;
    Value sorted = a.value();
    canonicalize_object(sorted, true);
    EXPECT_EQ(any.value(), sorted) << json;
  }
}

}  // namespace oracle_test
