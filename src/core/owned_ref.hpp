// Lending a value to code that may keep the handle longer than the value
// lives (Python objects handed to user code for one call).
//
//   auto [guard, ref] = OwnedRefMut<State>::lend(state);
//   call_python(wrap(ref));        // Python may keep its copy of ref
//   ref = {};                      // drop the handles the engine still holds
//   guard.release();               // from here every access through ref stops
//
// The guard and every reference share one cell: a reader-writer lock, the
// value's address and a dead flag. An access takes the lock (shared to read,
// exclusive to write), checks the flag and hands out a view that holds the
// lock until it is dropped. Releasing the guard takes the lock exclusively
// without waiting and marks the cell dead; finding the lock held (a view is
// in use at that moment) is a defect and stops. The cell outlives the value
// for as long as any reference exists, but is never followed once dead.
//
// OwnedRef<T>::owning / OwnedRefMut<T>::owning make the third kind of handle:
// it holds the value itself in the cell and never dies.
//
// try_read / try_write are the fallible accesses (nothing once the lending
// has ended), for holders that report the end instead of stopping; project
// makes a handle on a part of the value that shares the same lending.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>

namespace dva {

namespace owned_ref_detail {

struct Cell {
  explicit Cell(std::type_index t) : type(t) {}
  virtual ~Cell() = default;
  std::shared_mutex lock;
  // Set once, by the guard's release, while it holds the lock exclusively.
  std::atomic<bool> dead{false};
  std::type_index type;  // the lent type
};

template <class T>
struct OwningCell final : Cell {
  template <class... A>
  explicit OwningCell(A&&... a) : Cell(typeid(T)), value(std::forward<A>(a)...) {}
  T value;
};

[[noreturn]] void stop_dead();
// Marks the cell dead; stops when a view holds the lock.
void end_lending(Cell& cell);
// The same during stack unwinding, where no exception may leave: a view
// held at that moment would outlive the value, so the process ends.
void end_lending_unwinding(Cell& cell) noexcept;

// Takes the cell's lock (a shared or a unique one) for an access; stops when
// the handle is empty or the lending has ended.
template <class Lock>
Lock lock_live(Cell* cell) {
  if (!cell) stop_dead();  // an empty handle reaches nothing
  Lock lock(cell->lock);
  if (cell->dead.load(std::memory_order_relaxed)) {
    lock.unlock();
    stop_dead();
  }
  return lock;
}

// The same without stopping: nothing when the handle is empty or the lending
// has ended (the fallible access of views that report a dropped guard).
template <class Lock>
std::optional<Lock> try_lock_live(Cell* cell) {
  if (!cell) return std::nullopt;
  Lock lock(cell->lock);
  if (cell->dead.load(std::memory_order_relaxed)) return std::nullopt;
  return lock;
}

// Whether the lending has ended (without stopping); an empty handle counts as dead.
inline bool is_dead(Cell* cell) {
  if (!cell) return true;
  std::shared_lock<std::shared_mutex> lock(cell->lock);
  return cell->dead.load(std::memory_order_relaxed);
}

}  // namespace owned_ref_detail

template <class T>
class ReadView {
 public:
  ReadView(std::shared_lock<std::shared_mutex> lock, const T* value) : lock_(std::move(lock)), value_(value) {}
  const T& operator*() const { return *value_; }
  const T* operator->() const { return value_; }
  const T& get() const { return *value_; }

 private:
  std::shared_lock<std::shared_mutex> lock_;
  const T* value_;
};

template <class T>
class WriteView {
 public:
  WriteView(std::unique_lock<std::shared_mutex> lock, T* value) : lock_(std::move(lock)), value_(value) {}
  T& operator*() const { return *value_; }
  T* operator->() const { return value_; }
  T& get() const { return *value_; }

 private:
  std::unique_lock<std::shared_mutex> lock_;
  T* value_;
};

// The lender's side of one lending. Not copyable; ends the lending when
// released or destroyed.
class OwnedRefGuard {
 public:
  explicit OwnedRefGuard(std::shared_ptr<owned_ref_detail::Cell> cell)
      : cell_(std::move(cell)), unwinding_at_start_(std::uncaught_exceptions()) {}
  OwnedRefGuard(OwnedRefGuard&& o) noexcept
      : cell_(std::move(o.cell_)), unwinding_at_start_(o.unwinding_at_start_) {}
  OwnedRefGuard& operator=(OwnedRefGuard&&) = delete;
  OwnedRefGuard(const OwnedRefGuard&) = delete;
  OwnedRefGuard& operator=(const OwnedRefGuard&) = delete;

  // Ends the lending: stops with "Guard dropped while reference was in use"
  // when a view exists now (the references are dead afterwards all the same).
  void release() {
    if (!cell_) return;
    auto cell = std::move(cell_);
    owned_ref_detail::end_lending(*cell);
  }

  ~OwnedRefGuard() noexcept(false) {
    if (!cell_) return;
    if (std::uncaught_exceptions() > unwinding_at_start_) {
      owned_ref_detail::end_lending_unwinding(*cell_);
    } else {
      release();
    }
  }

 private:
  std::shared_ptr<owned_ref_detail::Cell> cell_;
  int unwinding_at_start_;
};

// Both lendings end alike.
using OwnedRefMutGuard = OwnedRefGuard;

// A read-only reference to a lent (or owned) value.
template <class T>
class OwnedRef {
 public:
  OwnedRef() = default;

