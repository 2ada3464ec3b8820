"""A daemon thread inside a call of the module when the main thread ends is
left where it stands, as Python leaves its own daemon threads: the process
ends cleanly with the main thread's exit code, whether the thread is in a
generator's `next`, a protocol's `execute_tx` or a loop restoring a saved
simulator, on a thread of ordinary stack or one too small for the module's
work."""
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

HERE = pathlib.Path(__file__).resolve().parent

CHILD = textwrap.dedent("""\
    import sys, threading, time
    sys.path.insert(0, {here!r})
    import dur_avivez as d
    from test_python_protocols import Factory, Gen, Pool, build

    scenario, stack, code = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    if stack:
        threading.stack_size(stack)

    def busy():
        total = 0
        for i in range(100_000):
            total += i

    class BusyGen(Gen):
        def next(self, clock, state, metrics):
            busy()
            return super().next(clock, state, metrics)

    class BusyPool(Pool):
        def execute_tx(self, clock, state, request):
            busy()
            return super().execute_tx(clock, state, request)

    MAKE = {{
        "next": lambda: ([Pool()], [BusyGen()]),
        "execute_tx": lambda: ([BusyPool()], [Gen()]),
        "from_json": lambda: ([Pool()], [Gen()]),
    }}[scenario]
    started = threading.Event()

    def work():
        saved = build(Factory(make=MAKE)).to_json() if scenario == "from_json" else None
        started.set()
        while True:
            if saved is None:
                build(Factory(make=MAKE)).run()
            else:
                d.Simulator.from_json(saved)

    threading.Thread(target=work, daemon=True).start()
    started.wait()
    time.sleep(0.2)
    print("main thread ends")
    sys.exit(code)
    """).format(here=str(HERE))

# Each a run of its own: the thread is met at another point of its work.
EXIT_CODES = (0, 3, 0)


@pytest.mark.parametrize("stack", [0, 65536], ids=["ordinary stack", "64 KiB stack"])
@pytest.mark.parametrize("scenario", ["next", "execute_tx", "from_json"])
def test_the_process_ends_cleanly_with_a_daemon_thread_inside_the_module(scenario, stack):
    env = dict(os.environ)
    for code in EXIT_CODES:
        child = subprocess.run([sys.executable, "-c", CHILD, scenario, str(stack), str(code)], capture_output=True,
                               text=True, timeout=120, env=env)
        assert (child.returncode, child.stdout) == (code, "main thread ends\n"), child.stderr[-2000:]
