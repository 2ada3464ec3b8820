"""Every refusal of a document or a saved state says where the refused value
stands, after the reader's own text: " (in agents[0].wallet.WETH)", the key
path as the document nests it. JSON and YAML say the same place, a syntax
fault names the member it cut short, a pool whose starting price is no price
is named with its pair, and no message shows the module's inner forms.

The documents are the demo's (examples/demo/demo.yaml), changed one thing at
a time and built in a child process that reads the demo's cache."""
import copy
import json
import pathlib
import re
import subprocess
import sys

import pytest

from provider_support import offline_env

ROOT = pathlib.Path(__file__).resolve().parents[2]
DEMO = ROOT / "examples" / "demo"

CHILD = """
import json, os, pathlib, sys
demo = pathlib.Path(sys.argv[1])
os.environ.update(VEDIDUZO_CONFIG=str(demo / "connection.toml"), VEDIDUZO_CACHE_DIR=str(demo / "cache"),
                  VEDIDUZO_CACHE_ACTION="Read")
import dur_avivez
cases = json.loads(sys.stdin.read())
out = {}
for name, (form, text) in cases.items():
    try:
        if form == "state":
            dur_avivez.Simulator.from_json(text)
            out[name] = ["loaded", ""]
            continue
        if form == "wallet":
            w = dur_avivez.Wallet(
                holdings={"WETH": 10**19, "USDC": 2_000_000},
                tokens_metadata={"WETH": dur_avivez.TokenMetadata("Wrapped Ether", "WETH", 18),
                                 "USDC": dur_avivez.TokenMetadata("USD Coin", "USDC", 6)},
                erc721_tokens=[dur_avivez.LPTokenUniv3("7", -60, 60, 0, "p", 0.0, 0.0, 0, 0)], agent_name="alice")
            eval(text, {"w": w, "dur_avivez": dur_avivez})
            out[name] = ["done", ""]
            continue
        read = dur_avivez.SimulatorBuilder.from_json if form == "json" else dur_avivez.SimulatorBuilder.from_yaml
        builder = read(text)
        builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
        builder.build()
        out[name] = ["built", ""]
    except Exception as e:
        out[name] = [type(e).__name__, str(e)]
if "--saved" in sys.argv:
    builder = dur_avivez.SimulatorBuilder.from_yaml((demo / "demo.yaml").read_text())
    builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
    sim = builder.build()
    for _ in range(3):
        next(sim)
    out["__saved__"] = sim.to_json()
print(json.dumps(out))
"""


def outcomes_of(cases, saved=False):
    """[exception type, message] (or ["built"/"loaded", ""]) of each case,
    a (form, text) pair; with `saved`, also the demo's state saved after
    three steps under "__saved__"."""
    args = [sys.executable, "-c", CHILD, str(DEMO)] + (["--saved"] if saved else [])
    child = subprocess.run(args, input=json.dumps(cases), capture_output=True, text=True, timeout=600,
                           env=offline_env())
    assert child.returncode == 0, child.stderr
    return json.loads(child.stdout)


def demo():
    import yaml
    return yaml.safe_load((DEMO / "demo.yaml").read_text(encoding="utf-8"))


def pool(doc):
    return doc["simulation_environment"]["protocols_to_simulate"]["uniswap_v3"]["initial_state"]["custom_state"][
        "pools"][0]


def spot_path(doc):
    return doc["spot"]["spot_list"][0]["custom"]["path"]


def flat_price(price):
    """The spot path at `price` throughout, so that the price at the pool's
    first block, 23 s before the path's first point, is that price."""
    def change(doc):
        spot_path(doc)[:] = [price] * len(spot_path(doc))
    return change


def event(doc):
    return doc["agents"][1]["strategy"]["continuous_events"][0]


def buy_args(doc):
    return event(doc)["actions"][0]["args"]


def open_args(doc):
    return doc["agents"][0]["strategy"]["timed_events"][0]["actions"][0]["args"]


DECIMAL = "a Decimal type representing a fixed-point number"
BUILD = "Error when building simulator: "
NO_PRICE = (BUILD + "the spot price of WETH/USDC at block 22149767 is 0.0, which is no price: the pool starts from a "
            "price above 0; check the spot entry of WETH/USDC (in initial_state.custom_state.pools[0], pool weth_usdc)")
