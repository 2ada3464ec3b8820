// Pool discovery: the pool that stands for a token pair in recorded data is
// the pair's pool with the largest total value locked (IEEE total order, NaN
// rows dropped, the later of equal rows winning), described by its own token
// order, its fee tier from the pool-information data set and whether that
// order differs from the asked pair (`reversed`). Keeps no state; every data
// call goes through the data source's cached calls.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "base/result.hpp"
#include "clock/data_source.hpp"
#include "clock/errors.hpp"
#include "spot/pool_info.hpp"

namespace dva::spot {

inline constexpr std::string_view kSameSymbolPool = "pool tokens carry the same symbol";

// The index of the row with the largest TVL in the IEEE total order (-0.0
// below +0.0, +inf above all finite values), the last of equal rows; rows
// with NaN TVL never chosen; none when no row is left.
std::optional<std::size_t> select_pool_by_tvl(std::span<const clock::TokenPairPool> rows) noexcept;

// The asynchronous body, run on a worker or the calling thread. Failures:
// the data calls' Generic errors unchanged; Spot(NoDataSourceForThisPair(pair))
// when no row is usable or the pool information is absent;
// Spot(MissingAsset(pool)) for an absent symbol; Generic("the pool <address>
// of the data source has the token0 symbol `<text>`, which is no token symbol:
// a token symbol is ...", kNoTokenSymbol) for a symbol that is no token
// symbol;
// Spot(SpotOracleMisConfigured("pool tokens carry the same symbol")) for a
// pool whose two symbols are equal (its pair could be neither priced nor
// stored); Generic("invalid decimal text ...") for a fee tier that is no
// decimal.
Result<HistoricalPoolInfo, clock::DataAccessError> fetch_historical_pool_info_async(const clock::DataSource& source,
                                                                                    const TokenSymbolPair& pair);

// Blocking entry on the process-wide runtime with the process-wide source;
// either one's failure to be made is Generic with its text. Must not be
// called from a runtime task (a stop).
Result<HistoricalPoolInfo, clock::DataAccessError> fetch_historical_pool_info(const TokenSymbolPair& pair);

}  // namespace dva::spot
