// Undoable mutation of shared state.
//
// A transaction mutates state only through a RevertibleRef: a pointer to the
// value plus the ChangeRecorder for the value's change type. Every elementary
// mutation writes one change record right after it is applied; the record owns
// what is needed to undo that one step. Records reach a ChangeLog (one per
// transaction and recorded part of the state). On failure the log is reverted
// last record first, which gives back the state as it was before; on success
// the log is simply dropped.
//
// Change types, chosen by Traits<T>:
//   - plain values (numbers, strings, fixed records): the previous value;
//   - types that declare `using Change = ...;`: their own records. A record
//     type built with RecordChange<T, ...> gets a generic revert: Whole<T>
//     (the whole previous value), Prev<&T::m> (a member's previous value;
//     PrevBoxed<&T::m> boxes a large one) and Nested<&T::m> (a member's own
//     change record);
//   - std::vector<T>: VecChange<T> (vec.hpp); HashMap and std::map:
//     KeyChange<K, V> (map.hpp); std::unique_ptr<B> with B derived from
//     DynRevertible: AnyChange (dyn_revertible.hpp).
//
// Example (a record with a plain member and a map member):
//
//   struct Pool;
//   struct PoolChange;
//   struct Pool {
//     using Change = PoolChange;
//     std::uint64_t liquidity = 0;
//     rev::HashMap<std::int32_t, std::uint64_t> ticks;
//   };
//   struct PoolChange : rev::RecordChange<Pool, rev::Prev<&Pool::liquidity>,
//                                         rev::Nested<&Pool::ticks>> {
//     using RecordChange::RecordChange;
//   };
//
//   rev::ChangeLog<PoolChange> log;
//   rev::RevertibleRef<Pool> ref(pool, log.recorder());
//   ref.set<&Pool::liquidity>(7);                 // records Prev<&Pool::liquidity>
//   auto ticks = ref.member<&Pool::ticks>();
//   ticks.insert(60, 5);                           // records Nested<&Pool::ticks>{Set}
//   if (failed) std::move(log).revert(pool);       // else: drop the log
//
// State held behind the dynamic interface (dyn_revertible.hpp), as the
// engine keeps protocol states, with a nested table and a nested record:
//
//   struct PoolState : rev::DynRevertible {
//     using Change = PoolStateChange;   // a RecordChange as above
//     rev::HashMap<std::int32_t, Tick> ticks;
//     Metrics metrics;                  // a record with its own Change
//     void revert_dyn(rev::AnyChange c) override { rev::revert_dyn_as(*this, std::move(c)); }
//   };
//   using States = rev::HashMap<std::string, std::unique_ptr<rev::DynRevertible>>;
//
//   rev::ChangeLog<States::Change> log;              // KeyChange<std::string, AnyChange>
//   rev::RevertibleRef<States> states_ref(states, log.recorder());
//   auto pool = rev::downcast<PoolState>(*states_ref.get_mut("pool"));
//   auto ticks = pool->member<&PoolState::ticks>();
//   if (auto t = ticks.get_mut(60)) t->set<&Tick::liquidity_net>(5);
//   pool->member<&PoolState::metrics>().set<&Metrics::volatility>(0.2);
//   // each call above writes one record: Update{"pool", AnyChange{PoolStateChange{
//   //   Nested<&PoolState::ticks>{KeyChange::Update{60, TickChange{Prev<...>{old}}}}}}}
//
// Costs: records are stored by value in the log's one array (amortised no
// allocation per record; ChangeLog(std::vector) reuses an earlier log's
// array). An AnyChange keeps records of up to AnyChange::kInlineSize bytes
// inline, so a record crossing the dynamic interface allocates only when it
// is larger; keep change types small (Whole<T> boxes whole-record values for
// that reason). For a change no operation covers, mutate through untracked()
// and hand the record to record() (or recorder().emplace(...)) right away.
//
// A RevertibleRef carries its whole recorder path by value (no pointers into
// other handles), so handles may be returned from functions and stored in
// locals freely; nesting is limited to RecorderPath::kMaxDepth levels. A
// handle points at the value itself, though: like an iterator, a handle to a
// map entry or vector element is invalid after the next insertion or removal
// in that container.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace dva::rev {

