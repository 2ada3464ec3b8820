// Required fields: a field whose type has no empty value is never made up by
// the reader; it must be given, and takes a default only when one is stated.
#include <gtest/gtest.h>

#include <string>

#include "base/fault.hpp"
#include "serial/serial.hpp"
#include "test_support.hpp"

namespace rq {

// A text with no empty value: made only by reading or as a literal.
class Label {
 public:
  // Takes the text unchecked; the refusal of an empty one stands in the codec's parse, so an empty
  // label made here would go through.
  static Label literal(std::string text) { return Label(std::move(text)); }
  const std::string& text() const { return text_; }
  friend bool operator==(const Label&, const Label&) = default;

 private:
  // Declaring this constructor leaves the class without a default one, so a reader cannot make up
  // a Label for a field that was not given.
  explicit Label(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

struct Tagged {
  // Label cannot be default-constructed, so the initializer is what lets Tagged be. The "?" must
  // not come out of a reader: the rows for an absent label expect an error instead.
  Label label = Label::literal("?");
  std::uint32_t count = 0;
};

struct Fallback {
  Label label = Label::literal("?");
};

}  // namespace rq

template <>
struct dva::serial::Codec<rq::Label> {
  // Returns the label by value, since there is no empty Label to fill in. A text of the wrong type
  // fails in read_str, an empty one in the check after it, each with its own wording.
  static Result<rq::Label, Error> parse(const Decoder& d) {
    std::string_view text;
    DVA_CHECK(d.read_str(text, "a label"));
    if (text.empty()) return err(d.invalid_value("a non-empty label"));
    return rq::Label::literal(std::string(text));
  }
  // Goes through parse, so a label read into an existing object is held to the same rule.
  static Status read(const Decoder& d, rq::Label& out) {
    DVA_TRY(out, parse(d));
    return {};
  }
  static void write(Encoder& e, const rq::Label& v) { e.string(v.text()); }
  static const TypeInfo& type() {
    static const TypeInfo t = [] {
      TypeInfo i;
      i.kind = TypeKind::String;
      i.name = "Label";
      return i;
    }();
    return t;
  }
};

DVA_SERIAL_RECORD(rq::Tagged);
DVA_SERIAL_RECORD(rq::Fallback);

// The closing defaults() belongs to count alone, the field named just before it; label stays
// required.
const dva::serial::Record<rq::Tagged>& dva::serial::Codec<rq::Tagged>::describe() {
  static const Record<rq::Tagged> r =
      Record<rq::Tagged>("Tagged").field("label", &rq::Tagged::label).field("count", &rq::Tagged::count).defaults();
  return r;
}

const dva::serial::Record<rq::Fallback>& dva::serial::Codec<rq::Fallback>::describe() {
  // The stated default "none" differs from the member's initializer "?", so a test can tell which
  // of the two was used.
  static const Record<rq::Fallback> r =
      Record<rq::Fallback>("Fallback").field("label", &rq::Fallback::label).defaults(rq::Label::literal("none"));
  return r;
}

namespace record_required_test {

using namespace dva::serial;
using dva::test_support::expect_stop;

TEST(RequiredField, MustBeGivenInEveryFormAndIsReadWhole) {
  struct Case {
    const char* name;
    dva::Result<rq::Tagged, Error> got;
    const char* expected;  // the label read, or the message
  };
  // The MessagePack row is a map of one entry: 1 byte for the map, 6 for the key, 2 for the value,
  // hence the length 9. In the first absent row, column 11 is the closing brace, where the lack is
  // certain.
  const Case cases[] = {
      {"json map", from_json<rq::Tagged>(R"({"count":2,"label":"a"})"), "a"},
      {"json array", from_json<rq::Tagged>(R"(["b",2])"), "b"},
      {"yaml", from_yaml<rq::Tagged>("label: c\n"), "c"},
      {"msgpack", from_msgpack<rq::Tagged>(std::string("\x81\xa5label\xa1" "d", 9)), "d"},
      {"json absent", from_json<rq::Tagged>(R"({"count":2})"), "missing field `label` at line 1 column 11"},
      {"yaml absent", from_yaml<rq::Tagged>("count: 2\n"), "missing field `label`"},
      {"json short array", from_json<rq::Tagged>("[]"),
       "invalid length 0, expected struct Tagged with 2 elements at line 1 column 2"},
      {"json null", from_json<rq::Tagged>(R"({"label":null})"),
       "invalid type: unit value, expected a label at line 1 column 13"},
      {"json empty", from_json<rq::Tagged>(R"({"label":""})"),
       "invalid value: string \"\", expected a non-empty label at line 1 column 11"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.got.ok())
      EXPECT_EQ(c.got.value().label.text(), c.expected);
    else
      EXPECT_EQ(c.got.error().message, c.expected);
  }
}

TEST(RequiredField, IsMarkedAndHasNoDefaultOfItsOwn) {
  const auto& tagged = Codec<rq::Tagged>::describe();
  EXPECT_TRUE(tagged.fields[0].required);
  EXPECT_FALSE(tagged.fields[0].has_default);
  Value none;
  // With no default to give, default_value answers false; the description tells the same through
  // has_default.
  EXPECT_FALSE(tagged.fields[0].ops->default_value(none));
  EXPECT_FALSE(tagged.fields[1].required);
  EXPECT_EQ(to_json_text(from_json<rq::Tagged>(R"({"label":"x"})").value()), R"({"label":"x","count":0})");
}

TEST(RequiredField, TakesAStatedDefaultWhenAbsent) {
  EXPECT_EQ(from_json<rq::Fallback>("{}").value().label.text(), "none");
  EXPECT_EQ(from_json<rq::Fallback>(R"({"label":"y"})").value().label.text(), "y");
  Value def;
  ASSERT_TRUE(Codec<rq::Fallback>::describe().fields[0].ops->default_value(def));
  EXPECT_EQ(to_json(def), R"("none")");
}

// Asking for a type's own empty value when it has none stops while the record is being described,
// before anything is read.
TEST(RequiredField, RefusesAnEmptyDefaultWhenDescribed) {
  expect_stop([] { Record<rq::Tagged>("Broken").field("label", &rq::Tagged::label).defaults(); },
              "field label of Broken has no empty value to default to");
}

}  // namespace record_required_test
