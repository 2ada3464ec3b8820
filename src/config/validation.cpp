/*
 * Checks a configuration that has already been read against rules on spelling, bounds and order,
 * and words the failures for the person who wrote the document. validate_config walks the agents,
 * the common section, the environment and the spot list, handing each check the path it stands at
 * and one shared report. A check adds its failure and goes on, so one run gathers the failures of
 * several sections. Map sections collect theirs in a nested report first. document_refusal_text
 * comes last: it rewrites the typed paths into the document's keys and unfolds the nested reports.
 * The Uniswap sections are not reached from validate_config and have entry points of their own,
 * which return a report too.
 */
#include "config/validation.hpp"

#include "base/float_text.hpp"
#include "core/refused_text.hpp"
#include "core/written_address.hpp"
#include "core/identifier.hpp"
#include "core/token_symbol.hpp"
#include "microlang/parser.hpp"

namespace dva::config {

namespace {

// Used for the message alone: check_custom_variables tests with is_identifier_text, so a change
// here alters what the reader is told and not what is accepted.
constexpr std::string_view kCustomVariablePattern = "^[a-zA-Z_][a-zA-Z0-9_]*$";

// A text that breaks its pattern, named as a reader names it: the text, then
// the rule ("\"1v\" does not match pattern /^[a-zA-Z_][a-zA-Z0-9_]*$/").
void pattern_mismatch(std::string_view text, std::string_view pattern, const ValidationPath& path,
                      ValidationReport& report) {
  // The rule's wording is made in a throwaway report at the empty path, so that refused_text can
  // join it to the text. The caller's report receives one finished entry at the real path.
  ValidationReport rule;
  rule.add_pattern_mismatch(ValidationPath(), pattern);
  report.add(path, refused_text(rule, text));
}

void identifier_rule(std::string_view text, const ValidationPath& path, ValidationReport& report) {
  if (!is_identifier_text(text)) pattern_mismatch(text, kIdentifierPattern, path, report);
}

void token_symbol_rule(std::string_view text, const ValidationPath& path, ValidationReport& report) {
  if (!is_token_symbol_text(text)) pattern_mismatch(text, kTokenSymbolPattern, path, report);
}

// The form the value was read as picks the rule, so a text held as an address is measured against
// the address pattern alone, even if it would pass as an identifier.
void identifier_or_address_rule(const IdentifierOrAddress& v, const ValidationPath& path, ValidationReport& report) {
  if (v.is_address()) {
    if (!is_written_address_text(v.as_str())) pattern_mismatch(v.as_str(), kWrittenAddressPattern, path, report);
  } else {
    identifier_rule(v.as_str(), path, report);
  }
}

// A bound given as nullopt leaves that side open. decimal_range_check gives back a message only
// when the value is refused, so an accepted amount adds nothing.
void range_rule(const Amount& a, std::optional<double> lower, std::optional<double> upper,
                const ValidationPath& path, ValidationReport& report) {
  if (auto m = decimal_range_check(a.value, lower, upper)) report.add(path, std::move(*m));
}

void lower_bound_rule(const Amount& a, double bound, const ValidationPath& path, ValidationReport& report) {
  range_rule(a, bound, std::nullopt, path, report);
}

// The combined list rule: the entries' failures gathered under their keys,
// then added as one entry at `path` when there are any.
template <class Check>
void combined(const ValidationPath& path, ValidationReport& report, Check&& check_entries) {
  // The entries get paths that start at the section, not at the root: a bad wallet symbol X is
  // filed as X inside an entry at agents[0].wallet. append_placed puts the two halves together
  // again.
  ValidationReport inner;
  check_entries(ValidationPath(), inner);
  report.add_combined(path, std::move(inner));
}

using Components = std::vector<ValidationPath::Component>;

// An index past the end answers false, so callers may look at i + 1 freely. Looking back is
// different: i is unsigned, so i - 1 and i - 2 need the caller's own check that i is large enough.
bool is_key(const Components& c, std::size_t i, std::string_view key) {
  const auto* k = i < c.size() ? std::get_if<std::string>(&c[i]) : nullptr;
  return k != nullptr && *k == key;
}
bool is_index(const Components& c, std::size_t i) { return i < c.size() && std::holds_alternative<std::size_t>(c[i]); }

// A path of validate_config (or of a section's check) as the document's
// keys: without the typed records' own steps (the version form's [0], an
// event's "Event", the flattened parameters' second "common", a pair's
// "base" or "quote", a pool entry's "data"), the environment under the key
// its form is written with.
Components document_components(const Components& c) {
  // Neighbours are looked up in c, not in out, so a dropped step still counts when the next one is
  // judged. For example [0].agents[1].strategy.timed_events[2].Event.actions[0].action_name
  // becomes agents[1].strategy.timed_events[2].actions[0].action_name.
  Components out;
  for (std::size_t i = 0; i < c.size(); ++i) {
    // Only an index in first place is the version form; later ones are positions in lists, which
    // the reader needs, and are kept. Paths from validate_common start with a key and lose nothing
    // here.
    if (i == 0 && is_index(c, 0)) continue;
    if (is_key(c, i, "simulation_or_backtest_environment")) {
      // The form's position, then its own key, which tells the form.
      if (is_index(c, i + 1)) ++i;
      // check_environment files both forms under index 0, so the index cannot tell them apart. A
      // key other than protocols_to_simulate, such as token_addresses, gives backtest_environment.
      const bool simulation = is_key(c, i + 1, "protocols_to_simulate");
      out.emplace_back(std::string(simulation ? "simulation_environment" : "backtest_environment"));
      continue;
    }
    // The places before it are tested as well as the word, so that a key spelled Event elsewhere
    // in a path is kept.
    if (is_key(c, i, "Event") && i >= 2 && is_index(c, i - 1) &&
        (is_key(c, i - 2, "timed_events") || is_key(c, i - 2, "continuous_events")))
      continue;
    // check_common files the parameters under a second common: [0].common.common.numeraire comes
    // out as common.numeraire. The first one stays because the step before it is not common.
    if (is_key(c, i, "common") && i >= 1 && is_key(c, i - 1, "common")) continue;
    // Both halves of a pair are reported at the pair's name: spot_list[0].name.base becomes
    // spot_list[0].name.
    if ((is_key(c, i, "base") || is_key(c, i, "quote")) && i >= 1 && is_key(c, i - 1, "name")) continue;
    // A pool entry's state stands among its own keys, a generation's map
    // (the combined rule's single entry) too.
    if (is_key(c, i, "data") && i >= 2 && is_index(c, i - 1) && is_key(c, i - 2, "pools")) {
      // With a plain state, pools[0].data.fee_tier becomes pools[0].fee_tier. With a generation,
      // pools[0].data[0] becomes pools[0], and the paths of the nested entries follow on from
      // there.
      if (is_index(c, i + 1)) ++i;
      continue;
    }
    out.push_back(c[i]);
  }
  return out;
}

// An entry with nested entries is only a holder: its own message is not written, and each nested
// one is placed in its stead. This recurses because holders can nest, as the values of a
// transaction generation do inside its map.
void append_placed(std::string& out, const Components& path, const ValidationEntry& e) {
  if (!e.within.empty()) {
    for (const ValidationEntry& w : e.within) {
      Components inner = path;
      // Nested paths are joined as they stand, without document_components. They begin with keys
      // chosen in the document, and one of those spelled like a dropped step must survive.
      inner.insert(inner.end(), w.path.begin(), w.path.end());
      append_placed(out, inner, w);
    }
    return;
  }
  if (!out.empty()) out += '\n';
  out += refused_at(e.message, path);
}

void check_custom_variables(const std::vector<CustomVariable>& vars, const ValidationPath& path,
                            ValidationReport& report) {
  for (std::size_t i = 0; i < vars.size(); ++i) {
    ValidationPath at = path.index(i);
    if (!is_identifier_text(vars[i].name)) pattern_mismatch(vars[i].name, kCustomVariablePattern, at.key("name"), report);
  }
}

void check_action(const Action& a, const ValidationPath& path, ValidationReport& report) {
  identifier_rule(a.action_name.as_str(), path.key("action_name"), report);
  if (a.condition) {
    // The condition is parsed only to learn whether it parses; the result is not kept. An action
    // without a condition passes.
    auto parsed = microlang::validate_condition_syntax(a.condition->text.as_str());
    // The whole chain: a number's context alone does not say why it failed.
    if (!parsed) report.add(path.key("condition"), parsed.error().chain_text());
  }
  check_custom_variables(a.custom_variables, path.key("custom_variables"), report);
  identifier_or_address_rule(a.protocol_id, path.key("protocol_id"), report);
}

template <class Body>
void check_events(const std::vector<Event<Body>>& events, const ValidationPath& path, ValidationReport& report) {
  for (std::size_t i = 0; i < events.size(); ++i) {
    // The written return type makes the visitor hand back a reference into the event. With a
    // deduced type the whole action list would be copied for each event.
    const std::vector<Action>& actions =
        std::visit([](const auto& e) -> const std::vector<Action>& { return e.event.actions; }, events[i]);
    ValidationPath at = path.index(i);
    ValidationPath event = at.key("Event");
    ValidationPath list = event.key("actions");
    for (std::size_t j = 0; j < actions.size(); ++j) check_action(actions[j], list.index(j), report);
  }
}

// Serves the kinds that have a start value and a volatility. Their third figure, mu or mean, is
// not passed in, so no bound is put on it here and it may be negative.
void check_spot_props(const Amount& s0, const Amount& vol, const ValidationPath& path, ValidationReport& report) {
  lower_bound_rule(s0, 0.0, path.key("s0"), report);
  lower_bound_rule(vol, 0.0, path.key("vol"), report);
}

// A custom path is read by interpolating between its points: it needs one
// at least, and times that rise, for every time to fall between two points
// one way only.
void check_custom_path(const CustomSpotEntry& e, const ValidationPath& path, ValidationReport& report) {
  const std::vector<Timestamp>& times = e.custom.timestamps;
  const std::string pair = e.name.text();
  ValidationPath timestamps = path.key("timestamps");
  if (times.empty()) report.add(timestamps, "is empty: the custom path of " + pair + " has no point");
  if (e.custom.path.empty()) report.add(path.key("path"), "is empty: the custom path of " + pair + " has no point");
  // Starts at the second time, so an empty list or a single point goes through without a
  // comparison.
  for (std::size_t i = 1; i < times.size(); ++i) {
    // Equal times are refused as well as falling ones. Only the first break is reported: with 10,
    // 20, 20, 15 the entry is at index 2 and the 15 is not mentioned.
    if (times[i].seconds > times[i - 1].seconds) continue;
    report.add(timestamps.index(i), std::to_string(times[i].seconds) + " is not after " +
                                        std::to_string(times[i - 1].seconds) + ": the timestamps of the custom path of " +
                                        pair + " must rise");
    break;
  }
}

void check_spot_entry(const Spot& s, const ValidationPath& path, ValidationReport& report) {
  // One visitor serves every kind because each has a member called name; a new kind needs one too,
  // or this does not compile.
  const TokenSymbolPair& pair = std::visit([](const auto& e) -> const TokenSymbolPair& { return e.name; }, s);
  ValidationPath name = path.key("name");
  token_symbol_rule(pair.base.as_str(), name.key("base"), report);
  token_symbol_rule(pair.quote.as_str(), name.key("quote"), report);
  if (const auto* w = std::get_if<WgnSpot>(&s)) {
    // The calibrated form holds no figures, so only the written props are checked. A historical
    // entry matches none of these branches and has just its name checked.
    if (const auto* p = std::get_if<SpotMeanProps>(&w->wgn)) check_spot_props(p->s0, p->vol, path.key("wgn"), report);
  } else if (const auto* g = std::get_if<GbmSpot>(&s)) {
    check_spot_props(g->gbm.s0, g->gbm.vol, path.key("gbm"), report);
  } else if (const auto* o = std::get_if<OuSpot>(&s)) {
    check_spot_props(o->ou.s0, o->ou.vol, path.key("ou"), report);
  } else if (const auto* c = std::get_if<CustomSpotEntry>(&s)) {
    check_custom_path(*c, path.key("custom"), report);
  }
}

void check_environment(const SimulationOrBacktestEnvironment& env, const ValidationPath& path,
                       ValidationReport& report) {
  // The index is 0 whichever form is held; document_components relies on this step standing before
  // the form's own key and drops it.
  ValidationPath form = path.index(0);
  if (const auto* b = std::get_if<BackTestEnv>(&env)) {
    combined(form.key("protocols_to_replay"), report, [&](const ValidationPath& root, ValidationReport& inner) {
      // Only the keys are checked, not the sections they lead to.
      for (const auto& [id, section] : b->protocols_to_replay) identifier_rule(id.as_str(), root.key(id.as_str()), inner);
    });
    combined(form.key("token_addresses"), report, [&](const ValidationPath& root, ValidationReport& inner) {
      for (const auto& [symbol, address] : b->token_addresses)
        token_symbol_rule(symbol.as_str(), root.key(symbol.as_str()), inner);
    });
  } else {
    const auto& s = std::get<SimulationEnv>(env);
    combined(form.key("protocols_to_simulate"), report, [&](const ValidationPath& root, ValidationReport& inner) {
      for (const auto& [id, section] : s.protocols_to_simulate) identifier_rule(id.as_str(), root.key(id.as_str()), inner);
    });
  }
}

void check_frequency(const FrequencyDistribution& f, const ValidationPath& path, ValidationReport& report) {
  const Amount& users = std::visit([](const auto& d) -> const Amount& { return d.nb_of_users_to_simulate; }, f);
  // The key is looked up by the variant's index, so the codec must describe the kinds in the order
  // the variant declares them. Otherwise the failure would be filed under another kind's key.
  ValidationPath at = path.key(serial::Codec<FrequencyDistribution>::describe().variants[f.index()].name);
  lower_bound_rule(users, 0.0, at.key("nb_of_users_to_simulate"), report);
}

void check_weights(const std::vector<Amount>& weights, const ValidationPath& path, ValidationReport& report) {
  if (weights.empty()) {
    // The return matters: the sum below starts from weights[0], which an empty list does not have.
    report.add(path, "array cannot be empty");
    return;
  }
  Decimal sum = weights[0].value;
  for (std::size_t i = 1; i < weights.size(); ++i) sum = sum + weights[i].value;
  Decimal one = Decimal::from_f64(1.0);
  // There is no tolerance: 0.5 and 0.5 pass, 0.5 and 0.25 are refused as 0.75. The NaN tests come
  // first so that a sum that is not a number is refused whatever the comparison would say.
  if (sum.is_nan() || one.is_nan() || !(sum == one))
    report.add(path, "sum of array must equal to " + one.to_string() + ", is equal to " + sum.to_string());
}

// The fallback for states without rules. The overloads below win over it for their own types, and
// a new state without an overload passes unchecked.
template <class State>
void check_pool_state(const State&, const ValidationPath&, ValidationReport&) {}

void check_pool_state(const UniswapV3CustomState& s, const ValidationPath& path, ValidationReport& report) {
  lower_bound_rule(s.fee_tier, 0.0, path.key("fee_tier"), report);
  ValidationPath balance = path.key("initial_balance");
  lower_bound_rule(s.initial_balance.amount, 0.0, balance.key("amount"), report);
  token_symbol_rule(s.symbol_token0.as_str(), path.key("symbol_token0"), report);
  token_symbol_rule(s.symbol_token1.as_str(), path.key("symbol_token1"), report);
}

void check_pool_state(const TransactionGeneration& g, const ValidationPath& path, ValidationReport& report) {
  // The index stands for the map as a whole, the one entry that gathers the failures of its
  // generations. document_components drops it together with the data step.
  combined(path.index(0), report, [&](const ValidationPath& root, ValidationReport& inner) {
    for (const auto& [key, params] : g.params) {
      ValidationPath at = root.key(key.as_str());
      identifier_rule(key.as_str(), at, inner);
      check_transaction_generation_params(params, at, inner);
    }
  });
}

// Overloads of check_pool_state must stay above this template. They live in an unnamed namespace,
// where lookup by argument type does not find them, so one declared further down would be passed
// over for the empty fallback.
template <class State>
void check_pools(const Pools<State>& list, const ValidationPath& path, ValidationReport& report) {
  ValidationPath pools = path.key("pools");
  for (std::size_t i = 0; i < list.pools.size(); ++i) {
    ValidationPath at = pools.index(i);
    check_pool_state(list.pools[i].data, at.key("data"), report);
    identifier_or_address_rule(list.pools[i].pool_name, at.key("pool_name"), report);
  }
}

// An interval that ends before it starts would run no block at all.
void check_interval(const CommonConfig& c, const ValidationPath& path, ValidationReport& report) {
  // The failure is filed at the end of the interval and names the start: with a start of 200 and
  // an end of 100, timestamp_end gets "100 is before timestamp_start 200". Equal ends are
  // accepted.
  auto refuse = [&](std::string_view end_key, std::string end, std::string_view start_key, std::string start) {
    report.add(path.key(end_key), end + " is before " + std::string(start_key) + " " + start);
  };
  if (const auto* t = std::get_if<CommonByTimestamp>(&c.form)) {
    if (t->timestamp_end.seconds < t->timestamp_start.seconds)
      refuse("timestamp_end", std::to_string(t->timestamp_end.seconds), "timestamp_start",
             std::to_string(t->timestamp_start.seconds));
  } else if (const auto* b = std::get_if<CommonByBlockNumber>(&c.form)) {
    if (b->block_number_end.value < b->block_number_start.value)
      refuse("block_number_end", std::to_string(b->block_number_end.value), "block_number_start",
             std::to_string(b->block_number_start.value));
  }
}

}  // namespace

void check_agent(const Agent& a, const ValidationPath& path, ValidationReport& report) {
  identifier_rule(a.name.as_str(), path.key("name"), report);
  ValidationPath strategy = path.key("strategy");
  check_events(a.strategy.continuous_events, strategy.key("continuous_events"), report);
  check_custom_variables(a.strategy.custom_variables, strategy.key("custom_variables"), report);
  check_events(a.strategy.timed_events, strategy.key("timed_events"), report);
  combined(path.key("wallet"), report, [&](const ValidationPath& root, ValidationReport& inner) {
    for (const auto& [symbol, balance] : a.wallet) {
      ValidationPath at = root.key(symbol.as_str());
      token_symbol_rule(symbol.as_str(), at, inner);
      // The flag is asked before the amount, and the two tests exclude each other, so a balance
      // written below zero gives one entry and not two.
      if (balance.written_below_zero) {
        inner.add(at, "lower than " + float_display(0.0));
      } else {
        lower_bound_rule(balance.amount, 0.0, at, inner);
      }
    }
  });
}

void check_common(const CommonConfig& c, const ValidationPath& path, ValidationReport& report) {
  // The interval's keys are filed directly under the section, while the parameters below go under
  // a second common, as their record nests them.
  check_interval(c, path, report);
  const CommonConfigParams& p = c.params();
  ValidationPath params = path.key("common");
  if (p.gas_fee_ccy) token_symbol_rule(p.gas_fee_ccy->as_str(), params.key("gas_fee_ccy"), report);
  ValidationPath tokens = params.key("mandatory_tokens");
  for (std::size_t i = 0; i < p.mandatory_tokens.size(); ++i)
    token_symbol_rule(p.mandatory_tokens[i].as_str(), tokens.index(i), report);
  token_symbol_rule(p.numeraire.as_str(), params.key("numeraire"), report);
  // Left out, a short run may observe nothing by default; written, 0 can
  // only be a slip.
  if (p.block_step_metrics && p.block_step_metrics->value == 0)
    report.add(params.key("block_step_metrics"),
               "0 observes nothing: leave block_step_metrics out for its default, or give 1 or more");
}

void check_transaction_generation_params(const TransactionGenerationParams& p, const ValidationPath& path,
                                         ValidationReport& report) {
  check_frequency(p.frequency, path.key("frequency"), report);
  // 10 itself is accepted, and a spacing left out is not checked.
  if (p.tick_spacing && p.tick_spacing->value < 10) report.add(path.key("tick_spacing"), "lower than 10");
  combined(path.key("values"), report, [&](const ValidationPath& root, ValidationReport& inner) {
    for (const auto& [key, dist] : p.values) {
      ValidationPath at = root.key(key.as_str());
      identifier_rule(key.as_str(), at, inner);
      check_value_distribution(dist, at, inner);
    }
  });
}

void check_value_distribution(const ValueDistribution& d, const ValidationPath& path, ValidationReport& report) {
  ValidationPath at = path.key(serial::Codec<ValueDistribution>::describe().variants[d.index()].name);
  // The cases are positions in the variant, so reordering its alternatives means revisiting them.
  // Alternatives without a case have no rule here.
  switch (d.index()) {
    case 0: {
      const auto& u = std::get<0>(d);
      // Each bound checks the other only when the other is a number.
      if (!u.max.value.is_nan() && !u.min.value.is_nan()) {
        // Crossed bounds are reported on both sides: with min 5 and max 1, max fails against 5 and
        // min fails against 1. The bound is turned into a double for the comparison, while the
        // value tested stays a decimal.
        range_rule(u.max, u.min.value.to_f64(), std::nullopt, at.key("max"), report);
        range_rule(u.min, std::nullopt, u.max.value.to_f64(), at.key("min"), report);
      }
      break;
    }
    case 2: check_weights(std::get<2>(d).weights, at.key("weights"), report); break;
    case 3: check_weights(std::get<3>(d).weights, at.key("weights"), report); break;
    default: break;
  }
}

ValidationReport validate_config(const ConfigFile& c) {
  ValidationReport report;
  ValidationPath root;
  ValidationPath form = root.index(0);
  // The alternative taken here and the index 0 in the path above stand for the same version form.
  // std::get throws if another alternative is held.
  const ConfigVersion& v = std::get<0>(c);
  ValidationPath agents = form.key("agents");
  for (std::size_t i = 0; i < v.agents.size(); ++i) check_agent(v.agents[i], agents.index(i), report);
  check_common(v.common, form.key("common"), report);
  check_environment(v.simulation_or_backtest_environment, form.key("simulation_or_backtest_environment"), report);
  if (v.spot) {
    ValidationPath spot = form.key("spot");
    ValidationPath list = spot.key("spot_list");
    for (std::size_t i = 0; i < v.spot->spot_list.size(); ++i) check_spot_entry(v.spot->spot_list[i], list.index(i), report);
  }
  return report;
}

std::string document_refusal_text(const ValidationReport& report) {
  std::string out;
  // Only the outer path is rewritten here; nested ones are added by append_placed. An empty report
  // gives an empty text.
  for (const ValidationEntry& e : report.entries()) append_placed(out, document_components(e.path), e);
  return out;
}

ValidationReport validate_common(const CommonConfig& c) {
  ValidationReport report;
  // Paths start at the section itself, so a bad numeraire is filed at common.numeraire, without
  // the leading [0].common that validate_config puts before it.
  check_common(c, ValidationPath(), report);
  return report;
}

ValidationReport validate_uniswap_v3_protocol(const UniswapV3Protocol& p) {
  ValidationReport report;
  ValidationPath root;
  ValidationPath initial = root.key("initial_state");
  // The three parts are optional and independent: each one present is checked, and a protocol with
  // none of them gives an empty report.
  if (p.initial_state.custom_state) check_pools(*p.initial_state.custom_state, initial.key("custom_state"), report);
  if (p.initial_state.historical_state)
    check_pools(*p.initial_state.historical_state, initial.key("historical_state"), report);
  if (p.random_generation_params) check_pools(*p.random_generation_params, root.key("random_generation_params"), report);
  return report;
}

ValidationReport validate_uniswap_v3_backtest(const UniswapV3BacktestSection& p) {
  ValidationReport report;
  // The section is itself the pool list, so its paths start at pools.
  check_pools(p, ValidationPath(), report);
  return report;
}

}  // namespace dva::config