POOL_0 = " (in initial_state.custom_state.pools[0], pool weth_usdc)"
GAS_FEE_NAN = (BUILD + "Protocol provided an invalid config for uniswap_v3: > error any_of AnyOf conditions are not met  \n"
               "  detail: AnyOf {\n    path: \"\",\n}\n  closest: (\"/gas_fee\": \"NaN\": The value must be number) or "
               "(\"/gas_fee\": \"NaN\" does not match pattern /^-?[0-9][0-9_]*(\\.[0-9][0-9_]*)?((e|E)-?[0-9][0-9_]*)?/)\n"
               "  note: common.gas_fee is written as %s, beyond the 28 digits a decimal holds, and reads as NaN\n")

# name: (change to the demo, exception type, the whole message in JSON, in
# YAML when it differs)
DOCUMENTS = {
    "a wallet amount that is no number": (
        lambda d: d["agents"][0]["wallet"].update(WETH="abc"), "Error",
        "invalid value: string \"abc\", expected %s (in agents[0].wallet.WETH)" % DECIMAL, None),
    "a wallet amount that is a list": (
        lambda d: d["agents"][1]["wallet"].update(USDC=[1]), "Error",
        "invalid type: sequence, expected %s (in agents[1].wallet.USDC)" % DECIMAL, None),
    "a null agent name": (
        lambda d: d["agents"][0].update(name=None), "Error",
        # YAML reads the plain scalar null as the name "null".
        "invalid type: unit value, expected a string (in agents[0].name)", "built"),
    "agents as a map": (lambda d: d.update(agents={}), "Error",
                        "invalid type: map, expected a sequence (in agents)", None),
    "a starting price of 0": (flat_price(0), "SimulatorBuildError", NO_PRICE, None),
    # The path's interpolation between equal points rounds in the last digit.
    # A level path reads its own value: -5 exactly.
    "a starting price below zero": (flat_price(-5), "SimulatorBuildError",
                                    NO_PRICE.replace("is 0.0", "is -5.0"), None),
    # Below the decimal's smallest step a price would read as 0: the path's
    # reader refuses it.
    "a starting price below 1e-28": (
        flat_price(1e-30), "Error",
        "the entry of WETH/USDC names the price kind custom but does not read as it: written as 1e-30, which reads as "
        "0 at the 28 places a decimal holds: a price process takes the numbers a decimal holds (in "
        "spot.spot_list[0].custom.path[0])", None),
    # A path from 0 to 2350 over 43200 s, extrapolated 23 s back: -2350 * 23 / 43200.
    "a custom path extrapolated below 0": (lambda d: spot_path(d).__setitem__(0, 0), "SimulatorBuildError",
                                           NO_PRICE.replace("is 0.0", "is %r" % (-2350 * 23 / 43200)), None),
    "a fee tier beyond the decimal's range": (
        lambda d: pool(d).update(fee_tier=1e30), "SimulatorBuildError",
        BUILD + "fee NaN is not a 24-bit integer (the fee_tier is written as 1e30, beyond the 28 digits a decimal "
        "holds)" + POOL_0, None),
    "an initial balance beyond the decimal's range": (
        lambda d: pool(d)["initial_balance"].update(amount=1e30), "SimulatorBuildError",
        BUILD + "initial liquidity NaN is not a 128-bit integer (the initial_balance amount is written as 1e30, beyond "
        "the 28 digits a decimal holds)" + POOL_0, None),
    # The factory's schema sees the NaN the gas fee reads as; the note after
    # its text says what was written.
    "a gas fee beyond the decimal's range": (
        lambda d: d["common"].update(gas_fee=1e30), "SimulatorBuildError", GAS_FEE_NAN % "1e30",
        # YAML keeps the number's text as written: PyYAML writes 1e30 so.
        GAS_FEE_NAN % "1.0e+30"),
    # Below the amount's smallest step a price reads as 0: the message shows
    # the price as written.
    "a price limit above 0 below 1e-28": (
        lambda d: buy_args(d).update(price_limit=1e-30), "SimulatorBuildError",
        BUILD + "agent trader, event buy, action swap: value: {\"args\":{\"amount1_in\":500,\"price_limit\":1e-30},"
        "\"name\":\"swap\"}: Invalid price_limit: 1e-30 is not a price above 0", None),
    "a range's lower price above 0 below 1e-28": (
        lambda d: open_args(d).update(price_lower="0.1e-40"), "SimulatorBuildError",
        BUILD + "agent provider, event open, action mint: value: {\"args\":{\"amount0\":10,\"price_lower\":"
        "\"0.1e-40\",\"price_upper\":2600},\"name\":\"mint\"}: Invalid price_lower: 0.1e-40 is not a price above 0",
        None),
    "a price limit of 0": (
        lambda d: buy_args(d).update(price_limit=0), "SimulatorBuildError",
        BUILD + "agent trader, event buy, action swap: value: {\"args\":{\"amount1_in\":500,\"price_limit\":0},"
        "\"name\":\"swap\"}: Invalid price_limit: 0 is not a price above 0", None),
    # A continuous event's frequency counts blocks; the event's closest form
    # is refused where it failed.
    "a fractional frequency": (
        lambda d: event(d).update(frequency=70.5), "Error",
        "data did not match any variant of untagged enum Event (as Timestamp: invalid value: floating point `70.5`, "
        "expected a whole number of blocks, 0 or more) (in agents[1].strategy.continuous_events[0].frequency)", None),
    "a negative frequency": (
        lambda d: event(d).update(frequency=-1), "Error",
        "data did not match any variant of untagged enum Event (as Timestamp: invalid value: integer `-1`, expected a "
        "whole number of blocks, 0 or more) (in agents[1].strategy.continuous_events[0].frequency)", None),
    "a negative count of blocks between observations": (
        lambda d: d["common"].update(block_step_metrics=-1), "Error",
        "data did not match any variant of untagged enum CommonConfig (as Timestamp: invalid value: integer `-1`, "
        "expected a whole number, 0 or more) (in common.block_step_metrics)", None),
    "a fee tier past 24 bits": (lambda d: pool(d).update(fee_tier=20), "SimulatorBuildError",
                                BUILD + "fee 20000000.0 is not a 24-bit integer" + POOL_0, None),
}


