// Balance transfers between wallets held in an address-keyed book, each
// checked and recorded for undo as inside a transaction; the pool's
// settlement (take with the depletion check, then pay) on one wallet.
#include <benchmark/benchmark.h>

#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "revertible/revertible.hpp"
#include "wallet/settlement.hpp"
#include "wallet/wallet.hpp"

namespace {

using namespace dva;
using namespace dva::wallet;

using Book = rev::HashMap<Address, Wallet>;
using BookChange = rev::KeyChange<Address, Wallet>;

Address address(std::uint8_t last) {
  Address20 a{};
  a[0] = 0xab;
  a[19] = last;
  return Address(a);
}

Amount amount(std::uint64_t v) { return Amount{Decimal::from_u64(v)}; }

Book make_book(const std::vector<TokenSymbol>& tokens) {
  Book book;
  for (std::uint8_t i = 1; i <= 2; ++i) {
    Wallet w;
    w.agent_name = Identifier::literal(i == 1 ? "alice" : "bob");
    for (const auto& t : tokens) {
      w.tokens_metadata.insert_unrecorded(t, TokenMetadata{ArcStr("coin"), t, 18});
      w.holdings.insert_unrecorded(t, Amount{Decimal::parse("1000000000000000000000000").value()});
    }
    book.insert_unrecorded(address(i), std::move(w));
  }
  return book;
}

// A transaction's records are dropped when it succeeds; the log's storage is
// kept, as the engine keeps it between transactions.
constexpr std::int64_t kTransfersPerTransaction = 1000;

// One transfer: the balance check on the sender, the debit and the credit,
// each recorded through the book. The two wallets are found once per
// transaction, as an action finds its wallet once for both tokens.
void BM_WalletTransfer(benchmark::State& state) {
  const TokenSymbol usdc = TokenSymbol::literal("USDC");
  Book book = make_book({usdc, TokenSymbol::literal("WETH")});
  const Address from = address(1), to = address(2);
  const Amount one = amount(1);
  std::optional<rev::ChangeLog<BookChange>> log(std::in_place);
  auto begin = [&] {
    rev::RevertibleRef<Book> ref(book, log->recorder());
    return std::pair<WalletRef, WalletRef>(WalletRef(*ref.get_mut(from), from), WalletRef(*ref.get_mut(to), to));
  };
  auto [sender, receiver] = begin();
  std::int64_t n = 0;
  for (auto _ : state) {
    if (!sender->has_enough_balance(one, usdc)) state.SkipWithError("out of funds");
    sender.set_balance(usdc, debited(sender->balance(usdc), one));
    receiver.transfer_to(usdc, one);
    if (++n % kTransfersPerTransaction == 0) {
      std::vector<BookChange> storage = std::move(*log).into_changes();
      log.emplace(std::move(storage));
      std::tie(sender, receiver) = begin();
    }
  }
  state.SetItemsProcessed(state.iterations());
  benchmark::DoNotOptimize(book);
}
BENCHMARK(BM_WalletTransfer)->Iterations(1000000);

// The same with both wallets looked up in the book for every transfer.
void BM_WalletTransferWithLookup(benchmark::State& state) {
  const TokenSymbol usdc = TokenSymbol::literal("USDC");
  Book book = make_book({usdc, TokenSymbol::literal("WETH")});
  const Address from = address(1), to = address(2);
  const Amount one = amount(1);
  std::optional<rev::ChangeLog<BookChange>> log(std::in_place);
  std::int64_t n = 0;
  for (auto _ : state) {
    rev::RevertibleRef<Book> ref(book, log->recorder());
    WalletRef sender(*ref.get_mut(from), from);
    if (!sender->has_enough_balance(one, usdc)) state.SkipWithError("out of funds");
    sender.set_balance(usdc, debited(sender->balance(usdc), one));
    WalletRef receiver(*ref.get_mut(to), to);
    receiver.transfer_to(usdc, one);
    if (++n % kTransfersPerTransaction == 0) {
      std::vector<BookChange> storage = std::move(*log).into_changes();
      log.emplace(std::move(storage));
    }
  }
  state.SetItemsProcessed(state.iterations());
  benchmark::DoNotOptimize(book);
}
BENCHMARK(BM_WalletTransferWithLookup)->Iterations(1000000);

// The pool's settlement of one swap: take token0 from the wallet (both
// balances checked), pay token1 into it.
void BM_PoolSettlement(benchmark::State& state) {
  const TokenSymbol usdc = TokenSymbol::literal("USDC"), weth = TokenSymbol::literal("WETH");
  Book book = make_book({usdc, weth});
  const Address who = address(1);
  std::vector<BookChange> storage;
  std::int64_t n = 0;
  std::optional<rev::ChangeLog<BookChange>> log(std::in_place);
  for (auto _ : state) {
    rev::RevertibleRef<Book> ref(book, log->recorder());
    WalletRef w(*ref.get_mut(who), who);
    if (!take_from_wallet(w, usdc, weth, 1000, 0).ok()) state.SkipWithError("depleted");
    if (!pay_to_wallet(w, usdc, weth, 0, 997).ok()) state.SkipWithError("payout refused");
    if (++n % kTransfersPerTransaction == 0) {
      storage = std::move(*log).into_changes();
      log.emplace(std::move(storage));
    }
  }
  state.SetItemsProcessed(state.iterations());
  benchmark::DoNotOptimize(book);
}
BENCHMARK(BM_PoolSettlement)->Iterations(1000000);

}  // namespace
