/*
 * Refuses a document's action whose keys its record would not read, or a swap that names no
 * amount, with a message that opens with the action's place in its source. The accepted keys are
 * gathered from the serial type descriptions of both action forms into one table, built on first
 * use and looked up by action name. The key check reads the raw serial value and passes over a
 * wrong shape or an unknown name without an error; the swap check reads an action already parsed.
 */
#include "uniswap_v3/actions/document_action.hpp"

#include <algorithm>
#include <string>

#include "base/cut_short.hpp"
#include "engine/action_place.hpp"
#include "serial/record.hpp"

namespace dva::uv3 {

namespace {

bool listed(const std::vector<std::string_view>& keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// A key met again keeps its first place, as when two variants of a choice share a field, so
// refusals list it once, in the order of the descriptions.
void add_key(std::vector<std::string_view>& keys, std::string_view key) {
  if (!listed(keys, key)) keys.push_back(key);
}

// The keys a record reads: its fields and their aliases, a flattened
// record's own keys, and every key of every variant of a flattened choice.
void collect_keys(const serial::TypeInfo& t, std::vector<std::string_view>& keys) {
  // The result is the union over the variants: keys of two different variants given together are
  // not told apart here.
  if (t.kind == serial::TypeKind::Enum && t.enumeration != nullptr) {
    for (const serial::VariantInfo& v : t.enumeration->variants) {
      if (v.type != nullptr) collect_keys(v.type(), keys);
    }
    return;
  }
  if (t.kind != serial::TypeKind::Record || t.record == nullptr) return;
  for (const serial::FieldInfo& f : t.record->fields) {
    // A flattened field's own name is no key, since its members sit directly in the enclosing
    // object.
    if (f.flatten) {
      collect_keys(f.type(), keys);
      continue;
    }
    add_key(keys, f.name);
    for (const std::string& alias : f.aliases) add_key(keys, alias);
  }
}

// The views own no text, so the type descriptions they point into must outlive the static table.
struct ActionKeys {
  std::string_view name;
  std::vector<std::string_view> keys;
};

// Every pool action of both forms, with the keys of its record.
const std::vector<ActionKeys>& all_action_keys() {
  static const std::vector<ActionKeys> table = [] {
    std::vector<ActionKeys> out;
    // The raw form comes first, so find_action returns its entry if both forms use a name.
    for (const serial::TypeInfo* form : {&serial::type_of<RawUniswapV3Action>(), &serial::type_of<PyUniswapV3Action>()}) {
      for (const serial::VariantInfo& v : form->enumeration->variants) {
        ActionKeys entry{v.name, {}};
        if (v.type != nullptr) collect_keys(v.type(), entry.keys);
        out.push_back(std::move(entry));
      }
    }
    return out;
  }();
  return table;
}

const ActionKeys* find_action(std::string_view name) {
  for (const ActionKeys& a : all_action_keys()) {
    if (a.name == name) return &a;
  }
  return nullptr;
}

std::string quoted_key(std::string_view key) {
  std::string out = "\"";
  out.append(cut_short(key)).append("\"");
  return out;
}

std::string quoted_list(const std::vector<std::string_view>& keys) {
  std::string out;
  for (std::string_view k : keys) {
    if (!out.empty()) out += ", ";
    out += quoted_key(k);
  }
  return out;
}

ChainedError refusal(std::string_view source, std::string_view text) {
  std::string message = engine::action_place(source);
  message.append(": ").append(text);
  return ChainedError(std::move(message));
}

// "the <name> action has no \"args\""
std::string no_args(std::string_view name) {
  std::string out = "the ";
  out.append(name).append(" action has no \"args\"");
  return out;
}

}  // namespace

// An unknown name gives an empty list, just as an action without arguments does.
std::vector<std::string_view> action_argument_keys(std::string_view name) {
  const ActionKeys* a = find_action(name);
  return a != nullptr ? a->keys : std::vector<std::string_view>{};
}

Result<void, ChainedError> check_document_action_keys(std::string_view source, const serial::Value& payload) {
  if (payload.kind() != serial::Kind::Object) return {};
  const serial::Value* name = payload.find("name");
  if (name == nullptr || name->kind() != serial::Kind::String) return {};
  const ActionKeys* action = find_action(name->text());
  if (action == nullptr) return {};

  const serial::Value* args = payload.find("args");
  // Stray keys are looked for before a missing "args" is refused, so an argument written beside
  // "name" gets the message saying where it belongs. The first stray key ends the check.
  for (std::size_t i = 0; i < payload.size(); ++i) {
    const serial::Value& key = payload.key(i);
    if (key.kind() != serial::Kind::String || key.text() == "name" || key.text() == "args") continue;
    if (args == nullptr) {
      return err(refusal(source, no_args(action->name).append("; ").append(quoted_key(key.text()))
                                     .append(" is not a key of an action, its arguments go under \"args\"")));
    }
    std::string text = "an action holds \"name\" and \"args\", not ";
    return err(refusal(source, text.append(quoted_key(key.text()))));
  }
  // Reached only without stray keys; it applies even to an action whose record reads no keys.
  if (args == nullptr) return err(refusal(source, no_args(action->name)));
  if (args->kind() != serial::Kind::Object) return {};
  for (std::size_t i = 0; i < args->size(); ++i) {
    const serial::Value& key = args->key(i);
    if (key.kind() != serial::Kind::String || listed(action->keys, key.text())) continue;
    std::string text(action->name);
    text.append(" takes no argument ").append(quoted_key(key.text())).append("; it takes ");
    return err(refusal(source, text.append(quoted_list(action->keys))));
  }
  return {};
}

Result<void, ChainedError> check_document_action_asks(std::string_view source, const PyUniswapV3Action& action) {
  const auto* swap = std::get_if<UserSwap>(&action);
  if (swap == nullptr) return {};
  const PyUniswapV3SwapAmount& a = swap->amount;
  // Presence counts, not value: an amount given as 0 passes.
  if (a.amount0_in || a.amount1_in || a.amount0_out || a.amount1_out) return {};
  std::vector<std::string_view> amounts;
  collect_keys(serial::type_of<PyUniswapV3SwapAmount>(), amounts);
  std::string text = "swap asks for nothing: give one of ";
  return err(refusal(source, text.append(quoted_list(amounts))));
}

}  // namespace dva::uv3
