"""Typos that would still read are refused, in YAML and in JSON alike: a key
written twice in one map, anywhere in the document (the later value would
win), and a spot entry's key that names nothing but holds a map or a list (a
misspelt price kind, which would leave a historical entry). A key holding a
plain value stays a note, and the same key in two maps is no repetition.

The documents are the demo's (examples/demo/demo.yaml), its text changed one
thing at a time, built in a child process that reads the demo's cache
(test_refusals_name_their_place.outcomes_of). The JSON line and column are
counted here from the text: the place just after the repeated key."""
import json
import pathlib

import pytest
import yaml

from test_refusals_name_their_place import outcomes_of

ROOT = pathlib.Path(__file__).resolve().parents[2]
YAML = (ROOT / "examples" / "demo" / "demo.yaml").read_text(encoding="utf-8")
JSON = json.dumps(yaml.safe_load(YAML))

POOL = "simulation_environment.protocols_to_simulate.uniswap_v3.initial_state.custom_state.pools[0]"
EVENT = "agents[1].strategy.continuous_events[0]"
KINDS = "write wgn, gbm, ou, custom or historical for a price kind; only a note holding a plain value is skipped"


def changed(text, old, new):
    assert text.count(old) == 1, old
    return text.replace(old, new)


def after(text, snippet, key):
    """ " at line L column C" just after `key`, written where `snippet`
    (which starts with it) stands in `text`."""
    end = changed(text, snippet, "\0").index("\0") + len(key)
    line = text.count("\n", 0, end) + 1
    return " at line %d column %d" % (line, end - (text.rfind("\n", 0, end) + 1))


# name: (YAML (old, new), JSON (old, new, the repeated key as written there),
# the repeated key, the place)
REPEATED = {
    "a wallet's token": (
        ("      WETH: 10\n      USDC: 20000\n", "      WETH: 10\n      USDC: 20000\n      WETH: 99\n"),
        ('"WETH": 10, "USDC": 20000}', '"WETH": 10, "USDC": 20000, "WETH": 99}', '"WETH": 99'),
        "WETH", " (in agents[1].wallet)"),
    "a wallet's token written with an escape or quoted": (
        ("      USDC: 20000\n", "      USDC: 20000\n      \"WETH\": 99\n"),
        ('"USDC": 20000}', '"USDC": 20000, "\\u0057ETH": 99}', '"\\u0057ETH": 99'),
        "WETH", " (in agents[1].wallet)"),
    "an action's argument": (
        ("amount1_in: 500\n", "amount1_in: 500\n                amount1_in: 80\n"),
        ('{"amount1_in": 500}', '{"amount1_in": 500, "amount1_in": 80}', '"amount1_in": 80'),
        "amount1_in", " (in %s.actions[0].args)" % EVENT),
    "a pool's fee tier": (
        ("              fee_tier: 0.003\n", "              fee_tier: 0.003\n              fee_tier: 0.01\n"),
        ('"fee_tier": 0.003', '"fee_tier": 0.003, "fee_tier": 0.01', '"fee_tier": 0.01'),
        "fee_tier", " (in %s)" % POOL),
    "an event's frequency": (
        ("          frequency: 300\n", "          frequency: 300\n          frequency: 7\n"),
        ('"frequency": 300', '"frequency": 300, "frequency": 7', '"frequency": 7'),
        "frequency", " (in %s)" % EVENT),
    "the numeraire": (
        ("  numeraire: USDC\n", "  numeraire: USDC\n  numeraire: WETH\n"),
        ('"numeraire": "USDC"', '"numeraire": "USDC", "numeraire": "WETH"', '"numeraire": "WETH"'),
        "numeraire", " (in common)"),
    "a custom spot path": (
        ("        path: [2300, 2350, 2280]\n", "        path: [2300, 2350, 2280]\n        path: [1, 1, 1]\n"),
        ('"path": [2300, 2350, 2280]', '"path": [2300, 2350, 2280], "path": [1, 1, 1]', '"path": [1, 1, 1]'),
        "path", " (in spot.spot_list[0].custom)"),
    "the version at the root": (
        ("version: 1.0.0\n", "version: 1.0.0\nversion: 1.0.0\n"),
        ('"version": "1.0.0"', '"version": "1.0.0", "version": "1.0.0"',
         '"version": "1.0.0", "common"'),
        "version", ""),
}

