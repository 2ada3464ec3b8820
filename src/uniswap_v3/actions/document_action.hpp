// What a document's pool action must hold before it is read: the action's
// "name" and its "args" and nothing beside them, only the arguments its
// action takes (the keys its described record reads, flattened choices
// included), and, for a swap, one of its four amounts. The document's reader
// hands every key it does not own to the action, so a misspelt key would be
// skipped and the action would run on the others, or on none; these checks
// turn that into a refusal at the build. Requests made by programs are read
// as they always were.
#pragma once

#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/result.hpp"
#include "serial/value.hpp"
#include "uniswap_v3/actions/action_types.hpp"

namespace dva::uv3 {

// The argument keys the pool action called `name` takes ("swap": "from",
// "price_limit", "sqrt_price_limit_x96", "amount0_in", ...), in declaration
// order; empty for a name that is no pool action.
std::vector<std::string_view> action_argument_keys(std::string_view name);

// Refuses, naming where the action stands (engine::action_place of its
// source, <place> below):
//   "<place>: the <name> action has no \"args\""
//     (+ "; \"<key>\" is not a key of an action, its arguments go under \"args\""
//     for a key beside "name")
//   "<place>: an action holds \"name\" and \"args\", not \"<key>\""
//   "<place>: <name> takes no argument \"<key>\"; it takes \"a\", \"b\", ..."
// A payload whose name is no pool action is left to the action's reader.
Result<void, ChainedError> check_document_action_keys(std::string_view source, const serial::Value& payload);

// Refuses a read action that asks for nothing: "<place>: swap asks for
// nothing: give one of \"amount0_in\", \"amount1_in\", \"amount0_out\",
// \"amount1_out\"".
Result<void, ChainedError> check_document_action_asks(std::string_view source, const PyUniswapV3Action& action);

}  // namespace dva::uv3
