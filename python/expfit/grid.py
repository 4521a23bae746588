"""fit_table: the fits of a grid of curves, such as the pressures,
temperatures and spectral bins of a k-table, as an xarray.Dataset; fitted on
threads, or chunk by chunk on Dask."""

import contextlib
import math
import os
import sys
import threading
import time
import uuid

import numpy as np

from . import _expfit
from .atomic import signals_held
from .optional import require

# The program's frame: 60 points, five levels.
PROGRAM_POINTS = 60
POINTS = PROGRAM_POINTS
# After control-C, the seconds that fit_table waits for the chunks running
# on threads to stop (each stops after its current curve).
CANCEL_WAIT = 2.0
# On a distributed worker, the seconds between two looks at the flag that
# says the fit was stopped (each a round trip to the scheduler).
CANCEL_POLL = 0.25
# Per curve and level, what fit_table gives: the Dataset's name, the Batch's.
PER_LEVEL = {"error": "errors", "max_difference": "max_differences", "figure": "figures",
             "iterations": "iterations", "converged": "converged"}


def fit_table(amount, transmission, *, dim="u", dims=None, terms=None, quadrature="gauss-legendre", tolerance=None,
              measure="error", frame="general", threads=None, progress=None, client=None, like=None):
    """Fits every curve of a grid, as fit() fits one, at every level.

    amount: the N amounts, shared by every curve (a sequence, a NumPy array
    or a DataArray on `dim`), or a DataArray or NumPy array broadcastable to
    transmission (a NumPy one in transmission's order of dimensions).
    transmission: an xarray.DataArray with a dimension `dim` of the N
    amounts and any others (pressure, temperature, bin, ...), or a NumPy
    array with its dimension names in `dims`. It may be Dask-backed.
    Masked NumPy arrays are refused: every point of a curve is needed.
    terms, quadrature, tolerance, measure, frame: the settings of fit()
    (the general frame by default; frame="program" for kabsmain's 60 points
    and five levels).
    threads: threads of fit_many; None or 0 for one per hardware thread. On
    Dask, the threads of each chunk's fit_many, None or 0 for the cores
    (the workers' threads, or this machine's) shared out among the chunks,
    at least 1: many chunks run side by side one thread each, few use
    every core between them. control-C (KeyboardInterrupt) on Dask stops
    the chunks running, after their current curve, and the others never
    start.
    progress: None for none, True for a progress bar on standard error, or a
    callable progress(done, total) with curves done and in all.
    like: the path of a k-table this grid's table will be used beside: one
    level on its g-points and weights (TauREx and petitRADTRANS read every
    species with the first one's).
    client: a dask.distributed.Client to fit on. A Dask-backed transmission
    is fitted chunk by chunk on Dask's current scheduler without one (a
    Client, once made, is that scheduler).

    Returns an xarray.Dataset with the coordinates of transmission (those
    not on `dim`) and, for each level m (from 1):
      exponents_m    the exponents, on the curve dimensions and g_m;
      constrained_m  per exponent, whether the curve constrains it;
      g_m            the samples of level m's quadrature (a coordinate);
      weights_m      its weights, on g_m;
    per curve and level, on the curve dimensions and `level` (with the
    coordinates level = 1, 2, ... and terms):
      error, max_difference  the fit's errors; NaN for a curve that failed
                     and a level that a tolerance left out;
      figure         the summary figure as a float, NaN where it is not
                     finite;
      iterations     refinement iterations, as floats (NaN as error);
      converged      False where the iteration cap stopped the level;
    per curve and amount: excluded, the points left out as saturated;
    and per curve: chosen (the level the tolerance chose, 0 for none),
    status (0; 1 for a curve refused, as CurveError; or the math error's
    number 6201, 6202, 6203 in the program's frame), message ('' or why)
    largest_amount, the curve's largest amount (what write_ktable's floor
    of k is taken from), smallest_amount, and transmission_at_smallest and
    transmission_at_largest (the span that write_ktable records). The attributes name the frame, the quadrature, the
    measure and the tolerance. A curve that fails never stops the others.
    Every value is the bits of expfit.fit on that curve.
    """
    xr = require("xarray", "fit_table")
    if like is not None:
        terms, quadrature = _like(like, terms, quadrature)
    _refuse_masked(amount, "amount")
    _refuse_masked(transmission, "transmission")
    if np.ndim(transmission) == 1 and np.ndim(amount) > 1:
        raise TypeError("fit_table takes (amount, transmission): the amounts first, as fit and fit_many")
    if threads == 0 and not isinstance(threads, bool):
        threads = None
    settings = {"terms": terms, "quadrature": quadrature, "tolerance": tolerance, "measure": measure,
                "frame": frame}
    # The settings checked before anything is fitted, and the levels' terms.
    level_terms = _level_terms(settings)
    T = _as_dataarray(xr, transmission, dims)
    if dim not in T.dims:
        raise ValueError(f"transmission has no dimension {dim!r} of amounts; its dimensions are {T.dims}")
    if T.sizes[dim] == 0:
        raise ValueError(f"the dimension {dim!r} of transmission has no amounts: a curve needs at least one")
    if frame == "program" and T.sizes[dim] != PROGRAM_POINTS:
        raise ValueError(f"the dimension {dim!r} of transmission must have 60 amounts in the program's frame,"
                         f" got {T.sizes[dim]}")
    A = _amounts(xr, amount, T, dim)
    curve_dims = [d for d in T.dims if d != dim]
    T = T.transpose(*curve_dims, dim)
    if isinstance(A, xr.DataArray):
        A = A.transpose(*curve_dims, dim)
    total = math.prod(T.shape[:-1])

    largest = (A.max(dim).values if isinstance(A, xr.DataArray)
               else np.full(T.shape[:-1], np.max(A) if A.size else np.nan))

    report = _Progress(progress, total)
    try:
        dask_backed = T.chunks is not None or (isinstance(A, xr.DataArray) and A.chunks is not None)
        if client is None and not dask_backed:
            a = A.values if isinstance(A, xr.DataArray) else A
            out = fit_block(a, T.values, threads, report.to, settings=settings)
        else:
            out = _fit_on_dask(T, A, threads, client, report, settings)
    finally:
        report.close()
    ds = _dataset(xr, T, curve_dims, out, level_terms, settings)
    ds["largest_amount"] = (curve_dims, np.asarray(largest, dtype=np.float64),
                            {"long_name": "the largest amount of the curve"})
    span = out["span"]
    ds["smallest_amount"] = (curve_dims, span[..., 0], {"long_name": "the smallest amount of the curve"})
    ds["transmission_at_smallest"] = (curve_dims, span[..., 2],
                                      {"long_name": "the curve's transmission at its smallest amount"})
    ds["transmission_at_largest"] = (curve_dims, span[..., 3],
                                     {"long_name": "the curve's transmission at its largest amount"})
    return ds


