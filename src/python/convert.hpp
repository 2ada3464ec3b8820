// Python objects to the value tree and back: the one conversion between
// Python values and the system's serialisable data (JSON-like values).
//
// Python to value, tested in this order:
//   None -> null; exactly bool -> true/false; int -> integer (outside the
//   signed 64-bit range: its decimal digits, kept as a number as the JSON
//   reader keeps such an integer); decimal.Decimal -> a whole one as the int
//   it is, another finite one as its digits kept as a number (read exactly
//   by decimal readers), NaN and the infinities as those floats; list, tuple -> array;
//   dict -> object (keys must be str: "dict keys must have type str"); str
//   -> string; bytes, bytearray -> "unsupported type <name>"; float ->
//   number (NaN and the infinities -> null, or those floats: NonFinite); set, frozenset, other
//   registered Sequences -> array; other registered Mappings -> object;
//   anything else -> "unsupported type <name>".
// Containers nested deeper than kMaxDepth (a list that holds itself) fail
// with "recursion limit exceeded"; a value that cannot be converted fails
// naming its place, "at `a.0.b`: unsupported type bytes" (keys, and items
// by their index).
//
// Value to Python: null -> None, booleans, integers -> int, floats ->
// float (digits kept as a number: an int, or a decimal.Decimal when they
// have a fraction or an exponent), strings -> str, bytes -> bytes, arrays -> list, objects -> dict
// (a later duplicate key replaces an earlier one).
//
// Integers of any size (BigUint, BigInt, and integer texts beyond 64 bits
// kept by the JSON reader) become ints exactly, from their bytes: no decimal
// text, which the interpreter caps (at 4,300 digits by default), and linear
// in their size. A failure there (memory) is PyConversionError with the
// interpreter's exception text.
//
// Times: a UtcTime is a timezone-aware datetime in UTC (tzinfo
// datetime.timezone.utc), its nanoseconds cut to microseconds.
#pragma once

#include <string>

#include "base/result.hpp"
#include "base/time.hpp"
#include "core/big_int.hpp"
#include "python/py.hpp"
#include "serial/value.hpp"

namespace dva::py {

inline constexpr int kMaxDepth = 512;

// What a float NaN or infinity becomes: null, or the float itself, for a
// reader that refuses it by name (a pool action's amounts) rather than
// taking it as absent.
enum class NonFinite { Null, Kept };

// The message is the conversion's own text (BindingError::py_conversion
// adds its prefix).
Result<serial::Value, std::string> py_to_value(PyObject* obj, NonFinite non_finite = NonFinite::Null);

Object value_to_py(const serial::Value& v);

Object big_uint_to_py(const BigUint& v);
Object big_int_to_py(const BigInt& v);

// Python's datetime class and its UTC zone (borrowed, looked up once).
struct DatetimeApi {
  PyObject* datetime_class;
  PyObject* utc;
  PyObject* from_timestamp;
};
const DatetimeApi& datetime_api();

Object utc_datetime(UtcTime t);

}  // namespace dva::py
