// The bounds of one GraphQL request (ClientOptions) and the two settings a
// process may change them by, read once per process from the environment as
// the cache settings are: a value that cannot be used gives a warning
// (target "vovidere_ze::graphql_api") and its default.
//
//   VEDIDUZO_HTTP_DEADLINE    whole seconds from 1; the whole request, every
//                             redirect included, ends within it (600)
//   VEDIDUZO_HTTP_BODY_LIMIT  bytes from 1; the most an answer's body may
//                             hold (256 MiB)
//
// Unset or empty: the default, silently. Warnings:
//   "Invalid VEDIDUZO HTTP deadline '<value>': expected whole seconds from 1 to 31622400; fallback to 600 seconds"
//   "VEDIDUZO HTTP deadline error: <not-unicode text>; fallback to 600 seconds"
//   "Invalid VEDIDUZO HTTP body limit '<value>': expected bytes from 1; fallback to 268435456 bytes"
//   "VEDIDUZO HTTP body limit error: <not-unicode text>; fallback to 268435456 bytes"
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#include "vediduzo/cache/settings.hpp"

namespace dva::vediduzo::graphql {

inline constexpr std::string_view kDeadlineVariable = "VEDIDUZO_HTTP_DEADLINE";
inline constexpr std::string_view kBodyLimitVariable = "VEDIDUZO_HTTP_BODY_LIMIT";

struct ClientOptions {
  std::chrono::milliseconds connect_timeout{30'000};
  // No byte either way for this long ends the exchange.
  std::chrono::milliseconds stall_timeout{120'000};
  // The whole request (connect, send, headers, body, every redirect) ends
  // within this, however steadily bytes arrive.
  std::chrono::milliseconds deadline{600'000};
  // The most bytes an answer's body may hold. Reading an answer into its
  // rows takes about 5 bytes per body byte while it is read where the
  // answer is columns of numbers, texts and times, and up to about 29 where
  // its bulk is free JSON values (a call's data) of one-digit numbers:
  // at most about 7.5 GiB at this limit. An answer of 1,000,000 pool calls
  // takes some 252 MiB; larger ones are paged (limit, offset).
  std::size_t body_limit = std::size_t{256} << 20;
  int max_redirects = 10;
};

// The defaults with the two variables applied, read through `lookup`.
ClientOptions client_options_from(const EnvLookup& lookup);

// The options of this process: the variables read at the first call, kept
// for the process.
const ClientOptions& process_client_options();

}  // namespace dva::vediduzo::graphql