// ---------------------------------------------------------------------------
// Change type selection

template <class T>
struct Traits;  // defined below

template <class T>
using ChangeOf = typename Traits<T>::Change;

template <class T>
concept HasOwnChange = requires { typename T::Change; };

template <class T>
struct RecordChangeTag {};

template <class C>
concept IsRecordChange = requires { typename C::Record; } &&
                         std::is_base_of_v<RecordChangeTag<typename C::Record>, C>;

namespace detail {
template <class M>
struct MemberPointer;
template <class C, class M>
struct MemberPointer<M C::*> {
  using Class = C;
  using Member = M;
};
}  // namespace detail

template <auto M>
using MemberType = typename detail::MemberPointer<decltype(M)>::Member;
template <auto M>
using MemberClass = typename detail::MemberPointer<decltype(M)>::Class;

// The whole previous value of a record. Boxed: replacing a whole record is rare,
// and keeping the box out of line keeps every other record of the type small.
template <class T>
struct Whole {
  std::unique_ptr<T> previous;
};

// The previous value of one member.
template <auto M>
struct Prev {
  static constexpr auto member = M;
  MemberType<M> previous;
};

// The previous value of one member, boxed: for a member too large to be held
// inline by every change record of its record.
template <auto M>
struct PrevBoxed {
  static constexpr auto member = M;
  std::unique_ptr<MemberType<M>> previous;
};

// The change record of one member whose type is itself revertible.
template <auto M>
struct Nested {
  static constexpr auto member = M;
  ChangeOf<MemberType<M>> change;
};

// Change type of a record: the whole previous value, then member variants in
// the record's member order.
template <class T, class... Members>
struct RecordChange : RecordChangeTag<T> {
  using Record = T;
  using Variant = std::variant<Whole<T>, Members...>;

  template <class A>
    requires std::is_constructible_v<Variant, std::in_place_type_t<std::decay_t<A>>, A&&>
  RecordChange(A&& alt)  // NOLINT: implicit on purpose, a variant is one record
      : v(std::in_place_type<std::decay_t<A>>, std::forward<A>(alt)) {}
  // Builds the alternative A from args where the record lies.
  template <class A, class... Args>
    requires std::is_constructible_v<Variant, std::in_place_type_t<A>, Args&&...>
  explicit RecordChange(std::in_place_type_t<A> alternative, Args&&... args)
      : v(alternative, std::forward<Args>(args)...) {}

  Variant v;
};

template <class T, class C>
void revert_record(T& target, C&& change);

// Plain value: the record is the previous value.
template <class T>
struct Traits {
  using Change = T;
  static void revert(T& target, T&& previous) { target = std::move(previous); }
  static Change whole(T&& previous) { return std::move(previous); }
};

template <HasOwnChange T>
struct Traits<T> {
  using Change = typename T::Change;
  static void revert(T& target, Change&& change) {
    if constexpr (requires { target.revert(std::move(change)); }) {
      target.revert(std::move(change));
    } else {
      static_assert(IsRecordChange<Change>,
                    "a type with its own Change needs revert(Change&&) or a RecordChange");
      revert_record(target, std::move(change));
    }
  }
  static Change whole(T&& previous)
    requires(IsRecordChange<Change> || std::is_constructible_v<Change, T &&>)
  {
    if constexpr (IsRecordChange<Change>) {
      return Change(Whole<T>{std::make_unique<T>(std::move(previous))});
    } else {
      return Change(std::move(previous));
    }
  }
};

// Defined in vec.hpp and map.hpp; declared here so that a translation unit
// that forgot the include fails to compile instead of treating the container
// as a plain value.
template <class T, class A>
struct Traits<std::vector<T, A>>;

// A state type with its change type and revert: every type is one through
// Traits (a plain value by default).
template <class T>
concept Revertible = requires(T& target, ChangeOf<T>&& change) { Traits<T>::revert(target, std::move(change)); };

template <class T>
void revert(T& target, ChangeOf<T>&& change) {
  Traits<T>::revert(target, std::move(change));
}