@pytest.mark.parametrize("page, name, quoted", [
    ("document.md", "a negative frequency", "expected a whole number of blocks, 0 or more) (in"),
    ("document.md", "a negative count of blocks between observations",
     "expected a whole number, 0 or more) (in common.block_step_metrics)"),
    ("document.md", "a fee tier beyond the decimal's range",
     "fee NaN is not a 24-bit integer (the fee_tier is written as 1e30, beyond the 28 digits a decimal holds)"),
    ("actions.md", "a price limit above 0 below 1e-28", "Invalid price_limit: 1e-30 is not a price above 0"),
    ("document.md", "a gas fee beyond the decimal's range",
     "beyond the 28 digits a decimal holds, and reads as NaN"),
])
def test_the_pages_quote_these_refusals_as_the_module_gives_them(page, name, quoted):
    text = " ".join((ROOT / "docs" / page).read_text(encoding="utf-8").split())
    assert quoted in text
    assert quoted in DOCUMENTS[name][2]

# name: (JSON text, YAML text, the message's end); the text is the demo's
# with one change, given as (old, new).
TEXTS = {
    "an unquoted number beyond a float in an argument": (
        ('"amount1_in": 500', '"amount1_in": 1e400'), None,
        "JsonError", "Error json: number out of range at line 1 column {col} "
        "(in agents[1].strategy.continuous_events[0].actions[0].args.amount1_in)"),
    "a trailing comma in a wallet": (
        ('"USDC": 20000}', '"USDC": 20000,}'), None,
        "JsonError", "Error json: trailing comma at line 1 column {col} (in agents[1].wallet)"),
    "a YAML merge key": (
        None, ("wallet:\n      WETH: 10", "wallet:\n      <<: {WETH: 10}"),
        "YamlError", "Error yaml: invalid type: map, expected %s (in agents[1].wallet[\"<<\"]): YAML merge keys (<<) "
                     "are not read; write the keys themselves" % DECIMAL),
}


def document_cases():
    cases = {}
    for name, (change, _, _, _) in DOCUMENTS.items():
        doc = demo()
        change(doc)
        cases[name + " (json)"] = ["json", json.dumps(doc)]
        import yaml
        cases[name + " (yaml)"] = ["yaml", yaml.safe_dump(doc)]
    text = (DEMO / "demo.yaml").read_text()
    import yaml
    as_json = json.dumps(yaml.safe_load(text))
    for name, (json_change, yaml_change, _, _) in TEXTS.items():
        if json_change:
            assert json_change[0] in as_json, name
            cases[name] = ["json", as_json.replace(json_change[0], json_change[1], 1)]
        else:
            assert yaml_change[0] in text, name
            cases[name] = ["yaml", text.replace(yaml_change[0], yaml_change[1], 1)]
    return cases


