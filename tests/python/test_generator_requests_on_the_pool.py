"""A Python generator beside the built-in pool, as docs/protocols.md tells
it: a request whose sender holds no wallet trades the pool for nothing, and
a consumer reads the market spot of a price path, or of a stochastic level
before the block's step, as it stood at the block before. Each case runs
the demo's pool offline in a child process."""
import json
import pathlib
import subprocess
import sys
from decimal import Decimal

import pytest

from provider_support import offline_env

ROOT = pathlib.Path(__file__).resolve().parents[2]
DEMO = ROOT / "examples" / "demo"

PRELUDE = f"""
import json, os
os.environ.update(VEDIDUZO_CONFIG={str(DEMO / "connection.toml")!r}, VEDIDUZO_CACHE_DIR={str(DEMO / "cache")!r},
                  VEDIDUZO_CACHE_ACTION="Read")
import dur_avivez as d

DOCUMENT = '''
version: 1.0.0
common: {{timestamp_start: 1704067200, timestamp_end: 1704070800, numeraire: USDC, block_step_metrics: 1}}
agents:
  - {{name: trader, wallet: {{WETH: 10, USDC: 20000}}}}
spot:
  spot_list:
    - name: WETH/USDC
      custom: {{timestamps: [1704067200, 1704070800], path: [2300, 2420]}}
simulation_environment:
  protocols_to_simulate:
    mine: {{}}
    uniswap_v3:
      initial_state:
        custom_state:
          pools:
            - {{pool_name: weth_usdc, symbol_token0: WETH, symbol_token1: USDC, fee_tier: 0.003,
               initial_balance: {{amount: 1000, unit: token0}}}}
'''


class Factory:
    def __init__(self, generator):
        self.generator = generator

    def id(self):
        return "mine"

    def simulation_schema(self):
        return "{{}}"

    backtest_schema = common_schema = simulation_schema

    def build(self, time, state, common, backtest, section):
        return ([], [self.generator])


def simulator(generator):
    builder = d.SimulatorBuilder.from_yaml(DOCUMENT)
    builder.add_factory(d.implementations.uniswap_v3_pool_factory())
    builder.add_factory(d.ProtocolFactoryAdapter(Factory(generator)))
    return builder.build()
"""

WITHOUT_A_WALLET = PRELUDE + """
class Misspelt:
    def __init__(self):
        self.seen = {}
        self.first = None

    def id(self):
        return "misspelt"

    def next(self, clock, state, metrics):
        # Trades at the second block, so that the first is observed before.
        if self.first is None:
            self.first = clock.current_block()
            return ([], self.first + 1)
        if self.seen:
            return ([], None)
        request = d.TxRequest.new_random("weth_usdc", "trder", {"name": "swap", "args": {"amount1_in": 1000}})
        self.seen.update(block=clock.current_block(), name=state.agent_name_to_addr("trder"),
                         sender=request.sender, wallets=state.list_wallets())
        return ([request], None)


misspelt = Misspelt()
steps = list(simulator(misspelt))
print(json.dumps({"seen": misspelt.seen,
                  "steps": [{"block": s.block, "values": {k: str(v) for k, v in s.observables.items()}}
                            for s in steps]}))
"""

SPOT_READER = PRELUDE + """
class SpotReader:
    def __init__(self):
        self.read = []

    def id(self):
        return "reader"

    def initialize(self, sealed):
        self.spot = d.MetricName(sealed, 'common.market_spot:{pair="WETH/USDC"}')

    def consume(self, sealed, clock):
        return ([self.spot], None)

    def next(self, clock, state, metrics):
        time = clock.simulation_time()
        block = clock.current_block()
        self.read.append([block, time.timestamp_at(block), time.timestamp_at(block - 1), str(metrics.get(self.spot))])
        return ([], block + 1)


reader = SpotReader()
simulator(reader).run()
print(json.dumps(reader.read))
"""

# The same reader on a geometric Brownian motion: its level moves at each
# block's step, so the value it reads at a block is the one the run
# recorded for the block before.
# The pool that stands for the pair is found in the examples' result cache.
GBM_SPOT_READER = SPOT_READER.replace(
    "custom: {timestamps: [1704067200, 1704070800], path: [2300, 2420]}", "gbm: {s0: 2300, mu: 0.05, vol: 0.8}")
GBM_SPOT_READER = GBM_SPOT_READER.replace(repr(str(DEMO / "cache")), repr(str(ROOT / "examples" / "config" / "cache")))
GBM_SPOT_READER = GBM_SPOT_READER.replace(
    "simulator(reader).run()\nprint(json.dumps(reader.read))",
    "spot = 'common.market_spot:{pair=\"WETH/USDC\"}'\n"
    "recorded = {step.block: str(step.observables[spot]) for step in simulator(reader)}\n"
    "print(json.dumps({'read': reader.read, 'recorded': recorded}))")


