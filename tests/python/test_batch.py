"""fit_many() against one-by-one fit(), with bad curves in the batch."""

import math
import os
import signal
import threading

import numpy as np
import pytest

import expfit
from conftest import EXAMPLE, bits


def curves():
    """The example, scaled copies of it and two-line curves, with bad ones
    among them (curves 1, 3 and 5): a zero and a NaN transmission, a zero
    amount; and last a curve with a zero reading off the starting points,
    fitted with infinite errors."""
    u0, t0 = (np.array(a) for a in expfit.read(EXAMPLE))
    U, T = [], []
    for s in (1.0, 0.5, 3.0):
        U.append(u0 * s)
        T.append(t0)
    U.append(u0)
    T.append(0.5 * np.exp(-0.1 * u0) + 0.5 * np.exp(-2.0 * u0))
    for k, (column, point, value) in enumerate([(1, 30, 0.0), (1, 7, math.nan), (0, 1, 0.0)]):
        u, t = u0.copy(), t0.copy()
        (u, t)[column][point - 1] = value
        U.insert(2 * k + 1, u)
        T.insert(2 * k + 1, t)
    t = t0.copy()
    t[10] = 0.0
    U.append(u0)
    T.append(t)
    return np.array(U), np.array(T)


def one_by_one(U, T):
    results = []
    for u, t in zip(U, T):
        try:
            results.append(expfit.fit(u, t, frame="program"))
        except expfit.MathError as e:
            results.append(e)
    return results


@pytest.mark.parametrize("threads", [None, 0, 1, 3, 64])
def test_equals_one_by_one(threads):
    U, T = curves()
    b = expfit.fit_many(U, T, threads=threads, frame="program")
    n = len(U)
    assert len(b) == n
    assert b.exponents.shape == (n, 31) and b.errors.shape == (n, 5)
    assert b.iterations.shape == b.figures.shape == (n, 5)
    assert b.ok.shape == b.status.shape == b.level.shape == b.point.shape == b.function.shape == (n,)
    assert b.ok.dtype == bool and b.figures.dtype == b.iterations.dtype == np.float64
    failed = 0
    for c, r in enumerate(one_by_one(U, T)):
        if isinstance(r, expfit.MathError):
            failed += 1
            # The batch's point is an index, from 0; MathError counts from 1, as kabsmain.
            assert (b.status[c], b.function[c], b.kind[c], b.level[c], b.point[c], b.message[c], b.hint[c]) == (
                r.number, r.function, r.kind, r.level, r.point - 1, r.message, r.hint or "")
            assert not b.ok[c]
            # Nothing of a failed curve reads as a result.
            for a in (b.exponents, b.errors, b.iterations, b.figures):
                assert np.isnan(a[c]).all()
            continue
        assert b.ok[c]
        assert (b.status[c], b.function[c], b.kind[c], b.level[c], b.point[c], b.message[c], b.hint[c]) == (
            0, "", "", 0, -1, "", "")
        assert bits(b.exponents[c]) == bits(r.exponents)
        assert bits(b.errors[c]) == bits([L.error for L in r.levels])
        assert b.iterations[c].tolist() == [L.iterations for L in r.levels]
        assert np.array_equal(b.figures[c], r.figures, equal_nan=True)
    assert failed == 3
    assert b.hint[1].startswith("point 30 has transmission 0")
    assert b.ok.tolist() == [True, False, True, False, True, False, True, True]
    # The curve with infinite errors is fitted, without figures.
    assert np.isnan(b.figures[-1]).all() and (b.errors[-1] == np.inf).all()
    assert repr(b) == "<expfit.Batch of 8 curves, 3 failed: 1, 3, 5>"


def test_repr_names_the_failed_curves():
    U, T = curves()
    assert repr(expfit.fit_many(U[[0, 2]], T[[0, 2]], frame="program")) == "<expfit.Batch of 2 curves, none failed>"
    assert repr(expfit.fit_many(U[:1], T[:1], frame="program")) == "<expfit.Batch of 1 curve, none failed>"
    bad = np.repeat(U[[0, 1]], 7, axis=0), np.repeat(T[[0, 1]], 7, axis=0)  # curves 7 to 13 fail
    assert repr(expfit.fit_many(*bad, frame="program")) == "<expfit.Batch of 14 curves, 7 failed: 7, 8, 9, 10, 11, 12, 13>"
    many = np.tile(U[1], (12, 1)), np.tile(T[1], (12, 1))
    assert repr(expfit.fit_many(*many, frame="program")) == "<expfit.Batch of 12 curves, 12 failed: 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, ...>"


