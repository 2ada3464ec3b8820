"""Per-call cost of the wallet class from Python, on a wallet of 10 tokens:
Wallet.transfer_to (goal: under 0.5 us a call), get_balance_of, and the
wallet's pickle round trip (its MessagePack image out and back, the copy a
state view's get_wallet makes of a stored wallet, without the lending). A
state view is only lent by the engine during a run, so get_wallet itself
(goal: under 2 us) is measured inside a run by python_protocols.py.
Best of 5 rounds, one thread; baseline: a plain Python dict update of the
same token, measured alongside."""
import pickle
import time

import dur_avivez

TOKENS = ["T%d" % i for i in range(10)]
wallet = dur_avivez.Wallet(
    {t: 10**6 for t in TOKENS},
    {t: dur_avivez.TokenMetadata(t, t, 6) for t in TOKENS},
    [],
    "bench",
)
plain = {t: 10**6 for t in TOKENS}
N = 200_000


def per_call(f, n=N):
    best = float("inf")
    for _ in range(5):
        start = time.perf_counter()
        for _ in range(n):
            f()
        best = min(best, time.perf_counter() - start)
    return best / n * 1e6


def dict_update():
    plain["T5"] = plain["T5"] + 1


print(f"dict update (baseline):  {per_call(dict_update):.3f} us")
print(f"Wallet.transfer_to:      {per_call(lambda: wallet.transfer_to('T5', 1)):.3f} us")
print(f"Wallet.get_balance_of:   {per_call(lambda: wallet.get_balance_of('T5')):.3f} us")
print(f"pickle round trip:       {per_call(lambda: pickle.loads(pickle.dumps(wallet)), N // 10):.3f} us")
