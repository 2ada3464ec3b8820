"""A simulation whose Python-defined objects answer in values that the
module reads by running Python code (a Sequence's __len__ and __getitem__, a
Mapping's iteration, the __hash__ and __eq__ of its class, which the checks
of whether it is a Mapping run, __index__, __float__, __str__, __repr__,
__lt__, properties, a __getattribute__, a dict's own keys(), and the named
tuple a Decimal's as_tuple makes), interrupted while the module reads them.
Run as a script in a fresh interpreter (a SIGINT is then this process's
own, and the pool's token information comes from the demo's result cache),
it prints its findings as JSON.

The objects keep no state outside the engine's (a call asked again answers
as the first time), so that a run stopped anywhere in their code can be taken
up again: the generator "buyer" buys WETH from the pool weth_usdc at every
block (a dict payload whose arguments are a Mapping of Decimals and a
2^256 price limit) and asks the protocol "ledger" to move USDC from alice to
bob; "watcher", a consumer, reads ledger.bob before each block's
transactions and asks for a move of its own every other block; alice asks
the ledger for a move at every block through build_tx_payload. The ledger
publishes what bob holds and the block, the watcher the block.

Each place where the module runs Python code to read an answer calls
spring(place) first, which raises the armed interrupt once at the armed
place.

argv[1] is {"mode": "table"} or {"mode": "sweep", "tries": N, "seed": S}:
- table: for each case of CASES, with each interrupt (KeyboardInterrupt,
  SystemExit) and along each road (run_to_dict, iteration), the run with the
  case's place armed, built again or taken up again after each interrupt
  until it ends, against the unbroken run (its outputs and the calls it
  asked);
- sweep: tries, each on a copy of the built simulator, with a timer of the
  kernel's that sends SIGINT to this process's main thread after a random
  delay within the unbroken run's length; the run is taken up again after every
  KeyboardInterrupt until it ends. Tries alternate between run_to_dict() and
  iteration.
"""
import abc
import array
import collections.abc
import copy
import ctypes
import decimal
import fcntl
import json
import operator
import os
import random
import signal
import sys
import termios
import textwrap
import threading
import time

import dur_avivez as d
from provider_support import FACTORY

START = 1704067200
BLOCKS = 24


def document(strategy="{}"):
    return textwrap.dedent(f"""\
        version: "1.0.0"
        common:
          timestamp_start: {START}
          timestamp_end: {START + 12 * BLOCKS}
          numeraire: USDC
          block_step_metrics: 1
        agents:
          - {{name: alice, wallet: {{WETH: 10, USDC: 100000}}, strategy: {strategy}}}
          - {{name: bob, wallet: {{USDC: 1}}, strategy: {{}}}}
        spot:
          spot_list:
            - name: WETH/USDC
              custom: {{timestamps: [{START}, {START + 3600}], path: [2300, 2300]}}
        simulation_environment:
          protocols_to_simulate:
            uniswap_v3:
              initial_state:
                custom_state:
                  pools:
                    - {{pool_name: weth_usdc, symbol_token0: WETH, symbol_token1: USDC, fee_tier: 0.003,
                        initial_balance: {{amount: 1000, unit: token0}}}}
            toy: {{}}
        """)


# Alice asks the ledger for a move of 2 at every block.
MOVING = ("{continuous_events: [{timestamp: %d, name: move, frequency: 1, actions: [{action_name: move, "
          "protocol_id: ledger, name: move, args: {amount: 2}}]}]}" % START)

LEDGER_METRICS = "name: Ledger\nprotocol_metrics:\n  - symbol: bob\n  - symbol: block\n"
WATCH_METRICS = "name: Watch\nprotocol_metrics:\n  - symbol: block\n"

