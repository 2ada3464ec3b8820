"""A benchmark written as a list in key order reads as the map of the same
values does, in both forms of a document: `params` may be left out of the
list as out of the map, as an agent's defaulted keys may. The map form is
the oracle: a benchmark is inert, so reading is all there is to see."""
import pytest

from reference_facts_support import demo_child, flat

# A benchmark as a list, the map of the same values, and whether they read.
CASES = {
    "strategy alone": (["hodl"], {"strategy_name": "hodl"}, True),
    "the other strategy alone": (["long_token"], {"strategy_name": "long_token"}, True),
    "a strategy by position": ([1], {"strategy_name": 1}, True),
    "params null": (["hodl", None], {"strategy_name": "hodl", "params": None}, True),
    "params as a map": (["long_token", {"token": "USDC"}], {"strategy_name": "long_token", "params": {"token": "USDC"}},
                        True),
    "params as a list": (["hodl", ["USDC"]], {"strategy_name": "hodl", "params": {"token": "USDC"}}, True),
    "an unknown strategy": (["Hodl"], {"strategy_name": "Hodl"}, False),
    "a position out of range": ([2], {"strategy_name": 2}, False),
    "params without a token": (["hodl", {}], {"strategy_name": "hodl", "params": {}}, False),
}
# Lists that no map is: nothing at all, and one value too many.
SHORT_OR_LONG = {
    "empty": ([], "invalid length 0, expected struct Benchmark with 2 elements"),
    "three values": (["hodl", None, 1], "invalid length 3, expected 2 elements in sequence"),
}


@pytest.fixture(scope="module")
def outcomes():
    written = {name: (listed, mapped) for name, (listed, mapped, _) in CASES.items()}
    written.update({name: (listed, None) for name, (listed, _) in SHORT_OR_LONG.items()})
    return demo_child("""
        out = {}
        for name, (listed, mapped) in %r.items():
            row = []
            for benchmark in (listed, mapped):
                doc = yaml.safe_load(DEMO_TEXT)
                doc["agents"][0]["benchmarks"] = [benchmark]
                row.append([refusal(lambda: dur_avivez.SimulatorBuilder.from_json(json.dumps(doc))),
                            refusal(lambda: dur_avivez.SimulatorBuilder.from_yaml(yaml.safe_dump(doc)))])
            out[name] = row
        # An agent written as a list of its name alone, for comparison.
        doc = yaml.safe_load(DEMO_TEXT)
        doc["agents"].append(["alice"])
        out["agent"] = [refusal(lambda: dur_avivez.SimulatorBuilder.from_json(json.dumps(doc))),
                        refusal(lambda: dur_avivez.SimulatorBuilder.from_yaml(yaml.safe_dump(doc)))]
        print(json.dumps(out))
    """ % written)


def cause(outcome):
    """A refusal's message without the place it names (the list and the map
    put a value at different places)."""
    if outcome is None:
        return None
    text = outcome.split(": ", 2)[2]
    return text.split(" at line ")[0].split(" (in agents[0]")[0]


@pytest.mark.parametrize("name", CASES)
def test_a_benchmark_as_a_list_reads_as_the_map_of_its_values(outcomes, name):
    as_list, as_map = outcomes[name]
    reads = CASES[name][2]
    for listed, mapped in zip(as_list, as_map):
        assert (listed is None, mapped is None) == (reads, reads), (listed, mapped)
        assert cause(listed) == cause(mapped), (listed, mapped)


@pytest.mark.parametrize("name", SHORT_OR_LONG)
def test_a_benchmark_list_of_no_value_or_too_many_is_refused(outcomes, name):
    [as_json, as_yaml], _ = outcomes[name]
    expected = SHORT_OR_LONG[name][1]
    assert as_json.startswith("JsonError: Error json: " + expected) and as_yaml.startswith(
        "YamlError: Error yaml: " + expected), (as_json, as_yaml)


def test_an_agent_as_a_list_of_its_name_reads_as_a_benchmark_of_its_strategy_does(outcomes):
    assert outcomes["agent"] == [None, None]
    assert outcomes["strategy alone"][0] == [None, None]


def test_the_document_page_says_a_benchmark_may_be_a_list():
    page = flat("docs/document.md")
    assert ("an entry may also be a list in key order, `params` left out as it may be from a map "
            "(`[hodl]` is `{strategy_name: hodl}`)") in page