def _like(path, terms, quadrature):
    """fit_table's terms and quadrature for a table beside the k-table
    `path`: one level on its g-points (ValueError where terms or quadrature
    say otherwise)."""
    from .ktable import Like
    like = Like(path)
    n = len(like.samples)
    own = like.quadrature if like.quadrature is not None else _expfit.Quadrature(like.samples, like.weights)
    if terms is not None and tuple(terms) != (n,):
        raise ValueError(f"terms={tuple(terms)} with like={path}: that table has one level of {n} g-points")
    if quadrature not in ("gauss-legendre", None) and quadrature != own and not (
            quadrature == "petitradtrans" and own == "split-gauss-legendre"):
        raise ValueError(f"quadrature={quadrature!r} with like={path}: that table is on"
                         f" {own if isinstance(own, str) else 'its own grid'}")
    return ((n,) if isinstance(own, str) else None), own


def level_quadratures(terms=None, quadrature="gauss-legendre", frame="general"):
    """The (samples, weights) of each level that fit() fits with these
    settings, as NumPy arrays."""
    return [(np.asarray(q.samples), np.asarray(q.weights))
            for q in _expfit._levels(terms=terms, quadrature=quadrature, frame=frame)[1]]


def quadrature_name(quadrature="gauss-legendre", frame="general"):
    """The name of the quadrature that a k-table records."""
    if frame == "program":
        return "program (Gauss-Legendre nodes, six-decimal weights)"
    if isinstance(quadrature, str):
        return "gauss-legendre" if quadrature == "gauss-legendre" else "split-gauss-legendre"
    return "own"