# The places, "<answer>: <code the module runs to read it>", where an armed
# interrupt is raised once, and the simulation each needs (a variant):
# "moving" has alice ask through build_tx_payload, "unreadable" has the
# watcher observe a text that is no decimal (every run of it fails at its
# first observation, after the text's repr is taken for the message).
CASES = [
    ("id: __str__", "plain"),
    ("build: __len__", "plain"),
    ("build: __getitem__", "plain"),
    ("register: __len__", "plain"),
    ("describe: __getitem__", "plain"),
    ("next: __len__", "plain"),
    ("next: __getitem__", "plain"),
    ("next: protocol", "plain"),
    ("next: sender", "plain"),
    ("next: order __float__", "plain"),
    ("next: payload", "plain"),
    ("next: payload __getattribute__", "plain"),
    ("next: keys", "plain"),
    ("next: values", "plain"),
    ("next: __iter__", "plain"),
    ("next: __hash__", "plain"),
    ("next: __eq__", "plain"),
    ("next: __getitem__ of the arguments", "plain"),
    ("next: the Decimal's named tuple", "plain"),
    ("next: __lt__", "plain"),
    ("next: __index__", "plain"),
    ("consume: __len__", "plain"),
    ("consume: __getitem__", "plain"),
    ("consume: __index__", "plain"),
    ("observe: __index__", "plain"),
    ("observe: __str__", "plain"),
    ("observe: __repr__", "unreadable"),
    ("build_tx_payload: protocol", "moving"),
    ("build_tx_payload: order __float__", "moving"),
    ("build_tx_payload: payload __getattribute__", "moving"),
]
INTERRUPTS = {"KeyboardInterrupt": KeyboardInterrupt, "SystemExit": SystemExit}
ROADS = ["run_to_dict", "iteration"]

# The code names of the objects' functions that the module runs while it
# reads an answer, and the named tuple's generated constructor ("<lambda>")
# with the collections.abc and abc code it runs: an interrupt raised in one
# of them landed in a conversion of the module's.
CONVERSION_CODE = {"__len__", "__getitem__", "__iter__", "__index__", "__float__", "__str__", "__repr__", "__lt__",
                   "__hash__", "__eq__",
                   "__getattribute__", "protocol", "source", "sender", "order", "payload", "keys", "values",
                   "spring", "<lambda>", "__instancecheck__", "__subclasshook__", "__contains__"}


class Trap:
    """The armed place and interrupt, and whether it was raised."""
    place = None
    interrupt = None
    sprung = False


def spring(place):
    if Trap.place == place:
        Trap.place = None
        Trap.sprung = True
        raise Trap.interrupt


# How often each method of the objects was called ("Buyer.next": 24).
ASKED = collections.Counter()

# The method whose answer the places of each answer read; the build's places
# ("id", "build", "register", "describe") are read before the run asks any.
READ_FROM = {"next": "Buyer.next", "consume": "Watcher.consume", "observe": "Ledger.observe",
             "build_tx_payload": "Ledger.build_tx_payload"}


def asked_again(place, variant):
    """The calls that a run stopped at the place asks once more than the
    unbroken run: the one whose answer was being read, and no other."""
    answer = place.split(":")[0]
    if answer not in READ_FROM:
        return {}
    return {"Watcher.observe" if variant == "unreadable" else READ_FROM[answer]: 1}


class Index:
    """A whole number read through __index__."""

    def __init__(self, answer, n):
        self.answer, self.n = answer, n

    def __index__(self):
        spring(self.answer + ": __index__")
        return int(self.n)


class Order:
    """An order read through __float__."""

    def __init__(self, answer):
        self.answer = answer

    def __float__(self):
        spring(self.answer + ": order __float__")
        return float(0.0)


class Text:
    """A decimal read through its text (no __index__)."""

    def __init__(self, answer, text):
        self.answer, self.text = answer, text

    def __str__(self):
        spring(self.answer + ": __str__")
        return str(self.text)

    def __repr__(self):
        spring(self.answer + ": __repr__")
        return "Text(%r)" % self.text


class Items(collections.abc.Sequence):
    """A sequence read through __len__ and __getitem__."""

    def __init__(self, answer, *items):
        self.answer, self.items = answer, list(items)

    def __len__(self):
        spring(self.answer + ": __len__")
        return len(self.items)

    def __getitem__(self, i):
        spring(self.answer + ": __getitem__")
        return self.items[i]


class Hashed(abc.ABCMeta):
    """A class hashed and compared by code of its own, which the checks of
    whether a value is a Sequence or a Mapping run (their caches of classes
    are sets)."""

    def __hash__(cls):
        spring("next: __hash__")
        return type.__hash__(cls)

    def __eq__(cls, other):
        spring("next: __eq__")
        return cls is other


