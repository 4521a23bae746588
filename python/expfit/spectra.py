"""Band transmissions and sorted k-distributions from cross-section spectra.

A spectrum sigma(nu) on a wavenumber grid (any spacing, ascending) is cut
into spectral bins by their edges. Each grid point i stands for its cell:
from the midpoint with its left neighbour to the midpoint with its right
one; the first point's cell starts at the first point and the last point's
ends at the last point, as nothing is known of the spectrum beyond the grid.
A cell that straddles a bin edge is cut there, each part counting in its own
bin; w_i is the width of point i's cell inside the bin. Every bin must lie
within the grid and hold at least one grid point (its edges included): any
other bin is an error that names it.

band_transmission() gives each bin's transmission at amounts u,

    T(u) = sum over i of w_i * exp(-sigma_i * u) / sum over i of w_i,

summed in C++ on correctly rounded exponentials, points in ascending order,
so that the same input gives the same bits on any machine, any number of
threads and any Dask workers. sorted_k() gives the k-distribution that
sorting makes: sigma sorted within the bin, each point taking the share
w_i / sum w of the cumulative probability g.

The work goes a block of bins at a time: only a few bins' spectra are in
memory at once, whatever the size of the cube (a lazily loaded DataArray is
read one block at a time).
"""

import concurrent.futures
import math
import operator
import os
import uuid

import numpy as np

from . import _expfit
from .grid import _Progress, _as_dataarray
from .optional import require

# Cross-sections in one block of bins (rows x points): 2^22 doubles, 32 MiB.
# A bin wider than this is a block of its own.
BLOCK_VALUES = 1 << 22

RULES = ("mean", "node")

# Blocks sent to a Client ahead of the results, per worker thread: enough to
# keep every worker busy while the next blocks are read.
IN_FLIGHT_PER_THREAD = 2


def band_transmission(sigma, wavenumber=None, bin_edges=None, amount=None, *, dim="wavenumber", dims=None,
                      points=60, threads=None, progress=None, client=None):
    """The band transmission of every spectrum in every bin (see the
    module's documentation for the cells and the bins).

    sigma: the cross-sections, an xarray.DataArray with the dimension `dim`
    and any others (pressure, temperature, ...), or a NumPy array with its
    dimension names in `dims`; it may be Dask-backed or lazily loaded. Each
    must be finite and not negative.
    wavenumber: the grid, ascending, on `dim`; None for sigma's coordinate.
    bin_edges: the bins' edges, ascending (bins + 1 values).
    amount: the amounts u (finite, not negative):
      - a sequence of N amounts shared by every spectrum and bin;
      - an array (bins, N): each bin its own;
      - a DataArray on "bin" and "u" and any of sigma's other dimensions, or
        an array of shape (..., bins, N) in sigma's order of dimensions:
        each spectrum and bin its own;
      - None: for each spectrum and bin, `points` amounts spaced evenly in
        the logarithm from 1e-3 / max(sigma) (every point transmits at
        least 0.999: nearly transparent) to 10 / min(sigma > 0) (every
        absorbing point transmits at most exp(-10) = 4.5e-5: nearly opaque).
        A bin where every sigma is 0 has no such amounts: an error.
    threads: the C++ threads (None or 0: one per hardware thread).
    progress: None, True for a bar on standard error, or a callable
    progress(done, total) counting transmission curves.
    client: a dask.distributed.Client to compute the blocks on; a
    Dask-backed sigma without one goes on Dask's current scheduler.

    Returns a DataArray of the transmissions on (..., "bin", "u"): sigma's
    other dimensions with their coordinates, "bin" with the bin centres as
    its coordinate (and bin_lower, bin_upper), and the amounts as the
    coordinate "amount" (on "u", on ("bin", "u"), or on (..., "bin", "u")):
    fit_table(T.amount, T) fits it.
    """
    xr = require("xarray", "band_transmission")
    threads = _threads(threads)
    _refuse_masked(amount, "amount", "every amount is made")
    job = _Job(xr, sigma, wavenumber, bin_edges, dim, dims, "band_transmission")
    shared, u = _amounts(xr, job, amount, points)
    amounts, transmissions = job.run(_transmission_block,
                                      lambda b0, b1: (None if u is None else u[:, b0:b1], points),
                                      threads, progress, client)
    bad = np.isnan(transmissions[..., 0])
    if bad.any():
        row, b = np.argwhere(bad)[0]
        job.raise_bad(row, b, amount is None)
    out = job.output(xr, transmissions, "u")
    if shared is not None:
        out.coords["amount"] = ("u", shared)
    elif amount is not None and np.ndim(amount) == 2 and not isinstance(amount, xr.DataArray):
        out.coords["amount"] = (("bin", "u"), np.asarray(amount, dtype=np.float64))
    else:
        out.coords["amount"] = (tuple(out.dims), amounts.reshape(out.shape))
    out.name = "transmission"
    out.attrs["long_name"] = "band transmission"
    return out


