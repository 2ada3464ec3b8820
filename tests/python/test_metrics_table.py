"""The examples' table of a run's metrics counts each metric's own
observations and takes its first and last values from its own series: a
metric that starts later says how many it has, and the header gives the
range of the counts."""
import pathlib
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "examples"))
from metrics_table import print_first_and_last  # noqa: E402


def series(*values):
    return {"block_timestamps": list(range(len(values))), "values": list(values)}


CASES = [
    ("series of one length",
     {"b": series(1.0, 2.0, 3.0), "a": series(4.0, 5.0, 6.0)},
     ["2 metrics, 3 observations each; first and last values:",
      "  a            4.000000            6.000000",
      "  b            1.000000            3.000000"]),
    # A labelled metric opened later: its count and its own first value.
    ("a metric that starts later",
     {"pool.liquidity": series(1.0, 2.0, 3.0, 4.0), 'lp.pool.net_position:{position="1"}': series(7.5, 8.25)},
     ["2 metrics, from 2 to 4 observations each; first and last values:",
      '  lp.pool.net_position:{position="1"}            7.500000            8.250000  (2 observations)',
      "  pool.liquidity                                 1.000000            4.000000"]),
    ("a metric without observations",
     {"x": series(1.0), "y": series()},
     ["2 metrics, from 0 to 1 observations each; first and last values:",
      "  x            1.000000            1.000000",
      "  y  (0 observations)"]),
    ("no metrics", {}, ["0 metrics, 0 observations each; first and last values:"]),
]


@pytest.mark.parametrize("outputs, expected", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_each_metric_is_counted_and_read_from_its_own_series(capsys, outputs, expected):
    print_first_and_last(outputs)
    assert capsys.readouterr().out.splitlines() == expected