class Args(collections.abc.Mapping, metaclass=Hashed):
    """Arguments read through keys() and values(), which iterate them."""

    def __init__(self, **members):
        self.members = dict(members)

    def __getitem__(self, key):
        spring("next: __getitem__ of the arguments")
        return self.members[key]

    def __iter__(self):
        spring("next: __iter__")
        return iter(list(self.members))

    def __len__(self):
        return len(self.members)


class Payload(dict):
    """A dict payload with keys and values of its own."""

    def keys(self):
        spring("next: keys")
        return list(dict.keys(self))

    def values(self):
        spring("next: values")
        return list(dict.values(self))


class Big(int):
    """An integer beyond 64 bits whose sign is read by a comparison."""

    def __lt__(self, other):
        spring("next: __lt__")
        return int(self) < other


class Amount:
    """A payload the module looks up its class of (a non-dict payload)."""

    def __init__(self, answer, n):
        self.answer, self.n = answer, n

    def __getattribute__(self, name):
        if name == "__class__":
            spring(object.__getattribute__(self, "answer") + ": payload __getattribute__")
        return object.__getattribute__(self, name)

    def __index__(self):
        return int(self.n)


class Move:
    """A request to the ledger, read through its properties."""

    def __init__(self, answer, source, sender, amount):
        self.answer, self._source, self._sender, self._amount = answer, source, sender, amount

    @property
    def protocol(self):
        spring(self.answer + ": protocol")
        return str("ledger")

    @property
    def source(self):
        return str(self._source)

    @property
    def sender(self):
        spring(self.answer + ": sender")
        return str(self._sender)

    @property
    def order(self):
        return Order(self.answer)

    @property
    def payload(self):
        spring(self.answer + ": payload")
        return Amount(self.answer, self._amount)


class Id:
    """An identifier read through its str()."""

    def __init__(self, text):
        self.text = text

    def __str__(self):
        spring("id: __str__")
        return str(self.text)


class Ledger:
    def id(self):
        return Id("ledger")

    def __getstate__(self):
        spring("save: __getstate__")
        return dict(self.__dict__)

    def __setstate__(self, state):
        spring("load: __setstate__")
        self.__dict__.update(state)

    def build_tx_payload(self, source, sender, args):
        ASKED["Ledger.build_tx_payload"] += 1
        return Move("build_tx_payload", source, sender, args["args"]["amount"])

    def execute_tx(self, clock, state, request):
        ASKED["Ledger.execute_tx"] += 1
        amount = operator.index(request.payload)
        alice, bob = state.agent_name_to_addr("alice"), state.agent_name_to_addr("bob")
        wa, wb = state.get_wallet(alice), state.get_wallet(bob)
        wa.transfer_from("USDC", amount)
        wb.transfer_to("USDC", amount)
        state.insert_wallet(alice, wa)
        state.insert_wallet(bob, wb)

    def register(self, parameters):
        parameters.add_yaml_protocol(LEDGER_METRICS, "ledger", Items("register"))

    def describe(self, sealed):
        return d.ObservableDescription(Items("describe", "ledger"), [], [])

    def observe(self, selection, clock, state):
        ASKED["Ledger.observe"] += 1
        p = state.get_parameters()
        bob = state.get_wallet(state.agent_name_to_addr("bob"))
        return {d.MetricName(p, "ledger.bob"): Text("observe", bob.get_balance_of("USDC")),
                d.MetricName(p, "ledger.block"): Index("observe", clock.current_block())}


class Buyer:
    def __init__(self):
        # A class of its own for each simulation: the interpreter keeps a
        # class's hash once taken, so that each run takes it afresh.
        self.args = Hashed("Arguments", (Args,), {})

    def id(self):
        return Id("buyer")

    def next(self, clock, state, metrics):
        ASKED["Buyer.next"] += 1
        block = clock.current_block()
        alice = state.agent_name_to_addr("alice")
        amount = decimal.Decimal(block % 7) + decimal.Decimal("0.125")
        swap = Payload(name="swap", args=self.args(amount1_in=amount, price_limit=Big(2 ** 256)))
        return (Items("next", d.TxRequest("weth_usdc", "buyer", alice, swap), Move("next", "buyer", alice, 1 + block % 3)),
                Index("next", block + 1))


