// The data library's failures as its callers report them: a failed load of
// the connection file wrapped as Vediduzo, and the causes each variant
// reports when it travels as a general error, written once.
#include <gtest/gtest.h>

#include "clock/errors.hpp"
#include "vediduzo/cache/cache_file.hpp"
#include "vediduzo/config/connection_config.hpp"

namespace dva::vediduzo {
namespace data_access_error_test {

using clock::DataAccessError;

TEST(DataAccessErrorOfTheDataLibrary, AFailedLoadShowsItsTextAfterVediduzoError) {
  const auto loaded = parse_connection_config("[proxy]\nurl = \"caf\xe9\"\n");
  ASSERT_FALSE(loaded.ok());
  const DataAccessError e = DataAccessError::Vediduzo{loaded.error()};
  EXPECT_EQ(e.message(), "Vediduzo error: stream did not contain valid UTF-8");
}

TEST(DataAccessErrorOfTheDataLibrary, EdgeTextsAndReportedCauses) {
  EXPECT_EQ(DataAccessError(DataAccessError::InvalidTimeStamp{-1}).message(), "Invalid timestamp: -1");
  EXPECT_EQ(DataAccessError(DataAccessError::Generics{{}}).message(), "Generic errors: []");
  const QueryError query("outer", QueryError("inner"));
  struct Case {
    const char* name;
    DataAccessError e;
    std::size_t causes;
  } cases[] = {
      {"Connection reports no cause", DataAccessError::Connection{query}, 0},
      {"Vediduzo reports no cause", DataAccessError::Vediduzo{query}, 0},
      {"Generic reports the error inside", DataAccessError::Generic{query}, 2},
  };
  for (const Case& c : cases) {
    const ChainedError carried = c.e.into_error();
    EXPECT_EQ(carried.message(), c.e.message()) << c.name;
    EXPECT_EQ(carried.cause_count(), c.causes) << c.name;
  }
  EXPECT_EQ(DataAccessError(DataAccessError::Generic{query}).into_error().chain_text(), "Generic error: outer: inner");
}

// Generic shows the message of the error it holds and reports that error as
// its cause; every text of the chain says the message once, below any context.
TEST(DataAccessErrorOfTheDataLibrary, AFailedCacheReadIsSaidOnceInEveryTextOfTheChain) {
  const std::string path = ::testing::TempDir() + "no-such-dir/blocks_from_interval-0000000000000000";
  const auto read = read_cache_file("blocks_from_interval(chain = Ethereum)", path);
  ASSERT_FALSE(read.ok());
  const std::string once = "Error reading cache file '" + path +
                           "': No such file or directory (os error 2) blocks_from_interval(chain = Ethereum)";
  ASSERT_EQ(read.error().message(), once);
  const ChainedError carried = DataAccessError(DataAccessError::Generic{read.error()}).into_error();
  EXPECT_EQ(carried.chain_text(), "Generic error: " + once);
  EXPECT_EQ(carried.debug_text(), "Generic error: " + once);
  EXPECT_EQ(carried.context("Cannot get the stop block").chain_text(),
            "Cannot get the stop block: Generic error: " + once);
}

}  // namespace data_access_error_test
}  // namespace dva::vediduzo
