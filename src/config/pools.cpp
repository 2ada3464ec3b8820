/*
 * Builds the descriptions from which pool sections are read and their schemas generated, so a
 * field's key, member and published text are stated together. Plain records and enums each get a
 * describe() with a function-local static. The pool lists are templates over a pool state: their
 * readers share the names "Pool" and "Pools", while pool_type() and pools_type() rename the schema
 * types per state. Two codecs go beyond a description: BalanceUnit has its own read step, and
 * TransactionGeneration fills in its TypeInfo by hand.
 */
#include "config/pools.hpp"

#include "serial/schema/generator.hpp"

namespace cfg = dva::config;
using dva::serial::Enum;
using dva::serial::Record;
using dva::serial::UnitEnum;
using dva::serial::Value;

namespace {
// Each prefix ends in "::" so that a type's name can be appended directly. The results are schema
// identities, so changing a prefix changes the identity of each type built on it.
constexpr const char* kDistribution = "simulator::config::v1::simulation_env::distribution::";
constexpr const char* kGeneration = "simulator::config::v1::simulation_env::random_generation::";
constexpr const char* kUniswapV3 = "simulator::config::v1::simulation_env::uniswap_v3::";
constexpr const char* kEnv = "simulator::config::v1::simulation_env::";

// id_in(kUniswapV3, "BalanceUnit") gives
// "simulator::config::v1::simulation_env::uniswap_v3::BalanceUnit".
std::string id_in(const char* space, const char* name) { return std::string(space) + name; }

// Shared by the Poisson and linear records as their field's schema description, so rewording it
// alters both schemas.
constexpr const char* kUsersToSimulate = "The number of user to simulate via distribution";
}  // namespace

const Record<cfg::PoissonDistribution>& dva::serial::Codec<cfg::PoissonDistribution>::describe() {
  using T = cfg::PoissonDistribution;
  static const Record<T> r = Record<T>("PoissonDistribution")
                                 .field("nb_of_users_to_simulate", &T::nb_of_users_to_simulate, kUsersToSimulate)
                                 .deny_unknown_fields()
                                 .schema_id(id_in(kDistribution, "PoissonDistribution"));
  return r;
}

const Record<cfg::LinearDistribution>& dva::serial::Codec<cfg::LinearDistribution>::describe() {
  using T = cfg::LinearDistribution;
  static const Record<T> r = Record<T>("LinearDistribution")
                                 .field("nb_of_users_to_simulate", &T::nb_of_users_to_simulate, kUsersToSimulate)
                                 .deny_unknown_fields()
                                 .schema_id(id_in(kDistribution, "LinearDistribution"));
  return r;
}

const Record<cfg::UniformDistribution>& dva::serial::Codec<cfg::UniformDistribution>::describe() {
  using T = cfg::UniformDistribution;
  static const Record<T> r =
      Record<T>("UniformDistribution")
          .field("min", &T::min,
                 "This number refers to the minimum end of the range within which random values are generated or "
                 "observed. The value is in Token units (and NOT cToken).")
          .field("max", &T::max,
                 "This number refers to the maximum end of the range within which random values are generated or "
                 "observed. The value is in Token units (and NOT cToken).")
          .deny_unknown_fields()
          .schema_id(id_in(kDistribution, "UniformDistribution"));
  return r;
}

const Record<cfg::NormalDistribution>& dva::serial::Codec<cfg::NormalDistribution>::describe() {
  using T = cfg::NormalDistribution;
  static const Record<T> r =
      Record<T>("NormalDistribution")
          .field("mean", &T::mean,
                 "This parameter in a normal random process represents the average or central tendency of the "
                 "distribution. It defines the central value around which randomly generated values are clustered or "
                 "observed. The value is in Token units (and NOT cToken).")
          .field("std", &T::std,
                 "This parameter in a normal random process measures the dispersion or variability around the "
                 "central tendency of the distribution. It indicates the spread of random values above and below the "
                 "mean. The value is in Token units (and NOT cToken).")
          .deny_unknown_fields()
          .schema_id(id_in(kDistribution, "NormalDistribution"));
  return r;
}

