/*
 * Pins the exact wording that DataAccessError gives in its two text forms, message() and debug().
 * Two tables pair a built error with its expected text and a loop compares them, so a change of
 * wording has to be made here too. Two further tests look at a variable that is not valid unicode,
 * and at an error holding several others, which is also turned into a ChainedError and found again
 * by its type.
 */
#include <gtest/gtest.h>

#include "clock/errors.hpp"

namespace dva::clock {
namespace data_access_error_test {

TEST(DataAccessError, DisplayTexts) {
  // Errors that wrap a ChainedError show its top message alone: the Generic row carries "outer"
  // caused by "inner" and prints just "outer".
  const std::pair<DataAccessError, std::string> cases[] = {
      {DataAccessError::EnvironmentVariable{EnvVarErrorKind::NotPresent, "VEDIDUZO_CONFIG"},
       "Environment variable VEDIDUZO_CONFIG: environment variable not found"},
      {DataAccessError::UnderRangeBlockRetrieve{}, "Cannot retrieve block info before first known block"},
      {DataAccessError::PoolNotFound{"Asset { address: \"0xab\" }"}, "Pool not found: Asset { address: \"0xab\" }"},
      // Where the answer of no pool came from follows the asset.
      {DataAccessError::PoolNotFound{"Asset { address: \"0xab\" }", " in cache file 'f'; delete the file"},
       "Pool not found: Asset { address: \"0xab\" } in cache file 'f'; delete the file"},
      {DataAccessError::IO{"No such file"}, "IO: No such file"},
      {DataAccessError::Async{"task cancelled"}, "Async: task cancelled"},
      {DataAccessError::Connection{ChainedError("refused")}, "Connection error: refused"},
      {DataAccessError::Generic{ChainedError("outer", ChainedError("inner"))}, "Generic error: outer"},
      {DataAccessError::Vediduzo{ChainedError("bad query")}, "Vediduzo error: bad query"},
      {DataAccessError::Proxy{}, "Proxy error"},
      {DataAccessError::Spot{ChainedError("no data")}, "Spot error: no data"},
      {DataAccessError::UnknownAgent{ArcStr("alice")}, "Unknown agent: alice"},
      {DataAccessError::InvalidTimeStamp{-5}, "Invalid timestamp: -5"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.message(), text);
}

TEST(DataAccessError, DebugForms) {
  // The debug form leaves out PoolNotFound's second text, which message() appends. IO and the
  // variable name are put in quotes, the asset text is not.
  const std::pair<DataAccessError, std::string> cases[] = {
      {DataAccessError::EnvironmentVariable{EnvVarErrorKind::NotPresent, "VEDIDUZO_CONFIG"},
       "EnvironmentVariable { source: NotPresent, name: \"VEDIDUZO_CONFIG\" }"},
      {DataAccessError::UnderRangeBlockRetrieve{}, "UnderRangeBlockRetrieve"},
      {DataAccessError::Proxy{}, "Proxy"},
      {DataAccessError::IO{"No such file"}, "IO(\"No such file\")"},
      {DataAccessError::PoolNotFound{"Asset { address: \"0xab\" }"}, "PoolNotFound(Asset { address: \"0xab\" })"},
      {DataAccessError::PoolNotFound{"Asset { address: \"0xab\" }", " in cache file 'f'"},
       "PoolNotFound(Asset { address: \"0xab\" })"},
      {DataAccessError::Generic{ChainedError("boom")}, "Generic(boom)"},
      {DataAccessError::UnknownAgent{ArcStr("alice")}, "UnknownAgent(ArcStr(alice))"},
      // Quotes and blanks in the name are shown as they are, unescaped.
      {DataAccessError::UnknownAgent{ArcStr("bob \"the\" agent")}, "UnknownAgent(ArcStr(bob \"the\" agent))"},
      {DataAccessError::InvalidTimeStamp{-5}, "InvalidTimeStamp(-5)"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.debug(), text);
}

TEST(DataAccessError, AnUnreadableVariableShowsItsNameButNeverItsValue) {
  // The error is built from a kind and a name, so it has no value that it could print.
  const DataAccessError e = DataAccessError::EnvironmentVariable{EnvVarErrorKind::NotUnicode, "API_TOKEN"};
  EXPECT_EQ(e.message(), "Environment variable API_TOKEN: environment variable was not valid unicode");
  EXPECT_EQ(e.debug(), "EnvironmentVariable { source: NotUnicode, name: \"API_TOKEN\" }");
}

TEST(DataAccessError, GenericsListsEveryError) {
  const DataAccessError e = DataAccessError::Generics{{ChainedError("first failed"), ChainedError("second failed")}};
  EXPECT_EQ(e.message(), "Generic errors: [first failed, second failed]");
  // The conversion keeps the typed error inside, so a caller holding the general error can still
  // get at the variant.
  const ChainedError carried = e.into_error();
  EXPECT_EQ(carried.message(), e.message());
  ASSERT_NE(carried.find<DataAccessError>(), nullptr);
  // Positions count from zero, so 7 is the eighth alternative; adding or moving one ahead of
  // Generics changes this number.
  EXPECT_EQ(carried.find<DataAccessError>()->index(), 7u);
}

}  // namespace data_access_error_test
}  // namespace dva::clock
