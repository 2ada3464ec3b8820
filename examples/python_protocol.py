"""A protocol of our own beside the built-in pool: a savings vault, written in
Python, that takes USDC deposits and pays interest on them every hour.

- The factory `SavingsFactory` builds the document's `savings` section: the
  vault (a protocol, and an observable publishing its metrics) and its keeper
  (a transaction generator, and a consumer of the pool's price).
- An agent deposits through an action of the document, as it would trade on
  the pool; the keeper pays the interest with a transaction of its own.
- The vault publishes `savings.deposits` (its deposits with their interest,
  in USDC) and each agent's `<agent>.savings.balance`.

docs/protocols.md explains every method. Like the demo it runs offline: the
pool's and the wallets' token information come from the demo's result cache
(examples/demo/cache), and its connection file names a service that is never
asked."""
import decimal
import json
import os
import pathlib
import sys

DEMO = pathlib.Path(__file__).resolve().parent / "demo"
os.environ.setdefault("VEDIDUZO_CONFIG", str(DEMO / "connection.toml"))
os.environ.setdefault("VEDIDUZO_CACHE_DIR", str(DEMO / "cache"))
os.environ.setdefault("VEDIDUZO_CACHE_ACTION", "Read")

import dur_avivez  # noqa: E402  (the data library reads the variables above at its first call)

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from metrics_table import print_first_and_last  # noqa: E402

# A day of the demo's WETH/USDC pool, with a saver who puts 5,000 USDC in the
# vault an hour in and 1,000 more at noon, and takes everything out at 20:00.
DOCUMENT = """
version: 1.0.0
common:
  timestamp_start: 1704067200  # 2024-01-01T00:00:00Z
  timestamp_end: 1704153600    # a day later
  numeraire: USDC
  block_step_metrics: 300      # an observation every hour
agents:
  - name: saver
    wallet:
      USDC: 10000
      WETH: 1
    strategy:
      timed_events:
        - timestamp: 1704070812
          name: first
          actions:
            - {action_name: deposit, protocol_id: savings, name: deposit, args: {amount: 5000}}
        - timestamp: 1704110412
          name: second
          actions:
            - {action_name: deposit, protocol_id: savings, name: deposit, args: {amount: 1000}}
        - timestamp: 1704139212
          name: close
          actions:
            - {action_name: withdraw, protocol_id: savings, name: withdraw, args: {}}
  - name: trader
    wallet:
      WETH: 10
      USDC: 20000
    strategy:
      continuous_events:
        - timestamp: 1704067200
          name: buy
          frequency: 300
          actions:
            - {action_name: swap, protocol_id: weth_usdc, name: swap, args: {amount1_in: 500}}
spot:
  spot_list:
    - name: WETH/USDC
      custom:
        timestamps: [1704067200, 1704110400, 1704153600]
        path: [2300, 2350, 2280]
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
    savings:
      hourly_rate: 0.0001      # 0.01 % an hour, compounded at every payment
"""

# The vault's metrics, as the engine's metric registry reads them: one of the
# protocol, one of each agent.
METRICS = """
name: Savings
protocol_metrics:
  - symbol: deposits
agent_metrics:
  - symbol: balance
"""

HOUR = 300  # blocks of 12 seconds


