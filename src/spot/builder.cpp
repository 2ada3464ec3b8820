/*
 * Builds per-pair price oracles and joins them into one spot oracle that knows how to convert
 * between its tokens. The build functions for single pairs come first and wrap their failures in a
 * general error; their results are collected in a SpotOracleBuilder, which build_spot_oracle
 * consumes. There the entries are checked, moved into a map keyed by pair, and handed to
 * derive_tokens_and_paths, which treats tokens as nodes and pairs as edges. The later steps rely
 * on the earlier ones: path search assumes a tree, and the tree check assumes a sorted token list
 * without repeats.
 */
#include "spot/builder.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "base/cut_short.hpp"
#include "base/log.hpp"
#include "spot/calibration.hpp"
#include "spot/discovery.hpp"

namespace dva::spot {

namespace {

using clock::DataAccessError;

ChainedError data_error(const DataAccessError& e) { return e.into_error(); }

// NaN passes, because every comparison with it is false; 0.0 and -0.0 pass too.
bool any_negative(const ProcessParams& p) { return p.s0 < 0.0 || p.mean < 0.0 || p.vol < 0.0; }

// Unix seconds of the start block, the time from which the random processes below begin.
std::int64_t start_time(const clock::SimulationTime& time) {
  return time.timestamp_at_block(time.start_block.value).unix_seconds();
}

template <ProcessKind K>
ProcessConfig<K> config_of(const TokenSymbolPair& pair, const ProcessParams& p) {
  ProcessConfig<K> c;
  c.pair = pair;
  c.s0 = p.s0;
  c.mean = p.mean;
  c.vol = p.vol;
  return c;
}

// The pool lookup comes first, so when no pool can be found the process is dropped and no oracle
// is made.
Result<PairSpotOracle, ChainedError> stochastic(const TokenSymbolPair& pair, RandomProcess process) {
  auto info = fetch_historical_pool_info(pair);
  if (!info) return err(data_error(info.error()));
  auto oracle = new_stochastic_oracle(PoolInfo(std::move(info).value()), std::move(process));
  if (!oracle) return err(data_error(oracle.error()));
  return PairSpotOracle(std::move(oracle).value());
}

// Union-find over token positions.
class Components {
 public:
  explicit Components(std::size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), std::size_t{0}); }
  // Each step also hangs the node on its grandparent, which shortens later searches. With the
  // chain 0, 1, 2, 3 ending at root 3, find(0) sets the parent of 0 to 2 and returns 3. The root
  // itself does not change, so results stay comparable until the next join.
  std::size_t find(std::size_t x) {
    while (parent_[x] != x) {
      parent_[x] = parent_[parent_[x]];
      x = parent_[x];
    }
    return x;
  }
  // False when a and b were joined already.
  bool join(std::size_t a, std::size_t b) {
    a = find(a);
    b = find(b);
    if (a == b) return false;
    parent_[a] = b;
    return true;
  }

 private:
  // A root is its own parent; the loop in find ends on that.
  std::vector<std::size_t> parent_;
};

}  // namespace

Result<PairSpotOracle, ChainedError> build_gbm_oracle(const TokenSymbolPair& pair, ProcessParams params,
                                                      const clock::SimulationTime& time) {
  // Refused before the pool lookup, so a bad entry costs no query. The caller recognises this
  // error by its exact text.
  if (any_negative(params)) return err(ChainedError(std::string(kNegativeValues)));
  const std::int64_t t = start_time(time);
  return stochastic(pair, new_gbm_process(kProcessSeed, config_of<ProcessKind::Gbm>(pair, params), t));
}

Result<PairSpotOracle, ChainedError> build_wgn_oracle(const TokenSymbolPair& pair,
                                                      const std::optional<ProcessParams>& params,
                                                      const clock::SimulationTime& time) {
  const std::int64_t t = start_time(time);
  WGNProcessConfigCalibrated config;
  if (!params) {
    static constexpr double kSeries[] = {5.0, 5.0, 5.0};
    // The window of 3 days must not exceed the length of the series, since calibration stops the
    // program on too few values.
    auto calibrated = calibrate_white_noise_process(pair.base, pair.quote, kSeries, 3);
    if (!calibrated) return err(calibrated.error().into_error());
    config = std::move(calibrated).value();
    DVA_WARN(kLogTarget, {"message", "Calibrated white noise for " + pair.text() +
                                         " uses the fixed series 5.0, 5.0, 5.0 over 3 days"});
  } else {
    if (any_negative(*params)) return err(ChainedError(std::string(kNegativeValues)));
    config = config_of<ProcessKind::Wgn>(pair, *params);
  }
  return stochastic(pair, new_wgn_process(kProcessSeed, std::move(config), t));
}