def _level_terms(settings):
    """The term count of each level that fit() fits with these settings (a
    dict of its keywords), checked as fit checks them."""
    return _expfit._levels(**settings)[0]


def _refuse_masked(values, name):
    if isinstance(values, np.ma.MaskedArray) and np.ma.is_masked(values):
        raise ValueError(f"{name} has masked values: the fit needs every point of a curve")


def fit_block(amount, transmission, threads=None, progress=None, settings=None):
    """fit_many over an array of curves on its last axis, as fit(u, t):
    amount (N,) or of transmission's shape, transmission (..., N); settings
    the keywords of fit. Returns a dict of arrays of shape
    transmission.shape[:-1] + (columns,). This is what a Dask worker runs on
    each chunk. The library writes each curve's results into these arrays
    straight away, so that nothing is held for a curve besides them; shared
    amounts are given once, not once a curve."""
    settings = settings or {}
    shape = transmission.shape[:-1]
    points = transmission.shape[-1]
    t = np.reshape(transmission, (-1, points))
    n = t.shape[0]
    shared = np.ndim(amount) == 1
    a = np.asarray(amount) if shared else np.broadcast_to(amount, transmission.shape).reshape(-1, points)
    terms = _level_terms(settings)
    levels, total = len(terms), sum(terms)
    out = {
        "exponents": np.empty((n, total)),
        "constrained": np.empty((n, total), dtype=bool),
        **{key: np.empty((n, levels)) for key in ("errors", "max_differences", "figures", "iterations")},
        "converged": np.empty((n, levels), dtype=bool),
        "excluded": np.empty((n, points), dtype=bool),
        "chosen": np.empty(n, dtype=np.int32),
        "status": np.empty(n, dtype=np.int32),
    }
    failed = _expfit._fit_into(a, t, out, threads=threads, progress=progress, **settings)
    # One text per failed curve; the others share ''.
    message = np.full(n, "", dtype=object)
    for k, error in failed:
        message[k] = error.message
    out["message"] = message.astype(str)
    out["span"] = _span(t, a, shared)
    return {key: value.reshape(shape + value.shape[1:]) for key, value in out.items()}


def _span(t, a, shared):
    """Per curve (rows of t): its smallest and largest amount and the
    transmission at each, as (n, 4)."""
    n = t.shape[0]
    if t.shape[-1] == 0:
        return np.full((n, 4), np.nan)
    if shared:
        low, high = int(np.argmin(a)), int(np.argmax(a))
        return np.column_stack((np.full(n, a[low]), np.full(n, a[high]), t[:, low], t[:, high])).astype(np.float64)
    rows = np.arange(n)
    low, high = np.argmin(a, axis=1), np.argmax(a, axis=1)
    return np.column_stack((a[rows, low], a[rows, high], t[rows, low], t[rows, high])).astype(np.float64)


def _as_dataarray(xr, values, dims, name="transmission"):
    """values as a DataArray: a DataArray as it is, or a NumPy array (or
    anything np.asarray takes) with its dimension names in dims; `name` is
    the argument's name in the messages."""
    if isinstance(values, xr.DataArray):
        if dims is not None:
            raise TypeError("dims names the dimensions of a NumPy array; a DataArray has its own")
        return values
    if dims is None:
        raise TypeError(f"{name} must be an xarray.DataArray, or an array with its dimension names in dims")
    array = np.asarray(values)
    if array.ndim != len(dims):
        raise ValueError(f"dims names {len(dims)} dimensions, {name} has {array.ndim} (shape {array.shape})")
    return xr.DataArray(array, dims=tuple(dims))


