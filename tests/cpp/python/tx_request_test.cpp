// Requests made in Python, read back by attribute and converted to the
// engine's request: the first failing field decides, a dict payload reads as
// a generic payload, any other object travels as itself.
#include <cmath>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

#include "python/payload.hpp"
#include "python/tx_request.hpp"
#include "python_test_support.hpp"

namespace dva::py {
namespace tx_request_test {

using test::PyScope;

// Takes requests across the language border in both directions. Python code makes an object,
// read_tx_request copies its attributes into a PyTxRequest, and try_into turns that into the
// engine's request or a BindingError; try_from goes back. Reading fails with a C++ exception and a
// pending Python error, whereas converting returns its error as a value, so the tests check the
// two in different ways. The address is a valid checksum spelling and is expected back unchanged.
constexpr const char* kAddr = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";

// The outcome of try_into on the request the expression makes: "" or the
// error's class name and message.
std::string convert(PyScope& scope, const std::string& expr) {
  Object obj = scope.eval(expr);
  EXPECT_TRUE(obj) << scope.last_error();
  // Just the conversion's errors become text here; an attribute that cannot be read would throw
  // out of this function.
  auto r = try_into(read_tx_request(obj.get()));
  if (r.ok()) return "";
  return std::string(r.error().class_name()) + ": " + r.error().message();
}

// Starts from a request that converts and spoils one or two fields per case. With both protocol 'a
// b' and sender 'alice' wrong, the result is ParseError and not ParseAddrError, so the protocol is
// checked before the sender.
TEST(TxRequestConversion, FirstFailingFieldAndPayloadTextsDecide) {
  PyScope scope;
  // Passing None as the payload selects the default dict, so that cases about other fields need
  // not supply one.
  ASSERT_EQ(scope.exec(std::string("import dur_avivez\nA = '") + kAddr +
                       "'\ndef req(protocol='pool', sender=A, payload=None):\n"
                       "    return dur_avivez.TxRequest(protocol, 'gen', sender, payload if payload is not None "
                       "else {'name': 'swap', 'args': {}})\n"),
            "");
  struct Case {
    const char* expr;
    const char* starts;
  };
  // Payload errors name the source, the protocol and the place of the bad value. In `args.v.1.w`,
  // v is the argument, 1 the list index and w the key of the inner dict. An extra key at the top
  // level is ignored even when its value has an unsupported type. A list is no dict, so it is
  // carried as an object and converts.
  const Case cases[] = {
      {"req()", ""},
      {"req(protocol='0x12')", "ParseError: Parsing error: "},
      {"req(protocol='a b')", "ParseError: Parsing error: "},
      {"req(protocol='a b', sender='alice')", "ParseError: Parsing error: "},
      {"req(sender='alice')", "ParseAddrError: Parsing error: "},
      {"req(payload={'name': 'swap'})",
       "PyConversionError: Error python conversion: missing field `args` in the payload of the request from `gen` "
       "to `pool` (a dict payload is {\"name\": <action>, \"args\": {<argument>: <value>, ...}})"},
      {"req(payload={'args': {}})",
       "PyConversionError: Error python conversion: missing field `name` in the payload of the request from `gen` "
       "to `pool` (a dict payload is {\"name\": <action>, \"args\": {<argument>: <value>, ...}})"},
      {"req(payload={1: 2, 'name': 'x', 'args': {}})",
       "PyConversionError: Error python conversion: dict keys must have type str in the payload of the request from "
       "`gen` to `pool`"},
      {"req(payload={'name': 'x', 'args': {'v': 2**64}})", ""},  // an int of any size is read
      {"req(payload={'name': 'x', 'args': {'v': b'x'}})",
       "PyConversionError: Error python conversion: the payload of the request from `gen` to `pool`, at `args.v`: "
       "unsupported type bytes"},
      {"req(payload={'name': 'x', 'args': {'v': [0, {'w': object()}]}})",
       "PyConversionError: Error python conversion: the payload of the request from `gen` to `pool`, at "
       "`args.v.1.w`: unsupported type object"},
      {"req(payload={'name': 'x', 'args': {}, 'other': b'ignored'})", ""},
      {"req(payload=[1, 2])", ""},
  };
  for (const Case& c : cases) {
    const std::string got = convert(scope, c.expr);
    // An empty expectation means success and is compared whole. As a prefix it would match any
    // text, including an error.
    if (std::string(c.starts).empty()) {
      EXPECT_EQ(got, "") << c.expr;
    } else {
      EXPECT_EQ(got.rfind(c.starts, 0), 0U) << c.expr << " gave " << got;
    }
  }
}

// Shows how Python values map to engine values: True becomes a Bool although Python's bool is a
// kind of int, a tuple becomes an Array, and the arguments keep the order of the dict.
TEST(TxRequestConversion, GenericArgumentsFollowTheValueTable) {
  PyScope scope;
  ASSERT_EQ(scope.exec(std::string("import dur_avivez\nr = dur_avivez.TxRequest('pool', 'gen', '") + kAddr +
                       "', {'name': 'swap', 'args': {'b': True, 'n': float('nan'), 't': (1, 'x'), 'a': None}})\n"),
            "");
  auto r = try_into(read_tx_request(scope.get("r").get()));
  ASSERT_TRUE(r.ok()) << r.error().message();
  // The request holds its payload through a base pointer, so the cast tells a generic payload from
  // a carried Python object. The pointer belongs to r and is valid as long as r is.
  auto* generic = dynamic_cast<engine::GenericPayload*>(r.value().payload.get());
  ASSERT_NE(generic, nullptr);
  // A float NaN stays the float (a pool action refuses it naming the
  // argument), where None is null.
  EXPECT_EQ(generic->debug_text(),
            "GenericPayload { name: Identifier(\"swap\"), args: {Identifier(\"b\"): Bool(true), Identifier(\"n\"): "
            "Number(null), Identifier(\"t\"): Array [Number(1), String(\"x\")], Identifier(\"a\"): Null} }");
}

// The debug text prints a NaN as Number(null), so it cannot show that the value is still a float.
// This test looks at the kind and the number directly.
TEST(TxRequestConversion, FloatNaNAndInfinitiesInArgumentsStayFloats) {
  PyScope scope;
  ASSERT_EQ(scope.exec(std::string("import dur_avivez\nr = dur_avivez.TxRequest('pool', 'gen', '") + kAddr +
                       "', {'name': 'swap', 'args': {'n': float('nan'), 'i': float('inf'), 'm': [float('-inf')]}})\n"),
            "");
  auto r = try_into(read_tx_request(scope.get("r").get()));
  ASSERT_TRUE(r.ok()) << r.error().message();
  auto* generic = dynamic_cast<engine::GenericPayload*>(r.value().payload.get());
  ASSERT_NE(generic, nullptr);
  // Returns a reference into the payload's arguments, so the values are examined in place and are
  // tied to the lifetime of r.
  const auto arg = [&](const char* key) -> const serial::Value& {
    const serial::Value* v = generic->args.get(Identifier::parse(key).value());
    EXPECT_NE(v, nullptr) << key;
    return *v;
  };
  ASSERT_EQ(arg("n").kind(), serial::Kind::Float);
  // NaN compares unequal to itself, so isnan is needed here, while infinity can be compared
  // directly below.
  EXPECT_TRUE(std::isnan(arg("n").as_float()));
  ASSERT_EQ(arg("i").kind(), serial::Kind::Float);
  EXPECT_EQ(arg("i").as_float(), std::numeric_limits<double>::infinity());
  ASSERT_EQ(arg("m").kind(), serial::Kind::Array);
  EXPECT_EQ(arg("m").children().size(), 1U);
}

// Duck is no TxRequest, which shows that attributes alone are enough, and its protocol is an
// address where other tests use a name. The payload must come back as the identical object, not an
// equal copy, and the integer order 2 returns as 2.0.
TEST(TxRequestConversion, ObjectPayloadRoundTripsAsTheSameObject) {
  PyScope scope;
  ASSERT_EQ(scope.exec(std::string("class P: pass\np = P()\nclass Duck:\n    protocol = '0x") +
                       std::string(40, 'a') + "'\n    source = 's'\n    sender = '" + kAddr +
                       "'\n    order = 2\n    payload = p\n"),
            "");
  auto r = try_into(read_tx_request(scope.eval("Duck()").get()));
  ASSERT_TRUE(r.ok()) << r.error().message();
  auto back = try_from(std::move(r).value());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value().payload.get(), scope.get("p").get());
  EXPECT_EQ(back.value().sender, kAddr);
  EXPECT_EQ(back.value().order, 2.0);

