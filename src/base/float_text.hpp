// The text forms of 64-bit floats, owned here once so that every writer and
// every message prints a float the same way. All forms use the shortest digits
// that read back to the same double.
//
//   value      float_json   float_debug  float_display      float_message
//   2.0        2.0          2.0          2                  2.0
//   1500.5     1500.5       1500.5       1500.5             1500.5
//   1e16       1e16         1e16         10000000000000000  10000000000000000.0
//   1.5e-7     1.5e-7       1.5e-7       0.00000015         0.00000015
//   0.0001     0.0001       0.0001       0.0001             0.0001
//   -0.0       -0.0         -0.0         -0                 -0.0
//   NaN        (caller)     NaN          NaN                NaN
//   -inf       (caller)     -inf         -inf               -inf
//
// JSON and debug text use a decimal point for magnitudes from 1e-4 up to (not
// including) 1e16 and the exponent form otherwise. Display text never uses an
// exponent. Message text (the "floating point `...`" part of reader errors) is
// the display text with ".0" added to whole numbers.
#pragma once

#include <string>
#include <string_view>

namespace dva {

// Appends the JSON number text of a finite value and returns true; appends
// nothing and returns false for NaN and the infinities, which the caller
// writes in whatever form its format asks for (null, a string, ...).
bool append_float_json(std::string& out, double v);
// float_json of a non-finite value is "null".
std::string float_json(double v);
std::string float_debug(double v);
std::string float_display(double v);
std::string float_message(double v);

void append_float_debug(std::string& out, double v);
void append_float_display(std::string& out, double v);
void append_float_message(std::string& out, double v);

}  // namespace dva
