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
    among them: a zero and a NaN transmission, a zero amount."""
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
    return np.array(U), np.array(T)


def one_by_one(U, T):
    results = []
    for u, t in zip(U, T):
        try:
            results.append(expfit.fit(u, t))
        except expfit.MathError as e:
            results.append(e)
    return results


@pytest.mark.parametrize("threads", [None, 1, 3, 64])
def test_equals_one_by_one(threads):
    U, T = curves()
    b = expfit.fit_many(U, T, threads=threads)
    n = len(U)
    assert len(b) == n
    assert b.exponents.shape == (n, 31) and b.errors.shape == (n, 5)
    assert b.iterations.shape == b.figures.shape == (n, 5)
    assert b.status.shape == b.level.shape == b.point.shape == b.function.shape == (n,)
    failed = 0
    for c, r in enumerate(one_by_one(U, T)):
        if isinstance(r, expfit.MathError):
            failed += 1
            assert (b.status[c], b.function[c], b.kind[c], b.level[c], b.point[c], b.message[c]) == (
                r.number, r.function, r.kind, r.level, r.point, str(r))
            assert np.isnan(b.exponents[c]).all() and np.isnan(b.errors[c]).all()
            assert (b.iterations[c] == 0).all() and (b.figures[c] == 0).all()
            continue
        assert (b.status[c], b.function[c], b.kind[c], b.level[c], b.point[c], b.message[c]) == (0, "", "", 0, 0, "")
        assert bits(b.exponents[c]) == bits(r.exponents)
        assert bits(b.errors[c]) == bits([L.error for L in r.levels])
        assert b.iterations[c].tolist() == [L.iterations for L in r.levels]
        assert tuple(b.figures[c].tolist()) == r.figures
    assert failed == 3


def test_progress_is_called_once_per_curve():
    U, T = curves()
    calls = []
    expfit.fit_many(U, T, threads=4, progress=lambda done, total: calls.append((done, total)))
    assert calls == [(k, len(U)) for k in range(1, len(U) + 1)]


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
    b = expfit.fit_many(U, T)
    with pytest.raises(ValueError):
        b.exponents[0, 0] = 1.0
    # Any real dtype and memory layout is taken.
    f = expfit.fit_many(np.asfortranarray(U[:1]).astype(np.float32), T[:1].astype(np.float32))
    g = expfit.fit(U[0].astype(np.float32), T[0].astype(np.float32))
    assert bits(f.exponents[0]) == bits(g.exponents)