  engine::TxRequest generic;
  // A payload created by the engine carries no Python object that could be handed back, so the way
  // back refuses it.
  generic.payload = std::make_unique<engine::GenericPayload>();
  auto refused = try_from(std::move(generic));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "Can't downcast payload: tx_request.payload come from another protocol ?");
}

TEST(TxRequestConversion, ConversionsRunInTheirSpansAndReportTheirOutcome) {
  PyScope scope;
  ASSERT_EQ(scope.exec(std::string("import dur_avivez\nclass P: pass\n"
                                   "good = dur_avivez.TxRequest.new_with_order('pool', 'gen', '") +
                       kAddr + "', 2, P())\nbad = dur_avivez.TxRequest('a b', 'gen', 'x', P())\n"),
            "");
  // Started after the setup code, so the lines counted below come from the reads and conversions
  // that follow.
  test_support::LogRecorder recorded(log::LevelFilter::Trace);
  auto request = try_into(read_tx_request(scope.get("good").get()));
  ASSERT_TRUE(request.ok());
  ASSERT_TRUE(try_from(std::move(request).value()).ok());
  ASSERT_FALSE(try_into(read_tx_request(scope.get("bad").get())).ok());
  const std::vector<std::string> lines = test::lines_on(recorded, {"dur_avivez::tx_request"});
  // Three conversions at five lines each give 15. The check is fatal because the loop reads up to
  // index 5 * 2 + 4 = 14.
  ASSERT_EQ(lines.size(), 15U);
  const std::string at = "dur_avivez::tx_request: ";
  const struct {
    const char* span;
    std::string outcome;  // the start of the event's text
  } steps[] = {{"try_into", at + "return=Ok("},
               {"try_from", at + "return=Ok(PyTxRequest { protocol: \"pool\", source: \"gen\", sender: \"" + kAddr +
                                "\", order: 2"},
               {"try_into", at + "return=Err(ParseError(\"Parsing error: "}};
  // Step i owns the lines from 5 * i on: created, entered, outcome, left, closed. The failed
  // conversion has to close its span just like the two that succeed.
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string name = steps[i].span;
    EXPECT_EQ(lines[5 * i], name + ";");
    EXPECT_EQ(lines[5 * i + 1], "-> " + name + ";");
    EXPECT_EQ(lines[5 * i + 2].rfind(steps[i].outcome, 0), 0U) << lines[5 * i + 2];
    EXPECT_EQ(lines[5 * i + 3], "<- " + name + ";");
    EXPECT_EQ(lines[5 * i + 4], "-- " + name + ";");
  }
}

