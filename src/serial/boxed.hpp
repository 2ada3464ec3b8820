// Boxed objects behind an interface: stored as a one-entry map from the
// concrete type's registered name to the object's own form,
//
//   {"CommonField": {...}}      {"EmptyState": null}
//
// and read back by the reader registered under that name. Each interface has
// its own table of names; an interface says how it is named in messages by
// specialising BoxedInterface:
//
//   template <> struct dva::serial::BoxedInterface<Protocol> {
//     static constexpr std::string_view name = "Protocol";
//     static void register_builtin();   // optional: run once, before the first read
//   };
//
// Reading fails with
//   "invalid type: <found>, expected dyn <I>"                 not a map
//   "expected externally tagged dyn <I>"                      an empty map
//   "invalid length <n>, expected map with a single key"      more than one entry
//   "unknown variant `x`, expected one of `A`, `B`"           a name nobody registered
//   "non-unique tag of <I>: <name>"                           a name registered with two readers
// Registering one name twice with the same reader changes nothing.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "serial/decode.hpp"
#include "serial/encode.hpp"
#include "serial/error.hpp"

namespace dva::serial {

template <class Base>
using BoxReader = Result<std::unique_ptr<Base>, Error> (*)(const Decoder& d);

template <class Base>
struct BoxedInterface;

namespace detail {

using AnyBoxReader = void (*)();

void register_boxed(std::string_view interface, std::string_view name, AnyBoxReader reader);
AnyBoxReader find_boxed(std::string_view interface, std::string_view name);
// The reader named by the one-entry map d and the decoder of its value.
Result<std::pair<AnyBoxReader, Decoder>, Error> open_boxed(std::string_view interface, const Decoder& d);
std::vector<std::string> boxed_names(std::string_view interface);

template <class Base>
void ensure_builtin() {
  if constexpr (requires { BoxedInterface<Base>::register_builtin(); }) {
    static std::once_flag once;
    std::call_once(once, [] { BoxedInterface<Base>::register_builtin(); });
  }
}

}  // namespace detail

template <class Base>
void register_type(std::string_view name, BoxReader<Base> reader) {
  detail::register_boxed(BoxedInterface<Base>::name, name, reinterpret_cast<detail::AnyBoxReader>(reader));
}

// The reader registered under name, or nullptr (also when the name is
// registered with two readers).
template <class Base>
BoxReader<Base> find_type(std::string_view name) {
  detail::ensure_builtin<Base>();
  return reinterpret_cast<BoxReader<Base>>(detail::find_boxed(BoxedInterface<Base>::name, name));
}

// The registered names, in registration order.
template <class Base>
std::vector<std::string> registered_names() {
  detail::ensure_builtin<Base>();
  return detail::boxed_names(BoxedInterface<Base>::name);
}

template <class Base>
Result<std::unique_ptr<Base>, Error> read_boxed(const Decoder& d) {
  detail::ensure_builtin<Base>();
  DVA_TRY(auto opened, detail::open_boxed(BoxedInterface<Base>::name, d));
  return reinterpret_cast<BoxReader<Base>>(opened.first)(opened.second);
}

// {"<name>": <what write_content writes>}
template <class F>
void write_boxed(Encoder& e, std::string_view name, F&& write_content) {
  e.begin_map(1);
  e.key(name);
  write_content(e);
  e.end_map();
}

// For interfaces whose objects name themselves (type_name()) and write their
// own form (serialize(e)).
template <class Base>
void write_boxed(Encoder& e, const Base& value) {
  write_boxed(e, value.type_name(), [&](Encoder& inner) { value.serialize(inner); });
}

}  // namespace dva::serial
