"""fit_table: the fits of a grid of curves, such as the pressures,
temperatures and spectral bins of a k-table, as an xarray.Dataset; fitted on
threads, or chunk by chunk on Dask."""

import math
import uuid

import numpy as np

from . import _expfit
from .optional import require

POINTS = 60
LEVELS = 5
# Curves given to fit_many at a time: its copies of the curves and its
# results before they are put in place take some 3 KB a curve.
BLOCK = 10_000


def fit_table(amount, transmission, *, dim="u", dims=None, threads=None, progress=None, client=None):
    """Fits every curve of a grid at all five levels.

    amount: the 60 amounts, shared by every curve (a sequence, a NumPy array
    or a DataArray on `dim`), or a DataArray or NumPy array broadcastable to
    transmission (a NumPy one in transmission's order of dimensions).
    transmission: an xarray.DataArray with a dimension `dim` of the 60
    amounts and any others (pressure, temperature, bin, ...), or a NumPy
    array with its dimension names in `dims`. It may be Dask-backed.
    Masked NumPy arrays are refused: every point of a curve is needed.
    threads: threads of fit_many; None or 0 for one per hardware thread. On
    Dask, the threads of each chunk's fit_many, None or 0 for 1 (the
    workers' threads run the chunks side by side).
    progress: None for none, True for a progress bar on standard error, or a
    callable progress(done, total) with curves done and in all.
    client: a dask.distributed.Client to fit on. A Dask-backed transmission
    is fitted chunk by chunk on Dask's current scheduler without one (a
    Client, once made, is that scheduler).

    Returns an xarray.Dataset with the coordinates of transmission (those
    not on `dim`) and, for each level m of 1 to 5:
      exponents_m   the exponents, on the curve dimensions and g_m;
      g_m           the Gauss-Legendre nodes of level m (a coordinate);
      weights_m     the level's fixed weights, on g_m;
    and per curve, on the curve dimensions and `level` (with coordinates
    level = 1..5 and terms = 1, 2, 4, 8, 16):
      error         the fit error; NaN for a curve that failed;
      figure        the summary figure as a float, NaN where it is not
                    finite (an infinite error, beyond the 32-bit range, or
                    a curve that failed);
      iterations    refinement iterations, as floats: NaN for a curve that
                    failed;
    and per curve: status (0, or the math error's number 6201, 6202, 6203)
    and message ('' or the math error's message), and largest_amount, the
    curve's largest amount (what write_ktable's floor of k is taken from). A
    curve that fails never stops the others. Every value is the bits of
    expfit.fit on that curve.
    """
    xr = require("xarray", "fit_table")
    _refuse_masked(amount, "amount")
    _refuse_masked(transmission, "transmission")
    if np.ndim(transmission) == 1 and np.ndim(amount) > 1:
        raise TypeError("fit_table takes (amount, transmission): the amounts first, as fit and fit_many")
    if threads == 0 and not isinstance(threads, bool):
        threads = None
    T = _as_dataarray(xr, transmission, dims)
    if dim not in T.dims:
        raise ValueError(f"transmission has no dimension {dim!r} of amounts; its dimensions are {T.dims}")
    if T.sizes[dim] != POINTS:
        raise ValueError(f"the dimension {dim!r} of transmission must have 60 amounts, got {T.sizes[dim]}")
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
            out = fit_block(T.values, a, threads, report.to)
        else:
            out = _fit_on_dask(T, A, threads, client, report)
    finally:
        report.close()
    ds = _dataset(xr, T, curve_dims, out)
    ds["largest_amount"] = (curve_dims, np.asarray(largest, dtype=np.float64),
                            {"long_name": "the largest amount of the curve"})
    return ds


def _refuse_masked(values, name):
    if isinstance(values, np.ma.MaskedArray) and np.ma.is_masked(values):
        raise ValueError(f"{name} has masked values: the fit needs every point, all 60 of a curve")


def fit_block(transmission, amount, threads=None, progress=None, block=None):
    """fit_many over an array of curves on its last axis: transmission
    (..., 60), amount (60,) or of transmission's shape. Returns a dict of
    arrays of shape transmission.shape[:-1] + (columns,). This is what a
    Dask worker runs on each chunk. The curves go to fit_many `block` at a
    time (default BLOCK), so that what fit_many holds besides the results
    is bounded by the block, not by the number of curves."""
    block = BLOCK if block is None else block
    shape = transmission.shape[:-1]
    t = np.reshape(transmission, (-1, POINTS))
    n = t.shape[0]
    shared = np.shape(amount) == (POINTS,)
    a = None if shared else np.broadcast_to(amount, transmission.shape).reshape(-1, POINTS)
    out = {
        "exponents": np.empty((n, 2**LEVELS - 1)),
        "errors": np.empty((n, LEVELS)),
        "iterations": np.empty((n, LEVELS)),
        "figures": np.empty((n, LEVELS)),
        "status": np.empty(n, dtype=np.int32),
        "message": np.full(n, "", dtype=object),
    }
    for start in range(0, n, block) if n else [0]:
        stop = min(n, start + block)
        rows = np.broadcast_to(amount, (stop - start, POINTS)) if shared else a[start:stop]
        report = None if progress is None else (lambda done, total, start=start: progress(start + done, n))
        b = _expfit.fit_many(rows, t[start:stop], threads=threads, progress=report, frame="program")
        for key in ("exponents", "errors", "iterations", "figures", "status"):
            out[key][start:stop] = getattr(b, key)
        # One text per failed curve; the others share ''.
        failed = np.flatnonzero(b.status)
        out["message"][start + failed] = b.message[failed]
        del b
    out["message"] = out["message"].astype(str)
    return {key: value.reshape(shape + value.shape[1:]) for key, value in out.items()}


