"""docs/actions.md's facts held to the module: in which order a collect pays
a position's burned tokens and fees, how a collect's ratio is taken, what a
raw collect credits, what a payment past a balance's range does, which
written NaNs reach the amount's reader, which ticks a price range becomes,
where a square-root price limit fails, and what a second label over a
labelled range gives."""
import decimal
import math
from fractions import Fraction

import pytest

from pool_math_oracle import sqrt_ratio_at_tick
from reference_facts_support import (FEES_OWED, FEES_PAID, MAX, USDC_UNITS, after, demo_child, flat, provider_series,
                                     units)


def test_burned_tokens_are_paid_before_fees_and_a_raw_burn_that_collects_pays_its_own_tokens():
    got = provider_series({1: ("raw_mint", {"amount": 10**15, "token_id": "q"}),
                           5: ("raw_burn", {"amount": 10**15 // 2}),
                           6: ("raw_burn", {"amount": 10**15 // 4, "collect": True}),
                           7: ("raw_collect", {"amount_0_requested": 1000, "amount_1_requested": 1000}),
                           8: ("raw_collect", {"amount_0_requested": MAX, "amount_1_requested": MAX})})
    wallet, owed, paid = got[USDC_UNITS], got[FEES_OWED], got[FEES_PAID]
    # The second burn pays about half what the first left owed (its liquidity
    # is half as much, at a price the trader has moved a little), and no fee.
    second = units(wallet, 6) - units(wallet, 5)
    first_and_fees = units(wallet, 8) - units(wallet, 7)
    assert 0.49 < second / first_and_fees < 0.51
    assert after(paid, 6) == 0 and after(owed, 6) >= after(owed, 5) > 0
    # A collect of less than the burned tokens pays them alone.
    assert units(wallet, 7) - units(wallet, 6) == 1000
    assert after(paid, 7) == 0 and after(owed, 7) >= after(owed, 6)
    # Everything: the fees move from owed to collected.
    assert after(paid, 8) == pytest.approx(after(owed, 7), abs=1e-5) and after(owed, 8) < after(owed, 7)
    page = flat("docs/actions.md")
    assert "A position owed both a burn's tokens and fees is paid the burned tokens first" in page
    assert "`raw_burn` with `collect: true` pays that burn's tokens alone" in page


def test_a_collect_ratio_asks_the_floor_of_owed_times_its_24_bit_share():
    got = provider_series({1: ("raw_mint", {"amount": 10**15}),
                           5: ("raw_burn", {"amount": 10**15}),
                           7: ("collect", {"amount_ratio_0": 0.25, "amount_ratio_1": 0.25}),
                           9: ("raw_collect", {"amount_0_requested": MAX, "amount_1_requested": MAX})})
    wallet = got[USDC_UNITS]
    paid, rest = units(wallet, 7) - units(wallet, 5), units(wallet, 9) - units(wallet, 7)
    owed = paid + rest  # nothing more is earned once all the liquidity is burned
    # 4194303.75 to the nearest whole number, halves away from 0.
    q = int((decimal.Decimal("0.25") * 16777215).to_integral_value(decimal.ROUND_HALF_UP))
    assert q == 4194304 and paid == owed * q // 16777215 != owed // 4
    assert "⌊owed × 4194304 / 16777215⌋" in flat("docs/actions.md")


def test_a_raw_collect_pays_the_fees_earned_since_the_last_touch_without_a_burn():
    got = provider_series({1: ("raw_mint", {"amount": 10**15, "token_id": "q"}),
                           6: ("raw_collect", {"amount_0_requested": MAX, "amount_1_requested": MAX})})
    wallet, owed, paid = got[USDC_UNITS], got[FEES_OWED], got[FEES_PAID]
    assert after(owed, 5) > 0.05 and after(paid, 6) == pytest.approx(after(owed, 5), rel=0.2)
    assert units(wallet, 6) - units(wallet, 5) == round(after(paid, 6) * 10**6)
    assert ("`raw_collect` first credits the position with the fees it earned since its last touch, as a `raw_burn` "
            "of 0 would") in flat("docs/actions.md")


def test_a_payment_past_what_a_balance_can_hold_fails_its_transaction_and_leaves_the_balance():
    got = demo_child("""
        doc = yaml.safe_load(DEMO_TEXT)
        doc["common"]["block_step_metrics"] = 300
        # Just below 2^96 units of USDC: the USDC a sale of 1 WETH brings cannot be held.
        doc["agents"][1]["wallet"] = {"WETH": 10, "USDC": "79228162514264337593000"}
        doc["agents"][1]["strategy"] = {"timed_events": [
            {"timestamp": 1704067200 + 7260, "name": "a", "actions": [
                {"action_name": "s", "protocol_id": "weth_usdc", "name": "swap", "args": {"amount0_in": 1}}]},
            {"timestamp": 1704067200 + 14460, "name": "b", "actions": [
                {"action_name": "s", "protocol_id": "weth_usdc", "name": "swap", "args": {"amount1_in": 1}}]}]}
        out = build(yaml.safe_dump(doc)).run_to_dict()
        print(json.dumps({token: out[f'trader.all.wallet_holdings:{{token="{token}"}}']["values"]
                          for token in ("USDC", "WETH")}))
    """)
    usdc, weth = got["USDC"], got["WETH"]
    assert len(set(usdc)) == 1 and not math.isnan(usdc[0])  # the sale failed, the buy of 1 USDC is lost in the float
    assert weth[2] == weth[3] == 10 and weth[-1] > 10  # no WETH sold; the buy went through
    assert "its balance would not be a number" in flat("docs/actions.md")


# How YAML writes NaN and the infinities in an amount: YAML's own forms reach
# the action's reader, text is refused by the schema first.
NOT_AMOUNTS = [(".nan", "Invalid amount1_in: NaN is not an amount"),
               (".inf", "Invalid amount1_in: infinite, or beyond the largest float"),
               ("-.inf", "Invalid amount1_in: infinite, or beyond the largest float")] + [
    (text, "AnyOf conditions are not met") for text in ("nan", "NaN", '"NaN"', "inf", '"inf"')]


def test_yamls_nan_and_infinities_are_no_amounts_and_their_text_is_refused_by_the_schema():
    got = demo_child("""
        print(json.dumps([refusal(lambda: build(DEMO_TEXT.replace("amount1_in: 500", "amount1_in: " + text)))
                          for text in %r]))
    """ % [text for text, _ in NOT_AMOUNTS])
    for (text, expected), refused in zip(NOT_AMOUNTS, got):
        assert refused.startswith("SimulatorBuildError") and expected in refused, (text, refused)
        if expected.startswith("AnyOf"):
            assert '"/args/amount1_in"' in refused and "is not an amount" not in refused, text
    page = flat("docs/actions.md")
    assert "NaN (YAML's `.nan`, a Python `float('nan')`) anywhere; an infinity (`.inf`, `-.inf`, `float('inf')`)" in page
    assert ('YAML reads `nan`, `NaN`, `"NaN"`, `inf` and `"inf"` as text, which no amount\'s form takes: the schema '
            'refuses them first ("AnyOf conditions are not met", naming `/args/amount1_in`)') in page


def test_a_price_ranges_ticks_follow_the_floor_of_the_log_and_come_back_from_the_bound_prices():
    got = demo_child("""
        doc = yaml.safe_load(DEMO_TEXT)
        doc["agents"][0]["strategy"]["timed_events"][0]["actions"][0]["args"]["token_id"] = "lp"

        class Look:
            # What the provider's Python wallet knows of the position.
            def id(self):
                return "look"

            def next(self, clock, state, metrics):
                wallet = state.get_wallet(state.agent_name_to_addr("provider"))
                self.tokens = wallet.get_erc721_tokens()
                self.range = refusal(lambda: wallet.get_token_id_tick_range("lp"))
                return ([], None)

        class Factory:
            def id(self):
                return "look"

            def simulation_schema(self):
                return "{}"

            backtest_schema = common_schema = simulation_schema

            def build(self, *args):
                return ([], [look])

        look = Look()
        doc["simulation_environment"]["protocols_to_simulate"]["look"] = {}
        builder = dur_avivez.SimulatorBuilder.from_yaml(yaml.safe_dump(doc))
        builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
        builder.add_factory(dur_avivez.ProtocolFactoryAdapter(Factory()))
        out = builder.build().run_to_dict()
        print(json.dumps([[out['provider.weth_usdc.%s_bound_price:{position="lp"}' % side]["values"][-1]
                           for side in ("lower", "upper")], len(look.tokens), look.range]))
    """)
    got, tokens, asked = got
    assert tokens == 0 and asked.startswith("PyWalletError") and "Missing ERC721 token lp" in asked
    # WETH (18) in USDC (6): a price in whole tokens is 10^12 times the pool's own.
    assert [math.floor(math.log(price / 10**12) / math.log(1.0001)) for price in (2000, 2600)] == [-200312, -197688]
    assert [round(math.log(price / 10**12) / math.log(1.0001)) for price in got] == [-200312, -197688]
    assert got == [1999.8403056175266, 2599.8511959309476]
    # Each the double nearest its tick's exact price, (sqrt_ratio / 2^96)^2 * 10^12.
    assert got == [float(Fraction(sqrt_ratio_at_tick(t) ** 2, 1 << 192) * 10**12) for t in (-200312, -197688)]
    page = flat("docs/actions.md")
    assert "the demo's `price_lower: 2000` and `price_upper: 2600` are ticks −200,312 and −197,688" in page
    assert ("the prices of its ticks as `dex_spot` reads a pool standing at each (1999.8403056175266 and "
            "2599.8511959309476 there, the doubles nearest the ticks' exact prices)") in page
    assert ("A document's mint puts no position token in the agent's Python `Wallet`, whose `get_token_id_tick_range` "
            "does not know it") in page


MIN_SQRT_RATIO, MAX_SQRT_RATIO = 4295128739, 1461446703485210103287273052203988822378723970342
# A swap's limit and whether the swap runs: selling WETH moves the price down,
# buying it up.
LIMITS = [("amount0_in", MIN_SQRT_RATIO, False), ("amount0_in", 0, False), ("amount0_in", MIN_SQRT_RATIO + 1, True),
          ("amount1_in", MAX_SQRT_RATIO, False), ("amount1_in", 2**160 - 1, False),
          ("amount1_in", MAX_SQRT_RATIO - 1, True)]


def test_a_square_root_price_limit_at_the_ends_fails_the_swap_and_one_past_160_bits_the_build():
    got = demo_child("""
        doc = yaml.safe_load(DEMO_TEXT)
        answers = []
        for side, limit in %r:
            doc["agents"][1]["strategy"] = {"timed_events": [{"timestamp": 1704067800, "name": "s", "actions": [
                {"action_name": "s", "protocol_id": "weth_usdc", "name": "swap",
                 "args": {side: 1, "sqrt_price_limit_x96": limit}}]}]}
            try:
                weth = build(yaml.safe_dump(doc)).run_to_dict()['trader.all.wallet_holdings:{token="WETH"}']["values"]
                answers.append(weth[-1] != 10)
            except Exception as e:
                answers.append(type(e).__name__ + ": " + str(e))
        print(json.dumps(answers))
    """ % ([[side, limit] for side, limit, _ in LIMITS] + [["amount1_in", 2**160]]))
    assert got[:-1] == [ran for _, _, ran in LIMITS]
    assert got[-1].startswith("SimulatorBuildError") and got[-1].endswith(
        f"Invalid number: {2**160}) (in sqrt_price_limit_x96)"), got[-1]
    page = flat("docs/actions.md")
    assert ("(the lowest square-root price, 4295128739, or 0 when the price falls; the highest, "
            f"{MAX_SQRT_RATIO}, or more when it rises) fails the swap (\"SPL\"), one unit inside them is no limit, "
            "and 2^160 or more is refused when the simulator is built") in page


def test_a_mint_of_nothing_over_a_held_range_touches_the_position_as_a_burn_of_0_does():
    got = demo_child("""
        def position(touch):
            doc = yaml.safe_load(DEMO_TEXT)
            events = [{"timestamp": 1704067200 + 60, "name": "open", "actions": [
                {"action_name": "m", "protocol_id": "weth_usdc", "name": "raw_mint",
                 "args": {"tick_lower": -201000, "tick_upper": -195000, "amount": 10**15}}]}]
            if touch:
                events.append({"timestamp": 1704067200 + 6 * 3600, "name": "touch", "actions": [
                    {"action_name": "t", "protocol_id": "weth_usdc", "name": touch[0],
                     "args": dict(touch[1], tick_lower=-201000, tick_upper=-195000)}]})
            doc["agents"][0]["strategy"]["timed_events"] = events
            sim = build(yaml.safe_dump(doc))
            for _ in sim:
                pass
            pool = json.loads(sim.to_json())["inner"]["shared_state"]["protocol_states"]["weth_usdc"]
            return [p for owner in pool["UniswapV3State"]["positions"].values() for p in owner.values()]
        print(json.dumps([position(None), position(("mint", {"amount0": 0})), position(("raw_burn", {"amount": 0}))]))
    """)
    untouched, minted, burned = got
    assert len(untouched) == len(minted) == 1 and minted == burned
    (was,), (p,) = untouched, minted
    assert p["liquidity"] == was["liquidity"] == hex(10**15)
    # Nothing was owed at the mint; the touch credits ⌊growth inside × L / 2^128⌋.
    assert was["tokens_owed"] == ["0x0", "0x0"] and was["fee_growth_inside_last_x128"] == ["0x0", "0x0"]
    owed = [int(g, 16) * 10**15 >> 128 for g in p["fee_growth_inside_last_x128"]]
    assert [int(t, 16) for t in p["tokens_owed"]] == owed and owed[1] > 0
    assert ("over a range where the address holds liquidity, either touches the position as a burn of 0 does, "
            "crediting the fees it has earned") in flat("docs/actions.md")


def test_a_change_of_nothing_over_an_emptied_range_changes_nothing():
    got = demo_child("""
        def pool(touch):
            doc = yaml.safe_load(DEMO_TEXT)
            ticks = {"tick_lower": -201000, "tick_upper": -195000}
            events = [{"timestamp": 1704067200 + 60, "name": "open", "actions": [
                          {"action_name": "m", "protocol_id": "weth_usdc", "name": "raw_mint",
                           "args": dict(ticks, amount=10**15, token_id="q")}]},
                      {"timestamp": 1704067200 + 3 * 3600, "name": "close", "actions": [
                          {"action_name": "b", "protocol_id": "weth_usdc", "name": "raw_burn",
                           "args": dict(ticks, amount=10**15)}]}]
            if touch:
                events.append({"timestamp": 1704067200 + 6 * 3600, "name": "touch", "actions": [
                    {"action_name": "t", "protocol_id": "weth_usdc", "name": touch[0], "args": dict(touch[1], **ticks)}]})
            doc["agents"][0]["strategy"]["timed_events"] = events
            sim = build(yaml.safe_dump(doc))
            for _ in sim:
                pass
            state = json.loads(sim.to_json())["inner"]["shared_state"]["protocol_states"]["weth_usdc"]
            return state["UniswapV3State"]
        print(json.dumps([pool(None), pool(("mint", {"amount0": 0, "token_id": "z"})),
                          pool(("raw_burn", {"amount": 0}))]))
    """)
    untouched, minted, burned = got
    (p,) = [p for owner in untouched["positions"].values() for p in owner.values()]
    assert p["liquidity"] == "0x0" and p["fee_growth_inside_last_x128"] != untouched["fee_growth_global_x128"]
    # The pool's positions and the collector's records, labels included, as
    # if nothing had been sent.
    for touched in (minted, burned):
        assert touched["positions"] == untouched["positions"]
        for table in ("positions", "labeled_positions", "ticks_liquidity_net"):
            assert touched["metrics_collector"][table] == untouched["metrics_collector"][table]
    assert ("Over a range whose position has been burned to no liquidity, either changes nothing, as where no position "
            "is held: the position keeps the record its last burn left (on chain such a touch is refused) and takes "
            "no label.") in flat("docs/actions.md")


# The metrics of a labelled position, by what a second label over its range
# does to the first label's series.
WHOLE_UNDER_EACH_LABEL = ["liquidity", "lower_bound_price", "upper_bound_price"]
UNDER_THE_NEWER_LABEL = ["active_liquidity", 'token_amount:{position="%s", token="WETH"}',
                         'token_amount:{position="%s", token="USDC"}', "net_position", "abs_impermanent_loss",
                         "perc_impermanent_loss", "static_ptf_value", "permanent_loss",
                         "loss_versus_rebalancing"] + [
                             '%s:{position="%%s", token="%s"}' % (fees, token)
                             for fees in ("fees_collected", "fees_not_collected") for token in ("WETH", "USDC")]


def labelled(metric, label):
    return "provider.weth_usdc." + (metric % label if "{" in metric else '%s:{position="%s"}' % (metric, label))


def test_a_second_label_over_a_labelled_range_names_the_same_position_and_takes_its_series_but_three():
    got = demo_child("""
        doc = yaml.safe_load(DEMO_TEXT)
        doc["common"]["block_step_metrics"] = 300
        def at(hour, action, args, condition=None):
            a = {"action_name": "a", "protocol_id": "weth_usdc", "name": action, "args": args}
            if condition:
                a["condition"] = condition
            return {"timestamp": 1704067200 + hour * 3600 + 60, "name": "h%d" % hour, "actions": [a]}
        held = {"tick_lower": -201000, "tick_upper": -195000}
        # After both mints: a condition on the first label's metrics, each
        # guarding a small mint of its own label elsewhere.
        def guarded(label, condition):
            return at({"seen": 5, "unseen": 6}[label], "raw_mint", {"tick_lower": -199980, "tick_upper": -195060,
                                                                   "amount": 10**12, "token_id": label}, condition)
        doc["agents"][0]["strategy"]["timed_events"] = [
            at(1, "raw_mint", dict(held, amount=10**15, token_id="a")),
            at(3, "raw_mint", dict(held, amount=2 * 10**15, token_id="b")),
            guarded("seen", 'provider.weth_usdc.active_liquidity:{position="a"} > 2999 AND '
                            'provider.weth_usdc.token_amount:{position="a", token="WETH"} = '
                            'provider.weth_usdc.token_amount:{position="b", token="WETH"}'),
            guarded("unseen", 'provider.weth_usdc.active_liquidity:{position="a"} < 2999'),
        ]
        out = build(yaml.safe_dump(doc)).run_to_dict()
        print(json.dumps({name: dict(zip(s["block_timestamps"], s["values"])) for name, s in out.items()
                          if name.startswith("provider.weth_usdc.")}))
    """)
    first, second = 1704067200 + 3600 + 60, 1704067200 + 3 * 3600 + 60
    times = sorted(int(t) for t in got[labelled("liquidity", "a")])
    assert times[0] > first and times[-1] > second
    before = [str(t) for t in times if t < second]
    after_both = [str(t) for t in times if t > second]
    # The liquidity in the metric's units (10^12 of the pool's): 1000 from the
    # first mint, 1000 + 2000 from the second on, under either label.
    a, b = got[labelled("liquidity", "a")], got[labelled("liquidity", "b")]
    assert [a[t] for t in before] == [1000.0] * len(before)
    assert [a[t] for t in after_both] == [b[t] for t in after_both] == [3000.0] * len(after_both)
    for metric in WHOLE_UNDER_EACH_LABEL[1:]:
        first_label, newer = got[labelled(metric, "a")], got[labelled(metric, "b")]
        assert list(first_label) == before + after_both and [first_label[t] for t in after_both] == list(newer.values())
    for metric in UNDER_THE_NEWER_LABEL:
        assert list(got[labelled(metric, "a")]) == before, metric
        assert list(got[labelled(metric, "b")]) == after_both, metric
    assert got[labelled("active_liquidity", "b")][after_both[0]] == 3000.0
    assert labelled("liquidity", "seen") in got and labelled("liquidity", "unseen") not in got
    assert ("From that mint on, each label's `liquidity`, `lower_bound_price` and `upper_bound_price` give the whole "
            "position (the summed liquidity), while its other metrics (`active_liquidity`, `token_amount`, "
            "`net_position`, `abs_impermanent_loss`, `perc_impermanent_loss`, `static_ptf_value`, `permanent_loss`, "
            "`fees_collected`, `fees_not_collected` and `loss_versus_rebalancing`) are in the outputs under the newer "
            "label alone: the first label's series of these stop at the mint. A condition reads them under either "
            "label, both with the whole position's values.") in flat("docs/actions.md")
    assert ("A second label over a labelled range names the same position, and only the newer label goes on with most "
            "of its series (see `mint` in [actions.md](actions.md)).") in flat("docs/metrics.md")
