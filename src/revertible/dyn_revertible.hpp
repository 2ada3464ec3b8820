// Change records of values whose concrete type is known only at run time
// (the protocol states held behind one interface in the shared state).
//
// AnyChange owns one record of any change type and tells its type identity.
// Records up to kInlineSize bytes are stored inside the AnyChange itself, so
// the usual record costs no allocation; larger ones are boxed.
//
// A state type S (with its own S::Change) that lives behind the DynRevertible
// interface implements revert_dyn as
//     void revert_dyn(rev::AnyChange change) override { rev::revert_dyn_as(*this, std::move(change)); }
// and a handle over the boxed state is narrowed with downcast<S>(handle); the
// narrowed handle's records are put into an AnyChange on their way up.
// A change type may name itself for the mismatch message with
//     static constexpr std::string_view type_name = "pkg::module::SChange";
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "revertible/revertible.hpp"

namespace dva::rev {

// Identity of a change type: one object per type, compared by address.
struct ChangeTypeInfo {
  std::string_view name;
};
using ChangeTypeId = const ChangeTypeInfo*;

namespace detail {
// The demangled name of a type, kept for the life of the process.
std::string_view demangled_name(const std::type_info& type);
[[noreturn]] void stop_change_type_mismatch(std::string_view prefix, std::string_view expected);
}  // namespace detail

template <class C>
ChangeTypeId change_type_id() {
  static const ChangeTypeInfo info{[] {
    if constexpr (requires { std::string_view(C::type_name); }) {
      return std::string_view(C::type_name);
    } else {
      return detail::demangled_name(typeid(C));
    }
  }()};
  return &info;
}

class AnyChange {
 public:
  static constexpr std::size_t kInlineSize = 192;

  AnyChange() = default;

  template <class C>
  static AnyChange make(C&& change) {
    using D = std::decay_t<C>;
    AnyChange out;
    if constexpr (stored_inline<D>()) {
      ::new (static_cast<void*>(out.storage_)) D(std::forward<C>(change));
      out.ops_ = &inline_ops<D>;
    } else {
      D* boxed = new D(std::forward<C>(change));
      ::new (static_cast<void*>(out.storage_)) D*(boxed);
      out.ops_ = &boxed_ops<D>;
    }
    return out;
  }

  AnyChange(AnyChange&& other) noexcept : ops_(other.ops_) {
    if (ops_) ops_->relocate(storage_, other.storage_);
    other.ops_ = nullptr;
  }
  AnyChange& operator=(AnyChange&& other) noexcept {
    if (this != &other) {
      reset();
      ops_ = other.ops_;
      if (ops_) ops_->relocate(storage_, other.storage_);
      other.ops_ = nullptr;
    }
    return *this;
  }
  AnyChange(const AnyChange&) = delete;
  AnyChange& operator=(const AnyChange&) = delete;
  ~AnyChange() { reset(); }

  bool has_value() const { return ops_ != nullptr; }
  // Identity of the held record's type (nullptr when empty).
  ChangeTypeId type_id() const { return ops_ ? ops_->type() : nullptr; }
  std::string_view type_name() const { return ops_ ? ops_->type()->name : std::string_view(); }

  template <class C>
  bool holds() const {
    return ops_ != nullptr && ops_->type() == change_type_id<C>();
  }

  template <class C>
  C* get_if() {
    return holds<C>() ? static_cast<C*>(ops_->get(storage_)) : nullptr;
  }

  // Moves the record out; the AnyChange is empty afterwards. The record must
  // be a C (check with holds<C>()).
  template <class C>
  C take() && {
    C out(std::move(*static_cast<C*>(ops_->get(storage_))));
    reset();
    return out;
  }

 private:
  struct Ops {
    ChangeTypeId (*type)();
    void* (*get)(void* storage);
    void (*relocate)(void* dst, void* src) noexcept;
    void (*destroy)(void* storage) noexcept;
  };

  template <class D>
  static constexpr bool stored_inline() {
    return sizeof(D) <= kInlineSize && alignof(D) <= alignof(std::max_align_t) &&
           std::is_nothrow_move_constructible_v<D>;
  }

  template <class D>
  static constexpr Ops inline_ops{
      &change_type_id<D>,
      [](void* s) -> void* { return std::launder(static_cast<D*>(s)); },
      [](void* dst, void* src) noexcept {
        D* from = std::launder(static_cast<D*>(src));
        ::new (dst) D(std::move(*from));
        from->~D();
      },
      [](void* s) noexcept { std::launder(static_cast<D*>(s))->~D(); },
  };

  template <class D>
  static constexpr Ops boxed_ops{
      &change_type_id<D>,
      [](void* s) -> void* { return *std::launder(static_cast<D**>(s)); },
      [](void* dst, void* src) noexcept { ::new (dst) D*(*std::launder(static_cast<D**>(src))); },
      [](void* s) noexcept { delete *std::launder(static_cast<D**>(s)); },
  };

  void reset() noexcept {
    if (ops_) {
      ops_->destroy(storage_);
      ops_ = nullptr;
    }
  }

  alignas(std::max_align_t) unsigned char storage_[kInlineSize];
  const Ops* ops_ = nullptr;
};

// A state whose concrete type varies at run time: it undoes the records it
// wrote, handed back as AnyChange.
class DynRevertible {
 public:
  virtual ~DynRevertible() = default;
  virtual void revert_dyn(AnyChange change) = 0;
};

// revert_dyn of a state type S: checks that change holds an S::Change and
// reverts it; any other record is a defect and stops.
// stop_prefix goes in front of the mismatch message, for states whose
// message carries one.
template <class S>
void revert_dyn_as(S& self, AnyChange&& change, std::string_view stop_prefix = {}) {
  using C = ChangeOf<S>;
  if (!change.holds<C>()) detail::stop_change_type_mismatch(stop_prefix, change_type_id<C>()->name);
  // Reverted where it lies; the box destroys what is left of it.
  Traits<S>::revert(self, std::move(*change.template get_if<C>()));
}

// A boxed dynamically typed value records AnyChange and reverts through the
// box's revert_dyn.
template <class B>
  requires std::is_base_of_v<DynRevertible, B>
struct Traits<std::unique_ptr<B>> {
  using Change = AnyChange;
  static void revert(std::unique_ptr<B>& target, AnyChange&& change) {
    target->revert_dyn(std::move(change));
  }
};

namespace detail {
template <class C>
struct AnyWrap {
  using Parent = AnyChange;
  using Child = C;
  static AnyChange wrap(std::uintptr_t, C&& change) { return AnyChange::make(std::move(change)); }
};
}  // namespace detail

// Narrows a handle over a boxed state to its concrete type S; nothing when
// the box holds another type.
template <class S, class B>
std::optional<RevertibleRef<S>> downcast(const RevertibleRef<std::unique_ptr<B>>& ref) {
  S* concrete = dynamic_cast<S*>(ref.untracked().get());
  if (concrete == nullptr) return std::nullopt;
  return std::optional<RevertibleRef<S>>(std::in_place, *concrete, ref.recorder(),
                                         WrapWith<detail::AnyWrap<ChangeOf<S>>>{});
}

}  // namespace dva::rev
