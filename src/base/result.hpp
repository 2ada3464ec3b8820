// Result<T, E>: the return type of every fallible operation. Expected failures
// travel as values; only states that must never occur throw (see fault.hpp).
#pragma once

#include <type_traits>
#include <utility>
#include <variant>

namespace dva {

// Carries either a success value or an error through return values, held in a variant whose index
// 0 is the success and index 1 the error. A failure is wrapped with err(), and the wrapper type
// selects index 1 even where value and error have the same type. Callers test ok() before they
// touch either side, and the macros at the end do that test and return early with the error.
template <class E>
struct Err {
  E error;
};

// Decays the argument, so the wrapper owns its error and holds no reference to a local of the
// returning function.
template <class E>
Err<std::decay_t<E>> err(E&& e) {
  return Err<std::decay_t<E>>{std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result(const T& v) : v_(std::in_place_index<0>, v) {}
  Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
  // Lets a function return anything T can be built from. Result itself is excluded so that copies
  // and moves keep their own constructors, and T so that the two overloads above take it.
  template <class U, std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                          !std::is_same_v<std::decay_t<U>, Result> &&
                                          !std::is_same_v<std::decay_t<U>, T>,
                                      int> = 0>
  Result(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}
  template <class F>
  Result(Err<F>&& e) : v_(std::in_place_index<1>, std::move(e.error)) {}
  template <class F>
  Result(const Err<F>& e) : v_(std::in_place_index<1>, e.error) {}

  bool ok() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  // Precondition: ok() holds. get_if gives a null pointer for the other alternative, and the
  // accessors dereference it without a check.
  T& value() & { return *std::get_if<0>(&v_); }
  const T& value() const& { return *std::get_if<0>(&v_); }
  T&& value() && { return std::move(*std::get_if<0>(&v_)); }
  E& error() & { return *std::get_if<1>(&v_); }
  const E& error() const& { return *std::get_if<1>(&v_); }
  E&& error() && { return std::move(*std::get_if<1>(&v_)); }

  T* operator->() { return std::get_if<0>(&v_); }
  const T* operator->() const { return std::get_if<0>(&v_); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(value()); }

  template <class U>
  T value_or(U&& fallback) const& {
    // The success is copied out and this Result stays intact; the fallback argument is evaluated
    // by the caller even when it is not used.
    return ok() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

  // Converts the error with f, keeping a success as it is.
  template <class F>
  auto map_err(F&& f) && -> Result<T, std::invoke_result_t<F, E&&>> {
    if (ok()) return std::move(value());
    return Err<std::invoke_result_t<F, E&&>>{f(std::move(error()))};
  }

 private:
  std::variant<T, E> v_;
};

// Fills the success slot of Result<void, E>, since a variant cannot hold void.
struct Unit {
  friend bool operator==(Unit, Unit) { return true; }
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  // A default-built variant holds its first alternative, Unit, so `return {};` means success.
  Result() = default;
  template <class F>
  Result(Err<F>&& e) : v_(std::in_place_index<1>, std::move(e.error)) {}
  template <class F>
  Result(const Err<F>& e) : v_(std::in_place_index<1>, e.error) {}

  bool ok() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }
  void value() const {}
  E& error() & { return *std::get_if<1>(&v_); }
  const E& error() const& { return *std::get_if<1>(&v_); }
  E&& error() && { return std::move(*std::get_if<1>(&v_)); }

  template <class F>
  auto map_err(F&& f) && -> Result<void, std::invoke_result_t<F, E&&>> {
    if (ok()) return {};
    return Err<std::invoke_result_t<F, E&&>>{f(std::move(error()))};
  }

 private:
  std::variant<Unit, E> v_;
};

}  // namespace dva

// Two steps are needed: the outer macro expands __LINE__ before the inner one pastes, giving a
// name such as dva_try_12 that differs from line to line.
#define DVA_CONCAT_INNER(a, b) a##b
#define DVA_CONCAT(a, b) DVA_CONCAT_INNER(a, b)

// DVA_TRY(auto x, expr): binds the value of expr or returns its error from the
// enclosing function (the error converts to the enclosing Result's error type).
#define DVA_TRY(decl, expr)                                              \
  auto DVA_CONCAT(dva_try_, __LINE__) = (expr);                          \
  if (!DVA_CONCAT(dva_try_, __LINE__).ok())                              \
    return ::dva::err(std::move(DVA_CONCAT(dva_try_, __LINE__)).error()); \
  decl = std::move(DVA_CONCAT(dva_try_, __LINE__)).value()

// DVA_CHECK(expr): returns the error of a Result<void, E> (or drops the value).
#define DVA_CHECK(expr)                                                  \
  do {                                                                   \
    auto dva_check_ = (expr);                                            \
    if (!dva_check_.ok()) return ::dva::err(std::move(dva_check_).error()); \
  } while (0)
