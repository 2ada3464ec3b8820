// A Python-defined protocol factory driven from C++: the schemas it answers
// are asked afresh for each build, only the one of the build's mode, after
// the common one; its build receives the sections unchanged; the bindings'
// debug forms; and a Python payload's JSON value is its pickle, or null when
// it cannot be pickled.
#include <gtest/gtest.h>

#include "clock/simulation_time.hpp"
#include "core/address.hpp"
#include "engine/shared_state.hpp"
#include "python/calls.hpp"
#include "python/payload.hpp"
#include "python/protocol_binding.hpp"
#include "python/protocol_factory_binding.hpp"
#include "python_test_support.hpp"
#include "serial/json.hpp"
#include "serial/serial.hpp"

namespace dva::py {
namespace protocol_factory_binding_test {

using test::PyScope;

// Schema and build calls are logged in `calls` in the order they arrive, while id() is not logged.
// Both modes return the same section_schema, so only the log tells which one was asked. Tests may
// replace section_schema between builds. The build entry leaves out time, state and common.
constexpr const char* kFactory =
    "class Factory:\n"
    "    def __init__(self):\n"
    "        self.calls = []\n"
    "        self.section_schema = '{}'\n"
    "    def id(self):\n"
    "        return 'toy'\n"
    "    def common_schema(self):\n"
    "        self.calls.append('common_schema')\n"
    "        return '{}'\n"
    "    def simulation_schema(self):\n"
    "        self.calls.append('simulation_schema')\n"
    "        return self.section_schema\n"
    "    def backtest_schema(self):\n"
    "        self.calls.append('backtest_schema')\n"
    "        return self.section_schema\n"
    "    def build(self, time, state, common, backtest, section):\n"
    "        self.calls.append(('build', backtest, section))\n"
    "        return ([], [])\n"
    "f = Factory()\n";

class PythonFactory : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so tests may use `factory` without
  // checking it for null.
  void SetUp() override {
    ASSERT_EQ(scope.exec(kFactory), "");
    auto made = ProtocolFactoryBinding::make(scope.get("f").get());
    ASSERT_TRUE(made.ok()) << made.error().message();
    factory = std::move(made).value();
  }
  // The common section is the empty object in every build, so only the mode and the section vary.
  // `section` must be valid JSON, because the parse result is unwrapped without a check.
  Result<engine::ProtocolBuild, ChainedError> create(bool backtest, const char* section) {
    return factory->create_from_json(time, state, serial::parse_json("{}").value(), backtest,
                                     serial::parse_json(section).value());
  }
  // One repr of the whole log lets a single comparison check the calls, their order and their
  // arguments. If the expression fails, the Python error is returned instead, so it appears in the
  // failed comparison.
  std::string calls() {
    Object text = scope.eval("repr(f.calls)");
    return text ? str_text(text.get()) : scope.last_error();
  }
  PyScope scope;
  std::shared_ptr<const engine::ProtocolFactory> factory;
  clock::SimulationTime time;
  engine::SharedState state;
};

TEST_F(PythonFactory, EachModeAsksOnlyItsOwnSchemaAfterTheCommonOne) {
  EXPECT_EQ(factory->id().as_str(), "toy");
  ASSERT_TRUE(create(true, R"({"pool": "a"})").ok());
  EXPECT_EQ(calls(), "['common_schema', 'backtest_schema', ('build', True, {'pool': 'a'})]");
  // Emptying the log makes the next expected text cover the second build alone.
  ASSERT_EQ(scope.exec("f.calls.clear()"), "");
  ASSERT_TRUE(create(false, R"({"pool": "a"})").ok());
  EXPECT_EQ(calls(), "['common_schema', 'simulation_schema', ('build', False, {'pool': 'a'})]");
}

TEST_F(PythonFactory, ASchemaIsAskedAgainForEveryBuild) {
  ASSERT_TRUE(create(true, R"({"n": 1})").ok());
  // The section `{"n": 1}` passed under the schema '{}' just before. The new schema requires
  // `pool`, so the same section must now fail; a schema remembered from the first build would let
  // it through.
  ASSERT_EQ(scope.exec("f.section_schema = '{\"required\": [\"pool\"]}'\nf.calls.clear()"), "");
  auto refused = create(true, R"({"n": 1})");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "Protocol provided an invalid config for toy");
  // There is no 'build' entry: the section is checked after both schemas are fetched, and a
  // refusal keeps Python's build from being called.
  EXPECT_EQ(calls(), "['common_schema', 'backtest_schema']");
}