@pytest.fixture(scope="module")
def documents():
    cases = document_cases()
    return cases, outcomes_of(cases)


@pytest.mark.parametrize("name", DOCUMENTS)
def test_a_refused_document_value_is_named_by_its_key_path_in_json_and_yaml(documents, name):
    _, got = documents
    _, kind, message, yaml_message = DOCUMENTS[name]
    for form in ("json", "yaml"):
        expected = yaml_message if form == "yaml" and yaml_message else message
        got_kind, text = got[f"{name} ({form})"]
        if expected == "built":
            assert got_kind == "built", text
        elif kind == "Error" and form == "yaml":
            assert [got_kind, text] == ["YamlError", "Error yaml: " + expected]
        elif kind == "Error":
            # JSON gives the line and column before the place: just after
            # the value as written, or just before a container refused for
            # its kind, as the reader places its own refusals.
            head, place = expected.rsplit(" (in ", 1)
            assert got_kind == "JsonError", text
            assert text.startswith("Error json: " + head + " at line 1 column "), text
            assert text.endswith(" (in " + place), text
            column = int(text[len("Error json: " + head + " at line 1 column "):].split(" ", 1)[0])
            written = documents[0][f"{name} ({form})"][1]
            # A choice refused whole is placed where its object ends.
            assert any(written[:column].endswith(shown) for shown in ('"abc"', "null", "70.5", ": -1", "1e-30")) or \
                written[column] in "{[" or (head.startswith("data did not match any variant") and
                                            written[column - 1] == "}"), written[column - 20:column + 5]
        else:
            assert [got_kind, text] == [kind, expected]


@pytest.mark.parametrize("name", TEXTS)
def test_a_refused_document_text_is_named_by_the_member_it_stands_in(documents, name):
    cases, got = documents
    json_change, _, kind, message = TEXTS[name]
    got_kind, text = got[name]
    col = None
    if json_change:
        # The column just after the changed value (or at the fault).
        doc = cases[name][1]
        at = doc.index(json_change[1]) + len(json_change[1])
        col = at
    assert [got_kind, text] == [kind, message.format(col=col)]


# ---------------------------------------------------------------------------
# Saved states: the demo's after three steps, one member changed.

WALLET = "0x222297b11178e5b4054cac0aa18030fd2244a861"


def wallets(state):
    return state["inner"]["shared_state"]["address_book"]["wallets"]


def usdc_of(state):
    [address] = [a for a, w in wallets(state).items() if "USDC" in w["holdings"] and a == WALLET]
    return wallets(state)[address]["holdings"]


def first_member(value, key):
    """The map holding `key` first met in document order."""
    if isinstance(value, dict):
        if key in value:
            return value
        children = value.values()
    elif isinstance(value, list):
        children = value
    else:
        return None
    for child in children:
        found = first_member(child, key)
        if found is not None:
            return found
    return None


# name: (change to the saved state, the message's start, its place: the
# whole path, or its start and end around a key too long to spell here)
STATES = {
    # A position's metrics, under its pool's state and its key.
    "a null square-root price range": (
        lambda s: first_member(s, "sqrt_price_range").update(sqrt_price_range=None),
        "invalid type: unit value, expected tuple struct Pair at line 1 column ",
        ("inner.shared_state.protocol_states.weth_usdc.", ".sqrt_price_range")),
    "a holding without its type": (lambda s: usdc_of(s)["USDC"].pop("type"), "missing field `type` at line 1",
                                   "inner.shared_state.address_book.wallets.%s.holdings.USDC" % WALLET),
    "a holding that is a text": (lambda s: usdc_of(s).update(USDC="x"), "invalid type: string \"x\", expected",
                                 "inner.shared_state.address_book.wallets.%s.holdings.USDC" % WALLET),
    "a current block that is a text": (lambda s: s["inner"].update(current_block="x"),
                                       "invalid type: string \"x\", expected u64 at line 1", "inner.current_block"),
    "an aggregation that is a number": (lambda s: s["inner"]["aggregations"].append(5), "invalid type: integer `5`",
                                        "inner.aggregations[%d]"),
}