def sorted_k(sigma, wavenumber=None, bin_edges=None, quadrature=None, *, terms=None, rule="mean", dim="wavenumber",
             dims=None, threads=None, progress=None, client=None):
    """The k-distribution that sorting makes, in every spectrum and bin, at
    the nodes of `quadrature`.

    sigma, wavenumber, bin_edges, dim, dims, threads, progress and client as
    for band_transmission (the bins of a block sorted side by side).
    quadrature: the g-points, in the forms that fit's quadrature= takes: a
    Quadrature, a (samples, weights) pair (on [0, 1]; on [-1, 1] as
    numpy.polynomial.legendre.leggauss gives it, where its weights add up
    to 2), or a rule's name ("gauss-legendre", "split-gauss-legendre")
    with terms=, the number of g-points; checked as fit checks them.
    rule: within a bin sigma is sorted ascending, point i taking the
    interval of g of length w_i / sum w, so that k(g) is a step function;
      "mean": k_j is the mean of k(g) over the j-th g-interval, the
              intervals laid end to end with the weights as their lengths
              (the cell-width-weighted mean of the sorted sigma there);
      "node": k_j is k(g) at the node samples[j] (at a step, the lower
              value).

    Returns a DataArray of k on (..., "bin", "g") in sigma's unit, with the
    samples as the coordinate "g" and the weights as "weights" on "g".
    """
    xr = require("xarray", "sorted_k")
    if rule not in RULES:
        raise ValueError(f"rule must be 'mean' or 'node', got {rule!r}")
    samples, weights = _quadrature(quadrature, terms)
    job = _Job(xr, sigma, wavenumber, bin_edges, dim, dims, "sorted_k")
    _, k = job.run(_sorted_block, lambda b0, b1: (samples, weights, rule), _threads(threads), progress, client)
    bad = np.isnan(k[..., 0])
    if bad.any():
        row, b = np.argwhere(bad)[0]
        job.raise_bad(row, b, False)
    out = job.output(xr, k, "g")
    out.coords["g"] = ("g", samples, {"long_name": "cumulative probability"})
    out.coords["weights"] = ("g", weights, {"long_name": "quadrature weights"})
    out.name = "k"
    out.attrs["long_name"] = f"sorted k-distribution ({rule} rule)"
    return out


def interval_bounds(sigma, wavenumber=None, bin_edges=None, quadrature=None, *, terms=None, dim="wavenumber",
                    dims=None, progress=None, client=None):
    """The range of the sorted k-distribution over each g-interval, in every
    spectrum and bin: (lower, upper), the least and the greatest sorted
    cross-section whose share of g lies in the interval (the intervals laid
    end to end with the weights as their lengths, as sorted_k's mean rule
    takes them). A fit given them as its bounds (fit_many's bounds=, as
    python3 -m expfit.xsec --bound g-interval does) keeps each k a value of
    its bin's sorted k(g) within its own g-interval.

    Arguments as for sorted_k. Returns two DataArrays on (..., "bin", "g")
    in sigma's unit, with the samples as the coordinate "g" and the weights
    as "weights" on "g"."""
    xr = require("xarray", "interval_bounds")
    samples, weights = _quadrature(quadrature, terms)
    job = _Job(xr, sigma, wavenumber, bin_edges, dim, dims, "interval_bounds")
    lower, upper = job.run(_bounds_block, lambda b0, b1: (weights,), 1, progress, client)
    bad = np.isnan(lower[..., 0])
    if bad.any():
        row, b = np.argwhere(bad)[0]
        job.raise_bad(row, b, False)
    out = []
    for values, which in ((lower, "least"), (upper, "greatest")):
        a = job.output(xr, values, "g")
        a.coords["g"] = ("g", samples, {"long_name": "cumulative probability"})
        a.coords["weights"] = ("g", weights, {"long_name": "quadrature weights"})
        a.name = "k"
        a.attrs["long_name"] = f"the {which} sorted cross-section of each g-interval"
        out.append(a)
    return tuple(out)