TEST_F(PythonFactory, BindingsShowTheirFieldsWithTheObjectsAddress) {
  // In CPython id() is the object's address, so '%#x' gives the same 0x text as the debug forms
  // print. The list order f, p, g fixes the indexes 0, 1 and 2 used below.
  ASSERT_EQ(scope.exec("class P:\n"
                       "    def id(self): return 'pool'\n"
                       "    def build_tx_payload(self, *a): pass\n"
                       "    def execute_tx(self, *a): pass\n"
                       "class G:\n"
                       "    def id(self): return 'gen'\n"
                       "    def next(self, *a): pass\n"
                       "    def initialize(self, *a): pass\n"
                       "    def consume(self, *a): pass\n"
                       "p, g = P(), G()\n"
                       "addresses = ['%#x' % id(o) for o in (f, p, g)]\n"),
            "");
  std::vector<std::string> address;
  Object list = scope.eval("addresses");
  // PyList_GET_ITEM checks neither type nor bounds and returns a borrowed reference. It relies on
  // the exec above having built a list of three, which `list` keeps alive during the loop.
  for (Py_ssize_t i = 0; i < 3; ++i) address.push_back(str_text(PyList_GET_ITEM(list.get(), i)));
  EXPECT_EQ(factory->debug(),
            "ProtocolFactoryBinding { inner: AnyPyClass { object: " + address[0] + " }, id: Identifier(ArcStr(\"toy\")) }");
  auto protocol = ProtocolBinding::make(scope.get("p").get());
  ASSERT_TRUE(protocol.ok()) << protocol.error().message();
  // The protocol's id is printed with one Identifier wrapper more than the ids of the factory and
  // the generator, and the exact text pins that difference.
  EXPECT_EQ(protocol.value()->debug(), "ProtocolBinding { inner: AnyPyClass { object: " + address[1] +
                                           " }, id: Identifier(Identifier(ArcStr(\"pool\"))), is_observable: false, "
                                           "answers: BuildAnswers { registered: None, described: None, "
                                           "described_for_sums: None } }");
  auto generator = TxGeneratorBinding::make(scope.get("g").get());
  ASSERT_TRUE(generator.ok()) << generator.error().message();
  // G offers initialize and consume but no register, describe or observe, so it counts as a
  // consumer and not as observable.
  EXPECT_EQ(generator.value()->debug(), "TxGeneratorBinding { inner: AnyPyClass { object: " + address[2] +
                                            " }, id: Identifier(ArcStr(\"gen\")), is_observable: false, "
                                            "is_observable_consumer: true, answers: BuildAnswers { registered: None, "
                                            "described: None, described_for_sums: None } }");
}

TEST(PythonGenerator, FacetsFollowTheMethodsOfferedAndAMissingOneIsNoError) {
  PyScope scope;
  // type() turns the keyword arguments into class attributes, so each case offers exactly the
  // methods it names on top of id and next. An argument such as `describe=3` gives an attribute
  // that exists but cannot be called.
  ASSERT_EQ(scope.exec("class Base:\n"
                       "    def id(self): return 'gen_1'\n"
                       "    def next(self, *a): return ([], None)\n"
                       "def f(self, *a): pass\n"
                       "def make(**methods): return type('G', (Base,), methods)()\n"),
            "");
  // The cases fix two independent rules: observable needs register, describe and observe, and
  // consumer needs initialize and consume, with each of them callable. For example, `initialize=f,
  // consume=3` has both names but is no consumer.
  struct Case {
    const char* methods;  // the keyword arguments of make
    bool observable;
    bool consumer;
  } cases[] = {
      {"", false, false},
      {"register=f, describe=f", false, false},  // no observe
      {"register=f, describe=f, observe=f", true, false},
      {"register=f, describe=3, observe=f", false, false},  // describe not callable
      {"initialize=f", false, false},                        // no consume
      {"initialize=f, consume=3", false, false},             // consume not callable
      {"initialize=f, consume=f", false, true},
      {"register=f, describe=f, observe=f, initialize=f, consume=f", true, true},
  };
  for (const Case& c : cases) {
    Object obj = scope.eval(std::string("make(") + c.methods + ")");
    ASSERT_TRUE(obj) << c.methods << ": " << scope.last_error();
    auto made = TxGeneratorBinding::make(obj.get());
    ASSERT_TRUE(made.ok()) << c.methods << ": " << made.error().message();
    engine::TxGenerator& g = *made.value();
    EXPECT_EQ(g.id().as_str(), "gen_1") << c.methods;
    // A facet that is not offered shows up as a null pointer, so callers can test for it before
    // use.
    EXPECT_EQ(g.as_observable() != nullptr, c.observable) << c.methods;
    EXPECT_EQ(g.as_observable_consumer() != nullptr, c.consumer) << c.methods;
    // Looking up a missing attribute in Python can set an AttributeError. One left pending would
    // surface in a later, unrelated call, so making the binding must leave none behind.
    EXPECT_EQ(PyErr_Occurred(), nullptr) << c.methods;
  }
}

