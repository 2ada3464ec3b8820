"""A liquidity provider that moves its range with the price: when a look-back
condition says the pool's tick has stayed out of the middle half of the
range for twenty minutes, the position is burned and minted again around the
current tick.

A document's actions take fixed arguments, so the moving part is Python:
- the protocol `RangeKeeper` (named `keeper` in the document) holds the
  range and publishes the middle half's bounds as the metrics
  `keeper.lower_middle` and `keeper.upper_middle`, which the condition
  reads; the provider's action, sent when the condition holds, asks it to
  re-centre;
- the generator `Recentrer` mints the first position; when asked, it burns
  the position and collects what it is owed (the burned tokens and the
  fees), at the next block swaps
  what the wallet holds to equal values of both tokens, and at the block
  after mints again around the current tick. It is a consumer of
  `weth_usdc.current_tick`.

docs/recentring.md walks through it. Like the demo it runs offline from the
demo's result cache."""
import decimal
import json
import math
import os
import pathlib
import sys

DEMO = pathlib.Path(__file__).resolve().parent / "demo"
os.environ.setdefault("VEDIDUZO_CONFIG", str(DEMO / "connection.toml"))
os.environ.setdefault("VEDIDUZO_CACHE_DIR", str(DEMO / "cache"))
os.environ.setdefault("VEDIDUZO_CACHE_ACTION", "Read")

import dur_avivez  # noqa: E402  (the data library reads the variables above at its first call)

# A day of a WETH/USDC pool. The trader buys WETH every ten minutes for the
# first twelve hours and sells it for the next twelve, so the price climbs
# and falls back. Every ten minutes, five minutes after the trader, the
# provider asks the keeper to re-centre if the tick has stayed out of the
# middle of the range for the last twenty minutes.
DOCUMENT = """
version: 1.0.0
common:
  timestamp_start: 1704067200  # 2024-01-01T00:00:00Z
  timestamp_end: 1704153600    # a day later
  numeraire: USDC
  block_step_metrics: 50       # an observation every ten minutes
agents:
  - name: provider
    wallet:
      WETH: 20
      USDC: 50000
    strategy:
      continuous_events:
        - timestamp: 1704067500  # five minutes in, then every ten minutes
          name: check
          frequency: 50
          actions:
            - action_name: ask
              protocol_id: keeper
              name: recentre
              condition: >-
                min of weth_usdc.current_tick between t=t-minutes(20) and t > keeper.upper_middle
                OR max of weth_usdc.current_tick between t=t-minutes(20) and t < keeper.lower_middle
              args: {}
  - name: trader
    wallet:
      WETH: 500
      USDC: 2000000
    strategy:
      continuous_events:
        - timestamp: 1704067200
          name: buy
          frequency: 50
          actions:
            - action_name: buy
              protocol_id: weth_usdc
              condition: current_time < 0.00137  # twelve hours
              name: swap
              args: {amount1_in: 2500}
        - timestamp: 1704067200
          name: sell
          frequency: 50
          actions:
            - action_name: sell
              protocol_id: weth_usdc
              condition: current_time >= 0.00137
              name: swap
              args: {amount0_in: 1.1}
spot:
  spot_list:
    - name: WETH/USDC
      custom:
        timestamps: [1704067200, 1704153600]
        path: [2300, 2300]
simulation_environment:
  protocols_to_simulate:
    uniswap_v3:
      initial_state:
        custom_state:
          pools:
            - pool_name: weth_usdc
              symbol_token0: WETH
              symbol_token1: USDC
              fee_tier: 0.003
              initial_balance: {amount: 1000, unit: token0}
    keeper:
      half_width: 200          # ticks on each side of the centre
"""

METRICS = """
name: Keeper
protocol_metrics:
  - symbol: lower_middle
  - symbol: upper_middle
  - symbol: recentrings
"""

POOL = "weth_usdc"
PROVIDER = "provider"
LIQUIDITY_UNIT = 10**12  # a mint's `amount` is liquidity in units of 10^((18 + 6) / 2)


class RangeKeeper:
    """The protocol: the provider's range (set by the generator) and the
    provider's request to re-centre (set by the document's action)."""

    def __init__(self, half_width):
        self.half_width = half_width
        self.range = None      # (tick_lower, tick_upper) of the open position
        self.asked = False
        self.recentrings = 0
        self.names = {}

    def id(self):
        return "keeper"

    def build_tx_payload(self, source, sender, args):
        return dur_avivez.TxRequest("keeper", source, sender, (args["name"],))

    def execute_tx(self, clock, state, request):
        if request.payload != ("recentre",):
            raise ValueError(f"unknown keeper request {request.payload!r}")
        self.asked = True

    def middle(self):
        """The middle half of the range; the whole tick range before the
        first mint, so that no re-centring is asked for before it."""
        if self.range is None:
            return (-887272, 887272)
        lower, upper = self.range
        quarter = (upper - lower) // 4
        return (lower + quarter, upper - quarter)

    def register(self, parameters):
        parameters.add_yaml_protocol(METRICS, "keeper", [])

    def describe(self, sealed):
        return dur_avivez.ObservableDescription(["keeper"], [], [])

    def initialize_names(self, sealed):
        for symbol in ("lower_middle", "upper_middle", "recentrings"):
            self.names[symbol] = dur_avivez.MetricName(sealed, f"keeper.{symbol}")

    def observe(self, selection, clock, state):
        lower, upper = self.middle()
        return {self.names["lower_middle"]: lower, self.names["upper_middle"]: upper,
                self.names["recentrings"]: self.recentrings}


