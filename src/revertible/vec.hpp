// std::vector as a revertible sequence. Each edit through a handle records one
// VecChange: Insert{p} for an element put in at p, Remove{p, element} for an
// element taken out (the element moves into the record), Update{p, record}
// for an element changed in place or replaced.
//
//   std::vector<std::string> names;
//   rev::ChangeLog<rev::VecChange<std::string>> log;
//   rev::RevertibleRef<std::vector<std::string>> ref(names, log.recorder());
//   ref.push("a");              // Insert{0}
//   ref.set(0, "b");            // Update{0, "a"}
//   ref.remove(0);              // Remove{0, "b"}
//   std::move(log).revert(names);   // names is empty again
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "revertible/revertible.hpp"

namespace dva::rev {

namespace detail {
[[noreturn]] void stop_insertion_index(std::size_t position, std::size_t len);
[[noreturn]] void stop_removal_index(std::size_t position, std::size_t len);
[[noreturn]] void stop_index_out_of_bounds(std::size_t position, std::size_t len);
}  // namespace detail

template <class T>
struct VecChange {
  struct Update {
    std::size_t position;
    ChangeOf<T> change;
  };
  struct Remove {
    std::size_t position;
    T element;
  };
  struct Insert {
    std::size_t position;
  };

  VecChange(Update u) : v(std::in_place_index<0>, std::move(u)) {}  // NOLINT
  VecChange(Remove r) : v(std::in_place_index<1>, std::move(r)) {}  // NOLINT
  VecChange(Insert i) : v(std::in_place_index<2>, i) {}             // NOLINT

  std::variant<Update, Remove, Insert> v;
};

template <class T, class A>
struct Traits<std::vector<T, A>> {
  using Change = VecChange<T>;
  static void revert(std::vector<T, A>& target, Change&& change) {
    const std::size_t n = target.size();
    switch (change.v.index()) {
      case 0: {
        auto& u = std::get<0>(change.v);
        if (u.position >= n) detail::stop_index_out_of_bounds(u.position, n);
        rev::revert(target[u.position], std::move(u.change));
        break;
      }
      case 1: {
        auto& r = std::get<1>(change.v);
        if (r.position > n) detail::stop_insertion_index(r.position, n);
        target.insert(target.begin() + static_cast<std::ptrdiff_t>(r.position), std::move(r.element));
        break;
      }
      default: {
        const std::size_t p = std::get<2>(change.v).position;
        if (p >= n) detail::stop_removal_index(p, n);
        target.erase(target.begin() + static_cast<std::ptrdiff_t>(p));
        break;
      }
    }
  }
};

namespace detail {
template <class T>
struct PositionWrap {
  using Parent = VecChange<T>;
  using Child = ChangeOf<T>;
  static Parent wrap(std::uintptr_t position, Child&& change) {
    return Parent(typename Parent::Update{static_cast<std::size_t>(position), std::move(change)});
  }
};
}  // namespace detail

template <class T, class A>
class RefOps<std::vector<T, A>> {
 public:
  using Change = VecChange<T>;

  // Appends value: Insert{length before}.
  void push(T value) const { insert(vec().size(), std::move(value)); }

  // Puts value in at position (at most the length): Insert{position}.
  void insert(std::size_t position, T value) const {
    auto& v = vec();
    if (position > v.size()) detail::stop_insertion_index(position, v.size());
    v.insert(v.begin() + static_cast<std::ptrdiff_t>(position), std::move(value));
    self().record(Change(typename Change::Insert{position}));
  }

  // Takes the element at position out: Remove{position, element}.
  void remove(std::size_t position) const {
    auto& v = vec();
    if (position >= v.size()) detail::stop_removal_index(position, v.size());
    T element = std::move(v[position]);
    v.erase(v.begin() + static_cast<std::ptrdiff_t>(position));
    self().record(Change(typename Change::Remove{position, std::move(element)}));
  }

  // Removes the last element, if any (Remove{length - 1, element}); false
  // on an empty vector, which records nothing.
  bool pop() const {
    if (vec().empty()) return false;
    remove(vec().size() - 1);
    return true;
  }

  // Replaces the element at position: Update{position, whole previous element}.
  void set(std::size_t position, T value) const {
    auto& v = vec();
    if (position >= v.size()) detail::stop_index_out_of_bounds(position, v.size());
    T previous = std::exchange(v[position], std::move(value));
    self().record(Change(typename Change::Update{position, Traits<T>::whole(std::move(previous))}));
  }

  // A handle to the element at position whose records become
  // Update{position, record}; nothing when position is out of range.
  std::optional<RevertibleRef<T>> get_mut(std::size_t position) const {
    auto& v = vec();
    if (position >= v.size()) return std::nullopt;
    return std::optional<RevertibleRef<T>>(std::in_place, v[position], self().recorder(),
                                           WrapWith<detail::PositionWrap<T>>{position});
  }

 private:
  const RevertibleRef<std::vector<T, A>>& self() const {
    return static_cast<const RevertibleRef<std::vector<T, A>>&>(*this);
  }
  std::vector<T, A>& vec() const { return self().untracked(); }
};

}  // namespace dva::rev
