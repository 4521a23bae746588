"""Arguments of the wrong shape, length or type: a TypeError or ValueError
that names the argument and what it must be; the real signatures in help()."""

import inspect
import pydoc

import numpy as np
import pytest

import expfit
from conftest import EXAMPLE

U, T = (np.array(a) for a in expfit.read(EXAMPLE))
LEVEL = expfit.fit(U, T).levels[2]

CASES = [
    # call, exception, words of the message
    (lambda: expfit.fit(U[:59], T), ValueError, ["amount", "(60,)", "(59,)"]),
    (lambda: expfit.fit(U, np.append(T, 1.0)), ValueError, ["transmission", "(60,)", "(61,)"]),
    (lambda: expfit.fit(U[:59], T[:59], frame="program"), ValueError, ["amount", "(60,)", "program", "(59,)"]),
    (lambda: expfit.fit(np.stack([U, U]), T), ValueError, ["amount", "one-dimensional", "(2, 60)"]),
    (lambda: expfit.fit(1.0, T), ValueError, ["amount", "one-dimensional", "()"]),
    (lambda: expfit.fit([], T), ValueError, ["amount", "(60,)", "(0,)"]),
    (lambda: expfit.fit([[1.0, 2.0], [3.0]], T), ValueError, ["amount", "rectangular"]),
    (lambda: expfit.fit(U, "0.5"), TypeError, ["transmission", "real numbers", "str"]),
    (lambda: expfit.fit(None, T), TypeError, ["amount", "real numbers", "NoneType"]),
    (lambda: expfit.fit(U, T.astype(complex)), TypeError, ["transmission", "complex128"]),
    (lambda: expfit.fit(U, T > 0.5), TypeError, ["transmission", "bool"]),
    (lambda: expfit.fit(U.astype(str), T), TypeError, ["amount", "real numbers"]),
    (lambda: expfit.fit(U, [object()] * 60), TypeError, ["transmission", "object"]),
    (lambda: expfit.fit(U), TypeError, ["transmission"]),
    (lambda: expfit.fit_many(U, T), ValueError, ["transmissions", "(n, N)", "(60,)"]),
    (lambda: expfit.fit_many(U[:59], [T[:59]], frame="program"), ValueError,
     ["transmissions", "(n, 60)", "program", "(1, 59)"]),
    (lambda: expfit.fit_many(U[:59], [T]), ValueError, ["amounts", "(N,)", "(60,)", "(59,)"]),
    (lambda: expfit.fit_many(np.zeros((3, 60)), np.zeros((2, 60))), ValueError,
     ["transmissions", "(3, 60)", "(2, 60)"]),
    (lambda: expfit.fit_many(np.zeros((3, 60)), np.zeros((3, 60), complex)), TypeError, ["transmissions"]),
    (lambda: expfit.fit_many([U], [T], threads=-2), ValueError, ["threads", "0 or more", "-2"]),
    (lambda: expfit.fit_many([U], [T], threads=np.int8(-1)), ValueError, ["threads", "0 or more", "-1"]),
    (lambda: expfit.fit_many([U], [T], threads=-10**30), ValueError, ["threads", "0 or more"]),
    (lambda: expfit.fit_many([U], [T], threads=2.0), TypeError, ["threads", "integer", "float"]),
    (lambda: expfit.fit_many([U], [T], threads="2"), TypeError, ["threads", "integer", "str"]),
    (lambda: expfit.fit_many([U], [T], threads=True), TypeError, ["threads", "integer", "bool"]),
    (lambda: expfit.fit_many([U], [T], progress=3), TypeError, ["progress", "callable"]),
    (lambda: LEVEL.transmission("1"), TypeError, ["u", "real numbers", "str"]),
    (lambda: LEVEL.transmission([1.0, 1j]), TypeError, ["u", "complex"]),
    (lambda: expfit.read(17), TypeError, ["path", "str, bytes or os.PathLike", "int"]),
    (lambda: expfit.read("a\0b"), ValueError, ["path", "NUL"]),
    (lambda: expfit.read(EXAMPLE, pairs=0), ValueError, ["pairs", "at least 1", "None"]),
    (lambda: expfit.read(EXAMPLE, pairs=2.0), TypeError, ["pairs", "integer", "float"]),
    (lambda: expfit.read(EXAMPLE, 60), TypeError, []),
    (lambda: expfit.weights(0), IndexError, ["level 0"]),
    (lambda: expfit.weights("1"), TypeError, []),
]


@pytest.mark.parametrize("k", range(len(CASES)))
def test_refused_with_a_clear_message(k):
    call, exception, words = CASES[k]
    with pytest.raises(exception) as caught:
        call()
    for w in words:
        assert w in str(caught.value)


class Count:
    """A thread count of the caller's own integer type."""

    def __index__(self):
        return 2


@pytest.mark.parametrize("threads", [10**30, np.int64(3), np.uint8(1), Count()])
def test_every_integer_type_is_a_thread_count(threads):
    assert expfit.fit_many([U], [T], threads=threads).status.tolist() == [0]


SIGNATURES = [
    (expfit.fit, "(amount, transmission, *, terms=None, quadrature='gauss-legendre', tolerance=None, "
                 "measure='error', frame='general', start=None, bounds=None, point_weights=None, "
                 "transmission_allowance=None)"),
    (expfit.fit_many, "(amounts, transmissions, threads=None, progress=None, *, terms=None, "
                      "quadrature='gauss-legendre', tolerance=None, measure='error', frame='general', start=None, "
                      "bounds=None, point_weights=None, transmission_allowance=None)"),
    (expfit.read, "(path, *, pairs=None)"),
    (expfit.weights, "(level=None)"),
    (expfit.gauss_legendre, "(n)"),
    (expfit.Fit.level, "(self, m)"),
    (expfit.Level.transmission, "(self, u)"),
    (expfit.Batch.exponents_of, "(self, m)"),
]


@pytest.mark.parametrize("k", range(len(SIGNATURES)))
def test_help_shows_the_real_signature(k):
    function, signature = SIGNATURES[k]
    assert str(inspect.signature(function)) == signature
    assert "handle" not in pydoc.render_doc(function)
