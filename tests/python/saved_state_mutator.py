"""Seeded random edits of saved states, as a user editing one by hand would
make them: a document of the round-trip corpus (saved_state_probe.py) is
saved at a few points, and each state's members that hold the pool's
records and the copies made of them (the pool and its state, the wallets'
token metadata, a back-test's queue of recorded calls, the marks of an
interrupted, executed or stopped block) and what the run looks up by name or
position (the agents' addresses, the registry of metric names, the spot
oracle, its custom paths' points and its processes' parameters, the aggregations, the observable
mapping) are changed at random, within and beyond their ranges (a position's range too, written as the
key of its records); so, once a state each, is each member its reader checks against
the rest of the state (the observation interval, the pool's swap totals, a
back-test's kept block times, the conditions' parameter_signature, their trees
and the fields saved beside them, the events' expected_data, and the flags of a
Python-defined object). Each mutant either is refused with one of the module's
exception classes, or loads, runs to its end, and its final state loads
again; one whose price process no document gives (a custom path's times
that do not rise or price that is none a document gives, a process's `s0`,
`mean` or `vol` that is none a document gives, or `mean` or `vol` below 0,
an OU process's `mean` aside) is refused. See test_saved_state_mutations.py."""
import decimal
import json
import math
import random
import re
import sys

import dur_avivez as d

import saved_state_probe as probe


# A position's range as a saved state writes it, "<lower tick>:<upper tick>".
RANGE = re.compile(r"-?[0-9]+:-?[0-9]+")


def module_error(e):
    """Whether e is of one of the module's exception classes (made on their
    first use, so found by their module)."""
    return type(e).__module__ == d.__name__


def roots(inner):
    """The (container, key) places of the members edited."""
    out = []
    shared = inner["shared_state"]
    for states in shared["protocol_states"].values():
        if "UniswapV3State" in states:
            out.append((states, "UniswapV3State"))
    for protocol in shared["protocols"].values():
        if "UniswapV3" in protocol:
            out.append((protocol, "UniswapV3"))
    for wallet in shared["address_book"]["wallets"].values():
        out.append((wallet, "tokens_metadata"))
    # What the run looks up by name or position: the agents' addresses, the
    # metric names' parsers and their token whitelists, the oracle's tokens
    # and paths, the sums of metrics and the sources of observables.
    out.append((shared["address_book"], "agent_addrs"))
    out.append((shared, "parameters"))
    out.append((shared, "spot_oracle"))
    # A custom path's points and a price process's parameters, edited as
    # often as a member of their own.
    for process in shared["spot_oracle"]["processes"].values():
        if "Custom" in process:
            out.append((process["Custom"], "spots_data"))
        if "Stochastic" in process:
            for kind in process["Stochastic"]["process"].values():
                out.append((kind, "config"))
    out.append((inner, "aggregations"))
    out.append((inner, "observable_mapping"))
    for generator in inner["generators"]:
        if "VediduzoHistoricalGenerator" in generator:
            out.append((generator["VediduzoHistoricalGenerator"], "values"))
    for mark in ("interrupted_block", "executed_block", "stopped_block"):
        if mark in inner:
            out.append((inner, mark))
    return out


def checked_roots(inner):
    """The members whose readers check them against the rest of the state,
    each edited once a state: the observation interval, the pool's swap
    totals, the kept block times of a back-test, and each condition's
    parameter_signature and each event's expected_data."""
    out = {"observe_all_interval": [(inner, "observe_all_interval")], "totals": [], "block times": [],
           "parameter_signature": [], "expected_data": [], "condition tree": [], "condition fields": [],
           "binding flags": []}
    for states in inner["shared_state"]["protocol_states"].values():
        if "UniswapV3State" in states:
            collector = states["UniswapV3State"]["metrics_collector"]
            out["totals"] += [(collector, "total_volume"), (collector, "total_fee")]
    provider = inner["time"]["block_provider"]
    if "Vediduzo" in provider:
        out["block times"].append((provider["Vediduzo"], "cache"))
    for generator in inner["generators"]:
        for agent in generator.get("CoreObservables", {}).get("agents", []):
            for event in agent["events"]:
                out["expected_data"].append((event, "expected_data"))
                for action in event["actions"]:
                    if action["condition"] and "Init" in action["condition"]:
                        init = action["condition"]["Init"]
                        out["parameter_signature"].append((init["condition"], "parameter_signature"))
                        out["condition tree"].append((init["condition"], "tree"))
                        out["condition fields"].append((init, "fields"))
    # A Python-defined object's flags, which say what its class offers and
    # whether it kept what it registered and described.
    for protocol in inner["shared_state"]["protocols"].values():
        if "ProtocolBinding" in protocol:
            out["binding flags"].append((protocol["ProtocolBinding"], "is_observable"))
    for generator in inner["generators"]:
        for flag in ("is_observable", "is_observable_consumer"):
            if flag in generator.get("TxGeneratorBinding", {}):
                out["binding flags"].append((generator["TxGeneratorBinding"], flag))
    return {kind: roots for kind, roots in out.items() if roots}