# name: (YAML (old, new), JSON (old, new), the outcome: ["built", ""] or
# ["refused", the message after the reader's prefix, without JSON's line and column])
SPOT_ENTRY = "the entry of WETH/USDC holds a %s under %s, which names no price kind: " + KINDS
SPOT = {
    "a misspelt custom holding a map": (
        ("      custom:\n", "      custon:\n"), ('"custom": {', '"custon": {'),
        ["refused", SPOT_ENTRY % ("map", "custon") + " (in spot.spot_list[0].custon)"]),
    "a misspelt kind holding a list": (
        ("      custom:\n", "      extra: [1, 2]\n      custom:\n"), ('"custom": {', '"extra": [1, 2], "custom": {'),
        ["refused", SPOT_ENTRY % ("list", "extra") + " (in spot.spot_list[0].extra)"]),
    "a map beside the kind": (
        ("      custom:\n", "      extra: {a: 1}\n      custom:\n"), ('"custom": {', '"extra": {"a": 1}, "custom": {'),
        ["refused", SPOT_ENTRY % ("map", "extra") + " (in spot.spot_list[0].extra)"]),
    "a note holding a plain value": (
        ("      custom:\n", "      note: the path is made up\n      custom:\n"),
        ('"custom": {', '"note": "the path is made up", "custom": {'), ["built", ""]),
    "a note holding null": (
        ("      custom:\n", "      note:\n      custom:\n"), ('"custom": {', '"note": null, "custom": {'),
        ["built", ""]),
}


@pytest.fixture(scope="module")
def outcomes():
    cases = {"the demo as YAML": ["yaml", YAML], "the demo as JSON": ["json", JSON]}
    for name, (y, j, _, _) in REPEATED.items():
        cases[name + " in YAML"] = ["yaml", changed(YAML, *y)]
        cases[name + " in JSON"] = ["json", changed(JSON, j[0], j[1])]
    for name, (y, j, _) in SPOT.items():
        cases[name + " in YAML"] = ["yaml", changed(YAML, *y)]
        cases[name + " in JSON"] = ["json", changed(JSON, *j)]
    return cases, outcomes_of(cases)


def test_the_unchanged_demo_builds_with_the_same_keys_in_several_maps(outcomes):
    _, got = outcomes
    assert got["the demo as YAML"] == ["built", ""]
    assert got["the demo as JSON"] == ["built", ""]


@pytest.mark.parametrize("name", REPEATED)
def test_a_key_written_twice_in_one_map_is_refused_naming_it_and_its_place(outcomes, name):
    cases, got = outcomes
    _, (_, new, written), key, place = REPEATED[name]
    text = cases[name + " in JSON"][1]
    assert got[name + " in JSON"] == [
        "JsonError", "Error json: duplicate field `%s`%s%s" % (key, after(text, written, written.split(":")[0]), place)]
    assert got[name + " in YAML"] == ["YamlError", "Error yaml: duplicate field `%s`%s" % (key, place)]


@pytest.mark.parametrize("name", SPOT)
def test_a_spot_entrys_key_naming_nothing_is_refused_when_it_holds_a_section(outcomes, name):
    _, got = outcomes
    want = SPOT[name][2]
    if want[0] == "built":
        assert got[name + " in YAML"] == want
        assert got[name + " in JSON"] == want
        return
    assert got[name + " in YAML"] == ["YamlError", "Error yaml: " + want[1]]
    kind, text = got[name + " in JSON"]
    # JSON places the refusal just after the section it holds.
    head, place = want[1].rsplit(" (in ", 1)
    assert kind == "JsonError" and text.startswith("Error json: " + head + " at line 1 column "), text
    assert text.endswith(" (in " + place), text


@pytest.mark.parametrize("quoted", [
    "duplicate field `WETH` (in agents[1].wallet)",
    "the entry of WETH/USDC holds a map under custon, which names no price kind: " + KINDS,
])
def test_the_document_page_quotes_these_refusals(quoted):
    text = " ".join((ROOT / "docs" / "document.md").read_text(encoding="utf-8").split())
    assert quoted in text
