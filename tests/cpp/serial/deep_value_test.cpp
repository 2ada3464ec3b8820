// Value trees as deep as the MessagePack reader allows, read on either road
// and converted to the JSON value form on a thread of 64 KiB of stack, and
// trees far deeper built in memory taken apart there: none of these walks
// takes machine stack per level (a frame of a hundred bytes a level would
// not fit). JSON text, nested at most 127 deep, is read on every road on a
// thread of the least stack Python gives one (32 KiB).
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "serial/json_read.hpp"
#include "serial/repeated_keys.hpp"
#include "serial/serial.hpp"
#include "test_support.hpp"

namespace deep_value_test {

using namespace dva::serial;
using dva::test_support::unhex;

constexpr std::size_t kSmallStack = 64 * 1024;
// What threading.stack_size accepts at the least.
constexpr std::size_t kLeastPythonStack = 32 * 1024;

// Runs `f` on a thread of `stack` bytes of stack and waits for it. The
// stack is its own, below a page that faults: a thread given only a size
// may be handed a larger stack that an ended thread left.
void on_small_stack(const std::function<void()>& f, std::size_t stack = kSmallStack) {
  const std::size_t guard = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* room = mmap(nullptr, guard + stack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(room, MAP_FAILED);
  ASSERT_EQ(mprotect(room, guard, PROT_NONE), 0);
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstack(&attr, static_cast<char*>(room) + guard, stack), 0);
  pthread_t thread;
  auto run = [](void* p) -> void* {
    (*static_cast<const std::function<void()>*>(p))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&f)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  munmap(room, guard + stack);
}

// Containers from the top to the first scalar, through each one's last entry.
std::size_t depth_of(const Value& v) {
  std::size_t n = 0;
  for (const Value* p = &v; p->kind() == Kind::Array || p->kind() == Kind::Object; p = &p->children().back()) ++n;
  return n;
}

// `levels` arrays (or maps of one member "a") around a nil.
std::string nested(std::size_t levels, bool maps) {
  std::string out;
  for (std::size_t i = 0; i < levels; ++i) out += maps ? "\x81\xa1" "a" : "\x91";
  return out + "\xc0";
}

TEST(DeepValues, ReadFromMessagePackAsDeepAsTheBudgetOnEveryRoad) {
  // A budget of 1,024 holds 1,023 containers; the nil inside is the 1,024th
  // level.
  const struct {
    const char* name;
    std::size_t levels;
    bool maps;
    std::string expected;  // "ok" or the message
  } cases[] = {
      {"arrays as deep as the budget", 1023, false, "ok"},
      {"maps as deep as the budget", 1023, true, "ok"},
      {"arrays a level too deep", 1024, false, "depth limit exceeded"},
      {"maps a level too deep", 1024, true, "depth limit exceeded"},
  };
  // The tree as read, the direct road, the tree converted in place (a
  // document read once) and converted beside it (read again).
  const ReadContext once{Source::MsgPack, {}, NullText::UnitValue, true};
  const ReadContext again{Source::MsgPack, {}, NullText::UnitValue, false};
  for (const auto& c : cases) {
    const std::string bytes = nested(c.levels, c.maps);
    on_small_stack([&] {
      const auto outcome = [&](const dva::Result<Value, Error>& r) {
        if (!r) return r.error().message;
        EXPECT_EQ(depth_of(r.value()), c.levels) << c.name;
        return std::string("ok");
      };
      EXPECT_EQ(outcome(parse_msgpack(bytes)), c.expected) << c.name << ": tree";
      const std::optional<Value> direct = from_msgpack_direct<Value>(bytes);
      EXPECT_EQ(direct.has_value(), c.expected == "ok") << c.name << ": direct";
      if (direct) {
        EXPECT_EQ(depth_of(*direct), c.levels) << c.name << ": direct";
      }
      EXPECT_EQ(outcome(from_msgpack_tree<Value>(bytes)), c.expected) << c.name << ": converted in place";
      const MsgpackDocument doc = parse_msgpack_document(bytes);
      EXPECT_EQ(outcome(read_document<Value>(doc.root, again)), c.expected) << c.name << ": converted beside";
      EXPECT_EQ(outcome(read_document<Value>(parse_msgpack_document(bytes).root, once)), c.expected) << c.name;
    });
  }
}

TEST(DeepValues, ACutDeepDocumentIsTruncatedAtEveryLevel) {
  // Arrays, then a map whose key is cut: every level is marked, and
  // the fault is the last entry of the innermost; a key that is a cut
  // container gives way to the fault inside it.
  const struct {
    const char* name;
    std::string bytes;
    std::size_t truncated;
    std::string message;
  } cases[] = {
      {"arrays cut", std::string(1000, '\x91'), 1000, "IO error while reading marker: failed to fill whole buffer"},
      {"a map whose key is a cut array", std::string(500, '\x91') + "\x81" + std::string(400, '\x91'), 501,
       "IO error while reading marker: failed to fill whole buffer"},
      {"a str cut", std::string(1000, '\x91') + "\xa5" "ab", 1000,
       "IO error while reading data: unexpected end of file"},
  };
  for (const auto& c : cases) {
    on_small_stack([&] {
      const MsgpackDocument doc = parse_msgpack_document(c.bytes);
      std::size_t marked = 0;
      const Value* v = &doc.root;
      for (; v->truncated(); v = &v->children().back()) ++marked;
      EXPECT_EQ(marked, c.truncated) << c.name;
      ASSERT_TRUE(v->is_error()) << c.name;
      EXPECT_EQ(v->text(), c.message) << c.name;
      EXPECT_EQ(doc.root.first_error(), v) << c.name;
    });
  }
}

TEST(DeepValues, TakeNoStackPerLevelToDestroy) {
  // Arrays and objects in turn, far deeper than any reader reads, built on
  // this thread and destroyed on the small one: moved there whole, and
  // destroyed as the last value of a wider tree.
  constexpr std::size_t kLevels = 200'000;
  const auto build = [] {
    Value root;
    Value* p = &root;
    for (std::size_t i = 0; i < kLevels; ++i) {
      if (i % 2 == 0) {
        *p = Value::array();
        p->push(Value::uinteger(i));
        p->push(Value());
      } else {
        *p = Value::object();
        p->insert("k", Value());
      }
      p = &p->children().back();
    }
    *p = Value::string("bottom");
    return root;
  };
  Value deep = build();
  EXPECT_EQ(depth_of(deep), kLevels);
  on_small_stack([&] { Value gone = std::move(deep); });
  Value wide = Value::array();
  wide.push(Value::uinteger(1));
  wide.push(build());
  wide.push(Value::string("after"));
  on_small_stack([&] { wide = Value(); });
  EXPECT_TRUE(wide.is_null());
}

// `levels` containers around a 0: arrays, objects of one member "a", or
// the two in turn from an array.
std::string nested_json(std::size_t levels, char shape) {
  std::string open, close;
  for (std::size_t i = 0; i < levels; ++i) {
    const bool object = shape == 'o' || (shape == 'm' && i % 2 == 1);
    open += object ? "{\"a\":" : "[";
    close += object ? '}' : ']';
  }
  std::reverse(close.begin(), close.end());
  return open + "0" + close;
}

TEST(DeepValues, ReadFromJsonTextAsDeepAsItsLimitOnTheLeastPythonStackOnEveryRoad) {
  // 127 containers and the 0 are the 128 levels; the 128th container is
  // refused at its bracket, whose column is counted by hand: 1 byte per
  // array and 5 per object before it.
  const struct {
    const char* name;
    std::size_t levels;
    char shape;
    std::size_t column;  // of the refused bracket; 0: read whole
  } cases[] = {
      {"arrays", 127, 'a', 0},
      {"objects", 127, 'o', 0},
      {"arrays and objects", 127, 'm', 0},
      {"arrays a level too deep", 128, 'a', 128},
      {"objects a level too deep", 128, 'o', 636},              // 127 * 5 + 1
      {"arrays and objects a level too deep", 128, 'm', 380},  // 64 + 63 * 5 + 1
  };
  const auto refusal = [](std::size_t line, std::size_t column) {
    return "recursion limit exceeded at line " + std::to_string(line) + " column " + std::to_string(column);
  };
  for (const auto& c : cases) {
    const std::string text = nested_json(c.levels, c.shape);
    const std::string expected = c.column == 0 ? "ok" : refusal(1, c.column);
    on_small_stack(
        [&] {
          const auto outcome = [&](const dva::Result<Value, Error>& r) {
            if (!r) return r.error().message;
            EXPECT_EQ(depth_of(r.value()), c.levels) << c.name;
            return std::string("ok");
          };
          EXPECT_EQ(outcome(parse_json(text)), expected) << c.name << ": tree";
          // Read whole and taken into the value form, as a document the
          // reader owns and as one read again.
          EXPECT_EQ(outcome(from_json<Value>(text)), expected) << c.name << ": from_json";
          const JsonDocument doc = parse_json_document(text);
          const ReadContext again{Source::JsonText, text, NullText::UnitValue, false};
          EXPECT_EQ(outcome(read_document<Value>(doc.root, again, doc.trailing_error)), expected)
              << c.name << ": read again";
          // The truncated tree holds every level read, the fault last.
          if (expected != "ok") {
            EXPECT_EQ(depth_of(doc.root), c.levels - 1) << c.name;
            ASSERT_NE(doc.root.first_error(), nullptr) << c.name;
            EXPECT_EQ(doc.root.first_error()->text(), expected) << c.name;
          }
          // A step at a time: skipped, built, and read as a described value.
          JsonCursor skipped(text);
          EXPECT_EQ(skipped.skip() && skipped.finish() ? "ok" : skipped.failure(), expected) << c.name << ": skip";
          JsonCursor built(text);
          Value v;
          EXPECT_EQ(built.value(v) ? "ok" : built.failure(), expected) << c.name << ": cursor value";
          JsonReader reader(text, NullText::Null);
          Value read;
          const Status st = read_json_value(reader, read);
          EXPECT_EQ(st ? "ok" : st.error().message, expected) << c.name << ": described";
          if (st) {
            EXPECT_EQ(depth_of(read), c.levels) << c.name;
          }
          const JsonExcerpt excerpt = canonical_json_excerpt(text, Layout::Compact, 16);
          if (expected == "ok") {
            EXPECT_EQ(excerpt.size, text.size()) << c.name << ": excerpt";
            EXPECT_EQ(excerpt.head, text.substr(0, 16)) << c.name << ": excerpt";
          }
        },
        kLeastPythonStack);
  }
}

TEST(DeepValues, ReadFromJsonTextAsDeepAsItsLimit) {
  on_small_stack([&] {
    auto r = parse_json(nested_json(127, 'a'));
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(depth_of(r.value()), 127u);
    auto rows = from_json_at<std::vector<Value>>("header\n" + nested_json(127, 'a'), 7);
    ASSERT_TRUE(rows.ok()) << rows.error().message;
    EXPECT_EQ(parse_json(nested_json(128, 'a')).error().message, "recursion limit exceeded at line 1 column 128");
  });
}

}  // namespace deep_value_test

