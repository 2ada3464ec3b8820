// The validation pass: after a document (or a factory's section) has been
// read, its values are checked rule by rule and every broken rule is reported
// with the path of the value; nothing stops at the first failure.
//
// Rules: identifiers, token symbols, identifier-or-address values and custom
// variable names by their patterns, the text quoted and cut short
// ("\"1v\" does not match pattern /<pattern>/");
// numbers by range ("lower than <bound>", "greater than <bound>", the bound
// as the shortest text of the double; a not-a-number amount passes, except a
// wallet balance the document wrote as a number below 0); the common
// section's interval, whose end must not lie before its start
// ("<end> is before timestamp_start <start>" under timestamp_end, and so for
// block numbers); a block_step_metrics written as 0 ("0 observes nothing:
// ...");
// a custom spot path's points ("is empty: ..." for no timestamps or no
// values, "<t> is not after <previous>: ..." at the first time that does not
// rise); conditions by the condition parser (its message); maps and lists whose
// entries are checked into a report of their own, keyed by the entries' key
// texts, added as one entry whose message is that report's text (the
// combined list rule).
//
// Paths follow the typed records: the document's version form and the
// environment's form add the position 0, the common section's interval form
// adds nothing but its flattened parameters add "common", an event adds
// "Event" before its actions, a distribution or a frequency adds the key of
// its kind ("discrete", "poisson") before its record, and a pool entry's
// state stands under "data".
#pragma once

#include "config/common.hpp"
#include "config/document.hpp"
#include "config/pools.hpp"
#include "core/validation.hpp"

namespace dva::config {

// The whole document: agents, common, the environment, spot (paths begin
// with [0]).
ValidationReport validate_config(const ConfigFile& c);
// The whole document's report (or a section's) as the build gives it: each
// rule's message followed by where its value stands as the key path of the
// document (or of the section) ("lower than 0 (in agents[0].wallet.USDC)"),
// the entries of a combined entry each on its own, one line per entry.
std::string document_refusal_text(const ValidationReport& report);
// The common section alone (paths begin with "common").
ValidationReport validate_common(const CommonConfig& c);
// The built-in pool's sections, from their roots.
ValidationReport validate_uniswap_v3_protocol(const UniswapV3Protocol& p);
ValidationReport validate_uniswap_v3_backtest(const UniswapV3BacktestSection& p);

// The checks by record, for callers that walk larger values.
void check_agent(const Agent& a, const ValidationPath& path, ValidationReport& report);
void check_common(const CommonConfig& c, const ValidationPath& path, ValidationReport& report);
void check_transaction_generation_params(const TransactionGenerationParams& p, const ValidationPath& path,
                                         ValidationReport& report);
void check_value_distribution(const ValueDistribution& d, const ValidationPath& path, ValidationReport& report);

}  // namespace dva::config