class Watcher:
    def __init__(self, unreadable=False):
        self.unreadable = unreadable

    def id(self):
        return Id("watcher")

    def initialize(self, sealed):
        self.bob = d.MetricName(sealed, "ledger.bob")

    def consume(self, sealed, clock):
        ASKED["Watcher.consume"] += 1
        return (Items("consume", self.bob), Index("consume", clock.current_block() + 1))

    def next(self, clock, state, metrics):
        ASKED["Watcher.next"] += 1
        block = clock.current_block()
        if block % 2:
            return ([], block + 1)
        held = metrics.get(self.bob)
        alice = state.agent_name_to_addr("alice")
        return ([Move("watcher", "watcher", alice, 1 + int(held or 0) % 5)], block + 1)

    def register(self, parameters):
        parameters.add_yaml_protocol(WATCH_METRICS, "watch", [])

    def describe(self, sealed):
        return d.ObservableDescription(["watch"], [], [])

    def observe(self, selection, clock, state):
        ASKED["Watcher.observe"] += 1
        value = Text("observe", "not a number") if self.unreadable else clock.current_block()
        return {d.MetricName(state.get_parameters(), "watch.block"): value}


exec(FACTORY)


def builder(variant="plain"):
    b = d.SimulatorBuilder.from_yaml(document(MOVING if variant == "moving" else "{}"))
    b.add_factory(d.implementations.uniswap_v3_pool_factory())
    protocols = Items("build", Ledger())
    generators = Items("build", Buyer(), Watcher(unreadable=variant == "unreadable"))
    b.add_factory(d.ProtocolFactoryAdapter(Factory("toy", protocols, generators)))
    return b


def record(o):
    return [o.block, {k: str(v) for k, v in o.observables.items()}]


def series(out):
    return {name: [[str(t), str(v)] for t, v in zip(s["block_timestamps"], s["values"])] for name, s in out.items()}


def wallets(sim):
    """Every agent's holdings once the run has ended."""
    return json.loads(sim.to_json())["inner"]["shared_state"]["address_book"]["wallets"]


def failure(e):
    return "%s: %s" % (type(e).__name__, e)


def landing(e):
    """Where the interrupt was raised: the name of the innermost frame's code."""
    tb = e.__traceback__
    while tb is not None and tb.tb_next is not None:
        tb = tb.tb_next
    return tb.tb_frame.f_code.co_name if tb is not None else None


def resumed_matches(unbroken, got, road, raised=()):
    """Whether the outputs of a run taken up again are the unbroken run's."""
    if got is None:
        return False
    if road == "run_to_dict":
        # The outputs collected before a stop are dropped with the failed
        # call: the call taken up again holds the rest of the run (nothing,
        # where the stop came as the run ended).
        return all(k in unbroken and v == unbroken[k][len(unbroken[k]) - len(v):] for k, v in got.items())
    if got == unbroken:
        return True
    # A signal that the module takes at its own check once a step has run
    # (raised from no Python frame of the run's) ends that next(sim), whose
    # observation is then dropped, as the pages say of the last block's.
    return any(r["landed"] == "interrupted_run" and not r["after_run"] and
               got == unbroken[:r["kept"]] + unbroken[r["kept"] + 1:] for r in raised)


# ---------------------------------------------------------------------------
# The table


def outcome(b, road, interrupt=None):
    """The run of the builder's simulation along the road, built and taken up
    again after each `interrupt`: (its outputs, its failure, the simulator,
    the interrupts raised)."""
    raised = []
    sim = None
    records = []
    while True:
        try:
            if sim is None:
                sim = b.build()
            if road == "run_to_dict":
                return series(sim.run_to_dict()), None, sim, raised
            records.extend(sim)
            return [record(o) for o in records], None, sim, raised
        except BaseException as e:  # noqa: BLE001 (judged by the caller)
            if interrupt is not None and isinstance(e, interrupt):
                raised.append(type(e).__name__)
                continue
            return None, failure(e), sim, raised


def same_run(unbroken, got, road):
    """Whether a run taken up again ended as the unbroken one: its outputs,
    its failure, and, where its outputs do not show them (a failure, or a
    run_to_dict() that answered nothing), the holdings it left."""
    expected_out, expected_fault, expected_sim, _ = unbroken
    out, fault, sim, _ = got
    if fault != expected_fault or (out is None) != (expected_out is None):
        return False
    if out is not None and not resumed_matches(expected_out, out, road):
        return False
    if out is None or not any(out.values() if road == "run_to_dict" else out):
        return (sim is None) == (expected_sim is None) and (sim is None or wallets(sim) == wallets(expected_sim))
    return True