def _amounts(xr, amount, T, dim):
    """The N shared amounts as a NumPy array, or the amounts of every curve
    as a DataArray with T's dimensions."""
    points = T.sizes[dim]
    if isinstance(amount, xr.DataArray):
        if amount.dims == (dim,):
            amount = amount.values
        else:
            extra = set(amount.dims) - set(T.dims)
            if extra:
                raise ValueError(f"amount has dimensions {sorted(extra)} that transmission has not")
            if amount.sizes.get(dim, points) != points:
                raise ValueError(f"amount must have {points} values on {dim!r}, as transmission has,"
                                 f" got {amount.sizes[dim]}")
            amount = amount.broadcast_like(T).transpose(*T.dims)
            if amount.shape != T.shape:
                raise ValueError("the coordinates of amount do not match those of transmission")
            return amount
    a = np.asarray(amount)
    if a.shape == (points,):
        return a
    try:
        a = np.broadcast_to(a, T.shape)
    except ValueError:
        raise ValueError(f"amount must have the {points} shared amounts or broadcast to transmission's shape {T.shape}"
                         f" {T.dims}, got shape {a.shape}") from None
    return xr.DataArray(a, dims=T.dims)


class _Progress:
    """What fit_table tells of its progress: nothing, a bar, or calls. A
    bar whose stream fails (closed, full, or failing mid-run) is dropped
    quietly: the progress is never worth the fit."""

    def __init__(self, progress, total):
        self.total = total
        self.done = 0
        self.bar = None
        self.call = None
        if progress is True:
            tqdm = require("tqdm", "fit_table's progress bar")
            # Made with the signals held: a KeyboardInterrupt inside tqdm's
            # constructor leaves a half-made bar whose finalizer prints a
            # traceback.
            with signals_held():
                self.bar = self._quietly(lambda: tqdm.tqdm(total=total, unit="curve", smoothing=0.1))
        elif callable(progress):
            self.call = progress
        elif progress not in (None, False):
            raise TypeError("progress must be None, True or a callable progress(done, total)")

    def _quietly(self, step):
        """step()'s value, or None where the bar's stream failed."""
        try:
            return step()
        except (OSError, ValueError, AttributeError):
            # AttributeError: a standard error that is None (closed at the start).
            if self.bar is not None:
                self.bar.disable = True  # and its close() at its end writes nothing
            self.bar = None
            return None

    def to(self, done, total=None):
        if done <= self.done:
            return
        if self.bar is not None:
            bar, step = self.bar, done - self.done
            self._quietly(lambda: bar.update(step))
        self.done = done
        if self.call is not None:
            self.call(done, self.total)

    def add(self, curves):
        self.to(self.done + curves)

    def close(self):
        if self.bar is not None:
            bar = self.bar
            self._quietly(bar.close)
            self.bar = None


