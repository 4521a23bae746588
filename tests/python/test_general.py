"""The general frame from Python: the settings keywords, the quadratures,
saturated and refused points, the tolerance, any level layout in a Batch,
and the program's frame as one setting with kabsmain's own figures."""

import math
import re
import pickle
from pathlib import Path

import numpy as np
import pytest

import expfit
from conftest import EXAMPLE, bits, fit_hex

U, T = expfit.read(EXAMPLE)
GOLDEN = Path(__file__).parent.parent / "expected" / "console.txt"


def malkmus(n, low=1e-3, high=1e2):
    """A Malkmus band's transmission at n amounts spread evenly in log."""
    u = np.geomspace(low, high, n)
    return u, np.exp(-0.5 * (np.sqrt(1.0 + 4.0 * 2.0 * u / 0.5) - 1.0))


def test_the_program_frame_gives_kabsmains_golden_figures():
    golden = [int(x) for x in GOLDEN.read_text().split()[1:6]]
    f = expfit.fit(U, T, frame="program")
    assert f.frame == "program" and f.terms == (1, 2, 4, 8, 16)
    assert f.figures.tolist() == golden
    assert bits(np.concatenate([L.weights for L in f.levels])) == bits(expfit.weights())
    # The batch gives the same bits, with one row of amounts for all.
    b = expfit.fit_many(U, np.vstack([T, T]), frame="program")
    assert b.figures.tolist() == [golden, golden] and bits(b.exponents[1]) == bits(f.exponents)


ONE_FACE = {
    "the example": lambda: (U, T),
    "a saturated reading": lambda: changed(40, transmission=0.0),
    "a transmission above 1": lambda: changed(7, transmission=1.5),
    "amounts out of order": lambda: changed(30, amount=U[28]),
}


@pytest.mark.parametrize("name", ONE_FACE)
def test_the_same_bits_as_the_cpp_api_in_the_general_frame(name, tmp_path):
    u, t = ONE_FACE[name]()
    path = tmp_path / "curve.dat"
    path.write_text("".join(f"{a!r} {b!r}\n" for a, b in zip(u, t)))
    cpp = fit_hex(path, "general")
    if "curveerror" in cpp:
        with pytest.raises(expfit.CurveError) as caught:
            expfit.fit(u, t)
        assert (caught.value.point,) == tuple(None if p == "none" else p for p in cpp["curveerror"])
        return
    f = expfit.fit(u, t)
    assert bits(f.exponents) == bits(cpp["exponents"]) and f.excluded.tolist() == list(cpp["excluded"])
    assert bits([L.error for L in f.levels]) == bits(cpp["errors"])
    assert tuple(L.iterations for L in f.levels) == cpp["iterations"]
    for L in f.levels:
        assert bits(L.transmission(u)) == bits(cpp[f"model{L.number}"])


def test_the_default_is_the_general_frame():
    f = expfit.fit(U, T)
    assert f.frame == "general" and f.terms == (1, 2, 4, 8, 16)
    assert [L.terms for L in f.levels] == [1, 2, 4, 8, 16]
    for L in f.levels:
        q = expfit.gauss_legendre(L.terms)
        assert bits(L.weights) == bits(q.weights) and bits(L.samples) == bits(q.samples)
    assert f.excluded.tolist() == [] and f.chosen is None


def legendre(n):
    """Gauss-Legendre on [0, 1], independently of the library: NumPy's nodes
    polished by Newton's method on the Legendre recurrence in long double,
    and the weights 2 / ((1 - x^2) P_n'(x)^2) there."""

    def legendre_and_slope(x):
        before, p = np.ones_like(x), x.copy()
        for k in range(2, n + 1):
            before, p = p, ((2 * k - 1) * x * p - (k - 1) * before) / k
        return p, n * (x * p - before) / (x * x - 1)

    x = np.polynomial.legendre.leggauss(n)[0].astype(np.longdouble)
    for _ in range(3):
        p, slope = legendre_and_slope(x)
        x -= p / slope
    slope = legendre_and_slope(x)[1]
    return ((x + 1) / 2).astype(np.float64), (1 / ((1 - x * x) * slope * slope)).astype(np.float64)


ULP = 2.3e-16  # a unit in the last place, relative