def test_progress_is_called_once_per_curve():
    U, T = curves()
    calls = []
    expfit.fit_many(U, T, threads=4, progress=lambda done, total: calls.append((done, total)))
    assert calls == [(k, len(U)) for k in range(1, len(U) + 1)]


def test_a_large_batch_writes_every_row_in_place():
    # One level of one term keeps this quick. Every row is its curve's, and
    # progress counts the whole batch.
    u, t = expfit.read(EXAMPLE)
    n = 2**14 + 3
    T = np.tile(t, (n, 1))
    T[2**14 + 1, 5] = np.nan
    done = []
    b = expfit.fit_many(u, T, terms=(1,), progress=lambda k, total: done.append((k, total)))
    assert done == [(k, n) for k in range(1, n + 1)]
    good = expfit.fit(u, t, terms=(1,))
    assert b.ok.sum() == n - 1 and not b.ok[2**14 + 1] and b.point[2**14 + 1] == 5
    assert bits(b.exponents[[0, 2**14 - 1, 2**14, n - 1]].ravel()) == bits(np.tile(good.exponents, 4))


def test_an_exception_from_progress_stops_the_batch():
    U, T = curves()

    def stop(done, total):
        if done == 2:
            raise KeyError("enough")

    with pytest.raises(KeyError, match="enough"):
        expfit.fit_many(U, T, threads=1, progress=stop)


def test_control_c_stops_the_batch():
    # An interrupt a tenth of a second into 2000 curves on one thread (some
    # 40 s of work) is taken when the next curve is done. The progress
    # callback is a builtin, which runs no Python code that could take the
    # interrupt itself; it counts the curves done.
    u, t = expfit.read(EXAMPLE)
    U, T = np.tile(u, (2000, 1)), np.tile(t, (2000, 1))
    done = {}
    timer = threading.Timer(0.1, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        expfit.fit_many(U, T, threads=1, progress=done.__setitem__)
    timer.join()
    assert len(done) < 2000


def test_empty_batch_and_read_only_results():
    b = expfit.fit_many(np.empty((0, 60)), np.empty((0, 60)))
    assert len(b) == 0 and b.exponents.shape == (0, 31) and b.status.shape == (0,)
    U, T = curves()
    b = expfit.fit_many(U, T, frame="program")
    for a in (b.exponents, b.figures, b.iterations, b.ok):
        with pytest.raises(ValueError):
            a[0] = 0
    # Any real dtype and memory layout is taken.
    f = expfit.fit_many(np.asfortranarray(U[:1]).astype(np.float32), T[:1].astype(np.float32), frame="program")
    g = expfit.fit(U[0].astype(np.float32), T[0].astype(np.float32), frame="program")
    assert bits(f.exponents[0]) == bits(g.exponents)


@pytest.mark.parametrize("name, array, says", [
    ("errors", np.empty((2, 4)), r"out\['errors'\] must be .* of shape \(2, 5\), got float64 \(2, 4\)"),
    ("status", np.empty(2, dtype=np.int64), r"out\['status'\] must be .*int32 of shape \(2\), got int64"),
    ("exponents", np.empty((31, 2)).T, r"out\['exponents'\] must be a writable C-contiguous"),
    ("converged", np.frombuffer(bytes(10), dtype=bool).reshape(2, 5), r"out\['converged'\] must be a writable"),
])
def test_fit_into_takes_only_arrays_it_can_write_whole(name, array, says):
    # The library writes straight into these: any other layout would be
    # written out of place.
    U, T = curves()
    with pytest.raises(ValueError, match=says):
        expfit._expfit._fit_into(U[:2], T[:2], {name: array}, frame="program")


@pytest.mark.parametrize("cls", [expfit.Batch, expfit.Fit, expfit.Level, expfit.Quadrature])
def test_every_public_attribute_says_what_it_holds(cls):
    missing = [name for name, value in vars(cls).items()
               if not name.startswith("_") and not (getattr(value, "__doc__", None) or "").strip()]
    assert missing == []
