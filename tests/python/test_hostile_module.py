"""The module where scripts, pools and notebooks put it: control-C in read()
and Level.transmission, endless files, masked and unaligned arrays, pickling and
copying, huge thread counts and a system short of threads."""

import copy
import math
import multiprocessing
import os
import pickle
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import expfit
from conftest import EXAMPLE, PROMPT_END, SANITIZED, bits, interrupted

U, T = expfit.read(EXAMPLE)


def python(script, **kw):
    """A child interpreter running `script`, with pipes on its standard
    streams."""
    return subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, **kw)


INTERRUPTED_READ = """
import sys, time, expfit
print("ready", flush=True)
try:
    expfit.read(sys.argv[1])
except KeyboardInterrupt:
    rss = [int(l.split()[1]) for l in open("/proc/self/status") if l.startswith("VmRSS")][0]
    print("interrupted", rss, flush=True)
"""


@pytest.mark.parametrize("source", ["a FIFO with an idle writer", "a FIFO without a writer",
                                    "a pipe with an idle writer", "an endless device"])
def test_control_c_ends_read_at_once(tmp_path, source):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    path = {"a pipe with an idle writer": "/dev/stdin", "an endless device": "/dev/zero"}.get(source, str(fifo))
    # The writer of the pipe stays open, and silent, until the end.
    reader, writer = os.pipe()
    proc = subprocess.Popen([sys.executable, "-c", INTERRUPTED_READ, path], stdin=reader,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    os.close(reader)
    try:
        assert proc.stdout.readline() == "ready\n"
        if source == "a FIFO with an idle writer":
            os.close(writer)
            writer = os.open(fifo, os.O_WRONLY)  # waits for read() to open it
        out, err, elapsed = interrupted(proc, 0.4)
    finally:
        proc.kill()
        proc.wait()
        os.close(writer)
    assert out.split()[0] == "interrupted", err
    assert elapsed < PROMPT_END
    if not SANITIZED:
        assert int(out.split()[1]) < 200_000  # kB: the endless line is given back


@pytest.mark.skipif(SANITIZED, reason="AddressSanitizer ends the process on a failed allocation")
def test_memory_running_out_in_an_endless_line_is_error_22():
    script = """
import resource, expfit
size = [int(l.split()[1]) for l in open("/proc/self/status") if l.startswith("VmSize")][0] * 1024
resource.setrlimit(resource.RLIMIT_AS, (size + 2**29, size + 2**29))
try:
    expfit.read("/dev/zero")
except expfit.InputError as e:
    print(e.number, e.line, e)
"""
    out, err = python(script).communicate(timeout=60)
    assert out == "22 1 Line 1 of /dev/zero is too long for the memory available: a table holds one pair on each line\n", err


def test_control_c_ends_a_long_transmission():
    script = """
import numpy as np, expfit
from conftest import EXAMPLE
L = expfit.fit(*expfit.read(EXAMPLE)).level(5)
u = np.linspace(0.0, 100.0, 10**7)
print("ready", flush=True)
try:
    while True:
        L.transmission(u)
except KeyboardInterrupt:
    print("interrupted", flush=True)
"""
    proc = python(script, env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    try:
        assert proc.stdout.readline() == "ready\n"
        out, err, elapsed = interrupted(proc, 0.5)
    finally:
        proc.kill()
        proc.wait()
    assert out == "interrupted\n", err
    assert elapsed < PROMPT_END


def test_a_long_transmission_lets_other_threads_run():
    L = expfit.fit(U, T).level(5)
    u = np.linspace(0.0, 100.0, 2 * 10**6)
    ticks = 0
    worker = threading.Thread(target=L.transmission, args=(u,))
    worker.start()
    while worker.is_alive():
        ticks += 1
        time.sleep(0.001)
    worker.join()
    assert ticks >= 20


MASKED = np.ma.masked_array(U, mask=[True] + [False] * 59)
MASKED_INPUTS = {
    "fit, amount": lambda: expfit.fit(MASKED, T),
    "fit, transmission": lambda: expfit.fit(U, MASKED),
    "fit, a list with the masked constant": lambda: expfit.fit(U, [*T[:-1], np.ma.masked]),
    "fit_many, a masked array": lambda: expfit.fit_many(np.ma.vstack([MASKED, MASKED]), np.vstack([T, T])),
    "fit_many, a list of masked rows": lambda: expfit.fit_many([U, MASKED], [T, T]),
    "fit_many, a tuple of masked rows": lambda: expfit.fit_many((U, U), (T, MASKED)),
    "fit_many, a row with the masked constant": lambda: expfit.fit_many([U], [[*T[:-1], np.ma.masked]]),
}


@pytest.mark.parametrize("name", MASKED_INPUTS)
def test_masked_values_are_refused(name):
    with pytest.raises(ValueError, match="masked values: the fit needs every point of a curve"):
        MASKED_INPUTS[name]()


def test_a_mask_that_hides_nothing_is_the_curve_itself():
    clear = np.ma.masked_array(U, mask=False)
    assert expfit.fit(clear, T) == expfit.fit(U, T)
    assert expfit.fit_many([clear], [T]) == expfit.fit_many([U], [T])


def unaligned(values):
    """`values` as doubles one byte off their alignment."""
    values = np.asarray(values, dtype=np.float64)
    raw = np.zeros(values.size * 8 + 1, dtype=np.uint8)
    a = raw[1:].view(np.float64).reshape(values.shape)
    a[...] = values
    assert not a.flags.aligned
    return a


def test_unaligned_and_swapped_arrays_give_the_same_bits():
    native = expfit.fit(U, T)
    level = native.levels[4]
    for name, convert in (("unaligned", unaligned), ("swapped", lambda a: np.asarray(a).astype(">f8")),
                          ("strided", lambda a: np.repeat(np.asarray(a), 2, axis=-1)[..., ::2])):
        assert expfit.fit(convert(U), convert(T)) == native, name
        batch = expfit.fit_many(convert(np.vstack([U, U])), convert(np.vstack([T, T])))
        assert bits(batch.exponents[1]) == bits(native.exponents), name
        assert bits(level.transmission(convert(U))) == bits(level.transmission(U)), name


def batch():
    return expfit.fit_many(np.vstack([U, U]), np.vstack([T, np.where(np.arange(60) == 29, 0.0, T)]))


def input_error():
    try:
        expfit.read(os.devnull)
    except expfit.InputError as e:
        return e


VALUES = {
    "Fit": lambda: expfit.fit(U, T),
    "Level": lambda: expfit.fit(U, T).levels[3],
    "Batch": batch,
    "MathError": lambda: expfit.MathError("m", "log", "SING", 6202, 1, 30),
    "InputError": input_error,
}


@pytest.mark.parametrize("name", VALUES)
@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_values_pickle_with_every_protocol(name, protocol):
    value = VALUES[name]()
    twin = pickle.loads(pickle.dumps(value, protocol))
    assert type(twin) is type(value) and twin == value


@pytest.mark.parametrize("name", VALUES)
def test_values_copy(name):
    value = VALUES[name]()
    assert type(value).__name__ == name
    for twin in (copy.deepcopy(value), copy.copy(value)):
        assert type(twin) is type(value)
        assert twin == value
    if name == "Level":
        twin = pickle.loads(pickle.dumps(value))
        assert bits(twin.weights) == bits(value.weights) and twin.figure == value.figure
        assert bits(twin.transmission(U)) == bits(value.transmission(U))
        assert twin != expfit.fit(U, T).level(3)


@pytest.mark.parametrize("name", ["fit", "fit_many", "read", "weights", "nodes", "version"])
def test_functions_pickle_by_name(name):
    function = getattr(expfit, name)
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        assert pickle.loads(pickle.dumps(function, protocol)) is function


def put(k, value):
    return lambda state: state.__setitem__(k, value)


def change(k, f):
    return lambda state: state.__setitem__(k, f(state[k]))


# The arrays of a Batch's state by place: its terms come first.
EXPONENTS, ERRORS, OK, STATUS = 1, 3, 10, 11

# States that no fit or batch gives: each is refused with ValueError.
CRAFTED = {
    "a level numbered 0": ("Level", put(0, 0)),
    "a level with fewer weights than exponents": ("Level", change(2, lambda w: w[:-1])),
    "a level with a NaN error": ("Level", put(4, math.nan)),
    "a level with a negative error": ("Level", put(4, -1.0)),
    "a level with text for its number": ("Level", put(0, "4")),
    "a level with text for exponents": ("Level", put(1, "abcdefgh")),
    "a level with -1 iterations": ("Level", put(6, -1)),
    "a level state too short": ("Level", lambda s: s.pop()),
    "a level with a negative exponent": ("Level", change(1, lambda k: (-1.0, *k[1:]))),
    "a level with descending exponents": ("Level", change(1, lambda k: k[::-1])),
    "a level converged -1": ("Level", put(7, -1)),
    "a level converged 1.0": ("Level", put(7, 1.0)),
    "a level with a constrained flag 2": ("Level", change(8, lambda flags: (2, *flags[1:]))),
    "a fit with an infinite tolerance": ("Fit", change(1, lambda s: (*s[:4], math.inf, s[5]))),
    "a fit of four levels": ("Fit", change(0, lambda levels: levels[:-1])),
    "a fit with its levels out of order": ("Fit", change(0, lambda levels: levels[::-1])),
    "a fit with a number for a level": ("Fit", change(0, lambda levels: (1, *levels[1:]))),
    "a fit with a saturated point twice": ("Fit", put(2, (3, 3))),
    "a fit with settings of another frame": ("Fit", change(1, lambda s: ("kabsmain", *s[1:]))),
    "a batch with a bool that is 2": ("Batch", put(OK, np.frombuffer(b"\x02\x01", bool))),
    "a batch with int64 status": ("Batch", change(STATUS, lambda a: a.astype(np.int64))),
    "a batch with a row missing": ("Batch", change(ERRORS, lambda a: a[:1])),
    "a batch with a list for an array": ("Batch", change(EXPONENTS, lambda a: a.tolist())),
    "a batch with 30 exponents a row": ("Batch", change(EXPONENTS, lambda a: a[:, :30])),
    "a batch state too short": ("Batch", lambda s: s.pop()),
}


@pytest.mark.parametrize("case", CRAFTED)
def test_a_crafted_state_is_refused(case):
    name, change = CRAFTED[case]
    state = list(VALUES[name]().__getstate__())
    change(state)
    with pytest.raises(ValueError):
        getattr(expfit, name)._from_state(tuple(state))


@pytest.mark.parametrize("name", ["Fit", "Level", "Batch"])
def test_no_object_is_made_without_a_state(name):
    # Such an object would show memory that nothing wrote.
    cls = getattr(expfit, name)
    module = cls.__module__.encode()
    for make in (cls, lambda: cls.__new__(cls),
                 lambda: pickle.loads(b"\x80\x04c" + module + b"\n" + name.encode() + b"\n)\x81.")):
        with pytest.raises(TypeError):
            make()


def test_a_process_pool_fits():
    bad = np.where(np.arange(60) == 29, np.nan, T)
    with multiprocessing.get_context("fork").Pool(2) as pool:
        fits = pool.starmap(expfit.fit, [(U, T), (U * 2, T)])
        assert fits == [expfit.fit(U, T), expfit.fit(U * 2, T)]
        u, t = pool.map(expfit.read, [EXAMPLE])[0]
        assert bits(u) == bits(U) and bits(t) == bits(T)
        with pytest.raises(expfit.CurveError) as raised:
            pool.starmap(expfit.fit, [(U, bad)])
    with pytest.raises(expfit.CurveError) as direct:
        expfit.fit(U, bad)
    assert raised.value == direct.value


def test_batch_arrays_stay_read_only():
    for b in (batch(), pickle.loads(pickle.dumps(batch()))):
        for name in ("exponents", "errors", "iterations", "figures", "status", "function", "kind", "level",
                     "point", "message"):
            a = getattr(b, name)
            with pytest.raises(ValueError, match="WRITEABLE"):
                a.setflags(write=True)
            base = a
            while isinstance(base, np.ndarray):
                assert not base.flags.writeable, name
                base = base.base


def test_a_huge_thread_count_fits_as_one_thread_does():
    # The bound on the threads started, and the batch on a system short of
    # threads, are the C++ tests' (FitMany.AHugeThreadCountIsBounded,
    # FitMany.FewerThreadsThanAskedStillFitTheBatch): the module passes the
    # count on, however large the Python int.
    n = 2 * os.cpu_count() + 3
    expected = expfit.fit_many(np.tile(U, (n, 1)), np.tile(T, (n, 1)), threads=1)
    for threads in (10**6, 2**64):
        assert expfit.fit_many(np.tile(U, (n, 1)), np.tile(T, (n, 1)), threads=threads) == expected


def spectra_inputs():
    xr = pytest.importorskip("xarray")
    wavenumber = np.linspace(1000.0, 1002.0, 41)
    sigma = xr.DataArray(np.full((2, 41), 1e-20), dims=("c", "wavenumber"), coords={"wavenumber": wavenumber})
    return xr, sigma, wavenumber, [1000.0, 1001.0, 1002.0]


def masked_sigma():
    _, sigma, _, _ = spectra_inputs()
    return np.ma.masked_array(sigma.values, mask=np.eye(2, 41, dtype=bool))


# The API's edges, each refused as fit_many refuses its own.
EDGES = {
    "fit_many, curves of no points": (ValueError, "no points", lambda: expfit.fit_many(np.ones((3, 0)), np.ones((3, 0)))),
    "fit_table, no amounts": (ValueError, "has no amounts", lambda: expfit.fit_table(
        np.ones(0), spectra_inputs()[0].DataArray(np.ones((2, 0)), dims=("c", "u")))),
    "band_transmission, 1.5 threads": (TypeError, "threads must be an integer", lambda: expfit.band_transmission(
        spectra_inputs()[1], bin_edges=spectra_inputs()[3], threads=1.5)),
    "band_transmission, '3' threads": (TypeError, "threads must be an integer", lambda: expfit.band_transmission(
        spectra_inputs()[1], bin_edges=spectra_inputs()[3], threads="3")),
    "band_transmission, True threads": (TypeError, "got bool", lambda: expfit.band_transmission(
        spectra_inputs()[1], bin_edges=spectra_inputs()[3], threads=True)),
    "band_transmission, -1 threads": (ValueError, "0 or more", lambda: expfit.band_transmission(
        spectra_inputs()[1], bin_edges=spectra_inputs()[3], threads=-1)),
    "band_transmission, masked sigma": (ValueError, "sigma has masked values", lambda: expfit.band_transmission(
        masked_sigma(), spectra_inputs()[2], spectra_inputs()[3], dims=("c", "wavenumber"))),
    "band_transmission, masked amounts": (ValueError, "amount has masked values", lambda: expfit.band_transmission(
        spectra_inputs()[1], bin_edges=spectra_inputs()[3], amount=np.ma.masked_array([1.0, 2.0], mask=[0, 1]))),
    "sorted_k, masked sigma": (ValueError, "sigma has masked values", lambda: expfit.sorted_k(
        masked_sigma(), spectra_inputs()[2], spectra_inputs()[3], expfit.gauss_legendre(4), dims=("c", "wavenumber"))),
}


@pytest.mark.parametrize("case", EDGES)
def test_the_api_edges_are_refused_as_fit_many_refuses_them(case):
    kind, text, call = EDGES[case]
    with pytest.raises(kind, match=text):
        call()
