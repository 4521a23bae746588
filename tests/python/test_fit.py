"""fit() on the bundled example and on curves that fail: the same results as
kabsmain and bit for bit the same as the C++ API."""

import json
import math
import re
import shutil
import sys

import numpy as np
import pytest

import expfit
from conftest import EXAMPLE, INPUT, bits, console_figures, fit_hex, kabsmain_hint, run_kabsmain

LISTED_LEVEL = 4  # the level whose exponents kabsmain lists in tolva.d


def test_example_gives_what_kabsmain_reports(tmp_path):
    shutil.copy(EXAMPLE, tmp_path / INPUT)
    run = run_kabsmain(tmp_path)
    assert run.status == 0, run.err
    f = expfit.fit(*expfit.read(EXAMPLE), frame="program")
    # tolva.d: each exponent of the 8-term level in six records of five
    # identical fields.
    records = (tmp_path / "tolva.d").read_bytes().decode().split("\r\n")[:-1]
    listed = [r.split()[1].rstrip(",") for r in records[::6]]
    assert listed == [f"{k:.7E}" for k in f.level(LISTED_LEVEL).exponents]
    assert f.figures.tolist() == list(console_figures(run.out))
    assert f.figures.tolist() == [L.figure for L in f.levels]
    assert all(type(L.figure) is int for L in f.levels)


def with_value(column, point, value):
    """The example with one value replaced: column 0 the amount, 1 the
    transmission, at point 1..60."""
    def make():
        u, t = (np.array(a) for a in expfit.read(EXAMPLE))
        (u, t)[column][point - 1] = value
        return u, t
    return make


CURVES = {
    "example": lambda: tuple(np.array(a) for a in expfit.read(EXAMPLE)),
    "zero transmission at a starting point": with_value(1, 30, 0.0),
    "zero transmission elsewhere": with_value(1, 11, 0.0),
    "negative transmission": with_value(1, 46, -0.5),
    "zero first amount": with_value(0, 1, 0.0),
    "transmission above 1": with_value(1, 50, 2.0),
    "amount out of order": with_value(0, 5, -500.0),
    "figure beyond the 32-bit range": with_value(1, 11, 1e-30),
}


@pytest.mark.parametrize("name", CURVES)
def test_same_bits_as_the_cpp_api(name, tmp_path):
    u, t = CURVES[name]()
    path = tmp_path / "curve.dat"
    path.write_text("".join(f"{a!r} {b!r}\n" for a, b in zip(u, t)))
    cpp = fit_hex(path)
    assert bits(cpp["amount"]) == bits(u) and bits(cpp["transmission"]) == bits(t)
    if "matherror" in cpp:
        with pytest.raises(expfit.MathError) as caught:
            expfit.fit(u, t, frame="program")
        e = caught.value
        assert (e.function, e.kind, e.number, e.level, e.point) == cpp["matherror"]
        assert isinstance(e, ArithmeticError)
        assert e.message.startswith(f"run-time error M{e.number}: MATH, {e.function}: {e.kind} error")
        assert str(e).startswith(f"The fit of level {e.level} failed at point {e.point}, on ")
        return
    f = expfit.fit(u, t, frame="program")
    assert bits(f.exponents) == bits(cpp["exponents"])
    assert bits([L.error for L in f.levels]) == bits(cpp["errors"])
    assert tuple(L.iterations for L in f.levels) == cpp["iterations"]
    assert tuple(L.figure for L in f.levels) == cpp["figures"]
    assert np.array_equal(f.figures, [np.nan if v is None else v for v in cpp["figures"]], equal_nan=True)
    for L in f.levels:
        assert bits(L.transmission(u)) == bits(cpp[f"model{L.number}"])
        assert bits([L.transmission(float(u[9]))]) == bits(cpp[f"model{L.number}"][9:10])


def test_nodes_and_weights_are_the_libraries():
    # Their values are the C++ tests' concern (against MPFR); here the module
    # hands over the library's, for all levels and for each.
    cpp = fit_hex(EXAMPLE)
    assert bits(expfit.nodes()) == bits(cpp["nodes"]) and bits(expfit.weights()) == bits(cpp["weights"])
    for m in range(1, 6):
        first = 2 ** (m - 1) - 1
        assert bits(expfit.nodes(m)) == bits(cpp["nodes"][first:2 * first + 1])
        assert bits(expfit.weights(m)) == bits(cpp["weights"][first:2 * first + 1])


