// ChainedError: the general error value. It holds a message and, optionally,
// a chain of causes, each an error with its own message. The plain text is
// the message alone; the chain text (the alternate form) is the message
// followed, for each cause from the outermost inwards, by ": " and that
// cause's message. A cause whose text the message written before it already
// holds (a wrapper that shows the error it holds, "Generic error: <its
// message>") is left out of every text form, so each thing is said once.
//
// The value is one shared pointer to an immutable node, so copying it, adding
// context and returning it in a Result cost little, and a Result<T,
// ChainedError> stays small. An error of another kind may be carried whole
// (its message unchanged) and recovered later with find<E>().
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace dva {

namespace detail {
template <class T>
struct TypeTag {
  static constexpr char id = 0;
};
}  // namespace detail

class ChainedError {
 public:
  // An error with an empty message and no causes.
  ChainedError();
  explicit ChainedError(std::string message);
  // A message with `cause` attached as the first cause; the cause's own
  // causes follow it in the chain.
  ChainedError(std::string message, ChainedError cause);

  // A message over a list of causes, outermost first.
  static ChainedError with_causes(std::string message, const std::vector<std::string>& causes);

  // Carries `value`, an error of another kind, whole: `message` is its text,
  // `source` (if any) continues the chain below it.
  template <class E>
  static ChainedError carrying(E value, std::string message) {
    return carrying_impl(&detail::TypeTag<std::decay_t<E>>::id,
                         std::make_shared<const std::decay_t<E>>(std::move(value)), std::move(message),
                         nullptr);
  }
  template <class E>
  static ChainedError carrying(E value, std::string message, ChainedError source) {
    return carrying_impl(&detail::TypeTag<std::decay_t<E>>::id,
                         std::make_shared<const std::decay_t<E>>(std::move(value)), std::move(message),
                         std::move(source.node_));
  }

  // This error wrapped under a context message: the context becomes the
  // message and this error the first cause.
  ChainedError context(std::string message) const&;
  ChainedError context(std::string message) &&;

  // The plain text form.
  const std::string& message() const noexcept;
  // The messages of the causes, outermost first.
  std::vector<std::string_view> causes() const;
  std::size_t cause_count() const noexcept;
  // The first cause with its own chain below it; an empty error when there
  // is no cause (has_source() tells).
  bool has_source() const noexcept;
  ChainedError source() const;

  // The alternate text form: message, then ": " and each cause's message,
  // but for a cause whose text the last message written holds.
  std::string chain_text() const;
  // A multi-line diagnostic: the message, then the same causes numbered
  // under "Caused by:".
  std::string debug_text() const;

  // The first value of type E carried anywhere in the chain, or nullptr.
  template <class E>
  const E* find() const noexcept {
    return static_cast<const E*>(find_impl(&detail::TypeTag<E>::id));
  }

 private:
  struct Node;
  explicit ChainedError(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  static ChainedError carrying_impl(const void* tag, std::shared_ptr<const void> payload,
                                    std::string message, std::shared_ptr<const Node> source);
  const void* find_impl(const void* tag) const noexcept;
  template <class F>
  void for_each_written_cause(F&& write) const;

  std::shared_ptr<const Node> node_;
};

}  // namespace dva