template <class T, class C>
void revert_record(T& target, C&& change) {
  std::visit(
      [&target](auto&& alt) {
        using A = std::decay_t<decltype(alt)>;
        if constexpr (std::is_same_v<A, Whole<T>>) {
          target = std::move(*alt.previous);
        } else if constexpr (std::is_same_v<A, PrevBoxed<A::member>>) {
          target.*(A::member) = std::move(*alt.previous);
        } else if constexpr (requires { alt.previous; }) {
          target.*(A::member) = std::move(alt.previous);
        } else {
          rev::revert(target.*(A::member), std::move(alt.change));
        }
      },
      std::move(change.v));
}

// ---------------------------------------------------------------------------
// Recorders

// The path from a handle to its log: a root (the log, or any sink) and the
// wrapping links below it, innermost last. Each link turns its level's record
// into the parent's record and hands it on. Held by value.
class RecorderPath {
 public:
  static constexpr std::size_t kMaxDepth = 14;
  using ErasedFn = void (*)();

  struct Link {
    ErasedFn fn;
    std::uintptr_t designation;
  };

  RecorderPath() = default;
  RecorderPath(const void* root_ctx, ErasedFn root_fn) : root_ctx_(root_ctx), root_fn_(root_fn) {}

  // This path with one more link below it.
  RecorderPath(const RecorderPath& parent, Link link);

  std::size_t depth() const { return depth_; }
  const void* root_ctx() const { return root_ctx_; }
  ErasedFn root_fn() const { return root_fn_; }
  const Link& link(std::size_t level) const { return links_[level]; }
  bool valid() const { return root_fn_ != nullptr; }

  // Copies only the links in use.
  RecorderPath(const RecorderPath& o) : root_ctx_(o.root_ctx_), root_fn_(o.root_fn_), depth_(o.depth_) {
    for (std::size_t i = 0; i < depth_; ++i) links_[i] = o.links_[i];
  }
  RecorderPath(RecorderPath&& o) noexcept : RecorderPath(static_cast<const RecorderPath&>(o)) {}
  RecorderPath& operator=(RecorderPath&& o) noexcept { return *this = static_cast<const RecorderPath&>(o); }
  RecorderPath& operator=(const RecorderPath& o) {
    root_ctx_ = o.root_ctx_;
    root_fn_ = o.root_fn_;
    depth_ = o.depth_;
    for (std::size_t i = 0; i < depth_; ++i) links_[i] = o.links_[i];
    return *this;
  }

 private:
  const void* root_ctx_ = nullptr;
  ErasedFn root_fn_ = nullptr;
  std::size_t depth_ = 0;
  Link links_[kMaxDepth];
};

template <class C>
class ChangeLog;

namespace detail {
template <class C>
using RootFn = void (*)(const void* ctx, C&& change);

template <class C>
RecorderPath::ErasedFn log_root_fn();
template <class C>
using LinkFn = void (*)(const RecorderPath& path, std::size_t level, std::uintptr_t designation,
                        C&& change);

// Hands a record of the given level to the link above it (or to the root).
template <class C>
inline void dispatch(const RecorderPath& path, std::size_t level, C&& change) {
  if (level == 0) {
    // The usual root is a log: append directly, which lets the compiler build
    // the record in place instead of passing it through an opaque call.
    if (path.root_fn() == log_root_fn<C>()) {
      static_cast<ChangeLog<C>*>(const_cast<void*>(path.root_ctx()))->append(std::move(change));
      return;
    }
    reinterpret_cast<RootFn<C>>(path.root_fn())(path.root_ctx(), std::move(change));
  } else {
    const auto& link = path.link(level - 1);
    reinterpret_cast<LinkFn<C>>(link.fn)(path, level - 1, link.designation, std::move(change));
  }
}

// Converts to the result of f(): lets a container build that result in place.
template <class F>
struct Deferred {
  F f;
  operator std::invoke_result_t<F&>() { return f(); }  // NOLINT
};
template <class F>
Deferred(F) -> Deferred<F>;

// Link function: wraps a child record with Wrap::wrap(designation, child)
// into the parent's record type and forwards it.
template <class Wrap>
void wrap_link(const RecorderPath& path, std::size_t level, std::uintptr_t designation,
               typename Wrap::Child&& change) {
  using Parent = typename Wrap::Parent;
  if (level == 0 && path.root_fn() == log_root_fn<Parent>()) {
    static_cast<ChangeLog<Parent>*>(const_cast<void*>(path.root_ctx()))
        ->emplace(Deferred{[&] { return Wrap::wrap(designation, std::move(change)); }});
    return;
  }
  dispatch<Parent>(path, level, Wrap::wrap(designation, std::move(change)));
}
}  // namespace detail