@pytest.fixture(scope="module")
def states():
    saved_text = outcomes_of({}, saved=True)["__saved__"]
    saved = json.loads(saved_text)
    cases = {}
    for name, (change, _, _) in STATES.items():
        state = copy.deepcopy(saved)
        change(state)
        cases[name] = ["state", json.dumps(state)]
    text = json.dumps(saved)
    # A syntax fault in a one-line text: the member it cut short is named.
    cut = text.index('"current_block"')
    cases["a syntax fault"] = ["state", text[:cut] + '"current_block": ]' + text[text.index(",", cut):]]
    # The same in the text as saved, which the Python reference quotes.
    cut = saved_text.index('"current_block"')
    cases["a syntax fault as saved"] = [
        "state", saved_text[:cut] + '"current_block": ]' + saved_text[saved_text.index(",", cut):]]
    # A text that ends inside a list many members down, where the reading
    # stops short of it: the place is the list's element being written.
    cases["a text cut short deep inside"] = ["state", text[:text.index('"fees_owed": [')] + '"fees_owed": [1, ']
    return saved, outcomes_of(cases)


@pytest.mark.parametrize("name", STATES)
def test_a_refused_saved_state_names_its_member(states, name):
    saved, got = states
    _, start, place = STATES[name]
    kind, text = got[name]
    assert kind == "JsonError", text
    assert text.startswith("Error json: " + start), text
    if isinstance(place, tuple):
        shown = text[text.index(" (in ") + len(" (in "):-1]
        assert shown.startswith(place[0]) and shown.endswith(place[1]) and "\u2026" not in shown, text
        return
    if "%d" in place:
        place = place % (len(saved["inner"]["aggregations"]))
    assert text.endswith(" (in %s)" % place), text


def test_a_syntax_fault_in_a_saved_state_names_the_member_it_cut_short(states):
    _, got = states
    kind, text = got["a syntax fault"]
    assert kind == "JsonError"
    assert text.startswith("Error json: expected value at line 1 column "), text
    assert text.endswith(" (in inner.current_block)"), text
    # The Python reference quotes this refusal of the demo's state as saved.
    page = " ".join((ROOT / "docs" / "python-api.md").read_text(encoding="utf-8").split())
    kind, text = got["a syntax fault as saved"]
    assert kind == "JsonError"
    assert ("the demo's simulator saved after three `next(sim)`, its text written `\"current_block\": ]` for that member: \"%s\")"
            % text) in page, text
    kind, text = got["a text cut short deep inside"]
    assert kind == "JsonError"
    assert text.startswith("Error json: EOF while parsing a value at line 1 column "), text
    shown = text[text.index(" (in ") + len(" (in "):-1]
    assert shown.startswith("inner.shared_state.protocol_states.weth_usdc.") and shown.endswith(".fees_owed[1]"), text


# ---------------------------------------------------------------------------
# Generated variants: every key of the demo dropped, misspelt, retyped and
# put out of range, in JSON. A refusal names the key changed (or, for a
# misspelt key, the key written); a variant may also build, where the key is
# optional or the value still fits.

def leaves(value, path=()):
    if isinstance(value, dict):
        for k, v in value.items():
            yield from leaves(v, path + (k,))
    elif isinstance(value, list):
        for i, v in enumerate(value):
            yield from leaves(v, path + (i,))
    else:
        yield path


def keyed(value, path=()):
    """The paths of every map key of the document."""
    if isinstance(value, dict):
        for k, v in value.items():
            yield path + (k,)
            yield from keyed(v, path + (k,))
    elif isinstance(value, list):
        for i, v in enumerate(value):
            yield from keyed(v, path + (i,))


def at(doc, path):
    for step in path[:-1]:
        doc = doc[step]
    return doc


def variants():
    base = demo()
    out = {}
    for path in keyed(base):
        key = path[-1]
        if key == "version":
            continue
        shown = ".".join(str(p) for p in path)
        drop = copy.deepcopy(base)
        del at(drop, path)[key]
        out["drop " + shown] = (drop, key)
        misspelt = copy.deepcopy(base)
        parent = at(misspelt, path)
        parent[key + "x"] = parent.pop(key)
        out["misspell " + shown] = (misspelt, key)
    for path in leaves(base):
        key = path[-1]
        if path == ("version",):
            continue
        shown = ".".join(str(p) for p in path)
        for label, value in (("as a list", [1]), ("as a map", {"a": 1}), ("as a text", "abc"), ("negative", -1),
                             ("huge", 1e30), ("null", None)):
            doc = copy.deepcopy(base)
            at(doc, path)[key] = value
            out[f"{shown} {label}"] = (doc, key)
    return out


# Failures that are no refusal of the key changed but what follows from a
# document that reads: data the demo's cache does not hold (another spot
# source, a token "abc"), an action whose pool is gone or renamed, a start
# time whose extrapolated price is no price. Each names what failed in its
# own terms.
CONSEQUENCES = ("Generic error: Error reading cache file", "Spot error: No data source found for pair",
                "names no protocol; the simulation has", "which is no price: the pool starts from a price above 0")