Result<PairSpotOracle, ChainedError> build_ou_oracle(const TokenSymbolPair& pair, ProcessParams params,
                                                     const clock::SimulationTime& time) {
  // Signs are not checked for this kind, so negative parameters reach the process and "negative
  // values" does not arise here.
  const std::int64_t t = start_time(time);
  return stochastic(pair, OUProcess{config_of<ProcessKind::Ou>(pair, params), t});
}

Result<PairSpotOracle, ChainedError> build_custom_oracle(const TokenSymbolPair& pair,
                                                         std::span<const std::int64_t> times,
                                                         std::span<const double> values) {
  auto oracle = new_custom_oracle(pair, times, values);
  if (!oracle) return err(data_error(oracle.error()));
  return PairSpotOracle(std::move(oracle).value());
}

Result<PairSpotOracle, ChainedError> build_historical_oracle(const TokenSymbolPair& pair,
                                                             const clock::SimulationTime& time) {
  auto oracle = HistoricalSpotOracle::create(time, pair);
  if (!oracle) return err(data_error(oracle.error()));
  return PairSpotOracle(std::move(oracle).value());
}

Result<void, SpotOracleError> check_mandatory_tokens(const SpotOracleBuilder& builder) {
  for (const TokenSymbol& token : builder.mandatory_tokens) {
    // The numeraire needs no pair at this point, because derive_tokens_and_paths puts it in the
    // token list by itself.
    if (token == builder.numeraire) continue;
    const bool known = std::any_of(builder.processes.begin(), builder.processes.end(), [&](const PairSpotOracle& o) {
      const TokenSymbolPair& p = pair_of(o);
      return p.base == token || p.quote == token;
    });
    if (!known) return err(SpotOracleError::missing_mandatory_token(token));
  }
  return {};
}

// The edges must hold positions in `tokens`. Both directions get their own path: with the pairs
// A/B and B/C, the result holds A, B, C for A/C and C, B, A for C/A, and nothing for A/B, B/A, B/C
// or C/B. The cost is one breadth-first search per token.
Result<PairMap<std::vector<TokenSymbol>>, SpotOracleError> compute_paths(const std::vector<TokenSymbol>& tokens,
                                                                         const PairMap<PairSpotOracle>& processes,
                                                                         const TokenGraph& graph) {
  const std::size_t n = tokens.size();
  std::vector<std::vector<std::size_t>> adjacent(n);
  // A pair can be crossed either way, so it is entered at both ends.
  for (const auto& [a, b] : graph.edges) {
    adjacent[a].push_back(b);
    adjacent[b].push_back(a);
  }
  PairMap<std::vector<TokenSymbol>> paths;
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> parent(n);
  std::vector<std::size_t> queue;
  for (std::size_t a = 0; a < n; ++a) {
    // One search from a reaches every token joined to it; in a tree the way
    // found is the only simple path.
    std::fill(parent.begin(), parent.end(), kNone);
    // Being its own parent marks the start as visited; otherwise the search would come back to it
    // and give it a parent.
    parent[a] = a;
    queue.assign(1, a);
    // The queue grows while it is read, hence the index: an iterator could be invalidated by
    // push_back.
    for (std::size_t head = 0; head < queue.size(); ++head)
      for (std::size_t next : adjacent[queue[head]])
        if (parent[next] == kNone) {
          parent[next] = queue[head];
          queue.push_back(next);
        }
    for (std::size_t b = 0; b < n; ++b) {
      if (a == b) continue;
      if (processes.contains(tokens[a], tokens[b]) || processes.contains(tokens[b], tokens[a])) continue;
      if (parent[b] == kNone)
        return err(SpotOracleError::bad_graph("no chain of pairs joins " + std::string(tokens[a].as_str()) + " and " +
                                              std::string(tokens[b].as_str())));
      std::vector<TokenSymbol> path;
      // Following parents from b leads back towards a, so the tokens are collected in reverse and
      // turned round below.
      for (std::size_t at = b; at != a; at = parent[at]) path.push_back(tokens[at]);
      path.push_back(tokens[a]);
      std::reverse(path.begin(), path.end());
      paths.insert_or_assign(TokenSymbolPair{tokens[a], tokens[b]}, std::move(path));
    }
  }
  return paths;
}

Result<void, SpotOracleError> check_spot_entries(const SpotOracleBuilder& builder) {
  DVA_CHECK(check_mandatory_tokens(builder));
  std::vector<TokenSymbolPair> emitted;
  std::vector<TokenSymbolPair> duplicates;
  // With the entries WETH/USDC and USDC/WETH, the first fills `emitted` with both orientations and
  // the second finds both there, so the duplicates are USDC/WETH, then WETH/USDC. Emitting both
  // orientations is what catches the reversed entry.
  const auto emit = [&](TokenSymbolPair p) {
    if (std::find(emitted.begin(), emitted.end(), p) == emitted.end()) {
      emitted.push_back(std::move(p));
    } else if (std::find(duplicates.begin(), duplicates.end(), p) == duplicates.end()) {
      duplicates.push_back(std::move(p));
    }
  };
  for (const PairSpotOracle& o : builder.processes) {
    const TokenSymbolPair& p = pair_of(o);
    emit(p);
    emit(TokenSymbolPair{p.quote, p.base});
  }
  if (!duplicates.empty()) return err(SpotOracleError::duplicate_processes(std::move(duplicates)));
  return {};
}