class SavingsVault:
    """The protocol: its state is plain Python (each agent's balance in USDC,
    as an exact decimal), its tokens move in the agents' wallets."""

    def __init__(self, hourly_rate):
        self.rate = decimal.Decimal(str(hourly_rate))
        self.balances = {}  # agent's address -> USDC, interest included
        self.names = {}     # agent's address -> agent's name

    def id(self):
        return "savings"

    # Called once per action of the document, when the simulation is built;
    # the request it returns is executed every time the action is due.
    def build_tx_payload(self, source, sender, args):
        action = args["name"]
        amount = args["args"].get("amount", 0)
        return dur_avivez.TxRequest("savings", source, sender, (action, str(amount)))

    # Called for every request to this protocol, in the block it is due. The
    # engine undoes the wallet changes of a call that raises; the vault's own
    # state is changed last, once nothing can fail.
    def execute_tx(self, clock, state, request):
        action, amount = request.payload
        if action == "accrue":
            for owner in self.balances:
                self.balances[owner] *= 1 + self.rate
            return None
        wallet = state.get_wallet(request.sender)
        unit = decimal.Decimal(10) ** wallet.tokens_metadata["USDC"].decimals
        held = self.balances.get(request.sender, decimal.Decimal(0))
        if action == "deposit":
            wallet.transfer_from("USDC", int(decimal.Decimal(amount) * unit))  # raises when short
            held += decimal.Decimal(amount)
        elif action == "withdraw":
            wallet.transfer_to("USDC", int(held * unit))
            held = decimal.Decimal(0)
        else:
            raise ValueError(f"unknown savings action {action!r}")
        state.insert_wallet(request.sender, wallet)
        self.balances[request.sender] = held
        self.names[request.sender] = wallet.agent_name
        return None

    # The observable's three methods.
    def register(self, parameters):
        parameters.add_yaml_protocol(METRICS, "savings", [])

    def describe(self, sealed):
        return dur_avivez.ObservableDescription(["savings"], [], [])

    def observe(self, selection, clock, state):
        p = state.get_parameters()
        out = {dur_avivez.MetricName(p, "savings.deposits"): sum(self.balances.values(), decimal.Decimal(0))}
        for agent in p.all_agents():
            address = state.agent_name_to_addr(agent)
            out[dur_avivez.MetricName(p, f"{agent}.savings.balance")] = self.balances.get(address, 0)
        return out


class InterestKeeper:
    """The transaction generator: every hour one request to the vault to pay
    the interest. The engine calls it at every block it processes (at its own
    wake-ups, and at the blocks of the agents' events and the observations),
    so it keeps the block its next payment is due at. As a consumer it is
    handed the pool's price before each of those blocks, and keeps the prices
    it paid at."""

    def __init__(self):
        self.price = None
        self.due = None
        self.prices_seen = []

    def id(self):
        return "keeper"

    def initialize(self, sealed):
        self.price = dur_avivez.MetricName(sealed, "weth_usdc.dex_spot")

    def consume(self, sealed, clock):
        return ([self.price], None)

    def next(self, clock, state, metrics):
        block = clock.current_block()
        if self.due is not None and block < self.due:
            return ([], self.due)
        self.due = block + HOUR
        self.prices_seen.append((block, metrics.get(self.price)))
        pay = dur_avivez.TxRequest.new_random("savings", "keeper", ("accrue", "0"))
        return ([pay], self.due)


class SavingsFactory:
    """Builds the `savings` section of a simulation document."""

    def __init__(self):
        self.keeper = None

    def id(self):
        return "savings"

    def simulation_schema(self):
        return json.dumps({"type": "object", "properties": {"hourly_rate": {"type": "number", "minimum": 0}},
                           "required": ["hourly_rate"], "additionalProperties": False})

    def backtest_schema(self):
        return json.dumps({"type": "object"})

    def common_schema(self):
        return json.dumps({"type": "object"})

    def build(self, time, state, common, backtest, section):
        self.keeper = InterestKeeper()
        return ([SavingsVault(section["hourly_rate"])], [self.keeper])


def main():
    builder = dur_avivez.SimulatorBuilder.from_yaml(DOCUMENT)
    builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
    factory = SavingsFactory()
    builder.add_factory(dur_avivez.ProtocolFactoryAdapter(factory))
    simulator = builder.build()
    print("protocols:", ", ".join(simulator.list_protocols()))
    outputs = simulator.run_to_dict()
    print_first_and_last({name: series for name, series in outputs.items()
                          if "savings" in name or name.startswith("saver.all.wallet_holdings")})
    print(f"the saver's savings peaked at {max(outputs['saver.savings.balance']['values']):.6f} USDC")
    block, price = factory.keeper.prices_seen[-1]
    print(f"keeper: {len(factory.keeper.prices_seen)} payments, the pool's price {float(price):.6f} at block {block}")


if __name__ == "__main__":
    main()
