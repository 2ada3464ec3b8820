// Each data set's GraphQL variables as sent, made from the call's arguments:
// every member written in order, null when absent, addresses in lower case,
// a block as its digits and a time as the kit writes it ("2024-03-01 12:00:00.500 UTC").
#include <string>

#include <gtest/gtest.h>

#include "serial/serial.hpp"
#include "vediduzo/datasets/blocks.hpp"
#include "vediduzo/datasets/compound_v2_globals.hpp"
#include "vediduzo/datasets/compound_v2_market_borrow_index.hpp"
#include "vediduzo/datasets/compound_v2_market_snapshot.hpp"
#include "vediduzo/datasets/exchange_rate.hpp"
#include "vediduzo/datasets/liquidity_positions.hpp"
#include "vediduzo/datasets/slot0.hpp"
#include "vediduzo/datasets/token_info.hpp"

namespace dva::vediduzo {
namespace graphql_variables_test {

using clock::BlockNumberOrTimestamp;

// Turns a data set's arguments into the JSON text of its variables, by way of the data set's own
// static graphql_variables. S cannot be deduced from a parameter of type S::Args, so the calls
// name it; in return the arguments can be given as a bare braced list, in the order of the Args
// members.
template <class S>
std::string sent(const typename S::Args& args) {
  return serial::to_json_text(S::graphql_variables(args));
}

TEST(DataSetGraphqlVariables, ComeFromTheCallsArguments) {
  // The digits mix upper and lower case on purpose, so that the lower-case form in the expected
  // text shows the change. The call to value() relies on the literal being a valid address.
  const Asset asset{Address(parse_hex_address("0xAB000000000000000000000000000000000000Cd").value())};
  // The JSON quotes are part of this string, so it is joined into the expected objects without
  // further quoting.
  const std::string a = "\"0xab000000000000000000000000000000000000cd\"";
  // The second argument counts nanoseconds: 500,000,000 of them are the half second that is
  // written as .500.
  const BlockNumberOrTimestamp noon =
      BlockNumberOrTimestamp::timestamp(UtcTime::from_unix(1709294400, 500000000).value());  // 2024-03-01 12:00:00.500
  // A block is sent as a JSON string, "17000000", because the same member may hold a time; limit
  // and offset are sent as plain numbers.
  const BlockNumberOrTimestamp block = BlockNumberOrTimestamp::block(17000000);
  struct Case {
    const char* name;
    std::string got, expected;
  } cases[] = {
      {"exchange rate, all given",
       sent<ExchangeRateDataSet>({asset, block, noon, 5, 2}),
       "{\"contract\":" + a + ",\"begin\":\"17000000\",\"end\":\"2024-03-01 12:00:00.500 UTC\",\"limit\":5,\"offset\":2}"},
      {"exchange rate, optionals absent",
       sent<ExchangeRateDataSet>({asset, block, std::nullopt, std::nullopt, std::nullopt}),
       "{\"contract\":" + a + ",\"begin\":\"17000000\",\"end\":null,\"limit\":null,\"offset\":null}"},
      {"slot0 at a block", sent<Slot0DataSet>({asset, block}), "{\"contract\":" + a + ",\"at\":\"17000000\"}"},
      {"slot0 without a point", sent<Slot0DataSet>({asset, std::nullopt}), "{\"contract\":" + a + ",\"at\":null}"},
      {"liquidity positions", sent<LiquidityPositionsDataSet>({asset, noon}),
       "{\"contract\":" + a + ",\"at\":\"2024-03-01 12:00:00.500 UTC\"}"},
      {"blocks", sent<BlocksFromIntervalDataSet>({clock::Blockchain::Ethereum, block, std::nullopt, 3, std::nullopt}),
       "{\"_blockchain\":\"Ethereum\",\"begin\":\"17000000\",\"end\":null,\"limit\":3,\"offset\":null}"},
      {"token", sent<TokenInfoDataSet>({clock::Blockchain::Ethereum, parse_token_descriptor("WETH")}),
       "{\"_blockchain\":\"Ethereum\",\"descriptor\":\"WETH\"}"},
      {"all tokens", sent<AllTokenInfoDataSet>({clock::Blockchain::Ethereum}), "{\"_blockchain\":\"Ethereum\"}"},
      {"market snapshot", sent<MarketSnapshotDataSet>({asset, true, block}),
       "{\"market\":" + a + ",\"exclusive_upper_bound\":true,\"at\":\"17000000\"}"},
      {"borrow index", sent<MarketBorrowIndexDataSet>({asset, "AccrueInterest", std::nullopt}),
       "{\"market\":" + a + ",\"event_type\":\"AccrueInterest\",\"at\":null}"},
      {"globals", sent<GlobalsDataSet>({std::nullopt, noon}), "{\"begin\":null,\"end\":\"2024-03-01 12:00:00.500 UTC\"}"},
  };
  // Whole texts are compared, so a member that moves, is renamed or is left out instead of written
  // as null fails its row. The name of the address member differs: contract in the pool and
  // exchange-rate queries, market in the two market ones.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
}

}  // namespace graphql_variables_test
}  // namespace dva::vediduzo
