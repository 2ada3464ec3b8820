// The Python half of the pool-call data set: `uniswap_v3_pool_calls`
// (`UniswapV3PoolCallsRowDataColumns`: times in whole seconds, the fraction
// dropped; senders as address texts; each call's data as a dict).
#include <array>
#include <span>
#include <string>

#include "python/data_set_method.hpp"
#include "python/datasets/provider_methods.hpp"
#include "vediduzo/datasets/pool_calls.hpp"

namespace dva::py {

namespace {

struct PoolCallsColumnsDecl {
  static constexpr const char* kName = "UniswapV3PoolCallsRowDataColumns";
  using Row = vediduzo::UniswapV3PoolCallsRowData;
  static std::span<const Field<Row>> fields() {
    static const Field<Row> fields[] = {
        field<Row>("timestamp", [](const Row& r) { return r.timestamp.unix_seconds(); }),
        field<&Row::block_number>("block_number"),
        field<&Row::trace_index>("trace_index"),
        field<&Row::call_name>("call_name"),
        field<Row>("from", [](const Row& r) { return r.from.lower_text(); }, "PyWallet"),
        field<Row>("data", [](const Row& r) -> const JsonMap& { return r.data; }, "PyJsonMap"),
    };
    return fields;
  }
};
using PoolCallsColumns = ColumnsOf<PoolCallsColumnsDecl>;

struct PoolCallsMethod : ContractIntervalArgs<vediduzo::PoolCallsDataSet> {
  using Class = PoolCallsColumns;
  static constexpr const char* kName = "uniswap_v3_pool_calls";
};

}  // namespace

DVA_DATA_CLASS(PoolCallsColumns)

PyMethodDef pool_calls_method() { return provider_method<PoolCallsMethod>(); }

}  // namespace dva::py
