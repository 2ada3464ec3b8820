// The Python half of the pool-information data set: `uniswap_v3_pool_info`
// (a `UniswapV3PoolInfo` row: nine fields, the block dropped, the creation
// time as a datetime) and `get_univ3_pool_info` (the pool of a pair with the most
// value locked, as a dict). Addresses are read before the runtime is
// entered, so a bad one never reaches the cache or the call log.
#include <array>
#include <string>

#include "python/data_set_method.hpp"
#include "python/datasets/provider_methods.hpp"
#include "vediduzo/datasets/pool_choice.hpp"
#include "vediduzo/datasets/pool_info.hpp"

namespace dva::py {

namespace {

using vediduzo::UniswapV3PoolInfo;

struct PoolInfoDecl {
  static constexpr const char* kName = "UniswapV3PoolInfo";
  using Row = UniswapV3PoolInfo;
  static RowFields<Row> fields() {
    return RowFields<Row>()
        .drop("created_at_block")
        .shown("created_at_timestamp", [](const Row& p) { return p.created_at_timestamp; });
  }
};
using PoolInfoRow = RowOf<PoolInfoDecl>;

struct PoolInfoMethod {
  using DataSet = vediduzo::PoolInfoDataSet;
  using Class = PoolInfoRow;
  static constexpr const char* kName = "uniswap_v3_pool_info";
  static constexpr std::array kParams{"contract"};
  static std::string absent(const DataSet::Args& a) {
    return "the data source knows no pool at " + a.contract.address.lower_text();
  }
  static Result<DataSet::Args, std::string> args(const Arguments& a) {
    const std::string contract = arg_str(a, 0);
    DVA_TRY(vediduzo::Asset pool, contract_of(contract));
    return DataSet::Args{pool};
  }
};

struct PoolChoiceArgs {
  std::string token0, token1, token0_address, token1_address;
};

struct Univ3PoolChoiceMethod {
  static constexpr const char* kName = "get_univ3_pool_info";
  static constexpr const char* kErrorName = "get_pool_info";
  static constexpr std::array kParams{"token0", "token1", "token0_address", "token1_address"};
  static constexpr CallErrorText kCallError = CallErrorText::Generic;
  static Result<PoolChoiceArgs, std::string> args(const Arguments& a) {
    return PoolChoiceArgs{arg_str(a, 0), arg_str(a, 1), arg_str(a, 2), arg_str(a, 3)};
  }
  static Result<vediduzo::ChosenPool, ChainedError> run(const DataProvider& p, const PoolChoiceArgs& c) {
    return block_on_released(p, [&] {
      return vediduzo::choose_pool_by_tvl(*p.context, c.token0, c.token1, c.token0_address, c.token1_address);
    });
  }
  // Entries in the order they are made, so every run shows the same dict.
  static Outcome to_python(const vediduzo::ChosenPool& c) {
    Object dict = check(PyDict_New());
    const auto put = [&](const char* key, const Object& value) {
      check_status(PyDict_SetItemString(dict.get(), key, value.get()));
    };
    put("spot", to_py_str_list({c.token0, c.token1}));
    put("pool_address", to_py_str(c.pool_address.lower_text()));
    put("fee_tier", PyValue<double>::to_py(c.fee_tier));
    put("TVL", PyValue<double>::to_py(c.tvl));
    put("protocol_name", to_py_str(vediduzo::ChosenPool::kProtocolName));
    put("calibration_param", to_py_str(vediduzo::ChosenPool::kCalibrationParam));
    return dict;
  }
};

}  // namespace

DVA_DATA_CLASS(PoolInfoRow)

PyMethodDef pool_info_method() { return provider_method<PoolInfoMethod>(); }
PyMethodDef univ3_pool_choice_method() { return provider_method<Univ3PoolChoiceMethod>(); }

}  // namespace dva::py
