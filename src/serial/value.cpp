#include "serial/value.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <cstring>

#include "serial/walk_stack.hpp"

namespace dva::serial {

const std::string& Value::empty_text() {
  static const std::string e;
  return e;
}

const std::vector<Value>& Value::empty_items() {
  static const std::vector<Value> e;
  return e;
}

// Mutable access to the text or items of a value of another kind makes it
// a string or an array (only misuse gets here).
void Value::become_text() {
  destroy();
  Kind k = head_.kind;
  if (k != Kind::String && k != Kind::Bytes && k != Kind::Ext && k != Kind::Error) head_.kind = Kind::String;
  head_.flags &= static_cast<std::uint8_t>(~kNumberText);
  new (&u_.s) std::string();
}

void Value::become_items() {
  destroy();
  if (!holds_items()) head_.kind = Kind::Array;
  head_.flags &= static_cast<std::uint8_t>(~kNumberText);
  new (&u_.c) std::vector<Value>();
}

// Levels emptied by recursion before the heap takes over: deep enough for
// every tree of a text document, shallow enough for any thread's stack.
constexpr unsigned kDropRecursion = 64;

void Value::drop_nested(std::vector<Value>& items, unsigned depth) noexcept {
  for (Value& x : items) {
    if (!x.holds_nested()) continue;
    if (depth == kDropRecursion) {
      drop_on_heap(x.u_.c);
    } else {
      drop_nested(x.u_.c, depth + 1);
      x.u_.c.clear();
    }
  }
}

// The containers below `items` taken apart one at a time, each one's
// elements moved onto a list on the heap before it goes.
void Value::drop_on_heap(std::vector<Value>& items) noexcept {
  std::vector<Value> pending = std::move(items);
  while (!pending.empty()) {
    Value last = std::move(pending.back());
    pending.pop_back();
    if (!last.holds_nested()) continue;
    // Growing the list may fail for want of memory, and a destructor cannot
    // report it: with no room there is no way on, short of the stack.
    try {
      pending.insert(pending.end(), std::make_move_iterator(last.u_.c.begin()),
                     std::make_move_iterator(last.u_.c.end()));
    } catch (...) {
      std::abort();
    }
    last.u_.c.clear();
  }
}

double Value::digits_value() const {
  double f = 0;
  const std::string& s = u_.s;
  // Digits beyond a double's range are an infinity of their sign, which every
  // reader of a bounded number refuses, not the 0 the failed read leaves.
  if (std::from_chars(s.data(), s.data() + s.size(), f, std::chars_format::general).ec ==
      std::errc::result_out_of_range)
    return s.starts_with('-') ? -HUGE_VAL : HUGE_VAL;
  return f;
}

const Value* Value::find(std::string_view key) const {
  if (kind() != Kind::Object) return nullptr;
  const auto& c = children();
  const Value* hit = nullptr;
  for (std::size_t i = 0; i + 1 < c.size(); i += 2)
    if (c[i].kind() == Kind::String && c[i].text() == key) hit = &c[i + 1];
  return hit;
}

const Value* Value::first_error() const {
  const Value* v = this;
  while (true) {
    if (v->kind() == Kind::Error) return v;
    if (!v->truncated() || v->children().empty()) return nullptr;
    v = &v->children().back();
  }
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::Null: return true;
    case Kind::Bool: return a.as_bool() == b.as_bool();
    case Kind::UInt: return a.as_uint() == b.as_uint();
    case Kind::Int: return a.as_int() == b.as_int();
    case Kind::Float: {
      double x = a.as_float(), y = b.as_float();
      return x == y || (x != x && y != y);
    }
    case Kind::String:
    case Kind::Bytes:
    case Kind::Error:
    case Kind::Ext: return a.text() == b.text();
    case Kind::Array:
    case Kind::Object: return a.children() == b.children();
  }
  return false;
}

namespace {

bool is_container(const Value& v) { return v.kind() == Kind::Array || v.kind() == Kind::Object; }

// One object's members in order, the values left as they are.
void canonicalize_members(Value& v) {
  if (v.kind() != Kind::Object) return;
  auto& c = v.children();
  std::size_t n = c.size() / 2;
  bool ordered = true;
  for (std::size_t i = 1; i < n && ordered; ++i) ordered = c[2 * (i - 1)].text() < c[2 * i].text();
  if (ordered) return;
  if (n <= 32) {
    // Small objects: a stable insertion sort of the pairs in place, then
    // the later of equal keys kept.
    for (std::size_t i = 1; i < n; ++i) {
      for (std::size_t j = i; j > 0 && c[2 * j].text() < c[2 * (j - 1)].text(); --j) {
        std::swap(c[2 * j], c[2 * (j - 1)]);
        std::swap(c[2 * j + 1], c[2 * (j - 1) + 1]);
      }
    }
    std::size_t w = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (i + 1 < n && c[2 * (i + 1)].text() == c[2 * i].text()) continue;
      if (w != i) {
        c[2 * w] = std::move(c[2 * i]);
        c[2 * w + 1] = std::move(c[2 * i + 1]);
      }
      ++w;
    }
    c.resize(2 * w);
    return;
  }
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    return c[2 * x].text() < c[2 * y].text();
  });
  std::vector<Value> out;
  out.reserve(c.size());
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t i = order[k];
    // Of members sharing a key the last one (in document order) wins: the
    // stable sort leaves it last in its run.
    if (k + 1 < n && c[2 * order[k + 1]].text() == c[2 * i].text()) continue;
    out.push_back(std::move(c[2 * i]));
    out.push_back(std::move(c[2 * i + 1]));
  }
  c = std::move(out);
}

}  // namespace

// Deep, each container once everything inside it is done, the open ones
// kept on a WalkStack so that a tree of any depth takes the same machine
// stack.
void canonicalize_object(Value& v, bool deep) {
  if (!deep || !is_container(v)) return canonicalize_members(v);
  struct Open {
    Value* container;
    std::size_t next;  // index into its children
  };
  WalkStack<Open> open;
  open.push_back(Open{&v, 0});
  while (!open.empty()) {
    Open& top = open.back();
    auto& c = top.container->children();
    while (top.next < c.size() && !is_container(c[top.next])) ++top.next;
    if (top.next < c.size()) {
      open.push_back(Open{&c[top.next++], 0});
      continue;
    }
    Value* done = top.container;
    open.pop_back();
    canonicalize_members(*done);
  }
}

}  // namespace dva::serial
