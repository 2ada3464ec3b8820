// The Python half of the token data sets: `token_info` (a `TokenInfo` row)
// and `all_token_info` (`AllTokenColumns`).
#include <array>
#include <string>

#include "base/cut_short.hpp"
#include "python/data_set_method.hpp"
#include "python/datasets/provider_methods.hpp"
#include "vediduzo/datasets/token_info.hpp"

namespace dva::py {

namespace {

using clock::TokenInfo;

// Serves two token queries to Python: one token on a blockchain as a single row, and the tokens of
// a blockchain as columns. Both result classes are declared over the same TokenInfo row, one
// through RowOf and the other through ColumnsOf. Both args() functions resolve the blockchain name
// first and return its error if that fails.
struct TokenInfoDecl {
  static constexpr const char* kName = "TokenInfo";
  using Row = TokenInfo;
  static RowFields<Row> fields() { return {}; }
};
using TokenInfoRow = RowOf<TokenInfoDecl>;

struct AllTokenColumnsDecl {
  static constexpr const char* kName = "AllTokenColumns";
  using Row = TokenInfo;
  // Matches TokenInfoDecl::fields(), so row and columns show the same fields; an adjustment made
  // in one place alone would make them differ.
  static RowFields<Row> fields() { return {}; }
};
using AllTokenColumns = ColumnsOf<AllTokenColumnsDecl>;

struct TokenInfoMethod {
  using DataSet = vediduzo::TokenInfoDataSet;
  using Class = TokenInfoRow;
  static constexpr const char* kName = "token_info";
  static constexpr std::array kParams{"blockchain", "token"};
  static constexpr CallErrorText kCallError = CallErrorText::Generic;
  // The token text comes from the caller and may be long, so cut_short() bounds it before it
  // enters the message.
  static std::string absent(const DataSet::Args& a) {
    return "the data source knows no token " + cut_short(a.descriptor.display()) + " on " +
           std::string(clock::blockchain_name(a.blockchain));
  }
  static Result<DataSet::Args, std::string> args(const Arguments& a) {
    const std::string blockchain = arg_str(a, 0);
    const std::string token = arg_str(a, 1);
    // An unknown blockchain returns here, before the token text is parsed, so when both are bad
    // the caller hears about the blockchain.
    DVA_TRY(clock::Blockchain chain, blockchain_of(blockchain));
    return DataSet::Args{chain, vediduzo::parse_token_descriptor(token)};
  }
};

struct AllTokenInfoMethod {
  using DataSet = vediduzo::AllTokenInfoDataSet;
  using Class = AllTokenColumns;
  static constexpr const char* kName = "all_token_info";
  static constexpr std::array kParams{"blockchain"};
  static constexpr CallErrorText kCallError = CallErrorText::Generic;
  // The blockchain is the whole query: no limit or offset is taken.
  static Result<DataSet::Args, std::string> args(const Arguments& a) {
    const std::string blockchain = arg_str(a, 0);
    DVA_TRY(clock::Blockchain chain, blockchain_of(blockchain));
    return DataSet::Args{chain};
  }
};

}  // namespace

DVA_DATA_CLASS(TokenInfoRow)
DVA_DATA_CLASS(AllTokenColumns)

PyMethodDef token_info_method() { return provider_method<TokenInfoMethod>(); }
PyMethodDef all_token_info_method() { return provider_method<AllTokenInfoMethod>(); }

}  // namespace dva::py