# Refusals that name no key changed, and why.
NOT_NAMED = {
    # A mint's amount is one of three keys: without amount0 the mint asks for
    # nothing, and the closest form names its own key, `amount`, after the
    # action's place and its arguments as written.
    "drop agents.0.strategy.timed_events.0.actions.0.args.amount0":
        "agent provider, event open, action mint: value: {\"args\":{\"price_lower\":2000,\"price_upper\":2600},",
}


def names_key(message, key):
    return str(key) in message


@pytest.fixture(scope="module")
def generated():
    cases = variants()
    got = outcomes_of({name: ["json", json.dumps(doc)] for name, (doc, _) in cases.items()})
    return cases, got


def test_every_refusal_of_a_generated_variant_names_its_key(generated):
    cases, got = generated
    unnamed = []
    for name, (_, key) in cases.items():
        kind, text = got[name]
        if kind == "built":
            continue
        if name in NOT_NAMED:
            assert NOT_NAMED[name] in text, text
            continue
        if not names_key(text, key) and not any(c in text for c in CONSEQUENCES):
            unnamed.append((name, text[:300]))
    refused = sum(1 for name in cases if got[name][0] != "built")
    assert refused > len(cases) // 3
    assert not unnamed, "\n".join(f"{n}: {t}" for n, t in unnamed)


# ---------------------------------------------------------------------------
# A wallet's refusals, as Python calls meet them: the action by its name (no
# word where there is none), the amounts exactly.

# name: (call on alice's wallet of 10 WETH, 2 USDC and position 7, message)
WALLET_CALLS = {
    "a transfer one wei short, in an action": (
        'w.transfer_from("WETH", 10**19 + 1, "swap")',
        "wallet: Wallet error: Insufficient balance: 10.000000000000000001 WETH required, 10 available for agent "
        "alice action swap"),
    "a transfer short, outside an action": (
        'w.transfer_from("USDC", 2_500_000)',
        "wallet: Wallet error: Insufficient balance: 2.5 USDC required, 2 available for agent alice"),
    "a missing position, outside an action": (
        'w.get_erc721_token("70")', "wallet: Wallet error: Missing ERC721 token 70 for agent alice"),
    "a missing position, in an action": (
        'w.get_token_id_tick_range("70", action_name="burn")',
        "wallet: Wallet error: Missing ERC721 token 70 for agent alice action burn"),
    "a position short of liquidity, in an action": (
        'w.has_enough_liquidity(dur_avivez.LPTokenUniv3("x", -60, 60, 0, "p", 0.0, 0.0, 0, 0), 1, "burn")',
        "wallet: Wallet error: Insufficient liquidity for token x owned by agent alice action burn"),
}


@pytest.fixture(scope="module")
def wallet_calls():
    return outcomes_of({name: ["wallet", call] for name, (call, _) in WALLET_CALLS.items()})


@pytest.mark.parametrize("name", WALLET_CALLS)
def test_a_wallet_refusal_names_the_action_as_written_and_the_amounts_exactly(wallet_calls, name):
    assert wallet_calls[name] == ["PyWalletError", WALLET_CALLS[name][1]]


# ---------------------------------------------------------------------------
# No inner form in any message the suites above produce.

INNER_FORMS = ["Some(", "None)", "action None", "DynField", "ArcStr"]
# The data library's call texts (a cache file's first line) keep their
# fixed form: "uniswap_v3_token_pair_pools(token0 = WETH, token1 = Some(USDC))".
CALL_TEXT = re.compile(r"\b[a-z0-9_]+\((?:[a-z0-9_]+ = (?:[A-Za-z]+\([^()]*\)|[^,()]*)(?:, )?)+\)")


def test_no_message_shows_an_inner_form(documents, states, generated, wallet_calls):
    texts = [t for _, t in documents[1].values()] + [t for _, t in states[1].values()] + \
            [t for _, t in generated[1].values()] + [t for _, t in wallet_calls.values()]
    assert CALL_TEXT.sub("", "a uniswap_v3_token_pair_pools(token0 = WETH, token1 = Some(USDC)) b") == "a  b"
    shown = [t for t in map(lambda t: CALL_TEXT.sub("", t), texts) for form in INNER_FORMS if form in t]
    assert not shown, shown[:5]
