#include "base/error.hpp"

namespace dva {

struct ChainedError::Node {
  std::string message;
  std::shared_ptr<const Node> cause;
  const void* tag = nullptr;
  std::shared_ptr<const void> payload;
};

namespace {
const std::string& empty_text() {
  static const std::string empty;
  return empty;
}
}  // namespace

ChainedError::ChainedError() = default;

ChainedError::ChainedError(std::string message)
    : node_(std::make_shared<const Node>(Node{std::move(message), nullptr, nullptr, nullptr})) {}

ChainedError::ChainedError(std::string message, ChainedError cause)
    : node_(std::make_shared<const Node>(
          Node{std::move(message), cause.node_ ? std::move(cause.node_) : std::make_shared<const Node>(),
               nullptr, nullptr})) {}

ChainedError ChainedError::with_causes(std::string message, const std::vector<std::string>& causes) {
  std::shared_ptr<const Node> chain;
  for (auto it = causes.rbegin(); it != causes.rend(); ++it)
    chain = std::make_shared<const Node>(Node{*it, std::move(chain), nullptr, nullptr});
  return ChainedError(std::make_shared<const Node>(Node{std::move(message), std::move(chain), nullptr, nullptr}));
}

ChainedError ChainedError::carrying_impl(const void* tag, std::shared_ptr<const void> payload, std::string message,
                                         std::shared_ptr<const Node> source) {
  return ChainedError(
      std::make_shared<const Node>(Node{std::move(message), std::move(source), tag, std::move(payload)}));
}

ChainedError ChainedError::context(std::string message) const& {
  return ChainedError(std::move(message), *this);
}

ChainedError ChainedError::context(std::string message) && {
  return ChainedError(std::move(message), std::move(*this));
}

const std::string& ChainedError::message() const noexcept { return node_ ? node_->message : empty_text(); }

std::vector<std::string_view> ChainedError::causes() const {
  std::vector<std::string_view> out;
  if (!node_) return out;
  for (const Node* n = node_->cause.get(); n != nullptr; n = n->cause.get()) out.emplace_back(n->message);
  return out;
}

std::size_t ChainedError::cause_count() const noexcept {
  std::size_t count = 0;
  if (node_)
    for (const Node* n = node_->cause.get(); n != nullptr; n = n->cause.get()) ++count;
  return count;
}

bool ChainedError::has_source() const noexcept { return node_ && node_->cause; }

ChainedError ChainedError::source() const { return ChainedError(node_ ? node_->cause : nullptr); }

std::string ChainedError::chain_text() const {
  if (!node_) return {};
  std::size_t size = 0;
  for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) size += n->message.size() + 2;
  std::string out;
  out.reserve(size);
  out += node_->message;
  for (const Node* n = node_->cause.get(); n != nullptr; n = n->cause.get()) {
    out += ": ";
    out += n->message;
  }
  return out;
}

std::string ChainedError::debug_text() const {
  std::string out = message();
  if (!has_source()) return out;
  out += "\n\nCaused by:";
  std::size_t i = 0;
  for (const Node* n = node_->cause.get(); n != nullptr; n = n->cause.get(), ++i) {
    out += "\n    ";
    out += std::to_string(i);
    out += ": ";
    out += n->message;
  }
  return out;
}

const void* ChainedError::find_impl(const void* tag) const noexcept {
  for (const Node* n = node_.get(); n != nullptr; n = n->cause.get())
    if (n->tag == tag) return n->payload.get();
  return nullptr;
}

}  // namespace dva
