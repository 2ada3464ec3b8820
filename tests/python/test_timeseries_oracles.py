"""The rolling measures' golden table is what its generator writes today, and
its figures agree with the textbook quantities numpy computes: the compound
annual growth rate and the annualised sample deviation of daily returns."""
import importlib.util
import math
import pathlib
import statistics

import numpy as np

FIXTURE_DIR = pathlib.Path(__file__).resolve().parents[1] / "fixtures" / "timeseries"
YEAR = 31536000.0
DAY = 86400.0


def load_generator():
    loader_info = importlib.util.spec_from_file_location("gen_rolling_golden", FIXTURE_DIR / "gen_rolling_golden.py")
    mod = importlib.util.module_from_spec(loader_info)
    loader_info.loader.exec_module(mod)
    return mod


def read_golden():
    """(name, values, window, {measure: [values]}) for every case."""
    cases = []
    name, values = None, None
    for line in (FIXTURE_DIR / "rolling_golden.txt").read_text(encoding="ascii").splitlines():
        tag, *rest = line.split()
        if tag == "series":
            name = rest[0]
        elif tag == "values":
            values = [float.fromhex(t) for t in rest]
        elif tag == "window":
            cases.append((name, values, int(rest[0]), {}))
        else:
            cases[-1][3][tag] = [float.fromhex(t) for t in rest[1:]]
    return cases


def test_rolling_fixture_is_reproducible(tmp_path, monkeypatch):
    gen = load_generator()
    out = tmp_path / "rolling_golden.txt"
    monkeypatch.setattr(gen, "OUT", str(out))
    gen.main()
    assert out.read_bytes() == (FIXTURE_DIR / "rolling_golden.txt").read_bytes()


def test_measures_agree_with_numpy_on_well_behaved_series():
    checked = 0
    for name, values, l, results in read_golden():
        v = np.array(values)
        if not (np.all(np.isfinite(v)) and np.all(v > 0)) or len(v) < l + 1:
            continue
        returns = v[1:] / v[:-1] - 1.0
        for i, annual in enumerate(results["annualized_return"]):
            # Compound growth over the window, scaled to a year.
            cagr = (v[i + l] / v[i]) ** (YEAR / (l * DAY)) - 1.0
            assert math.isclose(annual + 1.0, cagr + 1.0, rel_tol=1e-12), (name, l, i)
            if l < 2:
                continue
            window = returns[i:i + l]
            deviation = np.std(window, ddof=1) * math.sqrt(YEAR / DAY)
            assert math.isclose(results["volatility"][i], deviation, rel_tol=1e-12), (name, l, i)
            if deviation > 0:
                assert math.isclose(results["sharpe_ratio"][i], annual / deviation, rel_tol=1e-12), (name, l, i)
            losses = window[window < 0]
            if len(losses) >= 2 and np.std(losses, ddof=1) > 0:
                downside = np.std(losses, ddof=1) * math.sqrt(YEAR / DAY)
                assert math.isclose(results["sortino_ratio"][i], annual / downside, rel_tol=1e-12), (name, l, i)
            checked += 1
        for i, fall in enumerate(results["max_drawdown"]):
            window = v[i:i + l]
            peaks = np.maximum.accumulate(window)
            deepest = float(np.min(((window - peaks) / peaks)[1:])) if l >= 2 else 0.0
            assert math.isclose(fall, deepest, rel_tol=1e-12, abs_tol=0.0), (name, l, i)
    assert checked > 500


def test_sharpe_and_sortino_agree_with_the_statistics_module():
    """Both ratios worked out from the series' values alone, with nothing taken
    from the golden table but the ratios themselves: the compound growth over
    the window scaled to a year, over the annualised sample deviation of the
    window's returns (for Sortino, of its losses), the deviations by the
    statistics module, which sums exactly."""
    scale = math.sqrt(YEAR / DAY)
    checked = 0
    for name, values, l, results in read_golden():
        if l < 2 or len(values) < l + 1 or not all(math.isfinite(v) and v > 0 for v in values):
            continue
        returns = [b / a - 1.0 for a, b in zip(values, values[1:])]
        for i in range(len(values) - l):
            growth = (values[i + l] / values[i]) ** (YEAR / (l * DAY)) - 1.0
            window = returns[i:i + l]
            deviation = statistics.stdev(window) * scale
            if deviation > 0:
                assert math.isclose(results["sharpe_ratio"][i], growth / deviation, rel_tol=1e-9, abs_tol=1e-9), \
                    (name, l, i)
            losses = [r for r in window if r < 0]
            if len(losses) >= 2 and statistics.stdev(losses) > 0:
                downside = statistics.stdev(losses) * scale
                assert math.isclose(results["sortino_ratio"][i], growth / downside, rel_tol=1e-9, abs_tol=1e-9), \
                    (name, l, i)
            checked += 1
    assert checked > 500


