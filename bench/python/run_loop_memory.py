"""Resident size of Simulator.run() on the full-shape document
(bench/config/run_loop_full.json: one pool, 100 agents swapping, every
metric at every block) stretched to 1,000,000 blocks. The run goes on in a
child interpreter; this process reads the child's resident size (VmRSS)
every few seconds and prints it. Goal: a flat resident size, so the figure
to read is the growth between the first sample after the start and the
last one.

Optional arguments: the number of blocks (default 1,000,000) and the
seconds between samples (default 10)."""
import os
import pathlib
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent

CHILD = """
import sys
sys.path.insert(0, %r)
import run_loop_full_shape as shape
text, blocks = shape.document(%d)
sim = shape.simulator(text)
print("running", blocks, flush=True)
sim.run()
"""


def rss_kib(pid):
    with open(f"/proc/{pid}/status", encoding="ascii") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def main():
    blocks = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    every = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
    child = subprocess.Popen([sys.executable, "-c", CHILD % (str(HERE), blocks)], stdout=subprocess.PIPE, text=True,
                             env=dict(os.environ))
    child.stdout.readline()  # built: the run starts
    t0 = time.monotonic()
    samples = []
    while True:
        try:
            rss = rss_kib(child.pid)
        except (FileNotFoundError, ProcessLookupError):
            break
        if child.poll() is not None:
            break
        samples.append(rss)
        print(f"{time.monotonic() - t0:8.1f} s  RSS {rss / 1024:9.1f} MiB", flush=True)
        time.sleep(every)
    child.wait()
    if child.returncode != 0:
        sys.exit(f"the run failed: exit {child.returncode}")
    if len(samples) >= 2:
        print(f"{blocks} blocks in {time.monotonic() - t0:.0f} s: RSS first {samples[0] / 1024:.1f} MiB, "
              f"last {samples[-1] / 1024:.1f} MiB, largest {max(samples) / 1024:.1f} MiB")


if __name__ == "__main__":
    main()
