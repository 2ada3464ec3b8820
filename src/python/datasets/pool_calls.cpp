// The Python half of the pool-call data set: `uniswap_v3_pool_calls`
// (`UniswapV3PoolCallsRowDataColumns`).
#include <array>
#include <string>

#include "python/data_set_method.hpp"
#include "python/datasets/provider_methods.hpp"
#include "vediduzo/datasets/pool_calls.hpp"

namespace dva::py {

namespace {

// Exposes a pool's calls over an interval to Python as columns, pairing the field declaration with
// a method whose arguments come from a shared base.
struct PoolCallsColumnsDecl {
  static constexpr const char* kName = "UniswapV3PoolCallsRowDataColumns";
  using Row = vediduzo::UniswapV3PoolCallsRowData;
  // Nothing is dropped or moved, so the sender stays a column here; only the Python types of two
  // fields are named.
  static RowFields<Row> fields() { return RowFields<Row>().typed("from", "PyWallet").typed("data", "PyJsonMap"); }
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
