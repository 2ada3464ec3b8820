// A provider method generated from a data set's declaration, over test
// declarations whose call is a stand-in: its text signature, its arguments
// read before the call, its failure texts ("Error in <name>: ", "Generic
// error: ", "Error in <name>()"), an empty optional as None when declared so,
// and the result class filled from the call's rows.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "python/data_set_method.hpp"
#include "python_test_support.hpp"

namespace dva::py {
namespace {

struct Reading {
  std::uint64_t number = 0;
};

}  // namespace
}  // namespace dva::py

DVA_SERIAL_RECORD(dva::py::Reading);
const dva::serial::Record<dva::py::Reading>& dva::serial::Codec<dva::py::Reading>::describe() {
  static const Record<dva::py::Reading> r = Record<dva::py::Reading>("Reading").field("number", &dva::py::Reading::number);
  return r;
}

namespace dva::py {
namespace {

struct ReadingColumnsDecl {
  static constexpr const char* kName = "ReadingColumns";
  using Row = Reading;
  static RowFields<Row> fields() { return {}; }
};
using ReadingColumns = ColumnsOf<ReadingColumnsDecl>;

struct ReadingDecl {
  static constexpr const char* kName = "Reading";
  using Row = Reading;
  static RowFields<Row> fields() { return {}; }
};
using ReadingRow = RowOf<ReadingDecl>;

// The stand-in call: "fail" fails, "none" finds nothing, a number is read.
struct Probe {
  std::string what;
};
Result<std::optional<Reading>, ChainedError> probe(const Probe& p) {
  if (p.what == "fail") return err(ChainedError("the service is down", ChainedError("connection refused")));
  if (p.what == "none") return std::optional<Reading>();
  return std::optional<Reading>(Reading{std::stoull(p.what)});
}

struct ReadMethod {
  using Class = ReadingRow;
  static constexpr const char* kName = "read";
  static constexpr std::array kParams{"what", "unit"};
  static constexpr std::size_t kRequired = 1;
  static Result<Probe, std::string> args(const Arguments& a) {
    const std::string what = arg_str(a, 0);
    const std::optional<std::string> unit = optional_str(a, 1);
    if (unit && *unit != "m") return err("unknown unit " + *unit);
    return Probe{what};
  }
  static Result<std::optional<Reading>, ChainedError> run(const DataProvider&, const Probe& p) { return probe(p); }
};

struct ReadOrNoneMethod : ReadMethod {
  static constexpr const char* kName = "read_or_none";
  static constexpr const char* kErrorName = "reading";
  static constexpr CallErrorText kCallError = CallErrorText::Generic;
  static constexpr Absent kAbsent = Absent::None;
};

struct ReadAllMethod : ReadMethod {
  using Class = ReadingColumns;
  static constexpr const char* kName = "read_all";
  static Result<std::vector<Reading>, ChainedError> run(const DataProvider&, const Probe& p) {
    std::vector<Reading> rows;
    for (std::uint64_t i = 1; i <= std::stoull(p.what); ++i) rows.push_back(Reading{i});
    return rows;
  }
};

}  // namespace

DVA_DATA_CLASS(ReadingRow)
DVA_DATA_CLASS(ReadingColumns)

namespace {

TEST(DataSetMethod, IsGeneratedFromItsDeclaration) {
  static PyMethodDef methods[] = {provider_method<ReadMethod>(), provider_method<ReadOrNoneMethod>(),
                                  provider_method<ReadAllMethod>(), {nullptr, nullptr, 0, nullptr}};
  EXPECT_STREQ(methods[0].ml_doc, "read($self, what, unit=None)\n--\n\n");
  test::PyScope scope;
  // Each method bound to a provider object whose context and runtime the stand-in calls never use.
  Object provider = make_instance(DataProvider{});
  for (PyMethodDef& m : std::span(methods, 3)) {
    Object bound = check(PyCFunction_NewEx(&m, provider.get(), nullptr));
    scope.set(m.ml_name, bound.get());
  }
  struct Case {
    const char* call;
    const char* outcome;  // "<exception>: <text>", or the result's repr
  } cases[] = {
      {"read('7')", "Reading(number=7)"},
      {"read(what='7', unit='m')", "Reading(number=7)"},
      {"read(7)", "TypeError: argument 'what': 'int' object cannot be converted to 'PyString'"},
      {"read()", "TypeError: read() missing 1 required positional argument: 'what'"},
      // The arguments are read before the call, so the call's failure is never seen.
      {"read('fail', 'km')", "dur_avivez.ZadadezeZeziDedidudiDeduz: ViriraveZiriVuziride error: Error in read: unknown unit km"},
      // The failure with its whole chain of causes.
      {"read('fail')",
       "dur_avivez.ZadadezeZeziDedidudiDeduz: ViriraveZiriVuziride error: Error in read: the service is down: "
       "connection refused"},
      {"read('none')", "dur_avivez.ZadadezeZeziDedidudiDeduz: ViriraveZiriVuziride error: Error in read()"},
      // A failure under another name says the method's after it.
      {"read_or_none('fail')",
       "dur_avivez.ZadadezeZeziDedidudiDeduz: ViriraveZiriVuziride error: Error in reading: Generic error: the service is "
       "down: connection refused (from read_or_none)"},
      {"read_or_none('none')", "None"},
      {"read_all('3').move_as_dict()", "{'number': [1, 2, 3]}"},
  };
  for (const Case& c : cases) {
    Object got = scope.eval(std::string("repr(") + c.call + ")");
    const std::string text = got ? PyUnicode_AsUTF8(got.get()) : scope.last_error();
    EXPECT_EQ(text, c.outcome) << c.call;
  }
}

}  // namespace
}  // namespace dva::py