def _as_dataarray(xr, transmission, dims):
    if isinstance(transmission, xr.DataArray):
        if dims is not None:
            raise TypeError("dims names the dimensions of a NumPy array; a DataArray has its own")
        return transmission
    if dims is None:
        raise TypeError("transmission must be an xarray.DataArray, or an array with its dimension names in dims")
    array = np.asarray(transmission)
    if array.ndim != len(dims):
        raise ValueError(f"dims names {len(dims)} dimensions, transmission has {array.ndim} (shape {array.shape})")
    return xr.DataArray(array, dims=tuple(dims))


def _amounts(xr, amount, T, dim):
    """The 60 shared amounts as a NumPy array, or the amounts of every curve
    as a DataArray with T's dimensions."""
    if isinstance(amount, xr.DataArray):
        if amount.dims == (dim,):
            amount = amount.values
        else:
            extra = set(amount.dims) - set(T.dims)
            if extra:
                raise ValueError(f"amount has dimensions {sorted(extra)} that transmission has not")
            if amount.sizes.get(dim, POINTS) != POINTS:
                raise ValueError(f"amount must have 60 values on {dim!r}, got {amount.sizes[dim]}")
            amount = amount.broadcast_like(T).transpose(*T.dims)
            if amount.shape != T.shape:
                raise ValueError("the coordinates of amount do not match those of transmission")
            return amount
    a = np.asarray(amount)
    if a.shape == (POINTS,):
        return a
    try:
        a = np.broadcast_to(a, T.shape)
    except ValueError:
        raise ValueError(f"amount must have the 60 shared amounts or broadcast to transmission's shape {T.shape}"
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


def _fit_on_dask(T, A, threads, client, report):
    """fit_block on every chunk of curves, as Dask tasks; the results put
    together as one dict of arrays."""
    dask = require("dask", "fit_table on Dask")
    require("dask.array", "fit_table on Dask")
    da = dask.array
    shape = T.shape[:-1]
    shared = not hasattr(A, "dims")
    if T.chunks is None and (shared or A.chunks is None):
        # NumPy curves for a Client: chunks of rows, a few per worker thread.
        cores = max(1, sum(client.nthreads().values()))
        rows = max(1, math.ceil(math.prod(shape) / (4 * cores)))
        t = da.from_array(T.values.reshape(-1, POINTS), chunks=(rows, POINTS))
        a = A if shared else da.from_array(A.values.reshape(-1, POINTS), chunks=(rows, POINTS))
    else:
        t = da.asarray(T.data).rechunk({T.ndim - 1: -1})
        a = A if shared else da.asarray(A.data).rechunk(t.chunks)

    name = f"expfit-fit-block-{uuid.uuid4().hex}"
    fit = dask.delayed(fit_block, pure=True)
    tblocks = t.to_delayed()
    ablocks = None if shared else a.to_delayed()
    starts = [np.cumsum((0,) + c) for c in t.chunks[:-1]]
    tasks, places = [], []
    for i, index in enumerate(np.ndindex(tblocks.shape[:-1])):
        block = index + (0,)
        tasks.append(fit(tblocks[block], a if shared else ablocks[block], 1 if threads is None else threads,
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
        for future in distributed.as_completed(futures):
            result = future.result()
            place(which[future.key], result)
            report.add(result["status"].size)
    else:
        from dask.callbacks import Callback

        # Dask's local schedulers call this on the calling thread as each
        # task ends; a distributed one does not, and the count comes at the end.
        def posttask(key, result, dsk, state, worker_id):
            if isinstance(key, tuple) and key[0] == name:
                report.add(result["status"].size)

        with Callback(posttask=posttask):
            results = dask.compute(*tasks)
        for i, result in enumerate(results):
            place(i, result)
        report.to(report.total)

    out["message"] = out["message"].astype(str)
    return {key: value.reshape(shape + value.shape[len(t.shape) - 1:]) for key, value in out.items()}


def _dataset(xr, T, curve_dims, out):
    coords = {name: c for name, c in T.coords.items() if T.dims[-1] not in c.dims}
    ds = xr.Dataset(coords=coords)
    level = np.arange(1, LEVELS + 1, dtype=np.int32)
    ds.coords["level"] = ("level", level, {"long_name": "term level"})
    ds.coords["terms"] = ("level", 2 ** (level - 1), {"long_name": "terms of the level"})
    for m in range(1, LEVELS + 1):
        g = f"g_{m}"
        first, terms = 2 ** (m - 1) - 1, 2 ** (m - 1)
        ds.coords[g] = (g, np.array(_expfit.nodes(m)),
                        {"long_name": f"cumulative probability g at the Gauss-Legendre nodes of level {m}"})
        ds[f"weights_{m}"] = (g, np.array(_expfit.weights(m)), {"long_name": f"fixed weights of level {m}"})
        ds[f"exponents_{m}"] = (curve_dims + [g], out["exponents"][..., first:first + terms],
                                {"long_name": f"fitted absorption coefficients of level {m}, per unit of amount"})
    status = out["status"]
    ds["error"] = (curve_dims + ["level"], out["errors"], {"long_name": "fit error"})
    ds["figure"] = (curve_dims + ["level"], out["figures"],
                    {"long_name": "summary figure: error / sqrt(30) in units of 1E-4, rounded"})
    ds["iterations"] = (curve_dims + ["level"], out["iterations"], {"long_name": "refinement iterations"})
    ds["status"] = (curve_dims, status, {"long_name": "0, or the number of the math error that stopped the fit"})
    ds["message"] = (curve_dims, out["message"], {"long_name": "the math error's message, or ''"})
    ds.attrs["expfit_version"] = _expfit.version()
    return ds
