#include "engine/execute.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/log.hpp"

namespace dva::engine {

namespace {

ChainedError missing_protocol(const TxRequest& request) {
  std::string message = "Transaction created by ";
  message += request.source.as_str();
  message += " requested protocol ";
  message += request.protocol.as_str();
  message += " that doesn't exist";
  return ChainedError(std::move(message));
}

// The fixed text, then the recorded call the request replayed, if any: in a
// back-test the sender and the pool alone do not tell which call it was.
ChainedError failed(const Address& sender, const IdentifierOrAddress& protocol,
                    const std::optional<RecordedCall>& recorded, ChainedError cause) {
  std::string message = "Transaction from ";
  message += sender.checksum_text();
  message += '@';
  message += protocol.as_str();
  message += " could not be executed. Reverting to the previous block.";
  if (recorded) {
    message += " (the recorded ";
    message += recorded->name;
    message += " call at block ";
    message += std::to_string(recorded->block);
    message += ", trace index ";
    message += std::to_string(recorded->trace_index);
    message += ')';
  }
  return ChainedError(std::move(message), std::move(cause));
}

// The record arrays of this thread's last transaction, emptied, kept with
// their storage: a swap records a few dozen changes, and a fresh array grows
// through several allocations and moves for every transaction. Both are
// reached through one thread variable, once a transaction: each reach from
// this shared object is a call. Out of line, so that the compiler cannot
// fold the variable's address back into the caller and compute it again
// (another call) at each use.
struct SpareRecords {
  std::vector<AddressBookChangeRecord> book;
  std::vector<ProtocolStateChange> states;
};

[[gnu::noinline]] SpareRecords& this_thread_spare_records() {
  thread_local SpareRecords spare;
  return spare;
}

// A log on a spare array, which it hands back emptied when it is dropped.
// The log's lock is held for the whole transaction, so that the records
// the transaction makes on this thread do not take it one by one.
template <class C>
class ReusedLog {
 public:
  explicit ReusedLog(std::vector<C>& spare) : spare_(spare), log_(std::exchange(spare, std::vector<C>())) {
    log_.hold();
  }
  ReusedLog(const ReusedLog&) = delete;
  ReusedLog& operator=(const ReusedLog&) = delete;
  ~ReusedLog() {
    if (!log_.poisoned()) {
      std::vector<C> records = std::move(log_).into_changes();
      records.clear();
      if (records.capacity() > spare_.capacity()) spare_ = std::move(records);
    }
    log_.release();
  }
  rev::ChangeLog<C>& log() noexcept { return log_; }

  // Undoes the records on target, newest first, and keeps the array.
  template <class T>
  void revert(T& target) {
    std::vector<C> records = std::move(log_).into_changes();
    rev::revert_all(target, records);
    if (records.capacity() > spare_.capacity()) spare_ = std::move(records);
  }

 private:
  std::vector<C>& spare_;
  rev::ChangeLog<C> log_;
};

}  // namespace

Result<void, ChainedError> execute_transactions_reverting(SharedState& state, TxRequest request,
                                                          const clock::SimulationClock& clock) {
  // Declared in this order so that a kept request destroys the protocol-state
  // records first, then the address-book records.
  SpareRecords& spare = this_thread_spare_records();
  ReusedLog<AddressBookChangeRecord> book_records(spare.book);
  ReusedLog<ProtocolStateChange> state_records(spare.states);
  rev::ChangeLog<AddressBookChangeRecord>& book_log = book_records.log();
  rev::ChangeLog<ProtocolStateChange>& states_log = state_records.log();

  ChainedError error;
  const Protocols::Entry* found = state.protocols.empty() ? nullptr : state.protocols.find_entry(request.protocol);
  const Protocol* protocol = found == nullptr ? nullptr : found->value.get();
  if (protocol == nullptr) {
    error = missing_protocol(request);
  } else {
    const Address sender = request.sender;
    const std::optional<RecordedCall> recorded =
        request.payload == nullptr ? std::nullopt : request.payload->recorded_call();
    // The failure names the protocol as the request wrote it: the map's key
    // when it reads the same (always for an identifier; an address may be
    // written in another letter case), else a copy taken before the request
    // is handed over.
    std::optional<IdentifierOrAddress> written;
    if (found->key.as_str() != request.protocol.as_str()) written.emplace(request.protocol);
    Result<void, ChainedError> outcome;
    {
      SharedStateCtx ctx(state, book_log.recorder(), states_log.recorder());
      outcome = protocol->execute(clock, ctx, std::move(request));
    }
    if (outcome.ok()) return {};
    error = failed(sender, written ? *written : found->key, recorded, std::move(outcome).error());
  }

  if (log::level_enabled(log::Level::Error)) {
    const std::string line = "Error during transaction: " + error.chain_text();
    DVA_ERROR(kSharedStateTarget, {"message", line});
  }
  book_records.revert(state.address_book);
  state_records.revert(state.protocol_states);
  return err(std::move(error));
}

}  // namespace dva::engine
