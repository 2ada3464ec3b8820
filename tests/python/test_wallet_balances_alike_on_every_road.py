"""A wallet balance is held alike on every road it comes in by (the Python
constructor, a transfer, a pickle, a saved state, a copy of a simulation, a
document): a zero written with a minus sign is 0, and digits beyond the
decimal's are cut toward zero. Metadata kept under another token's symbol is
refused naming the key on every road, letter case aside."""
import copy
import decimal
import json
import pickle

import msgpack
import pytest

import dur_avivez as m
from reference_facts_support import demo_child

# Texts of amounts in the smallest unit: zeros with a minus sign, a negative
# figure too small to hold, and figures of more digits than the decimal holds.
WRITTEN = [
    "-0", "-0.0", "-0E5", "-0e-3", "-0.00000000000000000000000000001",
    "0.9999999999999999999999999999999", "1.99999999999999999999999999999999",
    "123456789012345678901234567.891", "79228162514264337593543950335.9", "7",
]


def held_text(text):
    """The balance a text reads as, by Python's decimal: the written figure
    cut toward zero at the most places, at most 28, whose integer of units
    stays below 2^96, a zero of either sign as 0; in the decimal's text
    form (as many places as kept)."""
    with decimal.localcontext(decimal.Context(prec=200, rounding=decimal.ROUND_DOWN)):
        exact = decimal.Decimal(text)
        places = max(0, min(28, -exact.as_tuple().exponent))
        while int(abs(exact).scaleb(places)) >= 2 ** 96:
            places -= 1
        units = int(abs(exact).scaleb(places))
    digits = str(units).rjust(places + 1, "0")
    body = digits[:len(digits) - places] + ("." + digits[len(digits) - places:] if places else "")
    return ("-" if exact < 0 and units else "") + body


def metadata():
    return {"USDC": m.TokenMetadata("USD Coin", "USDC", 6)}


def stored(w):
    return msgpack.unpackb(w.__getstate__(), strict_map_key=False)["holdings"]["USDC"]["value"]


def pickled_with(text):
    w = m.Wallet({"USDC": 0}, metadata(), [], "a")
    state = msgpack.unpackb(w.__getstate__(), strict_map_key=False)
    state["holdings"]["USDC"]["value"] = text
    w.__setstate__(msgpack.packb(state))
    return w


def transferred(text):
    w = m.Wallet({"USDC": 0}, metadata(), [], "a")
    w.transfer_to("USDC", text)
    return w


WALLET_ROADS = {
    "constructor, a text": lambda text: m.Wallet({"USDC": text}, metadata(), [], "a"),
    "constructor, a Python decimal": lambda text: m.Wallet({"USDC": decimal.Decimal(text)}, metadata(), [], "a"),
    "transfer_to": transferred,
    "pickle of the record": pickled_with,
    "pickle.dumps and loads": lambda text: pickle.loads(pickle.dumps(pickled_with(text))),
    "copy.deepcopy": lambda text: copy.deepcopy(pickled_with(text)),
}


@pytest.mark.parametrize("road", WALLET_ROADS)
@pytest.mark.parametrize("text", WRITTEN)
def test_a_balance_is_held_as_pythons_decimal_cuts_it_on_every_wallet_road(road, text):
    w = WALLET_ROADS[road](text)
    assert stored(w) == held_text(text)
    held = decimal.Decimal(held_text(text))
    if held == held.to_integral_value():
        assert w.get_balance_of("USDC") == int(held)


# Taken out of a balance of 2 USDC units, or checked against it, an amount
# is the cut figure: what is left is 2 less the cut, by Python's decimal.
@pytest.mark.parametrize("text", ["0.9999999999999999999999999999999", "1.99999999999999999999999999999999",
                                  "2.00000000000000000000000000000009"])
def test_an_amount_taken_out_or_checked_is_the_figure_cut_toward_zero(text):
    w = m.Wallet({"USDC": 2}, metadata(), [], "a")
    assert w.has_enough_balance(text, "USDC")
    w.transfer_from("USDC", text)
    with decimal.localcontext(decimal.Context(prec=200)):
        assert decimal.Decimal(stored(w)) == 2 - decimal.Decimal(held_text(text))


def test_taking_out_a_zero_written_with_a_minus_sign_changes_nothing():
    for text in WRITTEN[:5]:
        w = m.Wallet({"USDC": 5}, metadata(), [], "a")
        w.transfer_from("USDC", text)
        assert stored(w) == "5"