def _quadrature(quadrature, terms):
    """The samples and weights of sorted_k's quadrature, read as fit reads
    quadrature= (a rule's name with terms=, a Quadrature, or a (samples,
    weights) pair on [0, 1] or on [-1, 1] as leggauss gives it), or from an
    object with samples and weights; checked by the library."""
    if quadrature is None:
        raise TypeError("sorted_k needs a quadrature: a Quadrature, a (samples, weights) pair, or a rule's name"
                        " with terms=")
    if isinstance(quadrature, str) and terms is None:
        raise TypeError(f"sorted_k: the quadrature {quadrature!r} needs terms=, its number of g-points")
    if not isinstance(quadrature, (str, _expfit.Quadrature)) and hasattr(quadrature, "samples") \
            and hasattr(quadrature, "weights"):
        quadrature = (quadrature.samples, quadrature.weights)
    levels = _expfit._levels(terms=None if terms is None else (terms,), quadrature=quadrature)[1]
    if len(levels) != 1:
        raise ValueError(f"sorted_k takes the quadrature of one level, got {len(levels)}")
    return np.array(levels[0].samples), np.array(levels[0].weights)


class _Job:
    """The spectra, their grid and bins, checked, and the blocks of bins
    they are worked through in."""

    def __init__(self, xr, sigma, wavenumber, bin_edges, dim, dims, caller):
        self.caller = caller
        for values, name in ((sigma, "sigma"), (wavenumber, "wavenumber"), (bin_edges, "bin_edges")):
            _refuse_masked(values, name, "every cross-section of a bin counts")
        S = _as_dataarray(xr, sigma, dims, "sigma")
        if dim not in S.dims:
            raise ValueError(f"sigma has no dimension {dim!r} of wavenumbers; its dimensions are {S.dims}")
        if wavenumber is None:
            if dim not in S.coords:
                raise ValueError(f"sigma has no coordinate {dim!r}: give the wavenumbers")
            wavenumber = S[dim].values
        wn = np.asarray(wavenumber, dtype=np.float64).ravel() if np.ndim(wavenumber) == 1 else None
        if wn is None or wn.size != S.sizes[dim]:
            raise ValueError(f"wavenumber must be one value per point of {dim!r} ({S.sizes[dim]}), "
                             f"got shape {np.shape(wavenumber)}")
        if bin_edges is None:
            raise TypeError(f"{caller} needs the bin edges")
        edges = np.array(bin_edges, dtype=np.float64)
        if edges.ndim != 1:
            raise ValueError(f"bin_edges must be one-dimensional, got shape {edges.shape}")
        self.cells = _expfit.spectral_cells(wn, edges)
        self.wavenumber = wn
        self.edges = edges
        self.dim = dim
        self.cell_dims = [d for d in S.dims if d != dim]
        self.S = S.transpose(*self.cell_dims, dim)
        self.cell_shape = self.S.shape[:-1]
        self.rows = math.prod(self.cell_shape)
        if self.rows == 0:
            raise ValueError(f"sigma has no spectra: its dimensions {dict(S.sizes)}")
        self.bins = len(edges) - 1
        self.first = self.cells.first
        start = self.cells.start
        self.end = self.first + np.diff(start)
        self.blocks = self._blocks()

    def _blocks(self):
        """(b0, b1): bins taken together while their points fit the budget."""
        blocks = []
        b0 = 0
        for b in range(1, self.bins + 1):
            if b == self.bins or (self.end[b] - self.first[b0]) * self.rows > BLOCK_VALUES:
                blocks.append((b0, b))
                b0 = b
        return blocks

    def spectra(self, b0, b1):
        """The block's spectra as the rows of a NumPy array, and the grid
        index of its first column."""
        c0, c1 = int(self.first[b0]), int(self.end[b1 - 1])
        return self.S.isel({self.dim: slice(c0, c1)}), c0

    def run(self, kernel, args, threads, progress, client):
        """kernel(block, cells, *args(b0, b1), threads=) -> (a, b), each rows
        x bins x n, on every block of bins [b0, b1); the results put side by
        side."""
        report = _Progress(progress, self.rows * self.bins)
        outs = [None, None]

        def place(b0, b1, result):
            for i, r in enumerate(result):
                if outs[i] is None:
                    outs[i] = np.empty((self.rows, self.bins) + r.shape[2:])
                outs[i][:, b0:b1] = r
            report.add(self.rows * (b1 - b0))

        threads = _threads(threads)
        try:
            if client is None and self.S.chunks is None:
                for b0, b1 in self.blocks:
                    block, _ = self.spectra(b0, b1)
                    place(b0, b1, kernel(_rows(block.values, self.rows), self.cells.part(b0, b1), *args(b0, b1),
                                         threads=threads))
            else:
                self._on_dask(kernel, args, threads, client, place)
        finally:
            report.close()
        return outs

    def _on_dask(self, kernel, args, threads, client, place):
        """The blocks as Dask tasks, each on its worker's threads (1 when
        not told: the workers run the blocks side by side). Dask-backed
        spectra go into one graph, read by the workers; others are read
        here a block at a time and sent to a Client, a few blocks per worker
        thread in flight, so that memory holds only those."""
        dask = require("dask", f"{self.caller} on Dask")
        threads = threads or 1
        if self.S.chunks is None:
            def submit(i):
                b0, b1 = self.blocks[i]
                block, _ = self.spectra(b0, b1)
                return client.submit(_task, kernel, _rows(block.values, self.rows), self.rows,
                                     self.cells.part(b0, b1), args(b0, b1), threads, pure=False)

            stream(client, len(self.blocks), submit, lambda i, result: place(*self.blocks[i], result))
            return
        name = f"expfit-spectra-{uuid.uuid4().hex}"
        task = dask.delayed(_task, pure=True)
        tasks = []
        for i, (b0, b1) in enumerate(self.blocks):
            block, _ = self.spectra(b0, b1)
            tasks.append(task(kernel, block.data, self.rows, self.cells.part(b0, b1), args(b0, b1), threads,
                              dask_key_name=(name, i)))
        if client is not None:
            distributed = require("distributed", f"{self.caller} on a dask.distributed.Client")
            futures = client.compute(tasks)
            which = {f.key: i for i, f in enumerate(futures)}
            try:
                for future in distributed.as_completed(futures):
                    place(*self.blocks[which[future.key]], future.result())
            except BaseException:
                client.cancel(futures)
                raise
        else:
            for (b0, b1), result in zip(self.blocks, dask.compute(*tasks)):
                place(b0, b1, result)

    def output(self, xr, values, last):
        """The (rows, bins, n) results as a DataArray on (..., bin, last)."""
        coords = {name: c for name, c in self.S.coords.items() if self.dim not in c.dims}
        out = xr.DataArray(values.reshape(self.cell_shape + values.shape[1:]),
                           dims=tuple(self.cell_dims) + ("bin", last), coords=coords)
        units = self.S[self.dim].attrs.get("units") if self.dim in self.S.coords else None
        attrs = {"long_name": "bin centre"} | ({"units": units} if units else {})
        out.coords["bin"] = ("bin", (self.edges[1:] + self.edges[:-1]) / 2.0, attrs)
        out.coords["bin_lower"] = ("bin", self.edges[:-1])
        out.coords["bin_upper"] = ("bin", self.edges[1:])
        return out

    def cell_name(self, row):
        index = np.unravel_index(row, self.cell_shape)
        parts = []
        for d, i in zip(self.cell_dims, index):
            if d in self.S.coords:
                v = self.S[d].values[i]
                parts.append(f"{d}={v:g}" if np.issubdtype(type(v), np.number) else f"{d}={v}")
            else:
                parts.append(f"{d}=#{i}")
        return "the spectrum " + ", ".join(parts) if parts else "the spectrum"

    def bin_name(self, b):
        return f"bin {b} ({self.edges[b]:g} to {self.edges[b + 1]:g})"

    def raise_bad(self, row, b, automatic):
        block, c0 = self.spectra(b, b + 1)
        s = _rows(block.values, self.rows)[row]
        where = f"{self.cell_name(row)} in {self.bin_name(b)}"
        bad = ~(np.isfinite(s) & (s >= 0))
        if bad.any():
            i = int(np.argmax(bad))
            wn = self.wavenumber[c0 + i]
            raise ValueError(f"{where} has the cross-section {s[i]!r} at wavenumber {wn:g}: "
                             f"cross-sections must be finite and not negative")
        if automatic:
            raise ValueError(f"{where} is transparent (every cross-section 0): it has no automatic amounts;"
                             f" give the amounts")
        raise ValueError(f"{where}: the amounts must be finite and not negative")


