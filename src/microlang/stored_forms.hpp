// Stored forms of the expression trees: every tree is an externally tagged
// union ({"Add":[left,right]}, {"Literal":"1.5"}, "CurrentTime"), a window a
// record {"begin":...,"end":...}, a raw identifier {"name","options","position"}.
// One form for every format, derived from the descriptions in the .cpp.
//
// A metric history is an array of [field, [[block, "value"], ...]] pairs,
// the fields in the order of their debug text, so that one history has one
// text whatever order its map holds them in. Reading refuses a list whose
// blocks do not rise: "the history of <field> does not rise block by block".
#pragma once

#include "core/codecs.hpp"
#include "microlang/history.hpp"
#include "microlang/tree.hpp"
#include "serial/record.hpp"

template <class T>
struct dva::serial::Codec<dva::microlang::Box<T>> {
  static Status read(const Decoder& d, dva::microlang::Box<T>& out) { return Codec<T>::read(d, out.emplace()); }
  static void write(Encoder& e, const dva::microlang::Box<T>& v) { Codec<T>::write(e, *v); }
  static const TypeInfo& type() { return Codec<T>::type(); }
};

template <class T>
struct dva::serial::Codec<dva::microlang::Newtype<T>> {
  static Status read(const Decoder& d, dva::microlang::Newtype<T>& out) { return Codec<T>::read(d, out.value); }
  static void write(Encoder& e, const dva::microlang::Newtype<T>& v) { Codec<T>::write(e, v.value); }
  static const TypeInfo& type() { return Codec<T>::type(); }
};

DVA_SERIAL_RECORD(dva::microlang::Window);
DVA_SERIAL_RECORD(dva::microlang::MetricRecord);
DVA_SERIAL_RECORD(dva::microlang::FoldedRecords);

// An array of [field, [[block, value], ...]] pairs. Reading refuses a list
// whose blocks do not rise and a field listed twice.
template <>
struct dva::serial::Codec<dva::microlang::MetricHistory> {
  static Status read(const Decoder& d, dva::microlang::MetricHistory& out);
  static void write(Encoder& e, const dva::microlang::MetricHistory& v);
  static const TypeInfo& type();
};
DVA_SERIAL_ENUM(dva::microlang::BoundExpr::Variant);
DVA_SERIAL_ENUM(dva::microlang::Identifier::Variant);
DVA_SERIAL_ENUM(dva::microlang::VecExpr::Variant);
DVA_SERIAL_ENUM(dva::microlang::NumExpr::Variant);
DVA_SERIAL_ENUM(dva::microlang::BoolExpr::Variant);
DVA_SERIAL_ENUM(dva::microlang::Statement::Variant);

template <>
struct dva::serial::Codec<dva::microlang::TimeExpr> {
  static Status read(const Decoder& d, dva::microlang::TimeExpr& out);
  static void write(Encoder& e, const dva::microlang::TimeExpr& v);
  static const TypeInfo& type();
};

// A tree type stored as its variant.
#define DVA_MICROLANG_TREE_CODEC(T)                                                                   \
  template <>                                                                                         \
  struct dva::serial::Codec<T> {                                                                      \
    static Status read(const Decoder& d, T& out) { return Codec<T::Variant>::read(d, out.v); }        \
    static void write(Encoder& e, const T& v) { Codec<T::Variant>::write(e, v.v); }                   \
    static const TypeInfo& type() { return Codec<T::Variant>::type(); }                               \
  }

DVA_MICROLANG_TREE_CODEC(dva::microlang::BoundExpr);
DVA_MICROLANG_TREE_CODEC(dva::microlang::Identifier);
DVA_MICROLANG_TREE_CODEC(dva::microlang::VecExpr);
DVA_MICROLANG_TREE_CODEC(dva::microlang::NumExpr);
DVA_MICROLANG_TREE_CODEC(dva::microlang::BoolExpr);
DVA_MICROLANG_TREE_CODEC(dva::microlang::Statement);
#undef DVA_MICROLANG_TREE_CODEC