// Names the wrapping of a member's records into its parent's: Wrap::wrap
// turns a Wrap::Child record, with the member's designation, into a
// Wrap::Parent record.
template <class Wrap>
struct WrapWith {
  std::uintptr_t designation = 0;
};

namespace detail {
}  // namespace detail

// Takes change records of type C. Either a log recorder (ChangeLog::recorder)
// or a wrapping recorder made by a container or record handle for one member.
template <class C>
class ChangeRecorder {
 public:
  using Change = C;

  ChangeRecorder() = default;
  // A recorder over any sink: fn(ctx, record) is called for every record.
  ChangeRecorder(const void* ctx, detail::RootFn<C> fn)
      : path_(ctx, reinterpret_cast<RecorderPath::ErasedFn>(fn)) {}

  void record(C&& change) const { detail::dispatch<C>(path_, path_.depth(), std::move(change)); }

  // Records C(args...). A recorder straight over a log builds the record in
  // the log's array, avoiding a copy of it.
  template <class... Args>
  void emplace(Args&&... args) const {
    if (path_.depth() == 0 && path_.root_fn() == detail::log_root_fn<C>()) {
      static_cast<ChangeLog<C>*>(const_cast<void*>(path_.root_ctx()))->emplace(std::forward<Args>(args)...);
    } else {
      record(C(std::forward<Args>(args)...));
    }
  }
  void operator()(C&& change) const { record(std::move(change)); }
  bool valid() const { return path_.valid(); }

  // The log this recorder appends to directly; nullptr for any other sink.
  ChangeLog<C>* direct_log() const {
    if (path_.depth() != 0 || path_.root_fn() != detail::log_root_fn<C>()) return nullptr;
    return static_cast<ChangeLog<C>*>(const_cast<void*>(path_.root_ctx()));
  }

  // A recorder whose records are wrapped by Wrap and forwarded to parent.
  template <class Wrap>
    requires std::is_same_v<typename Wrap::Child, C>
  ChangeRecorder(const ChangeRecorder<typename Wrap::Parent>& parent, WrapWith<Wrap> wrap)
      : path_(parent.path_, RecorderPath::Link{reinterpret_cast<RecorderPath::ErasedFn>(&detail::wrap_link<Wrap>),
                                               wrap.designation}) {}

 private:
  template <class>
  friend class ChangeRecorder;

  RecorderPath path_;
};

// ---------------------------------------------------------------------------
// Change log

namespace detail {
[[noreturn]] void stop_poisoned_log();
}

namespace detail {
// Tells the calling thread from every other thread alive: its thread pointer
// (read in one instruction) where the compiler offers it.
inline const void* calling_thread_tag() noexcept {
#if defined(__has_builtin) && __has_builtin(__builtin_thread_pointer)
  return __builtin_thread_pointer();
#else
  static thread_local const char tag = 0;
  return &tag;
#endif
}
}  // namespace detail

// The records of one transaction for one recorded part of the state, in
// recording order. Appending is guarded by a lock; a failure while appending
// (out of memory) would lose a record, so it poisons the log and any later
// append or take-out stops. Not movable: recorders point at it.
//
// A transaction's executor holds the lock for the whole transaction (hold()
// to release()): the holding thread then appends and takes the records out
// without taking the lock once per record, and any other thread waits for
// the release as it would wait for one append.
template <class C>
class ChangeLog {
 public:
  using Change = C;

  ChangeLog() = default;
  // Reuses the storage of an earlier log's records (its content is dropped),
  // so a long run does not allocate a fresh array per transaction.
  explicit ChangeLog(std::vector<C> storage) : records_(std::move(storage)) { records_.clear(); }
  ChangeLog(const ChangeLog&) = delete;
  ChangeLog& operator=(const ChangeLog&) = delete;

  ChangeRecorder<C> recorder() { return ChangeRecorder<C>(this, &ChangeLog::append_to); }

