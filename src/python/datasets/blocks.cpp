// The Python half of the block data set: `blocks_from_interval`
// (`BlockInfoColumns`) and `get_timestamps_from_interval` (the blocks' times
// as aware UTC datetimes).
#include <array>
#include <string>
#include <vector>

#include "python/convert.hpp"
#include "python/data_set_method.hpp"
#include "python/datasets/provider_methods.hpp"
#include "vediduzo/datasets/blocks.hpp"

namespace dva::py {

namespace {

using clock::BlockInfo;

struct BlockInfoColumnsDecl {
  static constexpr const char* kName = "BlockInfoColumns";
  using Row = BlockInfo;
  static RowFields<Row> fields() { return {}; }
};
using BlockInfoColumns = ColumnsOf<BlockInfoColumnsDecl>;

struct BlocksFromIntervalMethod {
  using DataSet = vediduzo::BlocksFromIntervalDataSet;
  using Class = BlockInfoColumns;
  static constexpr const char* kName = "blocks_from_interval";
  static constexpr std::array kParams{"blockchain", "begin", "end"};
  // `end` may be left out or None; bound_arg then passes on an empty bound.
  static constexpr std::size_t kRequired = 2;
  static constexpr CallErrorText kCallError = CallErrorText::Generic;
  // All three Python values are read before the chain name is looked up, so an `end` of the wrong
  // kind raises its argument error even when the name is unknown too. An unknown name comes back
  // as text and reads "Error in blocks_from_interval: <text>".
  static Result<DataSet::Args, std::string> args(const Arguments& a) {
    const std::string blockchain = arg_str(a, 0);
    const clock::BlockNumberOrTimestamp begin = bound_at(a, 1);
    const std::optional<clock::BlockNumberOrTimestamp> end = bound_arg(a, 2);
    DVA_TRY(clock::Blockchain chain, blockchain_of(blockchain));
    return DataSet::Args{chain, begin, end, std::nullopt, std::nullopt};
  }
};

// Runs the same data set as blocks_from_interval but declares no Class, because declared_result
// picks to_python first. Without kRequired, both parameters are required.
struct TimestampsFromIntervalMethod {
  using DataSet = vediduzo::BlocksFromIntervalDataSet;
  static constexpr const char* kName = "get_timestamps_from_interval";
  static constexpr std::array kParams{"timestamp_start", "timestamp_end"};
  static constexpr CallErrorText kCallError = CallErrorText::Generic;
  static Result<DataSet::Args, std::string> args(const Arguments& a) {
    const UtcTime start = utc_time_arg(a, 0);
    const UtcTime end = utc_time_arg(a, 1);
    // The method has no blockchain parameter, so the chain is fixed here.
    return DataSet::Args{clock::Blockchain::Ethereum, clock::BlockNumberOrTimestamp::timestamp(start),
                         clock::BlockNumberOrTimestamp::timestamp(end), std::nullopt, std::nullopt};
  }
  static Outcome to_python(std::vector<BlockInfo> rows) {
    // The new list's slots are null until the loop fills them, so it must not reach Python
    // earlier. No rows give an empty list.
    Object list = check(PyList_New(static_cast<Py_ssize_t>(rows.size())));
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // PyList_SET_ITEM takes over the reference, hence release(); keeping ownership here would
      // drop the datetime twice.
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), utc_datetime(rows[i].timestamp).release());
    }
    return list;
  }
};

}  // namespace

DVA_DATA_CLASS(BlockInfoColumns)

PyMethodDef blocks_from_interval_method() { return provider_method<BlocksFromIntervalMethod>(); }
PyMethodDef timestamps_from_interval_method() { return provider_method<TimestampsFromIntervalMethod>(); }

}  // namespace dva::py