const Record<cfg::Discrete>& dva::serial::Codec<cfg::Discrete>::describe() {
  using T = cfg::Discrete;
  // Unlike the four distributions above, this record has no deny_unknown_fields(), so a stray key
  // beside "weights" is not refused by it. Both "discrete" and "two_dim_discrete" are read through
  // this one description.
  static const Record<T> r =
      Record<T>("Discrete")
          .field("weights", &T::weights,
                 "This refers to the \"discrete\" random process used to sample token_to_add. Outcomes are picked "
                 "using the weights provided and the sum of the weights should be equal to 1. For example, on any "
                 "random liquidity minting event, the random agent provides a random token to the pool, and the "
                 "token is chosen using the discrete weights provided. If the pool has two tokens WETH and WBTC and "
                 "weights are set as [0.2, 0.8], then in 20% of the cases WETH will be provided, and in 80% of the "
                 "cases WBTC will be provided.")
          .schema_id(id_in(kDistribution, "Discrete"));
  return r;
}

const Enum<cfg::FrequencyDistribution>& dva::serial::Codec<cfg::FrequencyDistribution>::describe() {
  // The variant's name is the key and newtype() puts the record directly under it: {"linear":
  // {"nb_of_users_to_simulate": ...}} gives index 1 of the std::variant.
  static const Enum<cfg::FrequencyDistribution> e =
      Enum<cfg::FrequencyDistribution>("FrequencyDistribution")
          .variant("poisson", "A frequency_process used to simulate the frequency of simulated user transactions.")
          .newtype()
          .variant("linear")
          .newtype()
          .schema_id(id_in(kDistribution, "FrequencyDistribution"));
  return e;
}

const Enum<cfg::ValueDistribution>& dva::serial::Codec<cfg::ValueDistribution>::describe() {
  // The order here has to match the alternatives of ValueDistribution. The last two are the same
  // type, Discrete, so nothing but their position tells them apart: a section written under
  // "two_dim_discrete" gives index 3, and "discrete" gives index 2. For the same reason code has
  // to select them by index, since std::get by type does not compile for a repeated alternative.
  static const Enum<cfg::ValueDistribution> e =
      Enum<cfg::ValueDistribution>("ValueDistribution")
          .variant("uniform",
                   "A uniform random process is a stochastic process in which the probability distribution of the "
                   "random variable at any given time is uniform across a specified range. In other words, every "
                   "value within the range has an equal probability of occurring at any given point in time, and "
                   "these probabilities remain constant over time.")
          .newtype()
          .variant("normal",
                   "A normal random process with one random variable, also known as a Gaussian process, or a "
                   "univariate normal process, is a stochastic process characterized by having its values drawn from "
                   "a normal (Gaussian) distribution at every point in time or space. In simpler terms, it is a "
                   "sequence of random numbers where each number follows a normal distribution.")
          .newtype()
          .variant("discrete")
          .newtype()
          .variant("two_dim_discrete")
          .newtype()
          .schema_id(id_in(kDistribution, "ValueDistribution"));
  return e;
}

const Record<cfg::TransactionGenerationParams>& dva::serial::Codec<cfg::TransactionGenerationParams>::describe() {
  using T = cfg::TransactionGenerationParams;
  // "frequency" is the one field without defaults(). Leaving out "tick_spacing" gives an empty
  // optional, and leaving out "values" an empty map.
  static const Record<T> r =
      Record<T>("TransactionGenerationParams")
          .field("tick_spacing", &T::tick_spacing)
          .defaults()
          .field("frequency", &T::frequency,
                 "Parameters needed to simulate the frequency of the transactions made by simulated users.")
          .field("values", &T::values, "Parameters needed to simulate the value of simulated users' transactions.")
          .defaults()
          .deny_unknown_fields()
          .schema_id(id_in(kGeneration, "TransactionGenerationParams"));
  return r;
}

namespace {
// The keys of this object are free names of parameter sets, so it has no list of properties.
// "additionalProperties" instead holds the schema that the value under each such name must meet,
// taken from the generator so that it follows the record's description above.
Value transaction_generation_schema(dva::serial::SchemaGenerator& g) {
  Value o = Value::object();
  o.insert("type", Value::string("object"));
  o.insert("additionalProperties", g.subschema<cfg::TransactionGenerationParams>());
  return o;
}
}  // namespace

// This codec has no describe() to derive a type from, so the TypeInfo is filled in by hand, once,
// when the static is initialised. The Custom kind goes with a schema function of its own. Name and
// identity come from PoolStateNames, which also supplies the endings of the pool lists' names, so
// the two stay in step.
const dva::serial::TypeInfo& dva::serial::Codec<cfg::TransactionGeneration>::type() {
  static const TypeInfo t = [] {
    TypeInfo i;
    i.kind = TypeKind::Custom;
    i.name = cfg::PoolStateNames<cfg::TransactionGeneration>::name;
    i.schema_id = cfg::PoolStateNames<cfg::TransactionGeneration>::id;
    i.schema = &transaction_generation_schema;
    return i;
  }();
  return t;
}