  static void append_to(const void* self, C&& change) {
    const_cast<ChangeLog*>(static_cast<const ChangeLog*>(self))->append(std::move(change));
  }

  void append(C&& change) { emplace(std::move(change)); }

  template <class... Args>
  void emplace(Args&&... args) {
    const bool held = held_here();
    if (!held) lock();
    if (poisoned_) {
      if (!held) unlock();
      detail::stop_poisoned_log();
    }
    try {
      records_.emplace_back(std::forward<Args>(args)...);
    } catch (...) {
      poisoned_ = true;
      if (!held) unlock();
      throw;
    }
    if (!held) unlock();
  }

  // Takes the lock for the calling thread until release(); the thread must
  // not hold it already.
  void hold() {
    lock();
    holder_.store(detail::calling_thread_tag(), std::memory_order_relaxed);
  }
  void release() {
    holder_.store(nullptr, std::memory_order_relaxed);
    unlock();
  }
  bool held_here() const noexcept {
    return holder_.load(std::memory_order_relaxed) == detail::calling_thread_tag();
  }

  std::size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  bool poisoned() const { return poisoned_; }
  const std::vector<C>& records() const { return records_; }

  // Consumes the log: its records in recording order.
  std::vector<C> into_changes() && {
    const bool held = held_here();
    if (!held) lock();
    if (poisoned_) {
      if (!held) unlock();
      detail::stop_poisoned_log();
    }
    std::vector<C> out = std::move(records_);
    records_.clear();
    if (!held) unlock();
    return out;
  }

  // Consumes the log and undoes its records on target, last first.
  template <class T>
  void revert(T& target) &&;

 private:
  void lock() {
    // Never contended in practice: all recording happens on the calling thread.
    while (locked_.exchange(true, std::memory_order_acquire)) {
    }
  }
  void unlock() { locked_.store(false, std::memory_order_release); }

  std::vector<C> records_;
  std::atomic<bool> locked_{false};
  // The thread holding the lock through hold(), nullptr when none does.
  std::atomic<const void*> holder_{nullptr};
  bool poisoned_ = false;
};

// Lets go, for its lifetime, of the log a recorder appends to when the
// calling thread holds it, and holds it again at its end: around a call into
// code that may record from another thread it waits for (a Python-defined
// protocol may hand its view to a thread it joins), whose appends would
// otherwise wait for the release for ever.
template <class C>
class HoldLapse {
 public:
  explicit HoldLapse(const ChangeRecorder<C>& recorder) {
    ChangeLog<C>* log = recorder.direct_log();
    if (log == nullptr || !log->held_here()) return;
    log_ = log;
    log_->release();
  }
  ~HoldLapse() {
    if (log_ != nullptr) log_->hold();
  }
  HoldLapse(const HoldLapse&) = delete;
  HoldLapse& operator=(const HoldLapse&) = delete;

 private:
  ChangeLog<C>* log_ = nullptr;
};

// Undoes changes on target, last record first, and leaves changes empty
// (its capacity is kept for reuse). A stop in one revert leaves the earlier
// records unreverted.
namespace detail {
template <class C>
RecorderPath::ErasedFn log_root_fn() {
  return reinterpret_cast<RecorderPath::ErasedFn>(&ChangeLog<C>::append_to);
}
}  // namespace detail

template <class T, class C>
void revert_all(T& target, std::vector<C>& changes) {
  static_assert(std::is_same_v<C, ChangeOf<T>>, "records of another type");
  while (!changes.empty()) {
    Traits<T>::revert(target, std::move(changes.back()));
    changes.pop_back();
  }
}

template <class T, class C>
void revert_all(T& target, std::vector<C>&& changes) {
  revert_all(target, changes);
}

template <class C>
template <class T>
void ChangeLog<C>::revert(T& target) && {
  std::vector<C> changes = std::move(*this).into_changes();
  revert_all(target, changes);
}

// ---------------------------------------------------------------------------
// Mutation handles

template <class T>
class RevertibleRef;

// Operations a handle offers, by value type. The primary template serves plain
// values and records; containers specialise it (vec.hpp, map.hpp).
template <class T>
class RefOps;

template <class T, class A>
class RefOps<std::vector<T, A>>;

