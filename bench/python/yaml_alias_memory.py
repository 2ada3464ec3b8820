"""Peak resident growth of SimulatorBuilder.from_yaml per byte of document,
on configuration documents of about 50 KB, 99 KB and 197 KB whose one agent
carries, among its custom variables, a list of zeros written "0," (the
cheapest node YAML has, two bytes each) and a chain of anchors, each a list
of ten aliases of the one before, the last one aliased M times over.

For each size the largest M that the reader accepts is searched for, then
that document and the one with M + 1 (refused) are each read in a fresh
child interpreter, which resets its peak (VmHWM) just before the read. The
figure is the growth of that peak over the resident size before the read,
per byte of text; "zeros only" is the same document with neither anchors nor
aliases, for comparison, "zeros as JSON" the same document written as JSON
and read by SimulatorBuilder.from_json, "zeros in a timed event" the same
zeros among the custom variables of an action of a timed event (a value read
where the event's forms are tried in turn), and "zeros in 120 anchors" the
same zeros inside 120 lists nested in each other, each with an anchor and
none aliased. Memory, not time: the load of the machine does not change it.

Optional arguments: the sizes in bytes (default 50000 99000 197000)."""
import os
import subprocess
import sys

HEAD = ("version: 1.0.0\n"
        "common: {timestamp_start: 1704067200, timestamp_end: 1704153600, numeraire: USDC}\n"
        "simulation_environment: {seed: 1}\n"
        "agents:\n"
        "  - name: a\n"
        "    wallet: {USDC: 1}\n"
        "    strategy:\n"
        "      custom_variables:\n")
LEVELS = 3  # a0 (ten zeros) ... a2 (1,111 nodes)
NESTED_ANCHORS = 120


JSON_HEAD = ('{"version": "1.0.0",\n'
             '"common": {"timestamp_start": 1704067200, "timestamp_end": 1704153600, "numeraire": "USDC"},\n'
             '"simulation_environment": {"seed": 1},\n'
             '"agents": [{"name": "a", "wallet": {"USDC": 1}, "strategy": {"custom_variables": [\n')
JSON_ZEROS = -3
EVENT_ZEROS = -4
EVENT_HEAD = ("      timed_events:\n"
              "        - {timestamp: 1704067300, name: e, actions: [{action_name: x, protocol_id: p, custom_variables:\n"
              "            [{name: zeros, value: [")


def document(size, aliases):
    """A document of about size bytes. aliases >= 0: the chain of anchors and
    that many aliases of its last one; -1: the zeros alone; -2: the zeros
    inside 120 lists nested in each other, each with an anchor; JSON_ZEROS:
    the zeros alone, written as JSON; EVENT_ZEROS: the zeros alone, in a
    timed event's action."""
    if aliases == JSON_ZEROS:
        zeros = max(0, (size - len(JSON_HEAD) - 40) // 2)
        return JSON_HEAD + '{"name": "zeros", "value": [' + "0," * zeros + "0]}]}}]}\n"
    if aliases == EVENT_ZEROS:
        head = HEAD.replace("      custom_variables:\n", EVENT_HEAD)
        zeros = max(0, (size - len(head) - 10) // 2)
        return head + "0," * zeros + "0]}]}]}\n"
    tail = ""
    if aliases >= 0:
        tail = "        - {name: a0, value: &a0 [0, 0, 0, 0, 0, 0, 0, 0, 0, 0]}\n"
        for k in range(1, LEVELS):
            tail += "        - {name: a%d, value: &a%d [%s]}\n" % (k, k, ", ".join(["*a%d" % (k - 1)] * 10))
        tail += "        - {name: copies, value: [%s]}\n" % ", ".join(["*a%d" % (LEVELS - 1)] * aliases)
    opening = closing = ""
    if aliases == -2:
        opening = "".join("&n%d [" % i for i in range(NESTED_ANCHORS))
        closing = "]" * NESTED_ANCHORS
    zeros = max(0, (size - len(HEAD) - len(tail) - len(opening) - len(closing) - 40) // 2)
    return HEAD + "        - {name: zeros, value: " + opening + "[" + "0," * zeros + "0]" + closing + "}\n" + tail


CHILD = r"""
import sys
sys.path.insert(0, %r)
import dur_avivez
from yaml_alias_memory import document, JSON_ZEROS

def status(key):
    with open("/proc/self/status", encoding="ascii") as f:
        for line in f:
            if line.startswith(key):
                return int(line.split()[1])

aliases = %d
text = document(%d, aliases)
json = aliases == JSON_ZEROS
read = dur_avivez.SimulatorBuilder.from_json if json else dur_avivez.SimulatorBuilder.from_yaml
read(document(1000, JSON_ZEROS if json else -1))  # what the first read sets up once
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
before = status("VmRSS:")
try:
    read(text)
    outcome = "read"
except Exception as e:  # the module's YamlError, made on first use
    outcome = type(e).__name__ + ": " + str(e)
print(len(text), status("VmHWM:") - before, outcome)
"""


def peak(size, aliases):
    here = os.path.dirname(os.path.abspath(__file__))
    out = subprocess.run([sys.executable, "-c", CHILD % (here, aliases, size)], capture_output=True, text=True,
                         check=True).stdout.split(maxsplit=2)
    return int(out[0]), int(out[1]) * 1024, out[2].strip()


def reads(size, aliases):
    import dur_avivez
    try:
        dur_avivez.SimulatorBuilder.from_yaml(document(size, aliases))
        return True
    except Exception as e:
        if type(e).__name__ != "YamlError":
            raise
        return False


def most_aliases(size):
    """The largest alias count the reader accepts (-1: not even none)."""
    if not reads(size, 0):
        return -1
    lo, hi = 0, 1
    while reads(size, hi):
        lo, hi = hi, hi * 2
    while hi - lo > 1:
        mid = (lo + hi) // 2
        if reads(size, mid):
            lo = mid
        else:
            hi = mid
    return lo


def main():
    sizes = [int(a) for a in sys.argv[1:]] or [50000, 99000, 197000]
    print(f"{'document':<30}{'bytes':>9}{'peak growth':>14}{'per byte':>10}  outcome")
    for size in sizes:
        m = most_aliases(size)
        rows = [("zeros only", -1), ("zeros as JSON", JSON_ZEROS), ("zeros in a timed event", EVENT_ZEROS),
                (f"zeros in {NESTED_ANCHORS} anchors", -2)]
        if m >= 0:
            rows += [(f"{m} aliases (most read)", m)]
        rows += [(f"{m + 1} aliases", m + 1)]
        for name, aliases in rows:
            n, grown, outcome = peak(size, aliases)
            print(f"{name:<30}{n:>9}{grown / 2**20:>10.1f} MiB{grown / n:>10.0f}  {outcome}", flush=True)


if __name__ == "__main__":
    main()
