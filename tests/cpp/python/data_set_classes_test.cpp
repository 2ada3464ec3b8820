// Every data-set class of the module shows its row's fields: its attribute
// names are the row description's field names, less the fields a class
// drops and with the attributes it adds (the table below lists each such
// difference), and every class of the provider's results is in the list.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "python/data_classes.hpp"

namespace dva::py {
namespace data_set_classes_test {

struct Difference {
  const char* class_name;
  std::vector<std::string> dropped;
  std::vector<std::string> added;
};

const Difference kDifferences[] = {
    {"UniswapV3PoolInfo", {"created_at_block"}, {}},
    {"CompoundV2MarketCallsRowDataColumns", {"from"}, {}},
    {"UniswapV3PoolTokenidsRowDataColumns", {}, {"price_lower", "price_upper"}},
    // The test classes of data_classes_test.cpp, linked into this program.
    {"Sample", {}, {"owner"}},
};

const char* const kProviderClasses[] = {
    "TokenInfo", "AllTokenColumns", "BlockInfoColumns", "UniswapV3PoolInfo",
    "UniswapV3TokenPairPoolsRowDataColumns", "UniswapV3PoolCallsRowDataColumns",
    "UniswapV3PoolExchangeRateRowDataColumns", "UniswapV3PoolSlot0Data", "UniswapV3PoolTokenidsRowDataColumns",
    "CompoundV2MarketSnapshot", "CompoundV2MarketListRowDataColumns", "CompoundV2MarketBorrowIndex",
    "CompoundV2GlobalsRowDataColumns", "CompoundV2MarketCallsRowDataColumns",
};

TEST(DataSetClasses, AttributesAreTheRowDescriptionsFieldsLessDroppedPlusAdded) {
  std::set<std::string> listed;
  for (const DataClassEntry& c : data_classes()) {
    listed.insert(c.name);
    std::vector<std::string> expected;
    for (const serial::FieldInfo& f : c.row().fields) expected.push_back(f.name);
    for (const Difference& d : kDifferences) {
      if (d.class_name != std::string(c.name)) continue;
      for (const std::string& name : d.dropped) {
        const auto at = std::find(expected.begin(), expected.end(), name);
        ASSERT_NE(at, expected.end()) << c.name << " drops " << name << ", which its row does not have";
        expected.erase(at);
      }
      expected.insert(expected.end(), d.added.begin(), d.added.end());
    }
    std::vector<std::string> names = c.attributes();
    std::sort(expected.begin(), expected.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected) << c.name;
  }
  for (const char* name : kProviderClasses) EXPECT_TRUE(listed.contains(name)) << name;
}

}  // namespace data_set_classes_test
}  // namespace dva::py