def stream(client, count, submit, place):
    """Tasks 0 .. count-1 on a Client, a few per worker thread in flight:
    submit(i) sends task i and gives its future, place(i, result) takes
    its result as it comes, so that only the tasks in flight are held. At
    control-C or a failed task, those still sent are cancelled."""
    distributed = require("distributed", "work on a dask.distributed.Client")
    in_flight = max(2, IN_FLIGHT_PER_THREAD * sum(client.nthreads().values()))
    pending = distributed.as_completed()
    sent = {}

    def send(i):
        future = submit(i)
        sent[future.key] = (i, future)
        pending.add(future)

    following = min(in_flight, count)
    for i in range(following):
        send(i)
    try:
        for future in pending:
            i, _ = sent.pop(future.key)
            place(i, future.result())
            future.release()
            if following < count:
                send(following)
                following += 1
    except BaseException:
        client.cancel([f for _, f in sent.values()])
        raise


def _amounts(xr, job, amount, points):
    """(shared, u): the shared amounts (or None), and what each block takes:
    None for the automatic amounts, or an array broadcast to (rows, bins, N)."""
    if amount is None:
        if not (isinstance(points, (int, np.integer)) and points >= 2):
            raise ValueError(f"points must be an integer of at least 2, got {points!r}")
        return None, None
    if isinstance(amount, xr.DataArray):
        extra = set(amount.dims) - set(job.cell_dims) - {"bin", "u"}
        if extra or "u" not in amount.dims:
            raise ValueError(f"amount must be on 'u' and any of 'bin', {job.cell_dims}; it has {amount.dims}")
        if amount.dims == ("u",):
            a = amount.values
        else:
            order = [d for d in job.cell_dims + ["bin", "u"] if d in amount.dims]
            a = amount.transpose(*order)
            full = xr.DataArray(np.empty(job.cell_shape + (job.bins, amount.sizes["u"])),
                                dims=tuple(job.cell_dims) + ("bin", "u"))
            a = a.broadcast_like(full).transpose(*full.dims).values
    else:
        a = np.asarray(amount)
    a = np.array(a, dtype=np.float64)
    if a.ndim == 0 or a.shape[-1] < 1:
        raise ValueError(f"amount must hold the amounts on its last dimension, got shape {a.shape}")
    if not (np.all(np.isfinite(a)) and np.all(a >= 0)):
        raise ValueError("the amounts must be finite and not negative")
    n = a.shape[-1]
    whole = job.cell_shape + (job.bins, n)
    if a.ndim == 2 and a.shape[0] != job.bins:
        raise ValueError(f"amounts per bin must have one row per bin ({job.bins}), got shape {a.shape}")
    if a.ndim > 2 and a.ndim != len(whole):
        raise ValueError(f"amounts per spectrum and bin must have the shape {whole}, got {a.shape}")
    try:
        full = np.broadcast_to(a, whole)
    except ValueError:
        raise ValueError(f"amounts per spectrum and bin must have the shape {whole}, got {a.shape}") from None
    return (a if a.ndim == 1 else None), full.reshape(job.rows, job.bins, n)


