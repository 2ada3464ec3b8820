"""docs/protocols.md's facts held to the module: how many places an observed
value keeps, how two protocols act together, which payload amounts fail
their transaction, and that a kept request cannot be saved."""
import decimal

import pytest

from test_python_protocols import Factory as ToyFactory, Gen as ToyGen, Pool as ToyPool, Valued, build as build_toy
from reference_facts_support import demo_child, flat


@pytest.mark.parametrize("value, kept", [
    ("123456.1234567890123456789012345678", "123456.12345678901234567890123"),  # 29 significant digits
    ("912345.1234567890123456789012345678", "912345.1234567890123456789012"),  # a 29th would pass 2^96
    ("-0.00001234567890123456789012345678", "-0.0000123456789012345678901235"),  # 28 places, half to even
])
def test_an_observed_value_keeps_at_most_28_places_within_what_96_bits_hold(value, kept):
    toy = ToyFactory(make=lambda: ([Valued(decimal.Decimal(value))], []))
    got = next(iter(build_toy(toy))).observables["pool.moved"]
    assert got.as_tuple() == decimal.Decimal(kept).as_tuple()
    # The oracle: the most places, up to 28, whose digits stay below 2^96.
    with decimal.localcontext(decimal.Context(prec=80, rounding=decimal.ROUND_HALF_EVEN)):
        places = max(p for p in range(29)
                     if abs(decimal.Decimal(value).scaleb(p).to_integral_value()) < 2**96)
        assert decimal.Decimal(kept) == decimal.Decimal(value).quantize(decimal.Decimal(1).scaleb(-places))
    page = flat("docs/protocols.md")
    assert ('`Decimal("123456.1234567890123456789012345678")` is published with 23 fractional digits' in page
            and "with at most 28 fractional digits, within 28–29 significant digits" in page)


def test_two_protocols_act_in_two_transactions_and_bad_payload_amounts_fail_theirs_alone():
    got = demo_child("""
        class Lending:
            \"\"\"Takes a repayment from the liquidator's wallet.\"\"\"

            def id(self):
                return "lending"

            def build_tx_payload(self, source, sender, args):
                return dur_avivez.TxRequest("lending", source, sender, tuple(args.values()))

            def execute_tx(self, clock, state, request):
                _, payer, amount = request.payload
                wallet = state.get_wallet(state.agent_name_to_addr(payer))
                wallet.transfer_from("USDC", amount)
                state.insert_wallet(state.agent_name_to_addr(payer), wallet)

        class Liquidator:
            \"\"\"At the first block: the docs' repayment and a sale the wallet
            cannot pay; then swaps of 1 USDC, whose amounts the pool must refuse
            but for the 1.\"\"\"

            def __init__(self):
                self.calls = 0

            def id(self):
                return "liquidator"

            def next(self, clock, state, metrics):
                self.calls += 1
                trader = state.agent_name_to_addr("trader")
                if self.calls == 1:
                    repay = dur_avivez.TxRequest("lending", "liquidate", trader, ("repay", "trader", 1000 * 10**6))
                    sell = dur_avivez.TxRequest.new_random("weth_usdc", "trader",
                                                           {"name": "swap", "args": {"amount0_in": 500}})
                    return ([repay, sell], clock.current_block() + 1)
                if self.calls == 2:
                    return ([dur_avivez.TxRequest("weth_usdc", "liquidate", trader,
                                                  {"name": "swap", "args": {"amount1_in": amount}})
                             for amount in (float("nan"), float("inf"), -5, "-5", 1)], None)
                return ([], None)

        class Factory:
            def __init__(self):
                self.mandatory = None

            def id(self):
                return "lending"

            def simulation_schema(self):
                return "{}"

            backtest_schema = common_schema = simulation_schema

            def build(self, time, state, common, backtest, section):
                self.mandatory = sorted(state.builder_spot_oracle().mandatory_tokens())
                return ([Lending()], [Liquidator()])

        doc = yaml.safe_load(DEMO_TEXT)
        doc["agents"][1]["strategy"] = {}
        doc["common"]["mandatory_tokens"] = ["WETH"]
        doc["simulation_environment"]["protocols_to_simulate"]["lending"] = {}
        factory = Factory()
        builder = dur_avivez.SimulatorBuilder.from_yaml(yaml.safe_dump(doc))
        builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
        builder.add_factory(dur_avivez.ProtocolFactoryAdapter(factory))
        out = builder.build().run_to_dict()
        holdings = {token: out[f'trader.all.wallet_holdings:{{token="{token}"}}']["values"] for token in ("USDC", "WETH")}
        print(json.dumps({"mandatory": factory.mandatory, "holdings": holdings}))
    """)
    usdc, weth = got["holdings"]["USDC"], got["holdings"]["WETH"]
    # The repayment stood though the sale after it failed; of the five swaps
    # of the next block only the one of 1 USDC ran.
    assert usdc[0] == 20000 - 1000 and weth[0] == 10
    assert usdc[-1] == 20000 - 1000 - 1 and weth[-1] > 10
    assert got["mandatory"] == ["WETH"]
    assert "the document's `common.mandatory_tokens`, already filled when a factory's `build` is called" in \
        flat("docs/python-api.md")
    page = flat("docs/protocols.md")
    assert "an amount that is NaN, infinite or negative) fails that transaction alone" in page
    assert "`execute_tx` cannot call another protocol" in page


def test_a_generator_that_keeps_a_request_cannot_be_saved():
    class Keeper(ToyGen):
        def next(self, clock, state, metrics):
            requests, due = super().next(clock, state, metrics)
            self.kept = requests[0]
            return requests, due

    sim = build_toy(ToyFactory(make=lambda: ([ToyPool()], [Keeper()])))
    next(iter(sim))
    with pytest.raises(BaseException) as info:
        sim.to_json()
    assert type(info.value).__name__ == "InternalFaultException"
    assert "cannot pickle 'dur_avivez.TxRequest' object" in str(info.value)