def read_resample_golden():
    """(name, times in ns, values, [(step in ns, grid in ns, resampled)]) per series."""
    def times_of(tokens):
        return [int(s) * 1_000_000_000 + int(ns) for s, ns in (t.split(".") for t in tokens)]

    cases = []
    lines = iter((FIXTURE_DIR / "resample_golden.txt").read_text(encoding="ascii").splitlines())
    for line in lines:
        tag, *rest = line.split()
        if tag == "series":
            times = times_of(next(lines).split()[1:])
            values = [float.fromhex(t) for t in next(lines).split()[1:]]
            cases.append((rest[0], times, values, []))
        else:
            step = int(rest[0]) * 1_000_000_000 + int(rest[1])
            grid = times_of(next(lines).split()[1:])
            resampled = [float.fromhex(t) for t in next(lines).split()[1:]]
            cases[-1][3].append((step, grid, resampled))
    return cases


def test_resample_fixture_is_reproducible(tmp_path, monkeypatch):
    loader_info = importlib.util.spec_from_file_location("gen_resample_golden", FIXTURE_DIR / "gen_resample_golden.py")
    gen = importlib.util.module_from_spec(loader_info)
    loader_info.loader.exec_module(gen)
    out = tmp_path / "resample_golden.txt"
    monkeypatch.setattr(gen, "OUT", str(out))
    gen.main()
    assert out.read_bytes() == (FIXTURE_DIR / "resample_golden.txt").read_bytes()


def test_resampling_agrees_with_numpy_interpolation_on_whole_seconds():
    """Where every time is a whole second the truncation to whole seconds is
    exact, and each grid value is numpy's linear interpolation between the
    neighbouring points."""
    checked = 0
    for name, times, values, steps in read_resample_golden():
        if any(t % 1_000_000_000 for t in times) or any(math.isnan(v) for v in values):
            continue
        t = np.array(times, dtype=np.int64) - times[0]
        for step, grid, resampled in steps:
            assert grid == [times[0] + step * i for i in range(len(grid))], name
            assert grid[-1] <= times[-1], name
            if step % 1_000_000_000:
                continue
            g = np.array(grid, dtype=np.int64) - times[0]
            expected = np.interp(g.astype(float), t.astype(float), np.array(values))
            np.testing.assert_allclose(resampled, expected, rtol=1e-12, err_msg=name)
            checked += len(grid)
    assert checked > 400


def same_float(a, b):
    return (math.isnan(a) and math.isnan(b)) or (a == b and math.copysign(1.0, a) == math.copysign(1.0, b))


def test_generators_float_helpers_give_the_ieee_results():
    """The generators' division and pow stand where Python raises: division as
    numpy's float64 division, pow as the C library's (numpy's power takes
    shortcuts of its own, such as a square root for 0.5)."""
    import ctypes
    import ctypes.util
    import sys
    sys.path.insert(0, str(FIXTURE_DIR))
    from ieee_float import c_pow, div

    libm = ctypes.CDLL(ctypes.util.find_library("m"))
    libm.pow.restype = ctypes.c_double
    libm.pow.argtypes = [ctypes.c_double, ctypes.c_double]
    specials = [0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 2.0, -3.0, 1e300, -1e300, math.inf, -math.inf, math.nan]
    with np.errstate(all="ignore"):
        for a in specials:
            for b in specials:
                assert same_float(div(a, b), float(np.float64(a) / np.float64(b))), ("div", a, b)
                assert same_float(c_pow(a, b), libm.pow(a, b)), ("pow", a, b)