def table():
    found = {}
    unbroken, asked = {}, {}
    for place, variant in CASES:
        for road in ROADS:
            if (variant, road) not in unbroken:
                Trap.place = None
                ASKED.clear()
                unbroken[variant, road] = outcome(builder(variant), road)
                asked[variant, road] = dict(ASKED)
        for name, interrupt in INTERRUPTS.items():
            for road in ROADS:
                Trap.place, Trap.interrupt, Trap.sprung = place, interrupt, False
                ASKED.clear()
                got = outcome(builder(variant), road, interrupt)
                before = asked[variant, road]
                found["%s | %s | %s" % (place, name, road)] = {
                    "sprung": Trap.sprung, "raised": got[3], "fault": got[1],
                    "equal": same_run(unbroken[variant, road], got, road),
                    "asked_again": {call: ASKED[call] - before.get(call, 0) for call in set(ASKED) | set(before)
                                    if ASKED[call] != before.get(call, 0)}}
    return found


# Where a saved state's Python objects run code of their own: pickled by
# to_json, unpickled by from_json.
SAVED_CASES = ["save: __getstate__", "load: __setstate__"]


def saved_roads():
    """For each place of SAVED_CASES and each interrupt: the run stepped to
    its fifth observation, saved (again after each interrupt), read back
    (again after each interrupt) and run to its end, against the unbroken
    run."""
    Trap.place = None
    unbroken = outcome(builder(), "iteration")[0]
    found = {}
    for place in SAVED_CASES:
        for name, interrupt in INTERRUPTS.items():
            Trap.place, Trap.interrupt, Trap.sprung = place, interrupt, False
            sim = builder().build()
            records = [next(sim) for _ in range(5)]
            raised = []
            text = restored = None
            while restored is None:
                try:
                    if text is None:
                        text = sim.to_json()
                    restored = d.Simulator.from_json(text)
                except interrupt as e:
                    raised.append(type(e).__name__)
            records.extend(restored)
            found["%s | %s" % (place, name)] = {"sprung": Trap.sprung, "raised": raised,
                                                 "equal": [record(o) for o in records] == unbroken}
    return found


# ---------------------------------------------------------------------------
# The sweep


def run_whole(sim, road):
    if road == "run_to_dict":
        return series(sim.run_to_dict())
    return [record(o) for o in sim]


class Timespec(ctypes.Structure):
    _fields_ = [("tv_sec", ctypes.c_long), ("tv_nsec", ctypes.c_long)]


class Itimerspec(ctypes.Structure):
    _fields_ = [("it_interval", Timespec), ("it_value", Timespec)]


class Sigevent(ctypes.Structure):
    # struct sigevent: its value, signal and notification, and a union
    # (the thread to signal first) that pads it to 64 bytes.
    _fields_ = [("sigev_value", ctypes.c_void_p), ("sigev_signo", ctypes.c_int), ("sigev_notify", ctypes.c_int),
                ("thread_id", ctypes.c_int), ("padding", ctypes.c_byte * 44)]


class SigintTimer:
    """A SIGINT that the kernel sends this thread, the main one (where Python
    runs signal handlers), once a delay has passed. No other thread stands
    between the delay and the signal: one would wait for the interpreter lock
    to send it, as long as a loaded machine makes it wait.

    Whether the signal reached Python's handler is read from the handler's
    wakeup pipe without taking its bytes, so that asking again (after a
    KeyboardInterrupt raised as the question was asked) answers the same. A
    timer disarmed as it expires may drop its signal: then none was sent."""

    CLOCK_MONOTONIC = 1
    SIGEV_THREAD_ID = 4

    def __init__(self):
        self.libc = ctypes.CDLL(None, use_errno=True)
        event = Sigevent(sigev_signo=signal.SIGINT, sigev_notify=self.SIGEV_THREAD_ID,
                         thread_id=threading.get_native_id())
        self.timer = ctypes.c_void_p()
        if self.libc.timer_create(self.CLOCK_MONOTONIC, ctypes.byref(event), ctypes.byref(self.timer)) != 0:
            raise OSError(ctypes.get_errno(), "timer_create")
        self.wakeup, write_end = os.pipe()
        os.set_blocking(self.wakeup, False)
        os.set_blocking(write_end, False)
        signal.set_wakeup_fd(write_end, warn_on_full_buffer=False)

    def set(self, delay):
        value = Itimerspec(it_value=Timespec(int(delay), int(delay % 1 * 1e9)))
        if self.libc.timer_settime(self.timer, 0, ctypes.byref(value), None) != 0:
            raise OSError(ctypes.get_errno(), "timer_settime")

    def arm(self, delay):
        while self.delivered():
            os.read(self.wakeup, 4096)
        # A zero delay would disarm the timer: the shortest is 1 us.
        self.set(max(delay, 1e-6))

    def disarm(self):
        self.set(0)

    def delivered(self):
        """Whether the signal has reached Python's handler since arm()."""
        waiting = array.array("i", [0])
        fcntl.ioctl(self.wakeup, termios.FIONREAD, waiting)
        return waiting[0] > 0