// Listed in the order of the enumerators, Token0 then Token1.
const UnitEnum<cfg::BalanceUnit>& dva::serial::Codec<cfg::BalanceUnit>::describe() {
  static const UnitEnum<cfg::BalanceUnit> e = UnitEnum<cfg::BalanceUnit>("BalanceUnit")
                                                  .variant("token0")
                                                  .variant("token1")
                                                  .schema_id(id_in(kUniswapV3, "BalanceUnit"));
  return e;
}

// Accepts one more form than the general enum reader. The children of a map alternate key and
// value, so in a map of one entry children()[0] is the key and children()[1] the payload. For
// {"token0": {}} the payload is an empty map, and the key alone is read as if the document held
// "token0". A plain "token0", {"token0": null} and a map with a filled payload all go to the
// general reader unchanged.
dva::serial::Status dva::serial::Codec<cfg::BalanceUnit>::read(const Decoder& d, cfg::BalanceUnit& out) {
  const Value& v = d.value();
  // The size test has to come before children()[1] is touched, since an empty map has no such
  // child.
  if (v.kind() == Kind::Object && v.size() == 1) {
    const Value& payload = v.children()[1];
    if (payload.kind() == Kind::Object && payload.size() == 0) return read_enum(describe(), d.at(v.children()[0]), &out);
  }
  return read_enum(describe(), d, &out);
}

const Record<cfg::UniswapV3InitialBalance>& dva::serial::Codec<cfg::UniswapV3InitialBalance>::describe() {
  using T = cfg::UniswapV3InitialBalance;
  // Unknown keys are refused by the reader alone; the generated schema does not mention the
  // restriction. Use deny_unknown_fields() instead where the schema should state it too.
  static const Record<T> r =
      Record<T>("UniswapV3InitialBalance")
          .field("amount", &T::amount,
                 "The initial amount of token0 or token1 (depending on the unit value) in the pool.")
          .field("unit", &T::unit, "Specifies if the amount is specified in token0 or token1 units.")
          .deny_unknown_fields_when_read()
          .schema_id(id_in(kUniswapV3, "UniswapV3InitialBalance"));
  return r;
}

const Record<cfg::UniswapV3CustomState>& dva::serial::Codec<cfg::UniswapV3CustomState>::describe() {
  using T = cfg::UniswapV3CustomState;
  // Neither form of unknown-key refusal is set here, because this state is flattened into a Pool
  // and its keys stand beside "pool_name". Refusing stray keys is the job of describe_pool(),
  // which knows both sets of keys. The historical state below follows the same pattern.
  static const Record<T> r =
      Record<T>("UniswapV3CustomState")
          .field("symbol_token0", &T::symbol_token0, "The symbol of the first token in the selected pool.")
          .field("symbol_token1", &T::symbol_token1, "The symbol of the second token in the selected pool.")
          .field("fee_tier", &T::fee_tier, "The fee tier of the pool.")
          .field("initial_balance", &T::initial_balance, "Parameters to define the initial balance in the pool.")
          .schema_id(id_in(kUniswapV3, "UniswapV3CustomState"));
  return r;
}

const Record<cfg::UniswapV3HistoricalState>& dva::serial::Codec<cfg::UniswapV3HistoricalState>::describe() {
  using T = cfg::UniswapV3HistoricalState;
  static const Record<T> r =
      Record<T>("UniswapV3HistoricalState")
          .field("address", &T::address,
                 "The address of the real-world pool used to fetch the initial state of the simulated pool.")
          .schema_id(id_in(kUniswapV3, "UniswapV3HistoricalState"));
  return r;
}

const Record<cfg::Uniswapv3InitialState>& dva::serial::Codec<cfg::Uniswapv3InitialState>::describe() {
  using T = cfg::Uniswapv3InitialState;
  // Each state is optional by itself: this description accepts one, both or neither, and does not
  // choose between them.
  static const Record<T> r =
      Record<T>("Uniswapv3InitialState")
          .field("custom_state", &T::custom_state,
                 "Custom state is a type of simulation starting state, where the user has the freedom to set all "
                 "parameters of the initial state of the underlying market and token balances.")
          .defaults()
          .field("historical_state", &T::historical_state,
                 "The historical state is a type of simulation start state. The simulation is initialized using a "
                 "snapshot of the market at the given starting timestamp or block number.")
          .defaults()
          .deny_unknown_fields()
          .schema_id(id_in(kUniswapV3, "Uniswapv3InitialState"));
  return r;
}

