// Parameters, SealedParameters, MetricName and Metrics as Python sees them
// during a call: each view reaches the engine's value only while its lending
// lasts; a kept view stops with the guard's text and changes nothing.
#include <gtest/gtest.h>

#include "python/calls.hpp"
#include "python/views.hpp"
#include "python_test_support.hpp"

namespace dva::py {
namespace parameters_test {

using test::PyScope;

// This is the whole string exec() returns for such a failure: take_error() joins the
// module-qualified class name, a colon and the exception's str(). A change to either the class or
// the guard's wording therefore breaks every comparison against it.
constexpr const char* kPoisoned =
    "dur_avivez.InternalFaultException: Poisonable pointer is poisoned, reference has been accessed after lifetime "
    "end";

// The fixed instant keeps the registries alike from run to run, so no test depends on the wall
// clock.
microlang::Parameters fresh_parameters() {
  return microlang::new_default_field_registry(UtcTime::from_unix(1'700'000'000).value());
}

// Both helpers run code in the same scope, so a name bound in one run, such as `kept` or `m`, is
// still there for the next. gtest builds a new fixture for each test, so nothing carries over
// between tests.
class ParametersViews : public ::testing::Test {
 protected:
  // Runs `code` with `p` bound to a Parameters view of params for the
  // length of the run.
  std::string with_parameters(microlang::Parameters& params, const char* code) {
    // The lending ends when this function returns, after exec() has produced its text. The name p
    // stays bound in the scope, which is how a test can reach a view whose lending is over.
    LendingScope lending;
    // The dict behind the scope takes its own reference, so the temporary instance may be dropped
    // at the end of this statement.
    scope.set("p", make_instance(ParametersView{lending.lend_mut(params)}).get());
    return scope.exec(code);
  }
  // The same pattern for sealed parameters, lent read-only and bound to `s`. A second call rebinds
  // `s`, while metrics made from the earlier one stay in the scope.
  std::string with_sealed(const microlang::SealedParameters& sealed, const char* code) {
    LendingScope lending;
    scope.set("s", make_instance(SealedParametersView{lending.lend(sealed)}).get());
    return scope.exec(code);
  }
  PyScope scope;
};

TEST_F(ParametersViews, RegisteredProtocolsResolveOnceSealed) {
  microlang::Parameters params = fresh_parameters();
  // A failed Python assert also comes back as text, so an empty string means that every statement
  // ran. USDC is given twice to show that a repeated token is accepted.
  ASSERT_EQ(with_parameters(params, "assert p.add_uniswap_v3_protocol('pool', 'USDC', 'WETH') is None\n"
                                    "p.add_common(['USDC', 'DAI', 'USDC'])\n"),
            "");
  // Registration has to come before this line, because sealing consumes params. A metric of `pool`
  // resolves only if the protocol was registered in the parameters that were sealed.
  const microlang::SealedParameters sealed = microlang::seal_parameters(std::move(params));
  // The name goes to a metric and back to the same text. The constructor must then give a metric
  // equal to the one from str_to_metric, with an equal hash, since Python dicts and sets need both
  // to agree.
  EXPECT_EQ(with_sealed(sealed, "m = s.str_to_metric('pool.dex_spot')\n"
                                "assert s.metric_to_str(m) == 'pool.dex_spot', s.metric_to_str(m)\n"
                                "import dur_avivez\n"
                                "assert dur_avivez.MetricName(s, 'pool.dex_spot') == m\n"
                                "assert hash(dur_avivez.MetricName(s, 'pool.dex_spot')) == hash(m)\n"
                                "assert s.all_agents() == []\n"),
            "");
}

TEST_F(ParametersViews, FailuresRaiseTheirClassesAndChangeNothing) {
  microlang::Parameters params = fresh_parameters();
  // All the cases share one registry. Comparing its debug text with this snapshot after each case
  // shows that the next one starts from the same state.
  const std::string before = params.debug();
  struct Case {
    const char* code;
    const char* error;
  } cases[] = {
      {"p.add_uniswap_v3_protocol('all', 'USDC', 'WETH')",
       "dur_avivez.ParametersError: Error using parameter: Cannot add UniswapV3 protocol with reserved word 'all'"},
      {"p.add_compound_v2_protocol('USDC')", "TypeError: argument 'tokens': Can't extract `str` to a sequence"},
      {"p.add_common('USDC')", "TypeError: argument 'tokens': Can't extract `str` to a sequence"},
      {"p.add_common(['USDC', 'A/B'])", nullptr},  // the token error's own text; USDC is not kept
      {"p.add_yaml_protocol('name: [', 'x', [])", nullptr},
      {"p.add_json_protocol('{', 'x', [])", nullptr},
      {"p.add_yaml_protocol(open_config, 'mine', [{1: 2}])",
       "dur_avivez.PyConversionError: Error python conversion: dict keys must have type str"},
      {"p.add_uniswap_v3_protocol(1, 'USDC', 'WETH')",
       "TypeError: argument 'name': 'int' object cannot be converted to 'PyString'"},
  };
  // Bound as a Python string so that its newlines need no second escaping inside the code of a
  // case. The same configuration is used in a refused call and in the accepted one after the loop,
  // which pins the refusal on the `{1: 2}` argument.
  scope.set("open_config", to_py_str("name: Mine\ncomponents: []\nprotocol_metrics: []\nagent_metrics: []\n").get());
  for (const Case& c : cases) {
    const std::string got = with_parameters(params, c.code);
    if (c.error != nullptr) {
      EXPECT_EQ(got, c.error) << c.code;
    } else {
      // A null error means that only the failure itself is checked, and the wording is left free
      // to change.
      EXPECT_FALSE(got.empty()) << c.code;
    }
    // This catches a partial registration: in `['USDC', 'A/B']` the first token is good and only
    // the second fails, yet the registry must show neither.
    EXPECT_EQ(params.debug(), before) << c.code;
  }
  // Without a call that succeeds, the equal snapshots above could also mean that debug() never
  // shows a change. This one must alter the text.
  EXPECT_EQ(with_parameters(params, "p.add_yaml_protocol(open_config, 'mine', [])"), "");
  EXPECT_NE(params.debug(), before);
}

TEST_F(ParametersViews, CompoundConfigurationRegistersOnceUnderItsSingletonName) {
  microlang::Parameters params = fresh_parameters();
  EXPECT_EQ(with_parameters(params, "p.add_compound_v2_protocol(['USDC'])"), "");
  const std::string after_first = params.debug();
  const std::string second = with_parameters(params, "p.add_compound_v2_protocol(['USDC'])");
  EXPECT_TRUE(second.starts_with("dur_avivez.ParametersError: Error using parameter: ")) << second;
  // The comparison is with the state after the first call, not with a fresh registry, because that
  // first call did register the protocol.
  EXPECT_EQ(params.debug(), after_first);
}

TEST_F(ParametersViews, KeptViewsStopAfterTheirCallAndChangeNothing) {
  microlang::Parameters params = fresh_parameters();
  // `kept` is a second name for the same Python object as p. The lending is over once
  // with_parameters returns, so the uses below all come too late.
  ASSERT_EQ(with_parameters(params, "kept = p"), "");
  const std::string before = params.debug();
  EXPECT_EQ(scope.exec("kept.add_uniswap_v3_protocol('pool', 'USDC', 'WETH')"), kPoisoned);
  EXPECT_EQ(params.debug(), before);
  // The flag was released on the way out: the next call stops the same way.
  EXPECT_EQ(scope.exec("kept.add_common(['USDC'])"), kPoisoned);

  // Sealing moves params away, so the checks on its debug text have to stay above this line.
  const microlang::SealedParameters sealed = microlang::seal_parameters(std::move(params));
  // `m` is made while the lending lasts and is used again below, both by itself and as the
  // argument of metrics.get.
  ASSERT_EQ(with_sealed(sealed, "kept_sealed = s\nm = s.str_to_metric('current_time')"), "");
  EXPECT_EQ(scope.exec("kept_sealed.all_agents()"), kPoisoned);
  EXPECT_EQ(scope.exec("import dur_avivez\ndur_avivez.MetricName(kept_sealed, 'current_time')"), kPoisoned);
  // A metric made during the call outlives the view it was made from.
  EXPECT_EQ(scope.exec("assert str(m).startswith('BaseField { field: DynField(')"), "");

  engine::ObserverOutputs outputs;
  {
    LendingScope lending;
    scope.set("metrics", make_instance(MetricsView{lending.lend(outputs)}).get());
    // The outputs are empty here, and a metric without any point gives None rather than an
    // exception.
    ASSERT_EQ(scope.exec("assert metrics.get(m) is None"), "");
  }
  // `m` is still usable, as the str() check above shows, so this failure comes from the metrics
  // view alone.
  EXPECT_EQ(scope.exec("metrics.get(m)"), kPoisoned);
}

TEST_F(ParametersViews, MetricsGiveTheLatestValueAsADecimal) {
  const microlang::SealedParameters sealed = microlang::seal_parameters(fresh_parameters());
  const fields::SimulationField current = sealed.parse_simulation_field("current_time").value();
  const fields::SimulationField last = sealed.parse_simulation_field("last_update").value();
  engine::ObserverOutputs outputs;
  outputs.insert_point(current, {40, Decimal::from_f64(1.0)});
  // The later point must win, so the result is 2.5 and not 1.0. The value 2.5 is exact in binary,
  // so comparing it with Decimal('2.5') involves no rounding.
  outputs.insert_point(current, {41, Decimal::from_f64(2.5)});
  outputs.insert_point(last, {40, Decimal::from_f64(1.0)});
  outputs.insert_point(last, {41, std::nullopt});  // an absent last value hides the earlier one
  // The outputs are filled before they are lent, and this lending lasts to the end of the test, so
  // both runs below use a live view.
  LendingScope lending;
  scope.set("metrics", make_instance(MetricsView{lending.lend(outputs)}).get());
  scope.set("current", make_instance(MetricName{current}).get());
  scope.set("last", make_instance(MetricName{last}).get());
  EXPECT_EQ(scope.exec("import decimal\n"
                       "v = metrics.get(current)\n"
                       "assert isinstance(v, decimal.Decimal) and v == decimal.Decimal('2.5'), v\n"
                       "assert metrics.get(last) is None\n"),
            "");
  // A plain string is refused by type, even when it spells a known metric; it is not looked up by
  // name.
  EXPECT_EQ(scope.exec("metrics.get('current_time')"),
            "TypeError: argument 'name': 'str' object cannot be converted to 'MetricName'");
}

TEST_F(ParametersViews, MetricOfAnotherSimulationIsAParametersError) {
  microlang::Parameters with_pool = fresh_parameters();
  ASSERT_EQ(with_parameters(with_pool, "p.add_uniswap_v3_protocol('pool', 'USDC', 'WETH')"), "");
  const microlang::SealedParameters first = microlang::seal_parameters(std::move(with_pool));
  // This one is sealed without the `pool` protocol, so a metric taken from `first` names a
  // protocol that it has no parser for.
  const microlang::SealedParameters other = microlang::seal_parameters(fresh_parameters());
  ASSERT_EQ(with_sealed(first, "m = s.str_to_metric('pool.liquidity')"), "");
  const std::string got = with_sealed(other, "s.metric_to_str(m)");
  EXPECT_EQ(got, "dur_avivez.ParametersError: Error using parameter: No field parser registered for protocol pool");
  // rfind with position 0 can match only at the start, so a result of 0 means that the text begins
  // with this prefix. Whatever follows the prefix is not checked.
  EXPECT_EQ(with_sealed(other, "s.str_to_metric('')").rfind(
                "dur_avivez.MicroLanguageError: Error MicroLanguage: trying to parse metric: : ", 0),
            0u);
}

}  // namespace parameters_test
}  // namespace dva::py
