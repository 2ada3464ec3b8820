// Types of libraries that the engine hands around without looking inside:
// the clock's (declared here so that the engine's interfaces need not pull
// in the providers), and the parameter set, the simulator fields and the spot
// oracle, which come after the engine. The engine names them only through
// references, pointers and opaque holders.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "base/result.hpp"
#include "revertible/map.hpp"

namespace dva::clock {
struct SimulationTime;
struct SimulationClock;
}  // namespace dva::clock

namespace dva::microlang {
class Parameters;
class SealedParameters;
}  // namespace dva::microlang

namespace dva::fields {
class SimulationField;
class ObservableDescription;
}  // namespace dva::fields

namespace dva::spot {
class SpotOracle;
class SpotOracleBuilder;
}  // namespace dva::spot

namespace dva::engine {

// A set of simulator fields, kept in insertion order.
using FieldSet = rev::HashMap<fields::SimulationField, Unit>;

// An owned value of a type the engine cannot complete: whoever makes it (and
// can see the type) supplies how to destroy and copy it.
template <class T>
class Opaque {
 public:
  Opaque() = default;
  template <class U>
  static Opaque make(U value) {
    static_assert(std::is_same_v<U, T>);
    Opaque o;
    o.p_ = new U(std::move(value));
    o.destroy_ = [](T* x) { delete x; };
    o.copy_ = [](const T* x) -> T* { return new T(*x); };
    return o;
  }
  Opaque(Opaque&& o) noexcept
      : p_(std::exchange(o.p_, nullptr)), destroy_(o.destroy_), copy_(o.copy_) {}
  Opaque& operator=(Opaque&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
      destroy_ = o.destroy_;
      copy_ = o.copy_;
    }
    return *this;
  }
  Opaque(const Opaque& o) : p_(o.p_ ? o.copy_(o.p_) : nullptr), destroy_(o.destroy_), copy_(o.copy_) {}
  Opaque& operator=(const Opaque& o) {
    if (this != &o) *this = Opaque(o);
    return *this;
  }
  ~Opaque() { reset(); }

  T* get() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  void reset() noexcept {
    if (p_ != nullptr) destroy_(p_);
    p_ = nullptr;
  }
  T* p_ = nullptr;
  void (*destroy_)(T*) = nullptr;
  T* (*copy_)(const T*) = nullptr;
};

}  // namespace dva::engine
