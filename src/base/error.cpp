#include "base/error.hpp"

#include <cctype>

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

// Whether `message` already shows `cause` whole: as a piece of it that starts
// the message or follows ": ", and ends the message or a word. A wrapper
// writes the error it holds that way ("Generic error: <its message>", "<its
// message> in <where>"); a word inside another text is no cause shown.
bool shows(std::string_view message, std::string_view cause) {
  if (cause.empty()) return false;
  const auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
  for (std::size_t at = message.find(cause); at != std::string_view::npos; at = message.find(cause, at + 1)) {
    const bool starts = at == 0 || (at >= 2 && message.substr(at - 2, 2) == ": ");
    const std::size_t end = at + cause.size();
    if (starts && (end == message.size() || !word(message[end]))) return true;
  }
  return false;
}
}  // namespace

// Every text form of a chain goes through here, so a cause is written once
// however many wrappers show it: a cause whose text the last message written
// already holds is left out, and the causes below it are measured against
// that same message.
template <class F>
void ChainedError::for_each_written_cause(F&& write) const {
  if (!node_) return;
  const std::string* last = &node_->message;
  for (const Node* n = node_->cause.get(); n != nullptr; n = n->cause.get()) {
    if (shows(*last, n->message)) continue;
    write(n->message);
    last = &n->message;
  }
}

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
  std::string out = message();
  for_each_written_cause([&](const std::string& cause) {
    out += ": ";
    out += cause;
  });
  return out;
}

std::string ChainedError::debug_text() const {
  std::string out = message();
  std::size_t i = 0;
  for_each_written_cause([&](const std::string& cause) {
    if (i == 0) out += "\n\nCaused by:";
    out += "\n    ";
    out += std::to_string(i++);
    out += ": ";
    out += cause;
  });
  return out;
}

const void* ChainedError::find_impl(const void* tag) const noexcept {
  for (const Node* n = node_.get(); n != nullptr; n = n->cause.get())
    if (n->tag == tag) return n->payload.get();
  return nullptr;
}

}  // namespace dva