def _rows(values, rows):
    return np.ascontiguousarray(np.reshape(values, (rows, -1)), dtype=np.float64)


def _refuse_masked(values, name, why):
    """ValueError for a NumPy masked array that hides values, as fit_many
    refuses one: the values under the mask would be used as they are."""
    if isinstance(values, np.ma.MaskedArray) and np.ma.is_masked(values):
        raise ValueError(f"{name} has masked values: {why}, give an array without a mask")


def _threads(threads):
    """threads as fit_many takes them: None or 0 for one per hardware
    thread, else an integer of any integer type; TypeError for anything
    else (a float, a string, a bool), ValueError for a negative count."""
    if threads is None:
        return 0
    if isinstance(threads, bool):
        raise TypeError("threads must be an integer or None, got bool")
    try:
        t = operator.index(threads)
    except TypeError:
        raise TypeError(f"threads must be an integer or None, got {type(threads).__name__}") from None
    if t < 0:
        raise ValueError(f"threads must be 0 or more (0 or None: one per hardware thread), got {t}")
    return t


def _task(kernel, data, rows, cells, args, threads):
    """One block on a Dask worker."""
    return kernel(_rows(np.asarray(data), rows), cells, *args, threads=threads)


def _transmission_block(block, cells, u, points, *, threads):
    """(amounts, transmissions) of a block's rows over its bins: u the
    block's amounts (rows x bins x N), or None for `points` automatic ones."""
    return _expfit.band_transmissions(block, 0, cells, 0, cells.bin_count, u, points, threads)