def places(container, key, path):
    """Every (container, key, path) under container[key], itself first."""
    yield container, key, path
    value = container[key]
    if isinstance(value, dict):
        for k in value:
            yield from places(value, k, path + [k])
    elif isinstance(value, list):
        for i in range(len(value)):
            yield from places(value, i, path + [i])


def edited_int(rng, v):
    return rng.choice([v + 1, v - 1, v * 2, v * 5, 0, -1, -v, 2 ** 63, 2 ** 64 - 1, 2 ** 128, 255, 6])


def edited_range(rng, text):
    """A range "<lower>:<upper>" moved at one end, within the ticks, beyond
    them or past the other end."""
    ends = [int(t) for t in text.split(":")]
    side = rng.randrange(2)
    ends[side] = rng.choice([887273, -887273, 887272 if side else -887272, 2 ** 23, ends[1 - side],
                             ends[side] + 60, ends[side] - 60])
    return "%d:%d" % tuple(ends)


def mutate(rng, value):
    """Another value for a member: of its kind (a number near or far, a
    table emptied, cut, reversed or with an entry twice), or of another."""
    if isinstance(value, bool):
        return not value
    if isinstance(value, int):
        return edited_int(rng, value)
    if isinstance(value, float):
        return rng.choice([-value, value * 5, 0.0, None, -1.0, 1e308, value / 3])
    if isinstance(value, str):
        if value.startswith("0x"):
            try:
                n = int(value, 16)
            except ValueError:
                return value + "0"
            n = rng.choice([n * 2, n * 5, 0, n + 1, 2 ** 128, 2 ** 256 - 1, n // 2])
            return hex(n) if n >= 0 else "-" + hex(-n)
        if RANGE.fullmatch(value):
            return edited_range(rng, value)
        try:
            n = int(value)
        except ValueError:
            return rng.choice([value + "x", "", value.upper()])
        return str(rng.choice([n * 3, n + 1, -n, 887273, 2 ** 23, n - 60]))
    if isinstance(value, dict):
        if not value or rng.random() < 0.3:
            return {}
        out = dict(value)
        del out[rng.choice(list(out))]
        return out
    if isinstance(value, list):
        if not value:
            return value
        kind = rng.choice(["reverse", "twice", "drop"])
        if kind == "reverse":
            return list(reversed(value))
        i = rng.randrange(len(value))
        return value[:i + 1] + value[i:] if kind == "twice" else value[:i] + value[i + 1:]
    return rng.choice([0, "x", None])


def mutant(rng, saved, kind=None):
    """A copy of the saved state with one member edited, and where: any of
    roots(), or one of the checked members of `kind`."""
    state = json.loads(saved)
    chosen = roots(state["inner"]) if kind is None else checked_roots(state["inner"])[kind]
    candidates = [p for c, k in chosen for p in places(c, k, [k])]
    container, key, path = rng.choice(candidates)
    if kind == "totals" and rng.random() < 0.5:
        # A total written as no number, or in whole tokens as older modules wrote it.
        container[key] = rng.choice([None, 0.5, -1.0, 1e300, "NaN"])
    elif isinstance(key, str) and RANGE.fullmatch(key) and rng.random() < 0.5:
        # A position's range is the key of its record.
        container[edited_range(rng, key)] = container.pop(key)
        path = path[:-1] + [key, "(key)"]
    else:
        container[key] = mutate(rng, container[key])
    return json.dumps(state), path


def is_number(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool)


def number_fault(v, level=False):
    """Why a price process's number is none a document gives, by Python's
    decimal: no number, one beyond what a decimal holds once cut toward zero
    to 28 places (but the float of the largest, 2^96 - 1), or one not 0 that
    the cut makes 0, or None. A level moves with the run to any number."""
    if not is_number(v) or (isinstance(v, float) and not math.isfinite(v)):
        return "a number that is no number"
    if level or (isinstance(v, float) and abs(v) == float(2 ** 96 - 1)):
        return None
    cut = decimal.Context(prec=1000, rounding=decimal.ROUND_DOWN).quantize(
        decimal.Decimal(repr(v) if isinstance(v, float) else v), decimal.Decimal("1e-28"))
    if cut.copy_abs() > 2 ** 96 - 1:
        return "a number beyond a decimal"
    if cut == 0 and v != 0:
        return "a number that reads as 0"
    return None


def custom_path_fault(points):
    """Why a custom path is none a document gives (a point at least, times
    that rise, a number a document gives for each price), or None."""
    if not points:
        return "no point"
    if any(not isinstance(p, list) or len(p) != 2 or not is_number(p[1]) for p in points):
        return "a point without a price"
    times = [p[0] for p in points]
    if any(not isinstance(a, int) or not isinstance(b, int) or b <= a for a, b in zip(times, times[1:])):
        return "times that do not rise"
    return next((number_fault(p[1]) for p in points if number_fault(p[1])), None)


def process_fault(kind, config):
    """Why a price process's parameters are none a document gives (numbers a
    document gives for `s0`, `mean` and `vol`, `vol` 0 or more, `mean` 0 or
    more but for OU), or None. `s0`, the level, moves with the run."""
    fault = number_fault(config.get("s0"), level=True) or number_fault(config.get("mean")) or \
        number_fault(config.get("vol"))
    if fault:
        return fault
    if config["vol"] < 0 or (config["mean"] < 0 and kind != "OU"):
        return "a parameter below 0"
    return None


def document_fault(text):
    """Why a state's price processes are none a document gives, or None."""
    try:
        processes = json.loads(text)["inner"]["shared_state"]["spot_oracle"]["processes"]
    except (KeyError, TypeError):
        return None
    for pair, process in processes.items() if isinstance(processes, dict) else ():
        if not isinstance(process, dict):
            continue
        fault = None
        points = process.get("Custom", {}).get("spots_data") if isinstance(process.get("Custom"), dict) else None
        if isinstance(points, list):
            fault = custom_path_fault(points)
        stochastic = process.get("Stochastic")
        kinds = stochastic.get("process") if isinstance(stochastic, dict) else None
        for kind, body in kinds.items() if isinstance(kinds, dict) else ():
            config = body.get("config") if isinstance(body, dict) else None
            if fault is None and isinstance(config, dict):
                fault = process_fault(kind, config)
        if fault is not None:
            return "%s: %s" % (pair, fault)
    return None


def outcome(text):
    """"refused", or "ran" when the state loads, runs to its end and its
    final state loads; anything else is what went wrong."""
    try:
        sim = d.Simulator.from_json(text)
    except Exception as e:  # noqa: BLE001 (reported to the test)
        if module_error(e):
            return "refused"
        return "load raised %s: %s" % (type(e).__name__, str(e)[:300])
    try:
        for _ in sim:
            pass
    except BaseException as e:  # noqa: BLE001 (a stop too: InternalFaultException)
        return "run raised %s: %s" % (type(e).__name__, str(e)[:300])
    try:
        d.Simulator.from_json(sim.to_json())
    except Exception as e:  # noqa: BLE001
        return "final state refused: %s: %s" % (type(e).__name__, str(e)[:300])
    return "ran"


def saved_states(path, pool, pair, blocks, interval):
    """The document's states before its first block, after its first
    observation, mid-run, interrupted inside a transaction and at its end
    (where the positions opened late in a short run are held)."""
    text = probe.document(path, pool, pair, blocks, interval)
    steps = len(list(probe.build(text, pool)))
    out = []
    for at in sorted({0, 1, steps // 2}):
        sim = probe.build(text, pool)
        for _ in range(at):
            next(sim)
        out.append(sim.to_json())
    sim = probe.build(text, pool)
    sim.get_py_protocol("probe").interrupt_at = 2 * steps * interval // 3
    try:
        for _ in sim:
            pass
    except KeyboardInterrupt:
        pass
    out.append(sim.to_json())
    for _ in sim:
        pass
    out.append(sim.to_json())
    return out


def main(path, pool, pair, blocks, interval, seed, per_state):
    rng = random.Random(seed)
    counts = {"refused": 0, "ran": 0}
    faults = []
    checked = {}
    checked_rng = random.Random(seed + 1)
    for saved in saved_states(path, pool, pair, blocks, interval):
        edits = [None] * per_state + sorted(checked_roots(json.loads(saved)["inner"]))
        for kind in edits:
            # The checked members draw from a stream of their own, so that
            # the other edits stay those of the seed.
            text, where = mutant(rng if kind is None else checked_rng, saved, kind)
            got = outcome(text)
            if kind is not None:
                checked[kind] = checked.get(kind, 0) + 1
            # A price process no document gives is refused where it is read.
            fault = document_fault(text)
            if fault is not None and got != "refused":
                got = "loaded a price process of %s" % fault
            if got in counts:
                counts[got] += 1
            else:
                faults.append([where, got])
    return {"counts": counts, "faults": faults, "checked": checked}


if __name__ == "__main__":
    print(json.dumps(main(*sys.argv[1:6], int(sys.argv[6]), int(sys.argv[7]))))