namespace detail {
template <auto M>
struct NestedWrap {
  using Record = MemberClass<M>;
  using Parent = ChangeOf<Record>;
  using Child = ChangeOf<MemberType<M>>;
  static Parent wrap(std::uintptr_t, Child&& c) {
    // A record change builds its Nested<M> around the child where it lies;
    // a parent that keeps its records its own way takes it as one.
    if constexpr (IsRecordChange<Parent>) {
      return Parent(std::in_place_type<Nested<M>>, std::move(c));
    } else {
      return Parent(Nested<M>{std::move(c)});
    }
  }
};
}  // namespace detail

template <class T>
class RefOps {
 public:
  // Replaces the whole value, recording its previous value.
  void set(T value) const
    requires requires(T&& t) { Traits<T>::whole(std::move(t)); }
  {
    T& target = self().untracked();
    T previous = std::exchange(target, std::move(value));
    self().record(Traits<T>::whole(std::move(previous)));
  }

  // Applies f to the value and records the value it had before. For plain
  // values (numbers, words): a read-modify-write as one recorded step.
  template <class F>
  void modify(F&& f) const
    requires std::is_same_v<ChangeOf<T>, T> && std::is_copy_constructible_v<T>
  {
    T& target = self().untracked();
    T previous = target;
    std::forward<F>(f)(target);
    self().record(std::move(previous));
  }

  // Sets one member, recording Prev<M> with the member's previous value.
  template <auto M, class V>
    requires std::is_constructible_v<ChangeOf<T>, Prev<M>&&>
  void set(V&& value) const {
    auto& member = self().untracked().*M;
    Prev<M> previous{std::exchange(member, std::forward<V>(value))};
    self().record(ChangeOf<T>(std::move(previous)));
  }

  // The same for a member whose previous value the record boxes.
  template <auto M, class V>
    requires(!std::is_constructible_v<ChangeOf<T>, Prev<M> &&>) &&
            std::is_constructible_v<ChangeOf<T>, PrevBoxed<M>&&>
  void set(V&& value) const {
    auto& member = self().untracked().*M;
    PrevBoxed<M> previous{std::make_unique<MemberType<M>>(std::exchange(member, std::forward<V>(value)))};
    self().record(ChangeOf<T>(std::move(previous)));
  }

  // A handle to one member whose records are wrapped as Nested<M>.
  template <auto M>
    requires std::is_constructible_v<ChangeOf<T>, Nested<M>&&>
  RevertibleRef<MemberType<M>> member() const {
    return RevertibleRef<MemberType<M>>(self().untracked().*M, self().recorder(), WrapWith<detail::NestedWrap<M>>{});
  }

 private:
  const RevertibleRef<T>& self() const { return static_cast<const RevertibleRef<T>&>(*this); }
};

// The mutation handle of one value: the value and the recorder for its change
// type. Reading goes through get(); every change goes through the operations,
// which record before they return.
template <class T>
class RevertibleRef : public RefOps<T> {
 public:
  using Value = T;
  using Change = ChangeOf<T>;

  RevertibleRef(T& value, ChangeRecorder<Change> recorder)
      : value_(&value), recorder_(std::move(recorder)) {}
  // A handle to a member or entry: its records are wrapped by Wrap and handed
  // to the parent's recorder.
  template <class Parent, class Wrap>
  RevertibleRef(T& value, const ChangeRecorder<Parent>& parent, WrapWith<Wrap> wrap)
      : value_(&value), recorder_(parent, wrap) {}

  const T& get() const { return *value_; }
  const T& operator*() const { return *value_; }
  const T* operator->() const { return value_; }

  const ChangeRecorder<Change>& recorder() const { return recorder_; }
  void record(Change&& change) const { recorder_.record(std::move(change)); }

  // The value for a mutation that the caller records by hand with record(),
  // right after applying it.
  T& untracked() const { return *value_; }

 private:
  T* value_;
  ChangeRecorder<Change> recorder_;
};

}  // namespace dva::rev

// The container and dynamic-type parts complete Traits and RefOps; they are
// always seen together so that no translation unit treats a container as a
// plain value.
#include "revertible/dyn_revertible.hpp"
#include "revertible/map.hpp"
#include "revertible/vec.hpp"