// Every attribute lookup on Hidden raises, including one for its class. The conversion has to
// report this as a payload it cannot use, and must not let the RuntimeError escape.
TEST(TxRequestConversion, AnObjectThatCannotShowItsClassIsNoPayload) {
  PyScope scope;
  ASSERT_EQ(scope.exec(std::string("import dur_avivez\n"
                                   "class Hidden:\n"
                                   "    def __getattribute__(self, name):\n"
                                   "        raise RuntimeError(name)\n"
                                   "r = dur_avivez.TxRequest('pool', 'gen', '") +
                       kAddr + "', Hidden())\n"),
            "");
  auto r = try_into(read_tx_request(scope.get("r").get()));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(std::string(r.error().class_name()) + ": " + r.error().message(),
            "DownCastPayloadError: Can't downcast payload: tx_request.payload come from another protocol ?");
  // A Python error left pending would surface in some later, unrelated call, so the conversion
  // must have cleared it.
  EXPECT_FALSE(PyErr_Occurred());
}

// try_into has to take the interpreter lock itself whenever it touches Python objects. The three
// requests cover a dict that is read, an object that is carried and a refusal that drops its
// payload.
TEST(TxRequestConversion, ConvertsWithoutTheInterpreterLockHeldByTheCaller) {
  PyScope scope;
  ASSERT_EQ(scope.exec(std::string("import dur_avivez\nclass P: pass\np = P()\n"
                                   "d = dur_avivez.TxRequest('pool', 'gen', '") +
                       kAddr + "', {'name': 'swap', 'args': {'n': [1, 2.5]}})\n"
                               "o = dur_avivez.TxRequest('pool', 'gen', '" + kAddr + "', p)\n"
                               "bad = dur_avivez.TxRequest('a b', 'gen', '" + kAddr + "', P())\n"),
            "");
  PyTxRequest from_dict = read_tx_request(scope.get("d").get());
  PyTxRequest from_object = read_tx_request(scope.get("o").get());
  PyTxRequest refused = read_tx_request(scope.get("bad").get());
  // At this point from_object holds one reference to p. After the conversion the engine's payload
  // holds one in its place, so an equal count means that nothing leaked and nothing was released
  // twice. The temporary from scope.get adds one to both readings.
  const Py_ssize_t refs = Py_REFCNT(scope.get("p").get());
  // Declared out here because the Py_BEGIN_ALLOW_THREADS macro opens a block, and results declared
  // inside would be gone after Py_END_ALLOW_THREADS.
  std::optional<Result<engine::TxRequest, BindingError>> a, b, c;
  Py_BEGIN_ALLOW_THREADS;
  // The requests are moved in, so their Python references are also given up while this thread does
  // not hold the lock.
  a = try_into(std::move(from_dict));
  b = try_into(std::move(from_object));
  c = try_into(std::move(refused));
  Py_END_ALLOW_THREADS;
  ASSERT_TRUE(a->ok() && b->ok());
  auto* generic = dynamic_cast<engine::GenericPayload*>(a->value().payload.get());
  ASSERT_NE(generic, nullptr);
  EXPECT_EQ(generic->debug_text(),
            "GenericPayload { name: Identifier(\"swap\"), args: {Identifier(\"n\"): Array [Number(1), Number(2.5)]} }");
  // The engine's payload holds the object; the request's own reference went.
  EXPECT_EQ(Py_REFCNT(scope.get("p").get()), refs);
  EXPECT_EQ(dynamic_cast<Payload*>(b->value().payload.get())->inner.object().get(), scope.get("p").get());
  ASSERT_FALSE(c->ok());
  EXPECT_EQ(std::string(c->error().class_name()), "ParseError");
}

