// Condition states: the life cycle from text to initialised condition, and
// the stored forms an initialised condition travels in.
#include "microlang/condition.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "microlang/parser.hpp"
#include "microlang_test_support.hpp"
#include "serial/serial.hpp"
#include "test_support.hpp"

namespace dva::microlang {
namespace condition_test {

// Both fields get one record per block from 11 to 15: p.a equals the block number and p.b is twice
// that. Evaluating at block 16 reads the block before it, so plain reads give p.a = 15 and p.b =
// 30.
test::Run condition_run() {
  test::Run run(10, {"p.a", "p.b"});
  // The last recorded block has to stay one below the block the tests evaluate at. If the loop
  // stopped at 14, a plain read of p.a at block 16 would fail with a missing record instead of
  // giving a value.
  for (std::uint64_t b = 11; b <= 15; ++b) {
    run.record("p.a", b, Decimal::from_u64(b));
    run.record("p.b", b, Decimal::from_u64(2 * b));
  }
  return run;
}

TEST(Conditions, InitialiseOnceAndEvaluateOnlyWhenInitialised) {
  const test::Run run = condition_run();
  // At block 16 the condition holds: p.a is 15, above 3, and the sum over p.b exceeds 15 even if
  // only the last record, 30, is counted. The second read of p.a is there to show that a repeated
  // field adds no further entry.
  ConditionState state = ConditionState::uninit("p.a > 3 AND sum of p.b between t=0 and t > p.a");
  // Evaluation doesn't parse the text on demand; a state that still holds raw text gives an error,
  // so initialisation has to come first.
  EXPECT_EQ(evaluate_condition(state, run.params, run.at(16)).error().message(), "Condition is uninitialized");
  ASSERT_TRUE(initialize_condition(state, run.params));
  ASSERT_TRUE(state.is_init());
  const InitializedCondition* init = state.initialized();
  // Three reads give two entries, in the order the text first reads them. The kind follows the
  // use: p.a is read as a value and is kInstant, while p.b stands in an aggregation and is
  // kTimeseries.
  ASSERT_EQ(init->fields.size(), 2u);
  EXPECT_EQ(init->fields[0].v.index(), RequiredMetric::kInstant);
  EXPECT_EQ(test::name_of(init->fields[0].field()), "p.a");
  EXPECT_EQ(init->fields[1].v.index(), RequiredMetric::kTimeseries);
  EXPECT_EQ(test::name_of(init->fields[1].field()), "p.b");
  EXPECT_TRUE(evaluate_condition(state, run.params, run.at(16)).value());

  EXPECT_EQ(initialize_condition(state, run.params).error().message(), "Condition is already initialized");
  // Comparing addresses rather than contents shows that the refused second call did not replace
  // the object with an equal one.
  EXPECT_EQ(state.initialized(), init);  // the first result stays

  // Copies share the initialised condition.
  ConditionState copy = state;
  EXPECT_EQ(copy.initialized(), init);
}

// NOT, AND and OR (in either case) join and negate what follows them; they
// never call a function. Read at block 16, p.a is 15 and p.b 30; each result
// worked out by hand.
TEST(Conditions, LogicWordsNegateAndJoinWhatFollowsThemAndCallNothing) {
  const test::Run run = condition_run();
  // Take the long OR case: 15 < 0 is false, (30 - 15) * 2 = 30 is true and NOT 15 = 0 is true, so
  // the whole holds. In NOT(p.a) = 15 the word negates the entire comparison 15 = 15, giving
  // false, even without a space before the parenthesis.
  const struct {
    const char* text;
    bool holds;
  } cases[] = {
      {"NOT (1 + 1) = 3", true},
      {"NOT (1 + 1) = 2", false},
      {"NOT (p.a - 1) / 2 < 10", false},  // (15 - 1) / 2 = 7
      {"not (p.a - 1) / 2 < 5", true},
      {"NOT(p.a) = 15", false},
      {"NOT (p.a) > 20 AND (p.b) = 30", true},
      {"NOT (p.a > 20 OR p.b < 0)", true},
      {"(p.a) < 0 or (p.b - p.a) * 2 = p.b and NOT (p.a) = 0", true},
      {"NOT NOT (2) ^ 3 = 8", true},
      {"NOT (1) / 0 > 0", true},  // NaN compares false
  };
  for (const auto& c : cases) {
    // Each text needs its own state, because initialising one a second time is refused.
    ConditionState state = ConditionState::uninit(c.text);
    auto init = initialize_condition(state, run.params);
    ASSERT_TRUE(init) << c.text << ": " << init.error().message();
    auto got = evaluate_condition(state, run.params, run.at(16));
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(got.value(), c.holds) << c.text;
  }
}

TEST(Conditions, FailedInitialisationKeepsTheText) {
  const test::Run run = condition_run();
  // The texts fail for different reasons: the first is incomplete, the second names a protocol the
  // parameters don't have, and the third calls a function that isn't defined.
  for (const char* text : {"p.a >", "q.a > 1", "f(1) > 1"}) {
    ConditionState state = ConditionState::uninit(text);
    EXPECT_FALSE(initialize_condition(state, run.params)) << text;
    // This has to stop the test, since std::get on the next line throws if the variant no longer
    // holds the raw text.
    ASSERT_FALSE(state.is_init());
    EXPECT_EQ(std::get<ConditionState::kUninit>(state.v).text.as_str(), text);
    EXPECT_EQ(evaluate_condition(state, run.params, run.at(16)).error().message(), "Condition is uninitialized");
  }
  ConditionState literal = ConditionState::uninit("1 < 2");
  ASSERT_TRUE(initialize_condition(literal, run.params));
  // An empty field list is a valid result of initialisation, so it can't be used to tell whether a
  // state is initialised.
  EXPECT_TRUE(literal.initialized()->fields.empty());
}

TEST(Conditions, RefuseParametersOfAnotherSignatureOnly) {
  const test::Run run = condition_run();
  ConditionState state = ConditionState::uninit("p.a = 15");
  ASSERT_TRUE(initialize_condition(state, run.params));
  // Another set of the same start date and functions: accepted.
  SealedParameters same = seal_parameters(run.params.internal);
  EXPECT_TRUE(evaluate_condition(state, same, run.at(16)).value());
  CustomFunctions fs;
  // The condition never calls f, yet adding it changes the signature. The check compares whole
  // parameter sets, not just the parts a condition uses.
  fs["f"] = {"f", {}, {}};
  Parameters other = run.params.internal;
  other.custom_functions = fs;
  SealedParameters different = seal_parameters(other);
  EXPECT_EQ(evaluate_condition(state, different, run.at(16)).error().message(),
            "Invalid parameter signature; parameters could be corrupted");
  // Collecting fields makes the same signature check as evaluating, so a condition can't be walked
  // with foreign parameters either.
  EXPECT_EQ(collect_required_metrics(state.initialized()->condition, different).error().message(),
            "Invalid parameter signature; parameters could be corrupted");
}

TEST(Conditions, SavedAndReadBackEvaluateAlike) {
  const test::Run run = condition_run();
  // The texts cover both outcomes at block 16. The first holds because 15 > 12, the second fails
  // because 15 > 15 is false and p.b peaks at 30, below 31, and the third holds because 30 < 30 is
  // false.
  for (const char* text : {"p.a > 12 OR max of p.b between t=t-hours(1) and t >= 30",
                           "p.a > 15 OR max of p.b between t=t-hours(1) and t >= 31", "NOT p.b < 30"}) {
    ConditionState state = ConditionState::uninit(text);
    ASSERT_TRUE(initialize_condition(state, run.params));
    const std::string json = serial::to_json_text(state);
    auto back = serial::from_json<ConditionState>(json);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, state);
    // Writing the state that was read back must give the same text, so repeated saving and loading
    // doesn't alter the stored form.
    EXPECT_EQ(serial::to_json_text(*back), json);
    auto packed = serial::from_msgpack<ConditionState>(serial::to_msgpack(state));
    ASSERT_TRUE(packed);
    EXPECT_EQ(*packed, state);
    auto a = evaluate_condition(*back, run.params, run.at(16));
    auto b = evaluate_condition(state, run.params, run.at(16));
    // The streamed message is built only when the assertion fails, and the ternary then asks for
    // the error of a result that really failed.
    ASSERT_TRUE(a && b) << text << ": " << (a ? b.error().message() : a.error().message());
    EXPECT_EQ(*a, *b) << text;
    // Searching backwards from position 0 is a prefix test. It pins the variant name and the order
    // of members, with the condition first and its tree first inside it.
    EXPECT_EQ(json.rfind(R"({"Init":{"condition":{"tree":{)", 0), 0u) << json;
  }
}

TEST(Conditions, StoredFormsByNameIndexAndPosition) {
  struct Case {
    std::string json, expected;  // the state's debug form, or "!" and the error
  };
  const std::string tree = R"({"Literal":true})";
  // The field's stored and debug forms are taken from the field itself, so the cases below test
  // how a condition wraps a field, not how the field is written.
  const SimulationField clock = SimulationField::base(fields::DynField::make(fields::GlobalField{}));
  const std::string clock_field = serial::to_json_text(clock);
  const std::string clock_debug = clock.debug();
  const Case cases[] = {
      {R"({"Uninit":"a > 1"})", "Uninit(RawCondition(\"a > 1\"))"},
      {R"({"Uninit":["a > 1"]})", "Uninit(RawCondition(\"a > 1\"))"},
      {R"({"Uninit":["a","b"]})", "!invalid length 2, expected tuple struct RawCondition with 1 element"},
      {R"({"Uninit":["a","b",])", "!trailing comma at line 1 column 20"},  // the text breaks off first
      {R"({"Uninit":[]})", "!invalid length 0, expected tuple struct RawCondition with 1 element at line 1 column 12"},
      {R"({"Init":{"fields":[],"condition":{"parameter_signature":7,"tree":)" + tree + R"(},"x":1}})",
       "Init(InitializedCondition { condition: Condition { tree: Literal(true), parameter_signature: Signature(7) }, "
       "fields: [] })"},
      {R"({"Init":[[)" + tree + R"(,7],[{"Instant":)" + clock_field + R"(},{"Timeseries":)" + clock_field + R"(}]]})",
       "Init(InitializedCondition { condition: Condition { tree: Literal(true), parameter_signature: Signature(7) }, "
       "fields: [Instant(" + clock_debug + "), Timeseries(" + clock_debug + ")] })"},
      {R"({"Init":{"condition":{"tree":)" + tree + R"(},"fields":[]}})", "!missing field `parameter_signature`"},
      {R"({"Init":{"condition":{"tree":)" + tree + R"(,"tree":)" + tree + R"(,"parameter_signature":1},"fields":[]}})",
       "!duplicate field `tree`"},
      {R"({"Init":{"condition":[)" + tree + R"(],"fields":[]}})",
       "!invalid length 1, expected struct Condition with 2 elements"},
      {R"({"Init":{"condition":[)" + tree + R"(,1],"fields":[{"Later":"p.a"}]}})",
       "!unknown variant `Later`, expected `Instant` or `Timeseries`"},
      {R"({"Ready":"a"})", "!unknown variant `Ready`, expected `Uninit` or `Init`"},
  };
  for (const Case& c : cases) {
    auto r = serial::from_json<ConditionState>(c.json);
    std::string got = r ? r->debug() : "!" + r.error().message;
    // Error positions shift with the length of the JSON pieces joined above, so they are cut off
    // unless the expected text names one. Where the message has no position, find gives npos and
    // substr keeps it whole.
    if (!r && c.expected.find(" at line ") == std::string::npos) got = got.substr(0, got.find(" at line "));
    EXPECT_EQ(got, c.expected) << c.json;
  }
  // MessagePack may name the variant by its index and members by position:
  // {1: {0: {0: {"Literal": false}, 1: 9}, 1: []}}.
  const std::string bytes = test_support::unhex("81 01 82 00 82 00 81 a7 4c 69 74 65 72 61 6c c2 01 09 01 90");
  auto by_index = serial::from_msgpack<ConditionState>(bytes);
  ASSERT_TRUE(by_index) << by_index.error().message;
  EXPECT_EQ(by_index->debug(),
            "Init(InitializedCondition { condition: Condition { tree: Literal(false), parameter_signature: "
            "Signature(9) }, fields: [] })");
}

// A stored condition's fields are made again from its tree, whatever was
// stored for them: the initialisation of its text is the oracle; a copy
// whose fields were right keeps sharing them, and a refused tree leaves the
// state as it was.
TEST(Conditions, RecheckedStoredConditionsReadTheFieldsTheirTreeReads) {
  const test::Run run = condition_run();
  ConditionState built = ConditionState::uninit("p.a > 3 AND sum of p.b between t=0 and t > p.a");
  ASSERT_TRUE(initialize_condition(built, run.params));
  // This is a copy, so it stays fixed as the reference whatever is done to the states below.
  const std::vector<RequiredMetric> oracle = built.initialized()->fields;
  // Each edit relies on the two entries p.a and p.b. They empty the list, swap it, repeat an
  // entry, or keep the fields but change a kind. Where a new vector is assigned to f, it is fully
  // built from the old elements before f is overwritten.
  const std::function<void(std::vector<RequiredMetric>&)> edits[] = {
      [](std::vector<RequiredMetric>& f) { f.clear(); },
      [](std::vector<RequiredMetric>& f) { f = std::vector<RequiredMetric>{f[1], f[0]}; },
      [](std::vector<RequiredMetric>& f) { f.push_back(f.front()); },
      [](std::vector<RequiredMetric>& f) {  // the series read as a value
        f = std::vector<RequiredMetric>{f[0], RequiredMetric{RequiredMetric::Variant(
                                                  std::in_place_index<RequiredMetric::kInstant>,
                                                  Newtype<SimulationField>{f[1].field()})}};
      },
  };
  for (const auto& edit : edits) {
    // The initialised condition is shared between copies of a state, so the edit is made on a copy
    // of the object; otherwise it would also change what built holds.
    InitializedCondition stored = *built.initialized();
    edit(stored.fields);
    // An edit that changed nothing would let the check after the recheck pass without proving
    // anything.
    ASSERT_NE(stored.fields, oracle);
    // The state is put together directly in its initialised form, as one read from storage would
    // be, because initialize_condition would compute the right fields itself.
    ConditionState state{ConditionState::Variant(std::in_place_index<ConditionState::kInit>,
                                                 SharedInitialized{std::make_shared<InitializedCondition>(stored)})};
    ASSERT_TRUE(recheck_initialized_condition(state, run.params));
    EXPECT_EQ(state.initialized()->fields, oracle);
    EXPECT_EQ(state.initialized()->condition, built.initialized()->condition);
  }
  ConditionState same = built;
  ASSERT_TRUE(recheck_initialized_condition(same, run.params));
  EXPECT_EQ(same.initialized(), built.initialized());

  const test::Run other(10, {"q.a"});
  ConditionState foreign = ConditionState::uninit("q.a > 1");
  ASSERT_TRUE(initialize_condition(foreign, other.params));
  InitializedCondition edited = *foreign.initialized();
  // With the signature set to match, the refusal has to come from looking up the tree's field, not
  // from the signature comparison.
  edited.condition.parameter_signature = run.params.signature;
  ConditionState state{ConditionState::Variant(std::in_place_index<ConditionState::kInit>,
                                               SharedInitialized{std::make_shared<InitializedCondition>(edited)})};
  // The address is taken before the refused call, so the last check catches a replacement even if
  // its contents were equal.
  const InitializedCondition* before = state.initialized();
  EXPECT_EQ(recheck_initialized_condition(state, run.params).error().chain_text(),
            "a field it reads has no name in the parameters: No field parser registered for protocol q");
  EXPECT_EQ(state.initialized(), before);
}

}  // namespace condition_test
}  // namespace dva::microlang

