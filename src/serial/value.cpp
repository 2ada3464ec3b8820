#include "serial/value.hpp"

#include <algorithm>
#include <cstring>

namespace dva::serial {

const Value* Value::find(std::string_view key) const {
  if (kind_ != Kind::Object) return nullptr;
  const Value* hit = nullptr;
  for (std::size_t i = 0; i + 1 < c_.size(); i += 2)
    if (c_[i].kind_ == Kind::String && c_[i].s_ == key) hit = &c_[i + 1];
  return hit;
}

const Value* Value::first_error() const {
  const Value* v = this;
  while (true) {
    if (v->kind_ == Kind::Error) return v;
    if (!(v->flags_ & kTruncated) || v->c_.empty()) return nullptr;
    v = &v->c_.back();
  }
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Kind::Null: return true;
    case Kind::Bool: return a.u_.b == b.u_.b;
    case Kind::UInt: return a.u_.u == b.u_.u;
    case Kind::Int: return a.u_.i == b.u_.i;
    case Kind::Float: return a.u_.f == b.u_.f || (a.u_.f != a.u_.f && b.u_.f != b.u_.f);
    case Kind::String:
    case Kind::Bytes:
    case Kind::Error: return a.s_ == b.s_;
    case Kind::Ext: return a.marker_ == b.marker_ && a.s_ == b.s_;
    case Kind::Array:
    case Kind::Object: return a.c_ == b.c_;
  }
  return false;
}

void canonicalize_object(Value& v, bool deep) {
  auto& c = v.children();
  if (deep)
    for (auto& x : c)
      if (x.kind() == Kind::Array || x.kind() == Kind::Object) canonicalize_object(x, true);
  if (v.kind() != Kind::Object) return;
  std::size_t n = c.size() / 2;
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

}  // namespace dva::serial