// A dict subclass counts as a dict payload, and its own keys method is used. When that raises, the
// Python error's type and text become part of the conversion error and nothing stays pending.
TEST(TxRequestConversion, ADictWhoseKeysRaiseIsAnUnreadablePayload) {
  PyScope scope;
  ASSERT_EQ(scope.exec(std::string("import dur_avivez\n"
                                   "class Keys(dict):\n"
                                   "    def keys(self):\n"
                                   "        raise RuntimeError('no keys')\n"
                                   "r = dur_avivez.TxRequest('pool', 'gen', '") +
                       kAddr + "', Keys(name='swap', args={}))\n"),
            "");
  auto r = try_into(read_tx_request(scope.get("r").get()));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(std::string(r.error().class_name()) + ": " + r.error().message(),
            "PyConversionError: Error python conversion: RuntimeError: no keys");
  EXPECT_FALSE(PyErr_Occurred());
}

TEST(TxRequestConversion, ReadingNamesTheFieldThatFails) {
  PyScope scope;
  // BadOrder inherits the other fields from NoOrder, so the two classes differ only in whether
  // order is missing or has the wrong type.
  ASSERT_EQ(scope.exec("class NoOrder:\n    protocol = 'p'\n    source = 's'\n    sender = 'x'\n    payload = 1\n"
                       "class BadOrder(NoOrder):\n    order = 'abc'\n"),
            "");
  // A missing attribute keeps Python's own AttributeError, while a value of the wrong type becomes
  // a TypeError that names the field.
  for (const auto& [expr, want] : {std::pair{"NoOrder()", "AttributeError"},
                                   std::pair{"BadOrder()", "TypeError: failed to extract field PyTxRequest.order"}}) {
    Object obj = scope.eval(expr);
    try {
      read_tx_request(obj.get());
      // Reached only if the read did not throw, which would mean that the bad field was accepted.
      ADD_FAILURE() << expr;
    } catch (const PyErrPending&) {
      // The exception says just that a Python error is pending. take_error reads and clears it, so
      // the next round starts without one.
      EXPECT_EQ(test::take_error().rfind(want, 0), 0U) << expr;
    }
  }
}

}  // namespace tx_request_test
}  // namespace dva::py
