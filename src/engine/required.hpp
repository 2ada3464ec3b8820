// Required<T>: a record member whose type has no empty value (identifiers,
// protocol keys), as the record descriptions need every member to have one.
// It holds nothing only until it is read; the core codecs' parse(d) reads it.
#pragma once

#include <optional>
#include <utility>

#include "core/codecs.hpp"
#include "serial/codec.hpp"

namespace dva::engine {
template <class T>
struct Required {
  std::optional<T> v;
};
}  // namespace dva::engine

template <class T>
struct dva::serial::Codec<dva::engine::Required<T>> {
  static Status read(const Decoder& d, dva::engine::Required<T>& out) {
    auto r = Codec<T>::parse(d);
    if (!r.ok()) return err(std::move(r).error());
    out.v.emplace(std::move(r).value());
    return {};
  }
  static void write(Encoder& e, const dva::engine::Required<T>& v) {
    if (v.v)
      Codec<T>::write(e, *v.v);
    else
      e.null();
  }
  static const TypeInfo& type() { return Codec<T>::type(); }
};