namespace deep_value_test {

// A key written twice at the bottom of a document nested as deep as JSON text
// allows is found on the least Python stack, with the way to its map.
TEST(DeepValues, ARepeatedKeyIsFoundAsDeepAsJsonTextNestsOnTheLeastPythonStack) {
  std::string text;
  for (int i = 0; i < 126; ++i) text += i % 2 == 0 ? "{\"a\":" : "[0,";
  text += "{\"x\":1,\"x\":2}";
  for (int i = 125; i >= 0; --i) text += i % 2 == 0 ? "}" : "]";
  std::string path;
  for (int i = 0; i < 126; ++i) path += i % 2 == 0 ? (i == 0 ? "a" : ".a") : "[1]";
  const std::size_t after_key = text.rfind("\"x\"") + 3;
  on_small_stack(
      [&] {
        auto tree = parse_json(text);
        ASSERT_TRUE(tree.ok()) << tree.error().message;
        const Status found = refuse_repeated_keys(tree.value(), text);
        ASSERT_FALSE(found.ok());
        EXPECT_EQ(found.error().message, "duplicate field `x` at line 1 column " + std::to_string(after_key));
        EXPECT_EQ(found.error().path, path);
        // The same tree without the text names no line.
        EXPECT_EQ(refuse_repeated_keys(tree.value(), "").error().message, "duplicate field `x`");
        EXPECT_TRUE(refuse_repeated_keys(parse_json(R"({"x": {"x": [{"x": 1}, {"x": 2}]}})").value(), "").ok());
      },
      kLeastPythonStack);
}

}  // namespace deep_value_test