const Record<cfg::UniswapV3Protocol>& dva::serial::Codec<cfg::UniswapV3Protocol>::describe() {
  using T = cfg::UniswapV3Protocol;
  // "initial_state" must be written, though both of its own keys have defaults; the random
  // generation may be left out altogether.
  static const Record<T> r =
      Record<T>("UniswapV3Protocol")
          .field("initial_state", &T::initial_state,
                 "The initial state of the protocol refers to the state of the protocol at the start of the "
                 "simulation. This includes market parameters and initial balances of the underlying tokens.")
          .field("random_generation_params", &T::random_generation_params,
                 "Random generator parameters are needed to generate random transactions of simulated users across "
                 "the simulated protocols.")
          .defaults()
          .deny_unknown_fields()
          .schema_id(id_in(kUniswapV3, "UniswapV3Protocol"));
  return r;
}

namespace dva::config {

// A misspelt key ("pool" for "pools", "fee_teir") would otherwise leave a
// pool or a setting out without a word; the schemas keep their published
// bodies, so the reader is the one to refuse it.
template <class T>
const serial::Record<Pool<T>>& describe_pool() {
  // The template gives one static per pool state. flatten() reads T from the keys left over beside
  // "pool_name", so an entry is one flat map with no "data" key in it. With TransactionGeneration
  // as T, those remaining keys are the names of parameter sets.
  static const serial::Record<Pool<T>> r =
      serial::Record<Pool<T>>("Pool")
          .field("pool_name", &Pool<T>::pool_name)
          .flatten("data", &Pool<T>::data)
          .deny_unknown_fields_when_read();
  return r;
}

template <class T>
const serial::Record<Pools<T>>& describe_pools() {
  // A section without "pools" reads as an empty list.
  static const serial::Record<Pools<T>> r = serial::Record<Pools<T>>("Pools").field("pools", &Pools<T>::pools).defaults().deny_unknown_fields_when_read();
  return r;
}

namespace {
// Works on a copy, so everything but the name and identity stays as the record's own type has it.
// state_id is already a full path and is appended whole: for the stem "Pool_for_" and the
// historical state, the name is "Pool_for_UniswapV3HistoricalState" and the identity is kEnv, then
// "Pool_for_", then "simulator::config::v1::simulation_env::uniswap_v3::UniswapV3HistoricalState".
serial::TypeInfo renamed(const serial::TypeInfo& t, const char* stem, const char* state, const char* state_id) {
  serial::TypeInfo i = t;
  i.name = std::string(stem) + state;
  i.schema_id = std::string(kEnv) + stem + state_id;
  return i;
}
}  // namespace

// Starts from RecordCodec's type() and not from that of Codec<Pool<T>>, which itself calls
// pool_type<T>(). Going through Codec would enter this function again while its static is still
// being initialised, which is undefined behaviour. pools_type() below has the same constraint.
template <class T>
const serial::TypeInfo& pool_type() {
  static const serial::TypeInfo t = renamed(serial::RecordCodec<Pool<T>>::type(), "Pool_for_",
                                            PoolStateNames<T>::name, PoolStateNames<T>::id);
  return t;
}

template <class T>
const serial::TypeInfo& pools_type() {
  static const serial::TypeInfo t = renamed(serial::RecordCodec<Pools<T>>::type(), "Pools_for_",
                                            PoolStateNames<T>::name, PoolStateNames<T>::id);
  return t;
}

// The four templates are declared in the header but their bodies are in this file, so other files
// can use them only for states instantiated here. A new pool state needs a PoolStateNames
// specialisation and a line below; without that line, code that uses its lists does not link.
#define DVA_CONFIG_POOL_STATE(T)                                  \
  template const serial::Record<Pool<T>>& describe_pool<T>();     \
  template const serial::Record<Pools<T>>& describe_pools<T>();   \
  template const serial::TypeInfo& pool_type<T>();                \
  template const serial::TypeInfo& pools_type<T>();
DVA_CONFIG_POOL_STATE(UniswapV3CustomState)
DVA_CONFIG_POOL_STATE(UniswapV3HistoricalState)
DVA_CONFIG_POOL_STATE(TransactionGeneration)
#undef DVA_CONFIG_POOL_STATE

}  // namespace dva::config