TEST(PythonProtocolPayload, BuildTxPayloadGetsTheArgumentsInTheirOrderAndTheSenderChecksummed) {
  PyScope scope;
  // The method records what it was given, with args as a list of items so that their order shows.
  // It then returns a request whose protocol and source differ from the binding's own id and the
  // source passed in, so a binding that overwrote them would be noticed.
  ASSERT_EQ(scope.exec("import dur_avivez as d\n"
                       "class P:\n"
                       "    def id(self): return 'pool'\n"
                       "    def execute_tx(self, *a): pass\n"
                       "    def build_tx_payload(self, source, sender, args):\n"
                       "        self.seen = (source, sender, [(k, type(v).__name__, v) for k, v in args.items()])\n"
                       "        return d.TxRequest('other', 'elsewhere', sender, 3)\n"
                       "p = P()\n"),
            "");
  auto protocol = ProtocolBinding::make(scope.get("p").get());
  ASSERT_TRUE(protocol.ok()) << protocol.error().message();
  // Keys out of byte order, an address written all in lower case.
  const serial::Value args = serial::parse_json(R"({"zeta": 5, "alpha": true})").value();
  const Address sender = Address::parse_hex("0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed").value();
  auto request = protocol.value()->make_action(ArcStr("alice.tick.poke"), sender, args);
  ASSERT_TRUE(request.ok()) << request.error().message();
  Object seen = scope.eval("repr(p.seen)");
  ASSERT_TRUE(seen) << scope.last_error();
  // zeta still comes before alpha, so the arguments were not sorted on the way. The sender has the
  // same hex digits as above; only the case of its letters changes, as in the EIP-55 checksum
  // form. JSON true arrives as a bool and not as an int.
  EXPECT_EQ(str_text(seen.get()),
            "('alice.tick.poke', '0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed', "
            "[('zeta', 'int', 5), ('alpha', 'bool', True)])");
  // The request is taken as Python made it.
  EXPECT_EQ(engine::protocol_debug(request.value().protocol), "Identifier(\"other\")");
  EXPECT_EQ(request.value().source.as_str(), "elsewhere");
  EXPECT_EQ(PyErr_Occurred(), nullptr);
}

TEST(PythonPayloadJson, IsThePickleOrNullWhenItCannotBePickled) {
  PyScope scope;
  // `expected` is dill's own pickle of the same tuple, as a list of byte values. Refusing raises
  // from __reduce_ex__, which the pickler calls, so an instance of it cannot be pickled.
  ASSERT_EQ(scope.exec("import dill\nok = (1, 'a')\n"
                       "class Refusing:\n"
                       "    def __reduce_ex__(self, protocol):\n"
                       "        raise TypeError('not today')\n"
                       "refusing = Refusing()\n"
                       "expected = list(dill.dumps(ok))\n"),
            "");
  const Payload ok(AnyPyObject(scope.get("ok").get()));
  const serial::Value json = ok.to_json_value();
  Object expected = scope.eval("expected");
  // The repr of a list of ints, such as `[1, 2]`, is also valid JSON, so it can be parsed
  // directly. Writing both values out through to_json_text then removes differences in spacing.
  auto expected_json = serial::parse_json(str_text(check(PyObject_Repr(expected.get())).get()));
  ASSERT_TRUE(expected_json.ok());
  EXPECT_EQ(serial::to_json_text(json), serial::to_json_text(expected_json.value()));
  const Payload refusing(AnyPyObject(scope.get("refusing").get()));
  EXPECT_TRUE(refusing.to_json_value().is_null());
  // The TypeError from the refused pickle must be cleared as well as turned into null, or it would
  // stay pending in the interpreter.
  EXPECT_EQ(PyErr_Occurred(), nullptr);
}

}  // namespace protocol_factory_binding_test
}  // namespace dva::py
