// The Python half of a data set, declared once: the provider's method is
// generated from the declaration (argument matching, the arguments read and
// checked before any query, the cached call blocked on the provider's
// runtime, the failure texts, the result class).
//
//   struct BlocksFromIntervalMethod {
//     using DataSet = vediduzo::BlocksFromIntervalDataSet;  // the cached call it runs
//     using Class = BlockInfoColumns;                       // the result class (data_classes.hpp)
//     static constexpr const char* kName = "blocks_from_interval";
//     static constexpr std::array kParams{"blockchain", "begin", "end"};
//     static constexpr std::size_t kRequired = 2;           // `end=None`
//     static constexpr CallErrorText kCallError = CallErrorText::Generic;
//     // Python values to the call's arguments, in parameter order. A Python
//     // value of the wrong kind raises the argument error (arg_str, ...); a
//     // text returned is the failure "Error in <name>: <text>".
//     static Result<DataSet::Args, std::string> args(const Arguments& a);
//   };
//   PyMethodDef blocks_from_interval_method() { return provider_method<BlocksFromIntervalMethod>(); }
//
// A new data set's Python half is one file in datasets/ (this declaration
// and its result class, data_classes.hpp) and its function's name in
// datasets/provider_methods.hpp.
//
// Optional members of a declaration:
//   kAbsent        what an empty optional result gives (default: the failure "Error in <name>()");
//   absent(args)   the failure's cause for an empty optional result: "Error in <name>: <cause>";
//   kErrorName     the name failures use when it is not the method's (the
//                  method's own name then follows the failure: " (from <name>)");
//   run(p, args)   the call, in place of DataSet's cached call;
//   to_python(r)   the result's conversion, in place of Class.
// Every failure is ZadadezeZeziDedidudiDeduz with "ViriraveZiriVuziride error: " in front.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "python/data_classes.hpp"
#include "python/data_provider.hpp"
#include "vediduzo/datasets/kit.hpp"

namespace dva::py {

// How a failed call reads after "Error in <name>: "; either way the call's
// error is written with its whole chain of causes.
enum class CallErrorText : std::uint8_t {
  Plain,    // the call's error
  Generic,  // "Generic error: " and the call's error
};

// What an optional result that holds nothing gives.
enum class Absent : std::uint8_t {
  Failure,  // "Error in <name>()"
  None,     // Python None
};

namespace detail {

template <class M>
std::string failure_name() {
  if constexpr (requires { M::kErrorName; }) return M::kErrorName;
  else return M::kName;
}

// Where failures carry another name than the method's, the method is said
// after the failure, so that the message leads back to the call that failed.
template <class M>
std::string failure_suffix() {
  if constexpr (requires { M::kErrorName; }) return std::string(" (from ") + M::kName + ")";
  else return "";
}

template <class M>
constexpr Absent absent_policy() {
  if constexpr (requires { M::kAbsent; }) return M::kAbsent;
  else return Absent::Failure;
}

template <class M>
constexpr CallErrorText call_error_text() {
  if constexpr (requires { M::kCallError; }) return M::kCallError;
  else return CallErrorText::Plain;
}

template <class M, class Args>
auto run_declared(const DataProvider& p, const Args& args) {
  if constexpr (requires { M::run(p, args); }) return M::run(p, args);
  else return run_cached<typename M::DataSet>(p, args);
}

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

// The declared result class filled from the call's value.
template <class M, class R, class Args>
Outcome declared_result(R value, const Args& args) {
  if constexpr (requires { M::to_python(std::move(value)); }) {
    return M::to_python(std::move(value));
  } else if constexpr (kIsOptional<R>) {
    if (!value) {
      if constexpr (absent_policy<M>() == Absent::None) return py_none();
      else if constexpr (requires { M::absent(args); })
        return err(provider_error("Error in " + failure_name<M>() + ": " + M::absent(args) + failure_suffix<M>()));
      else return err(provider_error("Error in " + failure_name<M>() + "()" + failure_suffix<M>()));
    }
    return declared_result<M>(std::move(*value), args);
  } else if constexpr (kIsColumnsClass<typename M::Class>) {
    return make_instance(typename M::Class{std::move(value)});
  } else {
    static_assert(kIsRowClass<typename M::Class>, "a declared result class is a row or a columns class");
    return make_instance(typename M::Class{std::move(value)});
  }
}

template <class M>
const Signature& declared_signature() {
  static const Signature sig{M::kName, std::vector<std::string>(M::kParams.begin(), M::kParams.end()),
                             [] {
                               if constexpr (requires { M::kRequired; }) return M::kRequired;
                               else return M::kParams.size();
                             }()};
  return sig;
}

template <class M>
PyObject* declared_method(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  return method<DataProvider>(self, args, n, kw, declared_signature<M>(), Access::Shared,
                              [](DataProvider& p, const Arguments& a) -> Outcome {
                                const std::string prefix = "Error in " + failure_name<M>() + ": ";
                                auto call_args = M::args(a);
                                if (!call_args)
                                  return err(provider_error(prefix + call_args.error() + failure_suffix<M>()));
                                auto result = run_declared<M>(p, call_args.value());
                                if (!result) {
                                  const char* generic =
                                      call_error_text<M>() == CallErrorText::Generic ? "Generic error: " : "";
                                  return err(provider_error(prefix + generic + result.error().chain_text() +
                                                            failure_suffix<M>()));
                                }
                                return declared_result<M>(std::move(result).value(), call_args.value());
                              });
}

}  // namespace detail

// The provider's method-table entry of a declared data set.
template <class M>
PyMethodDef provider_method() {
  static const std::string doc = method_docstring(detail::declared_signature<M>(), false);
  return PyMethodDef{M::kName, fastcall(&detail::declared_method<M>), METH_FASTCALL | METH_KEYWORDS, doc.c_str()};
}

// Argument readers shared by the declarations, each in the order a method
// reads its arguments (Python kinds first, then the texts' meaning).

// A contract address: the address reader's text on failure.
Result<vediduzo::Asset, std::string> contract_of(const std::string& text);
// A blockchain name: the chain reader's text on failure.
Result<clock::Blockchain, std::string> blockchain_of(const std::string& text);
// A required BlockNumberOrTimestamp argument.
clock::BlockNumberOrTimestamp bound_at(const Arguments& a, std::size_t i);
// An optional row count (limit, offset) of 0 to 4294967295, absent or None
// for none: arg_opt_int, whose OverflowError the data sets' calls leave
// unchanged ("out of range integral type conversion attempted").
std::optional<std::uint32_t> count_arg(const Arguments& a, std::size_t i);
// An optional text (absent or None: none).
std::optional<std::string> optional_str(const Arguments& a, std::size_t i);

// The arguments of a pool's rows over an interval, read in their order:
// contract, begin, end, limit, offset. A declaration derives from it and
// adds its name and class.
template <class DS>
struct ContractIntervalArgs {
  using DataSet = DS;
  static constexpr std::array kParams{"contract", "begin", "end", "limit", "offset"};
  static constexpr std::size_t kRequired = 2;
  static Result<typename DS::Args, std::string> args(const Arguments& a) {
    const std::string contract = arg_str(a, 0);
    const clock::BlockNumberOrTimestamp begin = bound_at(a, 1);
    const auto end = bound_arg(a, 2);
    const auto limit = count_arg(a, 3);
    const auto offset = count_arg(a, 4);
    DVA_TRY(vediduzo::Asset pool, contract_of(contract));
    return typename DS::Args{pool, begin, end, limit, offset};
  }
};

}  // namespace dva::py