  // Lends value for reading until the guard is released.
  static std::pair<OwnedRefGuard, OwnedRef> lend(const T& value) {
    auto cell = std::make_shared<owned_ref_detail::Cell>(typeid(T));
    OwnedRef ref(cell, &value);
    return {OwnedRefGuard(std::move(cell)), std::move(ref)};
  }
  static std::pair<OwnedRefGuard, OwnedRef> lend(const T&&) = delete;  // would outlive the value

  // A handle that holds its value and never dies.
  static OwnedRef owning(T value) {
    auto cell = std::make_shared<owned_ref_detail::OwningCell<T>>(std::move(value));
    const T* p = &cell->value;
    return OwnedRef(std::move(cell), p);
  }

  // Waits while a writer holds the value; stops once the lending has ended.
  ReadView<T> read() const {
    return ReadView<T>(owned_ref_detail::lock_live<std::shared_lock<std::shared_mutex>>(cell_.get()), value_);
  }

  // As read(), but nothing once the lending has ended.
  std::optional<ReadView<T>> try_read() const {
    auto lock = owned_ref_detail::try_lock_live<std::shared_lock<std::shared_mutex>>(cell_.get());
    if (!lock) return std::nullopt;
    return ReadView<T>(std::move(*lock), value_);
  }

  // A handle on a part of the value, sharing this lending: part(value) is
  // found once, under a read, and reads through the new handle yield it.
  // Made after the lending has ended it reaches nothing, like this one.
  template <class U, class Part>
  OwnedRef<U> project(Part&& part) const {
    const U* p = nullptr;
    if (auto view = try_read()) p = &part(view->get());
    return OwnedRef<U>(cell_, p);
  }

  // Whether the lending has ended (without stopping); an empty handle counts as dead.
  bool is_dead() const { return owned_ref_detail::is_dead(cell_.get()); }
  std::type_index lent_type() const { return cell_->type; }
  explicit operator bool() const { return cell_ != nullptr; }

  // The same lending seen through a wider interface.
  template <class U>
    requires std::is_convertible_v<const T*, const U*>
  operator OwnedRef<U>() const {  // NOLINT: an upcast, implicit like the pointer's
    return OwnedRef<U>(cell_, static_cast<const U*>(value_));
  }

 private:
  template <class>
  friend class OwnedRef;
  template <class>
  friend class OwnedRefMut;
  OwnedRef(std::shared_ptr<owned_ref_detail::Cell> cell, const T* value)
      : cell_(std::move(cell)), value_(value) {}

  std::shared_ptr<owned_ref_detail::Cell> cell_;
  const T* value_ = nullptr;
};

// A read-write reference to a lent (or owned) value.
template <class T>
class OwnedRefMut {
 public:
  OwnedRefMut() = default;

  static std::pair<OwnedRefMutGuard, OwnedRefMut> lend(T& value) {
    auto cell = std::make_shared<owned_ref_detail::Cell>(typeid(T));
    OwnedRefMut ref(cell, &value);
    return {OwnedRefMutGuard(std::move(cell)), std::move(ref)};
  }

  static OwnedRefMut owning(T value) {
    auto cell = std::make_shared<owned_ref_detail::OwningCell<T>>(std::move(value));
    T* p = &cell->value;
    return OwnedRefMut(std::move(cell), p);
  }

  ReadView<T> read() const {
    return ReadView<T>(owned_ref_detail::lock_live<std::shared_lock<std::shared_mutex>>(cell_.get()), value_);
  }

  // Waits while any view exists; stops once the lending has ended.
  WriteView<T> write() const {
    return WriteView<T>(owned_ref_detail::lock_live<std::unique_lock<std::shared_mutex>>(cell_.get()), value_);
  }

  // As read() and write(), but nothing once the lending has ended.
  std::optional<ReadView<T>> try_read() const {
    auto lock = owned_ref_detail::try_lock_live<std::shared_lock<std::shared_mutex>>(cell_.get());
    if (!lock) return std::nullopt;
    return ReadView<T>(std::move(*lock), value_);
  }
  std::optional<WriteView<T>> try_write() const {
    auto lock = owned_ref_detail::try_lock_live<std::unique_lock<std::shared_mutex>>(cell_.get());
    if (!lock) return std::nullopt;
    return WriteView<T>(std::move(*lock), value_);
  }

  // A read-only handle on a part of the value, sharing this lending (as
  // OwnedRef::project).
  template <class U, class Part>
  OwnedRef<U> project(Part&& part) const {
    const U* p = nullptr;
    if (auto view = try_read()) p = &part(static_cast<const T&>(view->get()));
    return OwnedRef<U>(cell_, p);
  }

  // A read-only handle on the same lending.
  OwnedRef<T> as_const() const { return OwnedRef<T>(cell_, value_); }

  bool is_dead() const { return owned_ref_detail::is_dead(cell_.get()); }
  std::type_index lent_type() const { return cell_->type; }
  explicit operator bool() const { return cell_ != nullptr; }

  template <class U>
    requires std::is_convertible_v<T*, U*>
  operator OwnedRefMut<U>() const {  // NOLINT: an upcast
    return OwnedRefMut<U>(cell_, static_cast<U*>(value_));
  }

 private:
  template <class>
  friend class OwnedRefMut;
  OwnedRefMut(std::shared_ptr<owned_ref_detail::Cell> cell, T* value) : cell_(std::move(cell)), value_(value) {}

  std::shared_ptr<owned_ref_detail::Cell> cell_;
  T* value_ = nullptr;
};

}  // namespace dva
