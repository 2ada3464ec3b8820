// Python objects to the value tree, checked against Python's json module
// (the tree written as JSON must read back in Python as the object), and
// the conversion's refusals.
#include <gtest/gtest.h>

#include <cmath>

#include "python/convert.hpp"
#include "python_test_support.hpp"
#include "serial/json.hpp"

namespace dva::py {
namespace convert_test {

using test::PyScope;

TEST(PyConversion, ValuesMatchPythonsJsonReading) {
  PyScope scope;
  ASSERT_EQ(scope.exec("import json, collections\n"
                       "class Seq(collections.abc.Sequence):\n"
                       "    def __len__(self): return 2\n"
                       "    def __getitem__(self, i):\n"
                       "        if i >= 2: raise IndexError\n"
                       "        return i\n"),
            "");
  struct Case {
    const char* python;  // the object
    const char* json;    // what Python's json gives for it (after our NaN rule)
  } cases[] = {
      {"None", "null"},
      {"True", "true"},  // a bool, not the integer 1
      {"-(2**63)", "-9223372036854775808"},
      {"2**63 - 1", "9223372036854775807"},
      {"1.5", "1.5"},
      {"float('nan')", "null"},
      {"float('-inf')", "null"},
      {"'t\\u00e9xt'", "\"t\\u00e9xt\""},
      {"(1, [2, (3,)])", "[1, [2, [3]]]"},
      {"{'b': 1, 'a': {'c': None}}", "{\"b\": 1, \"a\": {\"c\": null}}"},
      // Siblings after a closed container, and empty containers at every place.
      {"{'a': [1, {'b': []}, 2], 'c': 3, 'd': {}}", "{\"a\": [1, {\"b\": []}, 2], \"c\": 3, \"d\": {}}"},
      {"[[], {}, [[]], ()]", "[[], {}, [[]], []]"},
      {"Seq()", "[0, 1]"},
      {"collections.OrderedDict([('z', 1), ('y', 2)])", "{\"z\": 1, \"y\": 2}"},
  };
  for (const Case& c : cases) {
    Object obj = scope.eval(c.python);
    ASSERT_TRUE(obj) << c.python << ": " << scope.last_error();
    auto v = py_to_value(obj.get());
    ASSERT_TRUE(v.ok()) << c.python << ": " << v.error();
    const std::string text = serial::to_json(v.value());
    scope.set("got", to_py_str(text).get());
    scope.set("want", to_py_str(c.json).get());
    EXPECT_EQ(scope.exec("assert json.loads(got) == json.loads(want), (got, want)"), "") << c.python;
    // And back to Python as the same object.
    Object back = value_to_py(v.value());
    scope.set("back", back.get());
    EXPECT_EQ(scope.exec("assert back == json.loads(want), (back, want)"), "") << c.python;
  }
}

// Integers of any size reach Python from their bytes: checked against
// Python's own reading of the decimal text (its cap lifted), for the JSON
// reader's integers beyond 64 bits and for BigInt.
TEST(PyConversion, IntegersOfAnySizeAreThoseOfTheirDecimalText) {
  PyScope scope;
  ASSERT_EQ(scope.exec("import sys\nsys.set_int_max_str_digits(0)"), "");
  const std::string e4300 = "1" + std::string(4300, '0') + "7";  // past the interpreter's cap
  const std::string wide = std::string(20000, '9');
  const std::string e300 = "3" + std::string(299, '0') + "1";  // within the float range the JSON reader keeps
  for (const std::string& text : {std::string("0"), std::string("-0"), std::string("18446744073709551615"),  // 2^64 - 1
                                  std::string("18446744073709551616"), std::string("-18446744073709551616"),
                                  std::string("-9223372036854775809"),  // just past i64: kept as its digits
                                  e300, "-" + e300, e4300, "-" + e4300, wide, "-" + wide}) {
    scope.set("text", to_py_str(text).get());
    auto big = BigInt::parse(text);
    ASSERT_TRUE(big) << text.size();
    Object from_big = big_int_to_py(big.value());
    scope.set("got", from_big.get());
    EXPECT_EQ(scope.exec("assert type(got) is int and got == int(text)"), "") << text.substr(0, 30);
    if (text.size() > 19 && text.size() < 400) {  // the JSON reader keeps these as their digits
      auto v = serial::parse_json(text);
      ASSERT_TRUE(v.ok()) << text.substr(0, 30);
      Object from_json = value_to_py(v.value());
      scope.set("got", from_json.get());
      EXPECT_EQ(scope.exec("assert type(got) is int and got == int(text)"), "") << text.substr(0, 30);
    }
  }
  EXPECT_FALSE(PyErr_Occurred());
}

// Ints beyond 64 bits and decimal.Decimal keep their digits, as a number:
// the JSON text is checked against the digits Python writes for them, and
// they come back as an equal int or Decimal.
TEST(PyConversion, IntsBeyond64BitsAndDecimalsKeepTheirDigits) {
  PyScope scope;
  ASSERT_EQ(scope.exec("import decimal\nD = decimal.Decimal"), "");
  struct Case {
    const char* python;
    const char* json;
  } cases[] = {
      {"2**63", "9223372036854775808"},
      {"-(2**63) - 1", "-9223372036854775809"},
      {"2**64", "18446744073709551616"},
      {"2**256", "115792089237316195423570985008687907853269984665640564039457584007913129639936"},
      {"{'a': [2**70]}", "{\"a\":[1180591620717411303424]}"},
      {"D('1.08')", "1.08"},
      {"D('0.123456789012345678')", "0.123456789012345678"},
      {"D('-0.000001')", "-0.000001"},
      {"D('1.50')", "1.50"},            // the scale kept
      {"D('1.5E-30')", "1.5E-30"},
      {"D('5')", "5"},                  // a whole one is the int it is
      {"D('1E+3')", "1000"},
      {"D('-7E+20')", "-700000000000000000000"},
      {"D('1E+500')", "1E+500"},        // beyond 400 zeros: its own text
  };
  for (const Case& c : cases) {
    Object obj = scope.eval(c.python);
    ASSERT_TRUE(obj) << c.python << ": " << scope.last_error();
    auto v = py_to_value(obj.get());
    ASSERT_TRUE(v.ok()) << c.python << ": " << v.error();
    EXPECT_EQ(serial::to_json(v.value()), c.json) << c.python;
    scope.set("obj", obj.get());
    Object back = value_to_py(v.value());
    scope.set("back", back.get());
    EXPECT_EQ(scope.exec("assert back == obj and type(back) in (int, D, dict), (back, obj)"), "") << c.python;
  }
  // NaN and the infinities are the float ones, which readers of numbers refuse.
  for (const char* python : {"D('NaN')", "D('-Infinity')", "D('sNaN')"}) {
    Object obj = scope.eval(python);
    ASSERT_TRUE(obj) << python;
    auto v = py_to_value(obj.get());
    ASSERT_TRUE(v.ok()) << python;
    EXPECT_EQ(v.value().kind(), serial::Kind::Float) << python;
    EXPECT_FALSE(std::isfinite(v.value().as_float())) << python;
  }
  EXPECT_FALSE(PyErr_Occurred());
}

TEST(PyConversion, RefusalsNameTheirReason) {
  PyScope scope;
  ASSERT_EQ(scope.exec("loop = []\nloop.append(loop)"), "");
  struct Case {
    const char* python;
    const char* error;
  } cases[] = {
      {"{1: 2}", "dict keys must have type str"},
      {"[{'a': {3: 4}}]", "dict keys must have type str"},
      {"b'x'", "unsupported type bytes"},
      // Inside a container, the place: keys, and items by their index.
      {"{'args': [1, {'x': b'1'}]}", "at `args.1.x`: unsupported type bytes"},
      {"[0, 1, object()]", "at `2`: unsupported type object"},
      {"bytearray(b'x')", "unsupported type bytearray"},
      {"object()", "unsupported type object"},
      {"loop", "recursion limit exceeded"},
  };
  for (const Case& c : cases) {
    Object obj = scope.eval(c.python);
    ASSERT_TRUE(obj) << c.python;
    auto v = py_to_value(obj.get());
    ASSERT_FALSE(v.ok()) << c.python;
    EXPECT_EQ(v.error(), c.error) << c.python;
  }
  EXPECT_FALSE(PyErr_Occurred());
}

}  // namespace convert_test
}  // namespace dva::py