def child(code):
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300,
                          env=offline_env())
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def test_a_request_whose_sender_holds_no_wallet_trades_the_pool_for_nothing():
    got = child(WITHOUT_A_WALLET)
    seen = got["seen"]
    # The name no agent has: no address by name, yet an address to send from,
    # which holds no wallet.
    assert seen["name"] is None
    assert seen["sender"].startswith("0x") and seen["sender"] not in seen["wallets"]
    by_block = {step["block"]: step["values"] for step in got["steps"]}
    before, after = by_block[seen["block"] - 1], by_block[seen["block"]]
    # The pool took 1,000 USDC in: 0.3 % of it as the fee (the pool
    # rounds the amount it keeps down, so the fee takes a unit more), the rest
    # as volume.
    volume = 'weth_usdc.total_volume:{token="USDC"}'
    fees = 'weth_usdc.total_fees:{token="USDC"}'
    volume_in = Decimal(after[volume]) - Decimal(before[volume])
    fees_in = Decimal(after[fees]) - Decimal(before[fees])
    assert abs(volume_in + fees_in - 1000) < Decimal("1e-9")  # the fee metric is a float
    assert abs(fees_in - Decimal("3")) <= Decimal("0.000001")
    # No wallet paid it: the trader's holdings are as the document gave them.
    for token, amount in (("WETH", 10), ("USDC", 20000)):
        assert float(after[f'trader.all.wallet_holdings:{{token="{token}"}}']) == amount


def path_price(t):
    """The document's path: a straight line from 2,300 to 2,420 over the hour."""
    return 2300 + 120 * (t - 1704067200) / 3600


def test_a_consumer_reads_the_market_spot_of_the_block_before():
    read = child(SPOT_READER)
    assert len(read) > 100
    for block, at, before, value in read[1:]:
        assert float(value) == pytest.approx(path_price(before), rel=1e-12), (block, at, before)
        assert abs(float(value) - path_price(at)) > 0.1, (block, at)


BALANCE_READER = PRELUDE + """
DOCUMENT = DOCUMENT.replace("block_step_metrics: 1", "block_step_metrics: 10").replace(
    "{name: trader, wallet: {WETH: 10, USDC: 20000}}",
    "{name: trader, wallet: {WETH: 10, USDC: 20000}, strategy: {continuous_events: [{timestamp: 1704067200,"
    " name: buy, frequency: 10, actions: [{action_name: buy, protocol_id: weth_usdc, name: swap,"
    " args: {amount1_in: 37}}]}]}}")


class BalanceReader:
    def __init__(self):
        self.exact = {}

    def id(self):
        return "reader"

    def next(self, clock, state, metrics):
        # Read before the block's transactions: the balance after the block before.
        wallet = state.get_wallet(state.agent_name_to_addr("trader"))
        self.exact[clock.current_block() - 1] = wallet.get_balance_of("WETH")
        return ([], clock.current_block() + 1)


reader = BalanceReader()
name = 'trader.all.wallet_holdings:{token="WETH"}'
observed = [[s.block, str(s.observables[name])] for s in simulator(reader)]
print(json.dumps({"observed": observed, "exact": reader.exact}))
"""


def test_wallet_holdings_is_a_float_near_the_exact_balance_a_wallet_gives():
    got = child(BALANCE_READER)
    exact = {int(block): wei for block, wei in got["exact"].items()}
    compared = [(Decimal(value), Decimal(exact[block]) / 10**18) for block, value in got["observed"] if block in exact]
    assert len(compared) >= 30
    for value, balance in compared:
        assert value == Decimal(repr(float(balance))), (value, balance)  # the nearest float, shortest text
    # The trader bought WETH with USDC: balances with more digits than a float.
    assert sum(value != balance for value, balance in compared) > len(compared) / 2


def test_a_consumer_reads_a_stochastic_market_spot_before_the_block_steps_it():
    got = child(GBM_SPOT_READER)
    assert "gbm: {s0: 2300" in GBM_SPOT_READER and "config/cache" in GBM_SPOT_READER
    recorded = {int(block): value for block, value in got["recorded"].items()}
    read = got["read"]
    assert len(read) > 100
    moved = 0
    for block, _, _, value in read[1:]:
        assert value == recorded[block - 1], block
        moved += value != recorded[block]
    assert moved == len(read) - 1  # every step moves a level of this volatility
    text = " ".join((ROOT / "docs" / "protocols.md").read_text(encoding="utf-8").split())
    assert "or a `gbm`, `ou` or `wgn` level before the block's own step" in text
