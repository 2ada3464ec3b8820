// Stored forms of the core value types the engine writes (plain strings),
// kept here until the core library offers them.
#pragma once

#include <optional>

#include "core/arc_str.hpp"
#include "core/identifier.hpp"
#include "engine/eth_addr.hpp"
#include "serial/codec.hpp"

namespace dva::engine {
// A member that record descriptions see as required although its type has no
// empty value: holds nothing only until it is read.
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

template <>
struct dva::serial::Codec<dva::Identifier> {
  static Result<dva::Identifier, Error> parse(const Decoder& d);
  static Status read(const Decoder& d, dva::Identifier& out);
  static void write(Encoder& e, const dva::Identifier& v) { e.string(v.as_str()); }
  static const TypeInfo& type();
};

template <>
struct dva::serial::Codec<dva::IdentifierOrAddress> {
  static Result<dva::IdentifierOrAddress, Error> parse(const Decoder& d);
  static Status read(const Decoder& d, dva::IdentifierOrAddress& out);
  static void write(Encoder& e, const dva::IdentifierOrAddress& v) { e.string(v.as_str()); }
  static const TypeInfo& type();
};

template <>
struct dva::serial::Codec<dva::ArcStr> {
  static Status read(const Decoder& d, dva::ArcStr& out);
  static void write(Encoder& e, const dva::ArcStr& v) { e.string(v.as_str()); }
  static const TypeInfo& type();
};

// "0x" and 40 lower-case digits; read from "0x" and 40 digits of any case.
template <>
struct dva::serial::Codec<dva::engine::EthAddr> {
  static Status read(const Decoder& d, dva::engine::EthAddr& out);
  static void write(Encoder& e, const dva::engine::EthAddr& v) { e.string(v.lower_text()); }
  static const TypeInfo& type();
};
