// The built-in pool's protocol sections: the generic pool lists (Pools_for_
// and Pool_for_ a pool state, the state's keys standing beside "pool_name"),
// the custom and historical pool states, the simulation section
// (UniswapV3Protocol) and the transaction-generation parameters with their
// distributions. Each record is described once (pools.cpp); their schemas
// carry the names, identities and descriptions the factories publish.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/codecs.hpp"
#include "core/address.hpp"
#include "core/identifier.hpp"
#include "core/number_codecs.hpp"
#include "core/number_forms.hpp"
#include "core/token_symbol.hpp"
#include "serial/ordered_map.hpp"
#include "serial/record.hpp"

namespace dva::config {

// ---- distributions and transaction generation -------------------------------

struct PoissonDistribution {
  Amount nb_of_users_to_simulate;
};
struct LinearDistribution {
  Amount nb_of_users_to_simulate;
};
struct UniformDistribution {
  Amount min;
  Amount max;
};
struct NormalDistribution {
  Amount mean;
  Amount std;
};
struct Discrete {
  std::vector<Amount> weights;
};

// A map of one key, the variant's name, holding its record.
using FrequencyDistribution = std::variant<PoissonDistribution, LinearDistribution>;
// "discrete" and "two_dim_discrete" carry the same record; the index tells
// which one was written.
using ValueDistribution = std::variant<UniformDistribution, NormalDistribution, Discrete, Discrete>;

struct TransactionGenerationParams {
  std::optional<UIntAmount> tick_spacing;
  FrequencyDistribution frequency;
  serial::OrderedMap<Identifier, ValueDistribution> values;
};

// A pool's generation parameters by name: the keys of its pool entry other
// than "pool_name".
struct TransactionGeneration {
  serial::OrderedMap<Identifier, TransactionGenerationParams> params;
};

// ---- pool lists ----------------------------------------------------------------

template <class T>
struct Pool {
  IdentifierOrAddress pool_name = Identifier::literal("_");
  T data;
};

template <class T>
struct Pools {
  std::vector<Pool<T>> pools;
};

// ---- the built-in pool's sections --------------------------------------------------

enum class BalanceUnit : std::uint8_t { Token0, Token1 };

struct UniswapV3InitialBalance {
  Amount amount;
  BalanceUnit unit = BalanceUnit::Token0;
};

struct UniswapV3CustomState {
  TokenSymbol symbol_token0 = TokenSymbol::literal("_");
  TokenSymbol symbol_token1 = TokenSymbol::literal("_");
  Amount fee_tier;
  UniswapV3InitialBalance initial_balance;
};

struct UniswapV3HistoricalState {
  Address address;
};

struct Uniswapv3InitialState {
  std::optional<Pools<UniswapV3CustomState>> custom_state;
  std::optional<Pools<UniswapV3HistoricalState>> historical_state;
};

// The simulation section.
struct UniswapV3Protocol {
  Uniswapv3InitialState initial_state;
  std::optional<Pools<TransactionGeneration>> random_generation_params;
};

// The back-test section.
using UniswapV3BacktestSection = Pools<UniswapV3HistoricalState>;

}  // namespace dva::config

DVA_SERIAL_RECORD(dva::config::PoissonDistribution);
DVA_SERIAL_RECORD(dva::config::LinearDistribution);
DVA_SERIAL_RECORD(dva::config::UniformDistribution);
DVA_SERIAL_RECORD(dva::config::NormalDistribution);
DVA_SERIAL_RECORD(dva::config::Discrete);
DVA_SERIAL_ENUM(dva::config::FrequencyDistribution);
DVA_SERIAL_ENUM(dva::config::ValueDistribution);
DVA_SERIAL_RECORD(dva::config::TransactionGenerationParams);
// A unit read from {"token0": {}} as from {"token0": null}: the empty map
// stands for the variant's absent payload.
template <>
struct dva::serial::Codec<dva::config::BalanceUnit> : dva::serial::EnumCodec<dva::config::BalanceUnit> {
  static const dva::serial::UnitEnum<dva::config::BalanceUnit>& describe();
  static Status read(const Decoder& d, dva::config::BalanceUnit& out);
};
DVA_SERIAL_RECORD(dva::config::UniswapV3InitialBalance);
DVA_SERIAL_RECORD(dva::config::UniswapV3CustomState);
DVA_SERIAL_RECORD(dva::config::UniswapV3HistoricalState);
DVA_SERIAL_RECORD(dva::config::Uniswapv3InitialState);
DVA_SERIAL_RECORD(dva::config::UniswapV3Protocol);

// Generation parameters read from the keys a pool entry leaves; in schemas,
// an object whose every other key holds TransactionGenerationParams.
template <>
struct dva::serial::Codec<dva::config::TransactionGeneration> {
  using Map = decltype(dva::config::TransactionGeneration::params);
  static Status read(const Decoder& d, dva::config::TransactionGeneration& out) {
    return Codec<Map>::read(d, out.params);
  }
  static Status read_flat(const Decoder& d, FlatEntries& entries, dva::config::TransactionGeneration& out) {
    return Codec<Map>::read_flat(d, entries, out.params);
  }
  static void write(Encoder& e, const dva::config::TransactionGeneration& v) { Codec<Map>::write(e, v.params); }
  static std::size_t flat_count(const dva::config::TransactionGeneration& v) { return v.params.size(); }
  static void write_flat(Encoder& e, const dva::config::TransactionGeneration& v) {
    Codec<Map>::write_flat(e, v.params);
  }
  static const TypeInfo& type();
};

namespace dva::config {
// The schema name and identity of a pool state: the stem of the generic
// list names.
template <class T>
struct PoolStateNames;
template <>
struct PoolStateNames<UniswapV3CustomState> {
  static constexpr const char* name = "UniswapV3CustomState";
  static constexpr const char* id = "simulator::config::v1::simulation_env::uniswap_v3::UniswapV3CustomState";
};
template <>
struct PoolStateNames<UniswapV3HistoricalState> {
  static constexpr const char* name = "UniswapV3HistoricalState";
  static constexpr const char* id = "simulator::config::v1::simulation_env::uniswap_v3::UniswapV3HistoricalState";
};
template <>
struct PoolStateNames<TransactionGeneration> {
  static constexpr const char* name = "TransactionGeneration";
  static constexpr const char* id = "simulator::config::v1::simulation_env::random_generation::TransactionGeneration";
};

// The pool lists' descriptions and schema types (pools.cpp).
template <class T>
const serial::Record<Pool<T>>& describe_pool();
template <class T>
const serial::Record<Pools<T>>& describe_pools();
template <class T>
const serial::TypeInfo& pool_type();
template <class T>
const serial::TypeInfo& pools_type();
}  // namespace dva::config

// The pool lists read as records named "Pool" and "Pools" ("expected struct
// Pool") and stand in schemas as "Pool_for_<state>" and "Pools_for_<state>".
template <class T>
struct dva::serial::Codec<dva::config::Pool<T>> : dva::serial::RecordCodec<dva::config::Pool<T>> {
  static const Record<dva::config::Pool<T>>& describe() { return dva::config::describe_pool<T>(); }
  static const TypeInfo& type() { return dva::config::pool_type<T>(); }
};
template <class T>
struct dva::serial::Codec<dva::config::Pools<T>> : dva::serial::RecordCodec<dva::config::Pools<T>> {
  static const Record<dva::config::Pools<T>>& describe() { return dva::config::describe_pools<T>(); }
  static const TypeInfo& type() { return dva::config::pools_type<T>(); }
};