namespace dva::microlang {
namespace condition_test {

// Counts the arrays and objects along the deepest path. A scalar gives 0, an empty array 1, and an
// array holding an empty array beside a number gives 2.
std::size_t nesting(const serial::Value& v) {
  std::size_t deepest = 0;
  for (const serial::Value& c : v.children()) deepest = std::max(deepest, nesting(c));
  bool container = v.kind() == serial::Kind::Array || v.kind() == serial::Kind::Object;
  return deepest + (container ? 1 : 0);
}

TEST(Conditions, EveryConditionThatParsesCanBeSavedInsideTheState) {
  // The agent field has to be among the known fields, because every text below contains it and
  // must pass initialisation, not just parsing.
  test::Run run(10, {"bob.p.x", "p.a"});
  // Leaves as deep as the stored form makes them: an agent field with
  // options, inside an aggregation.
  const std::string leaf = "sum of bob.p.x:{\"1\", n=\"2\"} between t=t-days(1) and t";
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Kind {
    std::string name;
    // Builds a condition with n extra levels or terms of its kind; at n = 0 it is the plain leaf
    // compared with 1.
    std::function<std::string(int)> text;
  };
  const Kind kinds[] = {
      {"powers", [&](int n) { return leaf + repeat(" ^ " + leaf, n) + " > 1"; }},
      {"sums", [&](int n) { return leaf + repeat(" + " + leaf, n) + " > 1"; }},
      {"calls", [&](int n) { return repeat("max(1, ", n) + leaf + repeat(")", n) + " > 1"; }},
      {"NOT", [&](int n) { return repeat("NOT ", n) + leaf + " > 1"; }},
      {"AND", [&](int n) { return leaf + " > 1" + repeat(" AND " + leaf + " > 1", n); }},
      {"parentheses", [&](int n) { return repeat("(", n) + leaf + repeat(")", n) + " > 1"; }},
  };
  for (const Kind& k : kinds) {
    // The deepest of its kind that still parses.
    int n = 0;
    while (n < 200 && parse_bool_expr(k.text(n + 1)).ok()) ++n;
    // The cap of 200 keeps the search finite. Reaching it would mean the parser refused nothing,
    // so n would not be the deepest condition of its kind and the checks below would not test the
    // limit.
    ASSERT_LT(n, 200) << k.name;
    ConditionState state = ConditionState::uninit(k.text(n));
    ASSERT_TRUE(initialize_condition(state, run.params)) << k.name;
    // The state file holds a condition about 15 levels down.
    serial::Value doc = serial::to_value(state);
    // Every pass puts the document into a new one-element array and so adds exactly one level of
    // nesting. After the push doc has been moved from, and assigning the wrapper gives it a value
    // again.
    for (int level = 0; level < 15; ++level) {
      serial::Value wrapper = serial::Value::array();
      wrapper.push(std::move(doc));
      doc = std::move(wrapper);
    }
    // Nesting is measured with the wrappers included, so it's the whole document, not the
    // condition alone, that must stay below the limit.
    EXPECT_LT(nesting(doc), static_cast<std::size_t>(serial::kJsonDepthLimit)) << k.name << " at " << n;
    auto text = serial::to_json_text_readable(doc);
    ASSERT_TRUE(text) << k.name;
    // Reading the text back shows that the parser accepts the depth too, not just the writer; a
    // condition that could be saved but not loaded would fail here.
    EXPECT_TRUE(serial::parse_json(*text).ok()) << k.name;
  }
}

}  // namespace condition_test
}  // namespace dva::microlang
