// Boxed objects read back by registered type name: one table of names per
// interface, and the reader's texts for every way the one-entry map can fail.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "serial/boxed.hpp"
#include "serial/serial.hpp"

namespace {

// The interface that is stored boxed. Objects are destroyed through a pointer to Shape, so the
// destructor has to be virtual.
struct Shape {
  virtual ~Shape() = default;
  virtual std::string type_name() const = 0;
  // Writes the value only. The one-entry map around it, with the type name as its key, comes from
  // write_boxed.
  virtual void serialize(dva::serial::Encoder& e) const = 0;
};

struct Circle final : Shape {
  std::uint64_t r = 0;
  std::string type_name() const override { return "Circle"; }
  void serialize(dva::serial::Encoder& e) const override { e.uinteger(r); }
};

// Has no data, so its value is null, and its reader expects exactly that.
struct Dot final : Shape {
  std::string type_name() const override { return "Dot"; }
  void serialize(dva::serial::Encoder& e) const override { e.null(); }
};

}  // namespace

// Ties Shape to its table of names. The specialization stands outside the unnamed namespace
// because it belongs to dva::serial.
template <>
struct dva::serial::BoxedInterface<Shape> {
  static constexpr std::string_view name = "Shape";
  // Only declared at this point; the definition has to follow the readers whose addresses it
  // registers.
  static void register_builtin();
};

namespace {

using namespace dva::serial;
using dva::Result;

// Reads into a Circle first, since the member r can't be reached through Shape. The pointer is
// then converted explicitly to the type the table expects.
Result<std::unique_ptr<Shape>, Error> read_circle(const Decoder& d) {
  auto c = std::make_unique<Circle>();
  DVA_CHECK(Codec<std::uint64_t>::read(d, c->r));
  return std::unique_ptr<Shape>(std::move(c));
}
Result<std::unique_ptr<Shape>, Error> read_dot(const Decoder& d) {
  DVA_CHECK(d.read_unit());
  return std::unique_ptr<Shape>(std::make_unique<Dot>());
}
// Behaves like read_dot but is a different function, which is enough to make a second registration
// under the same name a conflict.
Result<std::unique_ptr<Shape>, Error> read_other_dot(const Decoder& d) { return read_dot(d); }

// Reads a boxed object and writes it back, or gives the error message. It decodes a parsed value
// directly, and the messages expected from it carry no line and column.
std::string outcome(std::string_view json) {
  auto v = parse_json(json);
  EXPECT_TRUE(v.ok()) << json;
  const ReadContext ctx{};
  auto r = read_boxed<Shape>(Decoder(v.value(), ctx));
  if (!r.ok()) return r.error().message;
  std::string out;
  JsonEncoder e(out);
  write_boxed(e, *r.value());
  return out;
}

}  // namespace

void dva::serial::BoxedInterface<Shape>::register_builtin() {
  register_type<Shape>("Circle", &read_circle);
  register_type<Shape>("Dot", &read_dot);
  register_type<Shape>("Dot", &read_dot);  // the same reader again: no conflict
  // Two different readers under one name don't fail here. The name becomes ambiguous, and the
  // error appears only when a document uses it.
  register_type<Shape>("Twice", &read_dot);
  register_type<Shape>("Twice", &read_other_dot);
}

// "Twice" is still offered in the list of known names for `Square`, although reading it fails as
// non-unique.
TEST(BoxedObjects, ReadByRegisteredNameWithTheReadersTexts) {
  struct Case {
    const char* json;
    std::string expected;
  } cases[] = {
      {R"({"Circle":3})", R"({"Circle":3})"},
      {R"({"Dot":null})", R"({"Dot":null})"},
      {R"({})", "expected externally tagged dyn Shape"},
      {R"(5)", "invalid type: integer `5`, expected dyn Shape"},
      {R"({"Circle":3,"Dot":null})", "invalid length 2, expected map with a single key"},
      {R"({"Square":1})", "unknown variant `Square`, expected one of `Circle`, `Dot`, `Twice`"},
      {R"({"Twice":null})", "non-unique tag of Shape: Twice"},
      {R"({"Circle":"x"})", "invalid type: string \"x\", expected u64"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.json), c.expected) << c.json;
}

TEST(BoxedObjects, NamesAreListedInRegistrationOrderAndAmbiguousNamesAreNotFound) {
  // A name registered twice is listed once, at the place of its first registration.
  EXPECT_EQ(registered_names<Shape>(), (std::vector<std::string>{"Circle", "Dot", "Twice"}));
  EXPECT_NE(find_type<Shape>("Dot"), nullptr);
  EXPECT_EQ(find_type<Shape>("Twice"), nullptr);
  EXPECT_EQ(find_type<Shape>("Square"), nullptr);
}

// 0x81 opens a map of one entry, and 0xc4 0x06 a binary of six bytes. The literal is split before
// "Circle" because C is a hex digit and would be taken into the \x06 escape.
TEST(BoxedObjects, MessagePackNamesMayBeBinaries) {
  // {bin "Circle": 7}
  const std::string bytes = std::string("\x81\xc4\x06", 3) + "Circle" + "\x07";
  auto v = parse_msgpack(bytes);
  ASSERT_TRUE(v.ok());
  ReadContext ctx;
  ctx.source = Source::MsgPack;
  auto r = read_boxed<Shape>(Decoder(v.value(), ctx));
  ASSERT_TRUE(r.ok()) << r.error().message;
  // The cast relies on the reader registered as "Circle" having made a Circle.
  EXPECT_EQ(static_cast<const Circle&>(*r.value()).r, 7u);
}