def interrupted_run(sim, road, delay, timer):
    """The run along the road with a SIGINT sent `delay` seconds into it,
    taken up after every KeyboardInterrupt: its outputs (run_to_dict: those
    of the call that ended it), whether the signal was sent, and what each
    interruption raised, noting whether it came after the run had ended
    (raised by the harness's next line, not by the module)."""
    raised = []
    # Filled by list.extend from a C iterator, so that no line of Python runs
    # between the module's answer and its keeping: a signal taken there
    # would lose an answer the module gave.
    done, records = [], []
    armed = False
    while True:
        try:
            if not armed:
                armed = True
                timer.arm(delay)
            if not done:
                if road == "run_to_dict":
                    done.extend(map(d.Simulator.run_to_dict, [sim]))
                else:
                    records.extend(sim)
                    done.append(records)
            # Once the timer is disarmed, its signal has been delivered or
            # will never be. One delivered after the run ended is taken here,
            # at a loop's jump.
            timer.disarm()
            deadline = time.monotonic() + 10
            while timer.delivered() and not raised and time.monotonic() < deadline:
                pass
            break
        except BaseException as e:  # noqa: BLE001 (every exception is recorded and judged by the test)
            raised.append({"type": type(e).__name__, "text": str(e)[:300], "after_run": bool(done),
                           "landed": landing(e), "kept": len(records)})
            if not isinstance(e, KeyboardInterrupt):
                timer.disarm()
                break
    if not done:
        return None, timer.delivered(), raised
    if road == "run_to_dict":
        return series(done[0]), timer.delivered(), raised
    return [record(o) for o in records], timer.delivered(), raised


def sweep(tries, seed):
    rng = random.Random(seed)
    timer = SigintTimer()
    fresh = builder().build()
    unbroken, lengths = {}, {}
    for road in ROADS:
        # The shortest of three, so that most signals come within the run.
        times = []
        for _ in range(3):
            sim = copy.copy(fresh)
            began = time.perf_counter()
            unbroken[road] = run_whole(sim, road)
            times.append(time.perf_counter() - began)
        lengths[road] = min(times)
    final = wallets(sim)
    found = []
    for i in range(tries):
        road = ROADS[i % 2]
        sim = copy.copy(fresh)
        out, sent, raised = interrupted_run(sim, road, rng.uniform(0, lengths[road]), timer)
        equal = resumed_matches(unbroken[road], out, road, raised)
        # A run_to_dict() taken up again after a stop in its last block
        # answers nothing: the holdings it left are compared instead (its
        # last observation holds them otherwise).
        if equal and road == "run_to_dict" and not any(out.values()):
            equal = wallets(sim) == final
        found.append({"road": road, "sent": sent, "raised": raised, "equal": equal})
    return found


if __name__ == "__main__":
    signal.signal(signal.SIGINT, signal.default_int_handler)
    ARGS = json.loads(sys.argv[1])
    if ARGS["mode"] == "table":
        # The module reads a Decimal through as_tuple, whose named tuple is
        # made by its generated constructor: armed there too.
        constructor = decimal.DecimalTuple.__new__

        def made(cls, *args, **kwargs):
            spring("next: the Decimal's named tuple")
            return constructor(cls, *args, **kwargs)
        decimal.DecimalTuple.__new__ = made
        print(json.dumps({"table": table(), "saved": saved_roads()}))
    else:
        print(json.dumps(sweep(ARGS["tries"], ARGS["seed"])))