Result<SpotOracle, SpotOracleError> build_spot_oracle(SpotOracleBuilder builder) {
  // This must run before the map is filled: insert_or_assign would let a repeated pair replace the
  // earlier oracle without a word.
  DVA_CHECK(check_spot_entries(builder));

  SpotOracle oracle;
  oracle.numeraire = builder.numeraire;
  oracle.execution_mode = builder.execution_mode;
  for (PairSpotOracle& o : builder.processes) {
    // The key is copied out before the oracle it is read from is moved.
    TokenSymbolPair key = pair_of(o);
    oracle.processes.insert_or_assign(std::move(key), std::move(o));
  }
  DVA_CHECK(derive_tokens_and_paths(oracle));
  return oracle;
}

// Reads the numeraire and the processes, which must be set beforehand, and replaces the tokens and
// paths. The token list is rewritten before the graph is checked, so after a failure the oracle
// should not be used further.
Result<void, SpotOracleError> derive_tokens_and_paths(SpotOracle& oracle) {
  oracle.tokens.clear();
  oracle.tokens.push_back(oracle.numeraire);
  for (const auto& entry : oracle.processes) {
    oracle.tokens.push_back(entry.key.base);
    oracle.tokens.push_back(entry.key.quote);
  }
  std::sort(oracle.tokens.begin(), oracle.tokens.end());
  oracle.tokens.erase(std::unique(oracle.tokens.begin(), oracle.tokens.end()), oracle.tokens.end());

  // Binary search, valid because the list was sorted just above; the index it gives is the token's
  // node number in the graph.
  const auto position = [&](const TokenSymbol& s) -> Result<std::size_t, SpotOracleError> {
    const auto it = std::lower_bound(oracle.tokens.begin(), oracle.tokens.end(), s);
    if (it == oracle.tokens.end() || !(*it == s)) return err(SpotOracleError::missing_token_symbol(s));
    return static_cast<std::size_t>(it - oracle.tokens.begin());
  };
  TokenGraph graph;
  for (const auto& entry : oracle.processes) {
    DVA_TRY(const std::size_t a, position(entry.key.base));
    DVA_TRY(const std::size_t b, position(entry.key.quote));
    // Edges are added in the map's order, so edge e belongs to the e-th entry of `processes`. The
    // messages below use this to name a pair, and the map must not change in between.
    graph.edges.emplace_back(a, b);
  }

  // Only tokens of some pair are nodes of the graph. The fixed text says
  // what is wrong with the graph; the reason after it says where.
  Components components(oracle.tokens.size());
  std::vector<bool> is_node(oracle.tokens.size(), false);
  std::optional<std::size_t> cycle;  // the entry that closes one
  for (std::size_t e = 0; e < graph.edges.size(); ++e) {
    const auto [a, b] = graph.edges[e];
    is_node[a] = is_node[b] = true;
    // A pair whose ends are already joined closes a cycle: after A/B and B/C, A/C does. Only the
    // first is kept, and it is reported after the check for separate parts, so a graph with both
    // troubles is reported as unjoined.
    if (!components.join(a, b) && !cycle) cycle = e;
  }
  std::optional<std::size_t> root;
  for (std::size_t i = 0; i < is_node.size(); ++i) {
    if (!is_node[i]) continue;
    const std::size_t r = components.find(i);
    // In a connected graph all nodes share one root; a second root proves a separate part, and one
    // pair from each part is named.
    if (root && *root != r) {
      const auto first_pair_in = [&](std::size_t component) {
        for (std::size_t e = 0; e < graph.edges.size(); ++e)
          if (components.find(graph.edges[e].first) == component) return oracle.processes.begin()[e].key.text();
        return std::string();
      };
      return err(SpotOracleError::bad_graph("no chain of pairs joins " + first_pair_in(*root) + " to " +
                                            first_pair_in(r)));
    }
    root = r;
  }
  if (cycle)
    return err(SpotOracleError::bad_graph("the pair " + oracle.processes.begin()[*cycle].key.text() +
                                          " closes a cycle"));
  // The lookup cannot fail, as the numeraire was put in the list at the start. Without any pairs
  // the check below is passed over, leaving the numeraire as the sole token and no paths.
  const std::size_t numeraire = position(oracle.numeraire).value();
  if (!graph.edges.empty() && !is_node[numeraire])
    return err(SpotOracleError::bad_graph("no pair prices " + cut_short(oracle.numeraire.as_str()) +
                                          ", the numeraire"));

  DVA_TRY(oracle.paths, compute_paths(oracle.tokens, oracle.processes, graph));
  return {};
}

}  // namespace dva::spot