def sqrt_price(tick):
    """The square root of the pool's raw price at a tick (token1's smallest
    units for one of token0's), as a float: enough to size a mint."""
    return math.sqrt(1.0001) ** tick


def liquidity_for(held, tick, lower, upper, share=0.9):
    """The liquidity (the pool's raw units) that `share` of the WETH and USDC
    held (in their smallest units) can provide over [lower, upper] with the
    pool at `tick`."""
    p, a, b = sqrt_price(tick), sqrt_price(lower), sqrt_price(upper)
    from_weth = held["WETH"] / (1 / p - 1 / b)
    from_usdc = held["USDC"] / (p - a)
    return int(share * min(from_weth, from_usdc))


def rebalancing_swap(held, tick):
    """The swap that leaves equal values of WETH and USDC at the pool's
    price, as the pool's action form: half the excess of one token."""
    price = sqrt_price(tick) ** 2  # USDC's smallest units for one wei
    excess = held["WETH"] * price - held["USDC"]
    if excess > 0:
        return {"amount0_in": str(decimal.Decimal(int(excess / price / 2)).scaleb(-18))}
    return {"amount1_in": str(decimal.Decimal(int(-excess / 2)).scaleb(-6))}


class Recentrer:
    """The generator: called at every block, it mints the first position at
    the first block; after the keeper was asked to re-centre, it burns the
    position and collects at one block, swaps at the next and mints the new
    position at the block after. Each step is kept in `journal`, with the provider's
    holdings before its block."""

    def __init__(self, keeper):
        self.keeper = keeper
        self.tick = None
        self.stage = "mint"    # the next step: "mint", "swap", or None while the position stands
        self.journal = []      # (block, step, range, liquidity, holdings before the block)

    def id(self):
        return "recentrer"

    def initialize(self, sealed):
        self.tick = dur_avivez.MetricName(sealed, f"{POOL}.current_tick")
        self.keeper.initialize_names(sealed)

    def consume(self, sealed, clock):
        return ([self.tick], None)

    def request(self, name, args):
        return dur_avivez.TxRequest.new_random(POOL, PROVIDER, {"name": name, "args": args})

    def next(self, clock, state, metrics):
        block = clock.current_block()
        wallet = state.get_wallet(state.agent_name_to_addr(PROVIDER))
        held = {token: wallet.get_balance_of(token) for token in ("WETH", "USDC")}
        tick = int(metrics.get(self.tick))
        requests = []
        if self.stage == "mint":
            lower, upper = tick - self.keeper.half_width, tick + self.keeper.half_width
            liquidity = liquidity_for(held, tick, lower, upper)
            amount = str(decimal.Decimal(liquidity).scaleb(-12))
            requests.append(self.request("mint", {"tick_lower": lower, "tick_upper": upper, "amount": amount}))
            self.journal.append((block, "mint", (lower, upper), liquidity, held))
            self.keeper.range, self.stage = (lower, upper), None
        elif self.stage == "swap":
            requests.append(self.request("swap", rebalancing_swap(held, tick)))
            self.journal.append((block, "swap", self.keeper.range, None, held))
            self.stage = "mint"
        elif self.keeper.asked:
            lower, upper = self.keeper.range
            # A burn pays the burned liquidity's tokens; the fees stay owed
            # until a collect, which the ratios 1 and 1 make a collect of all.
            requests.append(self.request("burn", {"tick_lower": lower, "tick_upper": upper, "amount_ratio": 1}))
            requests.append(self.request("collect", {"tick_lower": lower, "tick_upper": upper,
                                                     "amount_ratio_0": 1, "amount_ratio_1": 1}))
            self.journal.append((block, "burn", (lower, upper), None, held))
            self.keeper.asked, self.stage = False, "swap"
            self.keeper.recentrings += 1
        return (requests, block + 1)


class RecentringFactory:
    """Builds the document's `keeper` section: the keeper and its generator."""

    def __init__(self):
        self.recentrer = None

    def id(self):
        return "keeper"

    def simulation_schema(self):
        return json.dumps({"type": "object", "properties": {"half_width": {"type": "integer", "minimum": 2}},
                           "required": ["half_width"], "additionalProperties": False})

    def backtest_schema(self):
        return json.dumps({"type": "object"})

    def common_schema(self):
        return json.dumps({"type": "object"})

    def build(self, time, state, common, backtest, section):
        keeper = RangeKeeper(section["half_width"])
        self.recentrer = Recentrer(keeper)
        return ([keeper], [self.recentrer])


def build(document=DOCUMENT):
    """The simulator and the factory (whose generator keeps the journal)."""
    builder = dur_avivez.SimulatorBuilder.from_yaml(document)
    builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
    factory = RecentringFactory()
    builder.add_factory(dur_avivez.ProtocolFactoryAdapter(factory))
    return builder.build(), factory


def main():
    simulator, factory = build()
    outputs = simulator.run_to_dict()
    journal = factory.recentrer.journal
    print(f"{sum(1 for step in journal if step[1] == 'burn')} re-centrings")
    for block, step, (lower, upper), liquidity, held in journal:
        print(f"  block {block}: {step:<4} [{lower}, {upper}]"
              + (f" liquidity {liquidity}" if liquidity is not None else ""))
    last = {name: series["values"][-1] for name, series in outputs.items()}
    print(f"the pool's tick ends at {last[f'{POOL}.current_tick']:.0f}; the provider holds "
          f"{last[f'{PROVIDER}.all.total_holding']:.2f} USDC in all, "
          f"{last[f'{PROVIDER}.{POOL}.fees_not_collected']:.2f} USDC of fees not collected")


if __name__ == "__main__":
    sys.exit(main())