def test_levels_and_their_values():
    u, t = expfit.read(EXAMPLE)
    f = expfit.fit(u, t, frame="program")
    assert [(L.number, L.terms) for L in f.levels] == [(1, 1), (2, 2), (3, 4), (4, 8), (5, 16)]
    # Levels are numbered from 1, as in C++: level(m) is levels[m - 1].
    for m in range(1, 6):
        assert f.level(m) == f.levels[m - 1] and f.level(np.int64(m)).number == m
    for m in (0, 6):
        with pytest.raises(IndexError, match=f"level {m}"):
            f.level(m)
    assert bits(np.concatenate([L.exponents for L in f.levels])) == bits(f.exponents)
    assert bits(np.concatenate([L.weights for L in f.levels])) == bits(expfit.weights())
    for L in f.levels:
        assert bits(L.weights) == bits(expfit.weights(L.number))
        assert np.all(np.diff(L.exponents) > 0)
        # Results are read-only, so nobody changes a fit by accident.
        with pytest.raises(ValueError):
            L.exponents[0] = 1.0
    assert isinstance(f.level(1).transmission(1), float)
    grid = np.geomspace(1e-3, 1e2, 12).reshape(3, 4)
    assert f.level(3).transmission(grid).shape == (3, 4)
    # A level outlives the fit it came from.
    level = expfit.fit(u, t, frame="program").levels[4]
    assert bits(level.exponents) == bits(f.levels[4].exponents)
    with pytest.raises(IndexError):
        expfit.weights(6)


def test_to_dict_holds_every_level():
    f = expfit.fit(*expfit.read(EXAMPLE), frame="program")
    d = f.to_dict()
    assert d["figures"] == [L.figure for L in f.levels]
    assert [lv["level"] for lv in d["levels"]] == [1, 2, 3, 4, 5]
    for lv, L in zip(d["levels"], f.levels):
        assert lv["terms"] == L.terms and lv["iterations"] == L.iterations and lv["figure"] == L.figure
        assert bits(lv["exponents"]) == bits(L.exponents) and bits(lv["weights"]) == bits(L.weights)
        assert bits([lv["error"]]) == bits([L.error])
    assert json.loads(json.dumps(d)) == d


def test_levels_without_a_figure_have_none():
    # A zero reading off the starting points: every error infinite.
    f = expfit.fit(*with_value(1, 11, 0.0)(), frame="program")
    assert all(L.error == math.inf for L in f.levels)
    assert [L.figure for L in f.levels] == [None] * 5
    assert np.isnan(f.figures).all() and f.figures.dtype == np.float64
    assert f.to_dict()["figures"] == [None] * 5
    assert [lv["figure"] for lv in f.to_dict()["levels"]] == [None] * 5
    assert repr(f) == "<expfit.Fit figures [None, None, None, None, None]>"
    # A tiny reading there: the 1-term error is finite, its figure beyond
    # the 32-bit range.
    f = expfit.fit(*with_value(1, 11, 1e-30)(), frame="program")
    assert math.isfinite(f.levels[0].error) and f.levels[0].error / math.sqrt(30) * 1e4 > 2**31
    assert f.levels[0].figure is None and math.isnan(f.figures[0])
    assert [L.figure for L in f.levels[1:]] == f.figures[1:].tolist() == [1407] * 4
    assert repr(f) == "<expfit.Fit figures [None, 1407, 1407, 1407, 1407]>"
    with pytest.raises(ValueError):
        f.figures[0] = 0.0


# Tables whose fit fails where the values tell the cause: the hint of
# MathError is kabsmain's without the input lines, which fit() does not
# know (here line N holds point N).
HINTED = {
    "zero transmission at a starting point": (with_value(1, 30, 0.0), "log"),
    "negative transmission at a starting point": (with_value(1, 46, -0.5), "log"),
    "zero transmission where the model is 0 too": (with_value(1, 59, 0.0), None),
    "amounts in descending order": (lambda: tuple(np.array(a)[::-1] for a in expfit.read(EXAMPLE)), "exp"),
}


@pytest.mark.parametrize("name", HINTED)
def test_math_error_has_kabsmains_hint(name, tmp_path):
    make, function = HINTED[name]
    u, t = make()
    if function is None:  # the model must be 0 at the zero reading
        u = u.copy()
        u[58] = 1e4
    (tmp_path / INPUT).write_text("".join(f"{a!r} {b!r}\n" for a, b in zip(u, t)))
    run = run_kabsmain(tmp_path)
    assert run.status == 3
    with pytest.raises(expfit.MathError) as caught:
        expfit.fit(u, t, frame="program")
    e = caught.value
    assert function is None or e.function == function
    expected = re.sub(r" \(line \d+\)", "", kabsmain_hint(run.err))
    assert e.hint == expected
    assert str(e).endswith(f"\nhint: {expected}") and str(e).count("\n") == 1
    assert re.search(r'; see "[^"]+" in doc/guide/program\.md$', e.hint)


def test_math_error_without_a_known_cause_has_no_hint():
    with pytest.raises(expfit.MathError) as caught:
        expfit.fit(*with_value(0, 1, 0.0)(), frame="program")
    assert caught.value.hint is None and "\n" not in str(caught.value)


def test_the_namespace_is_the_api():
    # Whatever the package imported to do its work (the standard library's
    # modules, its own internal ones, loaded by the commands), dir(expfit)
    # shows the API and the modules a caller names.
    import expfit.table  # noqa: F401  (loads the internal modules too)
    import expfit.xsec  # noqa: F401

    import expfit.accuracy  # noqa: F401

    public = {name for name in dir(expfit) if not name.startswith("_")}
    assert public == set(expfit.__all__) | {"accuracy", "errors", "ktable", "table", "xsec"} | (
        {"plot"} if "expfit.plot" in sys.modules else set())
    assert all(hasattr(expfit, name) for name in dir(expfit))