# The demo's state saved after one step, its trader's WETH balance written as
# each text: what from_json, to_json and a deepcopy of the loaded simulator
# hold; a state written "-0" runs as the one written "0". The document road:
# the trader's wallet written with each amount of whole USDC, as held in the
# smallest unit.
SAVED = """
    import copy
    texts = json.loads(sys.argv[1])
    sim = build(DEMO_TEXT)
    next(sim)
    saved = json.loads(sim.to_json())
    book = saved["inner"]["shared_state"]["address_book"]
    trader = book["agent_addrs"]["trader"]

    def written(text):
        book["wallets"][trader]["holdings"]["WETH"]["value"] = text
        return dur_avivez.Simulator.from_json(json.dumps(saved))

    def balance(sim):
        return json.loads(sim.to_json())["inner"]["shared_state"]["address_book"]["wallets"][trader]["holdings"]

    out = {"loaded": {}, "deepcopy": {}, "document": {}}
    for text in texts:
        out["loaded"][text] = balance(written(text))["WETH"]["value"]
        out["deepcopy"][text] = balance(copy.deepcopy(written(text)))["WETH"]["value"]
        doc = yaml.safe_load(DEMO_TEXT)
        doc["agents"][1]["wallet"]["USDC"] = text
        refused = refusal(lambda: build(yaml.safe_dump(doc)))
        out["document"][text] = "refused: " + refused if refused else balance(build(yaml.safe_dump(doc)))["USDC"]["value"]
    out["runs"] = [json.dumps(written(t).run_to_dict(), sort_keys=True) for t in ("0", "-0", "-0.0")]
    book["wallets"][trader]["holdings"]["WETH"]["value"] = "1"
    out["metadata"] = {}
    for symbol in ("DAI", "Usdc", "usdc"):
        book["wallets"][trader]["tokens_metadata"]["USDC"]["symbol"] = symbol
        out["metadata"][symbol] = refusal(lambda: dur_avivez.Simulator.from_json(json.dumps(saved)))
    print(json.dumps(out))
"""


@pytest.fixture(scope="module")
def saved_roads():
    return demo_child(SAVED.replace("json.loads(sys.argv[1])", repr(WRITTEN)))


@pytest.mark.parametrize("road", ["loaded", "deepcopy"])
@pytest.mark.parametrize("text", WRITTEN)
def test_a_saved_balance_loads_and_saves_again_as_pythons_decimal_cuts_it(saved_roads, road, text):
    assert saved_roads[road][text] == held_text(text)


def test_a_saved_balance_of_minus_zero_runs_as_the_state_written_zero(saved_roads):
    zero, minus, minus_scaled = saved_roads["runs"]
    assert minus == zero and minus_scaled == zero


def test_a_saved_wallets_metadata_under_another_symbol_is_refused_naming_the_key_letter_case_aside(saved_roads):
    refused = saved_roads["metadata"]
    assert refused["Usdc"] is None and refused["usdc"] is None
    assert refused["DAI"].startswith("JsonError: Error json: symbol DAI is not USDC, the token its metadata is kept "
                                     "under at line 1 column "), refused["DAI"]
    assert refused["DAI"].endswith(".tokens_metadata.USDC.symbol)"), refused["DAI"]


@pytest.mark.parametrize("text", WRITTEN)
def test_a_documents_wallet_amount_is_held_as_pythons_decimal_cuts_its_smallest_units(saved_roads, text):
    held = saved_roads["document"][text]
    if decimal.Decimal(held_text(text)) * 10 ** 6 >= 2 ** 96:
        assert held.startswith("refused: ") and "is beyond what USDC's 6 decimals allow" in held, held
        return
    with decimal.localcontext(decimal.Context(prec=200)):
        units = decimal.Decimal(held_text(text)).scaleb(6).to_integral_value(rounding=decimal.ROUND_DOWN)
    assert not held.startswith("-") and decimal.Decimal(held) == units


# ---- metadata kept under another token's symbol ---------------------------------

def record_pickled(symbol):
    w = m.Wallet({"USDC": 1}, metadata(), [], "a")
    state = msgpack.unpackb(w.__getstate__(), strict_map_key=False)
    state["tokens_metadata"]["USDC"]["symbol"] = symbol
    target = m.Wallet()
    target.__setstate__(msgpack.packb(state))
    return target


def objects_pickled(symbol):
    w = m.Wallet({"USDC": 1}, metadata(), [], "a")
    target = m.Wallet()
    target.__setstate__((w.__getstate__(), {"USDC": m.TokenMetadata("USD Coin", symbol, 6)}))
    return target


METADATA_ROADS = {
    "constructor by position": lambda s: m.Wallet({"USDC": 1}, {"USDC": m.TokenMetadata("x", s, 6)}, [], "a"),
    "constructor by keyword": lambda s: m.Wallet(holdings={}, tokens_metadata={"USDC": m.TokenMetadata("x", s, 6)},
                                                 erc721_tokens=[], agent_name="a"),
    "pickle of the record": record_pickled,
    "pickle's metadata objects": objects_pickled,
}


@pytest.mark.parametrize("road", METADATA_ROADS)
@pytest.mark.parametrize("symbol, taken", [("WETH", False), ("USDCX", False), ("Usdc", True), ("usdc", True)])
def test_metadata_kept_under_another_symbol_is_refused_naming_the_key_letter_case_aside(road, symbol, taken):
    if taken:
        w = METADATA_ROADS[road](symbol)
        assert w.tokens_metadata["USDC"].symbol in (symbol, "USDC")
        return
    with pytest.raises(Exception) as info:
        METADATA_ROADS[road](symbol)
    assert type(info.value).__name__ == "PyWalletError"
    miskeyed = "symbol %s is not USDC, the token its metadata is kept under" % symbol
    if road.startswith("constructor"):
        assert str(info.value) == "wallet: %s (in tokens_metadata.USDC.symbol)" % miskeyed
    else:
        assert str(info.value) == "wallet: Serialization error: " + miskeyed