def _sorted_block(block, cells, samples, weights, rule, *, threads):
    """(smallest, k) of a block's rows over its bins: the smallest positive
    cross-section (rows x bins x 1, inf where there is none) and k (rows x
    bins x len(samples)), NaN where a cross-section is bad."""
    rows = block.shape[0]
    bins = cells.bin_count
    first, start, width = cells.first, cells.start, cells.width
    k = np.empty((rows, bins, len(samples)))
    smallest = np.empty((rows, bins, 1))
    edges = np.concatenate(([0.0], np.cumsum(weights)))

    def sort(b):
        w = width[start[b]:start[b + 1]]
        s = block[:, first[b]:first[b] + len(w)]
        good = np.all(np.isfinite(s) & (s >= 0), axis=1)
        order = np.argsort(s, axis=1, kind="stable")
        ss = np.take_along_axis(s, order, axis=1)
        ws = w[order]
        total = np.sum(ws, axis=1, keepdims=True)
        c = np.cumsum(ws, axis=1) / total
        smallest[:, b, 0] = np.min(np.where(s > 0, s, np.inf), axis=1)
        for r in range(rows):
            if not good[r]:
                k[r, b] = np.nan
            elif rule == "node":
                i = np.minimum(np.searchsorted(c[r], samples, side="left"), len(w) - 1)
                k[r, b] = ss[r, i]
            else:
                integral = np.concatenate(([0.0], np.cumsum(ss[r] * ws[r]) / total[r]))
                at = np.interp(np.minimum(edges, c[r, -1]), np.concatenate(([0.0], c[r])), integral)
                k[r, b] = np.diff(at) / weights

    _each_bin(bins, threads, sort)
    return smallest, k


def _each_bin(bins, threads, work):
    """work(b) for every bin b, on `threads` threads (0: one per hardware
    thread): NumPy's sorting and sums let go of the GIL, and each bin writes
    only its own part of the results, so any number of threads gives the
    same values."""
    count = min(bins, threads if threads > 0 else (os.cpu_count() or 1))
    if count <= 1:
        for b in range(bins):
            work(b)
        return
    with concurrent.futures.ThreadPoolExecutor(max_workers=count) as pool:
        for f in [pool.submit(work, b) for b in range(bins)]:
            f.result()


def _bounds_block(block, cells, weights, *, threads):
    """(lower, upper) of a block's rows over its bins, each rows x bins x
    len(weights): the least and the greatest sorted cross-section of each
    g-interval (the intervals laid end to end with the weights as their
    lengths, as for the mean rule), the range a k of that interval can take
    as a value of the sorted k(g). NaN where a cross-section is bad."""
    rows = block.shape[0]
    bins = cells.bin_count
    first, start, width = cells.first, cells.start, cells.width
    edges = np.concatenate(([0.0], np.cumsum(weights)))
    edges[-1] = 1.0
    lower = np.empty((rows, bins, len(weights)))
    upper = np.empty_like(lower)

    def bound(b):
        w = width[start[b]:start[b + 1]]
        s = block[:, first[b]:first[b] + len(w)]
        good = np.all(np.isfinite(s) & (s >= 0), axis=1)
        order = np.argsort(s, axis=1, kind="stable")
        ss = np.take_along_axis(s, order, axis=1)
        c = np.cumsum(w[order], axis=1)
        c /= c[:, -1:]
        # A point's share of g that overlaps an interval by no more than the
        # rounding of the cumulative sums (of the n shares and of the
        # weights, each term at most 1) is not in it: on a uniform grid an
        # interval often starts where a point ends.
        rounding = 64.0 * (len(w) + len(weights)) * np.finfo(np.float64).eps
        for r in range(rows):
            if not good[r]:
                lower[r, b] = upper[r, b] = np.nan
                continue
            # The point whose share of g holds an interval's start, and its end.
            lo = np.minimum(np.searchsorted(c[r], edges[:-1] + rounding, side="right"), len(w) - 1)
            hi = np.minimum(np.searchsorted(c[r], edges[1:] - rounding, side="left"), len(w) - 1)
            lower[r, b] = ss[r, lo]
            upper[r, b] = ss[r, hi]

    _each_bin(bins, threads, bound)
    return lower, upper
