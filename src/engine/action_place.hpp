// How a refusal at a document's build names an agent's action: by its agent,
// its event and its own name, which the request's source joins with dots.
#pragma once

#include <string>
#include <string_view>

namespace dva::engine {

// "agent <agent>, event <event>, action <action>" (each cut short when long).
std::string action_place(std::string_view agent, std::string_view event, std::string_view action);
// The same from a request's source "<agent>.<event>.<action>" (the agent and
// the action are identifiers, so the event is whatever stands between the
// first and the last dot); a source of another form is given as it is.
std::string action_place(std::string_view source);

}  // namespace dva::engine