@pytest.mark.parametrize("n", [1, 2, 5, 16, 20, 32, 64, 128])
def test_gauss_legendre_agrees_with_an_independent_computation(n):
    q = expfit.gauss_legendre(n)
    g, w = legendre(n)
    assert len(q) == n
    assert np.allclose(q.samples, g, rtol=ULP, atol=0.0) and np.allclose(q.weights, w, rtol=ULP, atol=0.0)
    assert not q.samples.flags.writeable and not q.weights.flags.writeable


@pytest.mark.parametrize("n", [2, 16, 32])
def test_the_split_grid_agrees_with_numpy(n):
    q = expfit.split_gauss_legendre(n)
    g, w = legendre(n // 2)
    assert np.allclose(q.samples, np.concatenate([0.9 * g, 0.9 + 0.1 * g]), rtol=2 * ULP, atol=0.0)
    assert np.allclose(q.weights, np.concatenate([0.9 * w, 0.1 * w]), rtol=2 * ULP, atol=0.0)


BAD_QUADRATURES = {
    "samples not ascending": ([0.6, 0.4], [0.5, 0.5]),
    "a sample of 0": ([0.0, 0.5], [0.5, 0.5]),
    "a sample of 1": ([0.5, 1.0], [0.5, 0.5]),
    "a negative weight": ([0.25, 0.75], [1.5, -0.5]),
    "weights adding up to 0.99": ([0.25, 0.75], [0.5, 0.49]),
    "more weights than samples": ([0.5], [0.5, 0.5]),
    "no samples": ([], []),
    "a NaN sample": ([math.nan], [1.0]),
}


@pytest.mark.parametrize("case", BAD_QUADRATURES)
def test_a_bad_quadrature_is_refused(case):
    with pytest.raises(ValueError):
        expfit.Quadrature(*BAD_QUADRATURES[case])


def test_a_quadrature_of_ones_own():
    q = expfit.Quadrature([0.25, 0.75], [0.5, 0.5])
    assert pickle.loads(pickle.dumps(q)) == q and q != expfit.gauss_legendre(2)
    f = expfit.fit(*malkmus(40), quadrature=q)
    assert f.terms == (2,) and bits(f.level(1).weights) == bits(q.weights)
    both = expfit.fit(*malkmus(40), quadrature=[q, expfit.split_gauss_legendre(16)])
    assert both.terms == (2, 16) and bits(both.level(2).samples) == bits(expfit.split_gauss_legendre(16).samples)
    assert both.level(1) == f.level(1)


def test_a_quadrature_as_a_pair_of_samples_and_weights():
    q = expfit.gauss_legendre(4)
    u, t = malkmus(40)
    f = expfit.fit(u, t, quadrature=q)
    # On [0, 1] (weights adding up to 1) a pair is the Quadrature it names.
    assert expfit.fit(u, t, quadrature=(q.samples, q.weights)) == f
    assert expfit.fit(u, t, quadrature=[list(q.samples), list(q.weights)]) == f
    # As numpy.polynomial.legendre.leggauss gives it, on [-1, 1] with weights
    # adding up to 2, it is taken to [0, 1]: g = (x + 1) / 2, weights halved.
    x, w = np.polynomial.legendre.leggauss(4)
    level = expfit.fit(u, t, quadrature=(x, w)).level(1)
    assert bits(level.samples) == bits((x + 1) / 2) and bits(level.weights) == bits(w / 2)
    assert np.allclose(level.samples, q.samples, rtol=4 * ULP, atol=0.0)
    # One per level, pairs and Quadratures mixed; fit_many takes the same.
    both = expfit.fit(u, t, quadrature=[(x, w), expfit.split_gauss_legendre(16)])
    assert both.terms == (4, 16) and both.level(1) == level
    assert bits(expfit.fit_many(u, t[None, :], quadrature=(x, w)).exponents[0]) == bits(level.exponents)
    # The class and the function that check one, as in C++.
    assert expfit.quadrature(q.samples, q.weights) == q and type(expfit.quadrature([0.5], [1.0])) is expfit.Quadrature


@pytest.mark.parametrize("pair, says", [
    (([0.25, 0.75], [0.7, 0.7]), "add up to 1"),
    (([-0.5, 0.5], [0.5, 0.5]), "sample"),
    (([0.25, 0.75], [0.5]), "weights"),
])
def test_a_bad_pair_is_refused_as_a_bad_quadrature(pair, says):
    with pytest.raises(ValueError, match=says):
        expfit.fit(*malkmus(40), quadrature=pair)


@pytest.mark.parametrize("name", ["split-gauss-legendre", "petitradtrans"])
def test_the_split_grid_by_name(name):
    f = expfit.fit(*malkmus(60), terms=(16,), quadrature=name)
    assert bits(f.level(1).samples) == bits(expfit.split_gauss_legendre(16).samples)


# Keywords that are refused before any fit, with words of the message.
BAD_SETTINGS = [
    (dict(terms=(1, 0)), ValueError, ["terms", "1 to 128", "index 1"]),
    (dict(terms=(1, 129)), ValueError, ["terms", "129"]),
    (dict(terms=()), ValueError, ["terms", "at least one"]),
    (dict(terms="1,2"), TypeError, ["terms", "str"]),
    (dict(terms=(1, 2.5)), TypeError, ["terms", "float", "index 1"]),
    (dict(quadrature="gauss"), ValueError, ["quadrature", "'gauss'"]),
    (dict(quadrature=3), TypeError, ["quadrature", "int"]),
    (dict(quadrature=[expfit.gauss_legendre(2), "x"]), TypeError, ["quadrature", "str"]),
    (dict(quadrature=[expfit.gauss_legendre(2)], terms=(4,)), ValueError, ["terms", "sizes"]),
    (dict(terms=(3,), quadrature="split-gauss-legendre"), ValueError, []),
    (dict(tolerance=0.0), ValueError, ["tolerance", "positive"]),
    (dict(tolerance=math.nan), ValueError, ["tolerance"]),
    (dict(tolerance="1e-3"), TypeError, ["tolerance", "str"]),
    (dict(measure="rms"), ValueError, ["measure", "'error' or 'max'"]),
    (dict(frame="kabsmain"), ValueError, ["frame", "'general' or 'program'"]),
    (dict(frame="program", terms=(1, 2)), ValueError, ["program", "terms"]),
    (dict(frame="program", quadrature="petitradtrans"), ValueError, ["program", "quadrature"]),
]


@pytest.mark.parametrize("k", range(len(BAD_SETTINGS)))
def test_bad_settings_are_refused_in_fit_and_fit_many(k):
    settings, exception, words = BAD_SETTINGS[k]
    for call in (lambda: expfit.fit(U, T, **settings), lambda: expfit.fit_many([U], [T], **settings)):
        with pytest.raises(exception) as caught:
            call()
        for w in words:
            assert w in str(caught.value)


# Curves that the general frame refuses: the first bad point, from 0.
def changed(index, amount=None, transmission=None):
    u, t = np.array(U), np.array(T)
    if amount is not None:
        u[index] = amount
    if transmission is not None:
        t[index] = transmission
    return u, t


REFUSED = {
    "a NaN transmission": (changed(7, transmission=math.nan), 7),
    "a transmission above 1": (changed(12, transmission=1.5), 12),
    "a zero amount": (changed(0, amount=0.0), 0),
    "amounts out of order": (changed(30, amount=U[28]), 30),
    "an infinite amount": (changed(59, amount=math.inf), 59),
    "too few usable points": ((U[:10], T[:10]), None),
}


@pytest.mark.parametrize("value", [1.0000011, 1.5 + 2**-40, 1.1 + 0.2])
def test_numbers_in_messages_are_as_python_shows_them(value):
    # The library's messages show a number as repr() does: the shortest text
    # that reads back as it, so that a value just above 1 is not shown as 1.
    with pytest.raises(expfit.CurveError) as caught:
        expfit.fit(*changed(12, transmission=value))
    assert caught.value.reason == f"transmission {value!r} is above 1"
    with pytest.raises(ValueError, match=re.escape(f"weights add up to {0.5 + value / 4!r},")):
        expfit.Quadrature([0.25, 0.75], [0.5, value / 4])


@pytest.mark.parametrize("case", REFUSED)
def test_a_refused_curve_names_its_point(case):
    (u, t), point = REFUSED[case]
    with pytest.raises(expfit.CurveError) as caught:
        expfit.fit(u, t)
    e = caught.value
    assert isinstance(e, ValueError) and e.point == point and e.reason in str(e)
    assert pickle.loads(pickle.dumps(e)) == e
    # In a batch, the same fault by row, the same point by the same index.
    b = expfit.fit_many(np.vstack([U[: len(u)], u]), np.vstack([T[: len(t)], t]))
    assert not b.ok[1]
    assert (b.status[1], b.kind[1], b.point[1]) == (1, "CURVE", -1 if point is None else point)
    assert b.message[1] == e.message and np.isnan(b.exponents[1]).all()


def test_saturated_readings_are_left_out_and_reported():
    u, t = changed(40, transmission=0.0)
    f = expfit.fit(u, t)
    assert f.excluded.tolist() == [40]
    b = expfit.fit_many(u, [t, T])
    assert b.excluded[0].nonzero()[0].tolist() == [40] and not b.excluded[1].any()
    assert bits(b.exponents[0]) == bits(f.exponents)


@pytest.mark.parametrize("measure", ["error", "max"])
def test_the_tolerance_chooses_the_first_level_within_it(measure):
    terms = tuple(range(1, 13))
    full = expfit.fit(U, T, terms=terms)
    values = [L.error if measure == "error" else L.max_difference for L in full.levels]
    tolerance = values[5] * 1.0001
    first = next(m for m, v in enumerate(values, start=1) if v <= tolerance)
    f = expfit.fit(U, T, terms=terms, tolerance=tolerance, measure=measure)
    assert f.chosen == first and len(f.levels) == first
    b = expfit.fit_many([U], [T], terms=terms, tolerance=tolerance, measure=measure)
    assert b.chosen.tolist() == [first]
    assert np.isnan(b.errors[0, first:]).all() and not b.converged[0, first:].any()
    # None met: every level fitted, none chosen.
    f = expfit.fit(U, T, terms=(1, 2), tolerance=1e-12)
    assert f.chosen is None and len(f.levels) == 2
    assert expfit.fit_many([U], [T], terms=(1, 2), tolerance=1e-12).chosen.tolist() == [0]


@pytest.mark.parametrize("n", [20, 60, 1000])
def test_any_number_of_amounts(n):
    u, t = malkmus(n)
    f = expfit.fit(u, t)
    assert np.abs(f.level(5).transmission(u) - t).max() == pytest.approx(f.level(5).max_difference, rel=1e-12)
    b = expfit.fit_many(u, [t, t], terms=(3, 5))
    assert b.terms == (3, 5) and b.exponents.shape == (2, 8) and b.excluded.shape == (2, n)
    assert b.exponents_of(2).shape == (2, 5) and bits(b.exponents_of(2)[1]) == bits(b.exponents[1, 3:])
    one = expfit.fit(u, t, terms=(3, 5))
    assert bits(b.exponents[0]) == bits(one.exponents)
    assert b.constrained[0].tolist() == [c for L in one.levels for c in L.constrained]
    with pytest.raises(IndexError, match="level 3"):
        b.exponents_of(3)


def test_the_unit_of_the_amounts_scales_the_exponents():
    u, t = malkmus(60)
    f = expfit.fit(u, t)
    for c in (2.0**-80, 2.0**40):
        g = expfit.fit(u * c, t)
        assert bits(g.exponents) == bits(f.exponents / c)


GENERAL_VALUES = {
    "Fit with a tolerance and a saturated point": lambda: expfit.fit(*changed(3, transmission=-0.1),
                                                                     terms=(1, 3, 6), tolerance=1e-3),
    "Level of an own quadrature": lambda: expfit.fit(U, T, quadrature=expfit.Quadrature([0.3, 0.8], [0.6, 0.4]))
    .level(1),
    "Batch of a layout and a refused curve": lambda: expfit.fit_many(U, [T, changed(2, transmission=2.0)[1]],
                                                                     terms=(2, 7)),
}


@pytest.mark.parametrize("name", GENERAL_VALUES)
@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_general_values_pickle_with_every_protocol(name, protocol):
    value = GENERAL_VALUES[name]()
    assert pickle.loads(pickle.dumps(value, protocol)) == value


def test_a_batch_state_of_another_layout_is_refused():
    state = list(GENERAL_VALUES["Batch of a layout and a refused curve"]().__getstate__())
    state[0] = (2, 6)
    with pytest.raises(ValueError):
        expfit.Batch._from_state(tuple(state))