def _fit_on_dask(T, A, threads, client, report, settings):
    """fit_block on every chunk of curves, as Dask tasks; the results put
    together as one dict of arrays."""
    dask = require("dask", "fit_table on Dask")
    if client is None:
        client = _current_client()
    require("dask.array", "fit_table on Dask")
    da = dask.array
    shape = T.shape[:-1]
    shared = not hasattr(A, "dims")
    if T.chunks is None and (shared or A.chunks is None):
        # NumPy curves for a Client: chunks of rows, a few per worker thread.
        cores = max(1, sum(client.nthreads().values()))
        rows = max(1, math.ceil(math.prod(shape) / (4 * cores)))
        points = T.shape[-1]
        t = da.from_array(T.values.reshape(-1, points), chunks=(rows, points))
        a = A if shared else da.from_array(A.values.reshape(-1, points), chunks=(rows, points))
    else:
        t = da.asarray(T.data).rechunk({T.ndim - 1: -1})
        a = A if shared else da.asarray(A.data).rechunk(t.chunks)

    name = f"expfit-fit-block-{uuid.uuid4().hex}"
    cancel = _Cancel(name if client is not None else None)
    fit = dask.delayed(_fit_chunk, pure=True)
    tblocks = t.to_delayed()
    ablocks = None if shared else a.to_delayed()
    starts = [np.cumsum((0,) + c) for c in t.chunks[:-1]]
    tasks, places = [], []
    chunks = math.prod(tblocks.shape[:-1])
    if threads is None:
        # Few chunks share the cores out, rather than leave most of them idle.
        cores = sum(client.nthreads().values()) if client is not None else os.cpu_count() or 1
        threads = max(1, cores // max(1, chunks))
    for i, index in enumerate(np.ndindex(tblocks.shape[:-1])):
        block = index + (0,)
        tasks.append(fit(cancel, tblocks[block], a if shared else ablocks[block], threads, settings=settings,
                         dask_key_name=(name, i)))
        places.append(tuple(slice(s[j], s[j + 1]) for s, j in zip(starts, index)))

    out = {}

    def place(i, result):
        for key, value in result.items():
            if key not in out:
                dtype = object if key == "message" else value.dtype
                out[key] = np.empty(t.shape[:-1] + value.shape[len(t.shape) - 1:], dtype=dtype)
            out[key][places[i]] = value

    if client is not None:
        distributed = require("distributed", "fit_table on a dask.distributed.Client")
        futures = client.compute(tasks)
        which = {f.key: i for i, f in enumerate(futures)}
        try:
            for future in distributed.as_completed(futures):
                result = future.result()
                place(which[future.key], result)
                report.add(result["status"].size)
        except BaseException:
            # control-C: the running chunks stop after their curve, the
            # others never start.
            cancel.stop(client)
            with contextlib.suppress(Exception):
                client.cancel(futures)
            raise
    else:
        from dask.callbacks import Callback

        # Dask's local schedulers call this on the calling thread as each
        # task ends; a distributed one does not, and the count comes at the end.
        def posttask(key, result, dsk, state, worker_id):
            if isinstance(key, tuple) and key[0] == name:
                report.add(result["status"].size)

        try:
            with Callback(posttask=posttask):
                results = dask.compute(*tasks)
        except BaseException:
            # control-C: Dask's scheduler leaves at once, its threads do not;
            # each stops after its current curve.
            cancel.stop()
            cancel.wait(CANCEL_WAIT)
            raise
        for i, result in enumerate(results):
            place(i, result)
        report.to(report.total)

    out["message"] = out["message"].astype(str)
    return {key: value.reshape(shape + value.shape[len(t.shape) - 1:]) for key, value in out.items()}


def _current_client():
    """Dask's current scheduler when it is a dask.distributed Client, else
    None. distributed is not imported for this: a Client exists only where
    it was."""
    distributed = sys.modules.get("distributed")
    if distributed is None:
        return None
    try:
        return distributed.default_client()
    except ValueError:
        return None


class Stopped(Exception):
    """A chunk of a fit_table that control-C stopped."""


class _Cancel:
    """The flag that stops the chunks of one fit_table. On Dask's threads it
    is an Event of this process; sent to a distributed worker it looks up a
    distributed.Event of the scheduler, by name, every CANCEL_POLL seconds;
    sent to a process that has neither (Dask's processes scheduler) it is
    never set."""

    def __init__(self, name=None):
        self.name = name
        self._event = threading.Event()
        self._running = 0
        self._lock = threading.Lock()
        self._looked = time.monotonic()

    def __reduce__(self):
        return _Cancel, (self.name,)

    def stop(self, client=None):
        self._event.set()
        if client is not None:
            distributed = require("distributed", "fit_table on a dask.distributed.Client")
            with contextlib.suppress(Exception):
                distributed.Event(self.name, client=client).set()

    def stopped(self):
        if self._event.is_set():
            return True
        now = time.monotonic()
        if self.name is not None and now - self._looked >= CANCEL_POLL:
            self._looked = now
            distributed = sys.modules.get("distributed")
            if distributed is not None:
                with contextlib.suppress(Exception):
                    if distributed.Event(self.name).is_set():
                        self._event.set()
        return self._event.is_set()

    def check(self, *_):
        if self.stopped():
            raise Stopped("fit_table was stopped")

    def running(self, change):
        with self._lock:
            self._running += change

    def wait(self, seconds):
        """Waits up to `seconds` for the chunks running here to stop."""
        deadline = time.monotonic() + seconds
        while self._running and time.monotonic() < deadline:
            time.sleep(0.01)


def _fit_chunk(cancel, transmission, amount, threads, **kw):
    """fit_block on one Dask chunk, stopped between two curves when `cancel`
    is set."""
    cancel.check()
    cancel.running(+1)
    try:
        return fit_block(amount, transmission, threads, cancel.check, **kw)
    finally:
        cancel.running(-1)


def _dataset(xr, T, curve_dims, out, level_terms, settings):
    coords = {name: c for name, c in T.coords.items() if T.dims[-1] not in c.dims}
    ds = xr.Dataset(coords=coords)
    count = len(level_terms)
    ds.coords["level"] = ("level", np.arange(1, count + 1, dtype=np.int32), {"long_name": "term level"})
    ds.coords["terms"] = ("level", np.array(level_terms, dtype=np.int32), {"long_name": "terms of the level"})
    name = quadrature_name(settings["quadrature"], settings["frame"])
    quadratures = level_quadratures(settings["terms"], settings["quadrature"], settings["frame"])
    first = 0
    for m, (terms, (samples, weights)) in enumerate(zip(level_terms, quadratures), start=1):
        g = f"g_{m}"
        ds.coords[g] = (g, samples, {"long_name": f"cumulative probability g of the samples of level {m}",
                                     "quadrature": name})
        ds[f"weights_{m}"] = (g, weights, {"long_name": f"weights of level {m}"})
        ds[f"exponents_{m}"] = (curve_dims + [g], out["exponents"][..., first:first + terms],
                                {"long_name": f"fitted absorption coefficients of level {m}, per unit of amount"})
        ds[f"constrained_{m}"] = (curve_dims + [g], out["constrained"][..., first:first + terms],
                                  {"long_name": f"whether the curve constrains each exponent of level {m}"})
        first += terms
    ds["error"] = (curve_dims + ["level"], out["errors"], {"long_name": "fit error"})
    ds["max_difference"] = (curve_dims + ["level"], out["max_differences"],
                            {"long_name": "largest |model - transmission| at the fitted points"})
    ds["figure"] = (curve_dims + ["level"], out["figures"],
                    {"long_name": "summary figure: error / sqrt(30) in units of 1E-4, rounded"})
    ds["iterations"] = (curve_dims + ["level"], out["iterations"], {"long_name": "refinement iterations"})
    ds["converged"] = (curve_dims + ["level"], out["converged"],
                       {"long_name": "False where the iteration cap stopped the level"})
    ds["excluded"] = (curve_dims + [T.dims[-1]], out["excluded"],
                      {"long_name": "points left out of the fit as saturated"})
    ds["chosen"] = (curve_dims, out["chosen"], {"long_name": "the level the tolerance chose, 0 for none"})
    ds["status"] = (curve_dims, out["status"],
                    {"long_name": "0; 1 for a curve refused; or the number of the math error that stopped the fit"})
    ds["message"] = (curve_dims, out["message"], {"long_name": "why the curve failed, or ''"})
    ds.attrs.update({"expfit_version": _expfit.version(), "frame": settings["frame"], "quadrature": name,
                     "measure": settings["measure"]})
    if settings["tolerance"] is not None:
        ds.attrs["tolerance"] = float(settings["tolerance"])
    return ds
