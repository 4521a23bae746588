"""One level of a fitted grid as an HDF5 k-table that exo_k, TauREx and
petitRADTRANS load as their own, and such a table read back.

The file holds, each a dataset at the root:

    kcoeff[p, t, bin, g]  float64, units "cm^2/molecule", k rising with g
    p[p]                  float64, units "bar", ascending
    t[t]                  float64, units "K", ascending
    bin_centers[bin]      float64, units "cm^-1", ascending
    bin_edges[bin + 1]    float64, units "cm^-1", ascending, bracketing
    samples[g]            float64, the g-points in (0, 1)
    weights[g]            float64, adding up to 1
    ngauss                int32 scalar, the number of g-points
    mol_name[1]           str
    mol_mass[1]           float64, units "AMU"
    method[1]             str
    Date_ID[1]            str
    DOI[1]                str
    key_iso_ll[1]         str
    wnrange[2]            float64, units "cm^-1": the first and last edge
    wlrange[2]            float64, units "um": the same range in wavelength
    temperature_grid_type[1]  str, "regular"
    floored[p, t, bin, g] uint8, 1 where kcoeff holds the floor (below)
    filled[p, t, bin]     uint8, 1 where a failed cell was filled from a
                          neighbour (on_failure="fill")

Every one-dimensional dataset is an HDF5 dimension scale of its own, and
kcoeff's axes are attached to p, t, bin_centers and samples (weights' to
samples), so that netCDF4 and xarray (engine "h5netcdf") see the dimensions
p, t, bin_centers and samples by name. The single values are arrays of one
element, as the readers take them ([0]).

The readers interpolate log k over p and t and take the axes ascending, so
p, t and the bins are written ascending whatever their order in the input,
with kcoeff reordered to match; and kcoeff holds neither NaN nor zero:

- the floor: a term whose k is so small that exp(-k u) stays above
  1 - FLOOR_CHANGE up to the curve's largest amount u is not constrained by
  the curve; its k is written as that bound, -log(1 - FLOOR_CHANGE) / u
  (about 1e-6 / u), and marked in `floored`. The model changes by less than
  the term's weight times FLOOR_CHANGE.
- a curve whose fit failed stops the write and is named (on_failure
  "stop"), is filled from its nearest good neighbour in temperature, else in
  pressure ("fill"), or is left as NaN ("nan", which the readers do not
  handle).

Layouts: "exomol", the layout above; "petitradtrans", the same datasets for
a table on petitRADTRANS's own grid: petitRADTRANS reshapes every table to
16 g-points and uses the first species' samples and weights for every
species, so the table must have 16 g-points on its split grid (8
Gauss-Legendre points on [0, 0.9], 8 on [0.9, 1]) and any other is refused.
"""

import contextlib
import datetime
import functools
import math
import warnings

import numpy as np

from .atomic import signals_held, writing
from .optional import require
from . import _expfit
from . import units as amount_units
from .units import PRESSURE_TO_BAR, WAVENUMBER_UNITS  # noqa: F401  (the units a table takes)

LAYOUTS = ("exomol", "petitradtrans")
ON_FAILURE = ("stop", "fill", "nan")

# A term whose transmission stays within this of 1 over the whole curve is
# not constrained by it: the floor of k.
FLOOR_CHANGE = 1e-6

# petitRADTRANS's grid: 8 Gauss-Legendre points on [0, 0.9] and 8 on [0.9, 1].
PRT_SPLIT = 0.9
PRT_POINTS = 16
# Nodes and weights that agree with the split grid within this are that grid
# (the fitter's own and NumPy's differ in the last bits).
PRT_TOLERANCE = 1e-12

# Failed cells named one by one before the rest are only counted.
LISTED = 20

STRINGS = ("mol_name", "method", "Date_ID", "DOI", "key_iso_ll", "temperature_grid_type")

# The span of a fitted table, per cell: the datasets and their units (None:
# the table's amount unit).
SPAN = {
    "amount_min": None, "amount_max": None,
    "column_min": "molecule cm^-2", "column_max": "molecule cm^-2",
    "transmission_at_amount_min": "1", "transmission_at_amount_max": "1",
}
# A curve that reaches neither a transmission above SPAN_TOP nor below
# SPAN_BOTTOM leaves out the thin or the thick end of the band: a host's
# column there gets a k that the fit never saw (beyond its span, a fitted
# k reproduces the band up to hundreds of times worse than sorting).
SPAN_TOP = 0.99
SPAN_BOTTOM = 0.01

LONG_NAMES = {
    "kcoeff": "absorption cross-section k at each g-point, per molecule",
    "p": "pressure",
    "t": "temperature",
    "bin_centers": "wavenumber at the centre of each bin",
    "bin_edges": "wavenumbers of the bin edges",
    "samples": "g-points: cumulative probabilities of the k-distribution",
    "weights": "quadrature weights of the g-points, adding up to 1",
    "ngauss": "number of g-points",
    "mol_name": "molecule",
    "mol_mass": "molecular mass",
    "method": "how the table was made",
    "Date_ID": "date of the table",
    "DOI": "DOI of the line data or of this table",
    "key_iso_ll": "isotopologue and line list",
    "wnrange": "wavenumber range: the outer bin edges",
    "wlrange": "wavelength range: the outer bin edges",
    "temperature_grid_type": "kind of temperature grid",
    "floored": f"1 where kcoeff is the floor -log(1 - {FLOOR_CHANGE:g}) / u_max / N: a term the curve does not"
               f" constrain",
    "filled": "1 where the curve's fit failed and the cell was filled from its nearest good neighbour in"
              " temperature, else in pressure",
    "failed": "1 where the curve's fit failed: its kcoeff is NaN, or filled from a neighbour where filled is 1",
    "amount_min": "smallest absorber amount of the curve fitted, in the table's amount unit",
    "amount_max": "largest absorber amount of the curve fitted, in the table's amount unit",
    "column_min": "smallest column of the curve fitted",
    "column_max": "largest column of the curve fitted",
    "transmission_at_amount_min": "band transmission at the smallest amount fitted",
    "transmission_at_amount_max": "band transmission at the largest amount fitted",
}


def split_grid(n=PRT_POINTS, split=PRT_SPLIT):
    """petitRADTRANS's g-points and weights: n/2 Gauss-Legendre points on
    [0, split] and n/2 on [split, 1], the weights scaled to each part."""
    x, w = np.polynomial.legendre.leggauss(n // 2)
    lower, upper = split / 2.0, (1.0 - split) / 2.0
    samples = np.concatenate((lower * (x + 1.0), split + upper * (x + 1.0)))
    weights = np.concatenate((lower * w, upper * w))
    return samples, weights


def check_layout(layout, samples, weights):
    """ValueError where `layout` cannot hold a table on these g-points."""
    if layout not in LAYOUTS:
        raise ValueError(f"unknown layout {layout!r}: use one of {', '.join(map(repr, LAYOUTS))}")
    if layout != "petitradtrans":
        return
    why = ("the petitRADTRANS layout needs 16 g-points on petitRADTRANS's split grid (8 Gauss-Legendre points on"
           " [0, 0.9], 8 on [0.9, 1]): petitRADTRANS reshapes every table to 16 g-points and takes one species'"
           " samples and weights for all")
    if len(samples) != PRT_POINTS:
        raise ValueError(f"{why}; this table has {len(samples)}")
    s, w = split_grid()
    if not (np.allclose(samples, s, rtol=0.0, atol=PRT_TOLERANCE)
            and np.allclose(weights, w, rtol=0.0, atol=PRT_TOLERANCE)):
        raise ValueError(f"{why}; this table's 16 are another grid (samples {np.round(samples, 4).tolist()})")


class Axes:
    """The p, t and bin axes of a table, checked and ascending: `pressure`
    (bar), `temperature` (K), `centres` and `edges` (cm^-1), and `order`,
    for each of "p", "t", "bin", the indices of the input's values in
    ascending order."""

    def __init__(self, pressure, temperature, centres, edges, order):
        self.pressure, self.temperature, self.centres, self.edges = pressure, temperature, centres, edges
        self.order = order

    @property
    def shape(self):
        return len(self.pressure), len(self.temperature), len(self.centres)

    def cell(self, index):
        """'p=0.1, t=300, bin=1275' for a cell by its ascending indices."""
        i, j, b = index
        return f"p={self.pressure[i]:g}, t={self.temperature[j]:g}, bin={self.centres[b]:g}"


def table_axes(pressure, pressure_units, temperature, temperature_units, centres, centre_units, bin_edges=None,
               names=("p", "t", "bin"), edge_units=None):
    """The Axes of a table from the input's coordinates and units; names
    are the user's names of the three, for the messages. Pressures in bar,
    Pa, hPa, mbar or atm; temperatures in K; bins in cm^-1, m^-1, um or nm
    (None: cm^-1), converted to wavenumbers in cm^-1. bin_edges: bins + 1
    edges in the order of the bins (ascending or descending with them), in
    edge_units (None: those of the bins), or None for the midpoints between
    the centres, the outer ones half a spacing beyond the outer centres."""
    p_name, t_name, bin_name = names
    factor = amount_units.pressure_to_bar(pressure_units, p_name)
    if temperature_units is not None and amount_units._decoded(temperature_units) not in ("K", "kelvin", "Kelvin"):
        raise ValueError(f"temperatures must be in K, {t_name!r} has units {temperature_units!r}")
    unit = amount_units.spectral_unit(centre_units if centre_units is not None else "cm^-1", bin_name)
    centres = amount_units.to_wavenumber(centres, unit)
    if bin_edges is not None:
        edge_unit = amount_units.spectral_unit(edge_units, "bin_edges") if edge_units is not None else unit
        bin_edges = amount_units.to_wavenumber(bin_edges, edge_unit)
    p, p_order = _ascending(pressure, p_name, "pressures")
    t, t_order = _ascending(temperature, t_name, "temperatures")
    c, c_order = _ascending(centres, bin_name, "bin centres")
    edges = _edges(c, c_order, bin_edges, bin_name)
    return Axes(p * factor, t, c, edges, {"p": p_order, "t": t_order, "bin": c_order})


def _ascending(values, name, what):
    v = np.asarray(values, dtype=np.float64)
    if v.ndim != 1 or v.size == 0:
        raise ValueError(f"the {what} {name!r} must be one or more values on their dimension, got shape {v.shape}")
    bad = np.flatnonzero(~(np.isfinite(v) & (v > 0.0)))
    if bad.size:
        raise ValueError(f"the {what} {name!r} must be finite and positive: value {v[bad[0]]!r} at index {bad[0]}")
    order = np.argsort(v, kind="stable")
    sorted_values = v[order]
    same = np.flatnonzero(np.diff(sorted_values) == 0.0)
    if same.size:
        raise ValueError(f"the {what} {name!r} hold {sorted_values[same[0]]:g} twice")
    return sorted_values, order


def _edges(centres, order, bin_edges, name):
    if bin_edges is None:
        if len(centres) < 2:
            raise ValueError(f"one bin {name!r} has no neighbour to place its edges by: give bin_edges")
        mid = (centres[1:] + centres[:-1]) / 2.0
        return np.concatenate(([centres[0] - (mid[0] - centres[0])], mid, [centres[-1] + (centres[-1] - mid[-1])]))
    edges = np.asarray(bin_edges, dtype=np.float64)
    if edges.shape != (len(centres) + 1,):
        raise ValueError(f"bin_edges must have {len(centres) + 1} values (bins + 1), got shape {edges.shape}")
    if not np.isfinite(edges).all():
        raise ValueError(f"bin_edges must be finite, got {edges[~np.isfinite(edges)][0]!r}")
    identity = np.arange(len(order))
    if np.array_equal(order, identity):
        if not (np.diff(edges) > 0.0).all():
            raise ValueError("bin_edges must be strictly ascending, as their bins are")
    elif np.array_equal(order, identity[::-1]):
        if not (np.diff(edges) < 0.0).all():
            raise ValueError("bin_edges must be strictly descending, as their bins are")
        edges = edges[::-1]
    else:
        raise ValueError(f"bin_edges need the bins {name!r} in ascending or descending order")
    outside = np.flatnonzero(~((edges[:-1] <= centres) & (centres <= edges[1:])))
    if outside.size:
        b = outside[0]
        raise ValueError(f"bin_edges must bracket their bins: bin {centres[b]:g} is outside"
                         f" [{edges[b]:g}, {edges[b + 1]:g}]")
    return edges


def floor_of_k(largest_amount):
    """The floor of k per unit of amount for curves whose largest amount is
    `largest_amount`: the k at which exp(-k u) is 1 - FLOOR_CHANGE."""
    with np.errstate(divide="ignore", invalid="ignore"):
        return -math.log1p(-FLOOR_CHANGE) / np.asarray(largest_amount, dtype=np.float64)


class FailedCells(ValueError):
    """Cells whose fit failed, with on_failure="stop": nothing was written.
    `cells` holds (cell, message) for the first few, `count` all of them."""

    def __init__(self, text, cells, count):
        super().__init__(text)
        self.cells, self.count = cells, count


def _held(method):
    """`method` with the signals held (atomic.signals_held): it writes
    through h5py."""

    @functools.wraps(method)
    def call(self, *args, **kwargs):
        with signals_held():
            return method(self, *args, **kwargs)

    return call


class KTableWriter:
    """A k-table written block by block: the file is made with its axes and
    metadata, each block of cells goes into kcoeff as it comes, and `finish`
    deals with failed cells and renames the file into place. Use as a
    context manager; leaving it without `finish` (an error, control-C)
    leaves no file and `path` as it was.

    axes: the table's Axes. samples, weights: the g-points. per_cm2: the
    molecules per cm^2 of one unit of amount, that k is divided by.
    outputs: an atomic.Outputs that the table is one file of; `finish` then
    completes and checks the file, and the transaction (atomic.together)
    puts it in place with the others or drops it."""

    def __init__(self, path, axes, samples, weights, *, mol_name, mol_mass, per_cm2, method, layout="exomol",
                 doi="", key_iso_ll="", date_id=None, quadrature=None, outputs=None, amount_unit=None):
        self.h5py = require("h5py", "write_ktable")
        check_layout(layout, samples, weights)
        self.path, self.axes, self.per_cm2 = path, axes, per_cm2
        self.samples = np.asarray(samples, dtype=np.float64)
        self.weights = np.asarray(weights, dtype=np.float64)
        self.mass = float(mol_mass)
        self.quadrature = quadrature
        self.strings = {
            "mol_name": str(mol_name),
            "method": method,
            "Date_ID": date_id if date_id is not None else datetime.date.today().isoformat(),
            "DOI": str(doi),
            "key_iso_ll": str(key_iso_ll),
            "temperature_grid_type": "regular",
        }
        self.failed = np.zeros(axes.shape, dtype=bool)
        # A fitted table records the span of amounts it was fitted on.
        self.amount_unit = amount_units.amount_unit(amount_unit) if amount_unit is not None else None
        self.short = np.zeros(axes.shape, dtype=bool)
        self.listed = []        # (cell index, message) of the first failures
        self.done = False
        self.outputs = outputs
        self._writing = None

    def __enter__(self):
        # h5py writes through a Sink: a full disk or a size limit never
        # fails h5py's own writes (after which its close fails and the
        # interpreter can crash); it comes out of put() or finish() as an
        # OSError naming the table.
        # Each step of h5py's with the signals held: control-C inside
        # h5py's own code would leave its state broken. Held from the
        # temporary file's creation on, so that an interrupt never comes
        # between it and the block that removes it.
        # A signal that came meanwhile is raised as the held block ends.
        try:
            with signals_held():
                if self.outputs is None:
                    started = writing(self.path)
                    self.sink = started.__enter__()
                    self._writing = started
                else:
                    self.sink = self.outputs.open(self.path)
                self.file = self.h5py.File(self.sink, "w")
                self._layout()
        except BaseException as e:
            self._abort(e)
            raise
        return self

    def __exit__(self, kind, value, trace):
        if kind is None and not self.done:
            value = RuntimeError("KTableWriter left without finish()")
            self._abort(value)
            raise value
        if kind is not None:
            self._abort(value)
        return False

    def _abort(self, error):
        with signals_held(), contextlib.suppress(Exception):
            file = getattr(self, "file", None)
            if file is not None:
                file.close()
        self._end(type(error), error, error.__traceback__)

    def _end(self, *exc):
        """Leaves the write: the file put in place (no exception) or dropped."""
        if self._writing is not None:
            end, self._writing = self._writing, None
            end.__exit__(*exc)

    def _layout(self):
        f, a = self.file, self.axes
        scales = {}

        def scale(name, data, units=None, dtype=None):
            d = f.create_dataset(name, data=data, dtype=dtype)
            if units is not None:
                d.attrs["units"] = units
            d.make_scale(name)
            scales[name] = d
            return d

        f.attrs["producer"] = "expfit"
        f.attrs["producer_version"] = _expfit.version()
        scale("p", a.pressure, "bar")
        scale("t", a.temperature, "K")
        scale("bin_centers", a.centres, "cm^-1")
        scale("bin_edges", a.edges, "cm^-1")
        d = scale("samples", self.samples)
        if self.quadrature:
            d.attrs["quadrature"] = self.quadrature
        w = f.create_dataset("weights", data=self.weights)
        w.dims[0].attach_scale(scales["samples"])
        shape = a.shape + (len(self.samples),)
        self.kcoeff = f.create_dataset("kcoeff", shape=shape, dtype=np.float64)
        self.kcoeff.attrs["units"] = "cm^2/molecule"
        self.floored = f.create_dataset("floored", shape=shape, dtype=np.uint8)
        for d in (self.kcoeff, self.floored):
            for axis, dimension in enumerate(("p", "t", "bin_centers", "samples")):
                d.dims[axis].attach_scale(scales[dimension])
        f.create_dataset("ngauss", data=np.int32(len(self.samples)))
        scale("mol_mass", np.array([self.mass]), "AMU")
        scale("wnrange", a.edges[[0, -1]], "cm^-1")
        with np.errstate(divide="ignore"):
            scale("wlrange", 1e4 / a.edges[[-1, 0]], "um")
        text = self.h5py.string_dtype()
        for key, value in self.strings.items():
            scale(key, np.array([value], dtype=object), dtype=text)
        self.span = {}
        if self.amount_unit is not None:
            for name, units in SPAN.items():
                d = f.create_dataset(name, shape=a.shape, dtype=np.float64, fillvalue=np.nan)
                d.attrs["units"] = units if units is not None else self.amount_unit
                for axis, dimension in enumerate(("p", "t", "bin_centers")):
                    d.dims[axis].attach_scale(scales[dimension])
                self.span[name] = d
        for name, d in f.items():
            d.attrs["long_name"] = LONG_NAMES[name]

    @_held
    def put(self, where, exponents, largest_amount, status, message, span=None):
        """One block of cells: `where` a tuple of three slices of the
        ascending axes; exponents[..., g] per unit of amount, largest_amount,
        status (0 for a fitted curve) and message (the failure's) per cell,
        in that order of the axes. span[..., 4], for a writer with an
        amount_unit: per cell the smallest and largest amount of its curve
        and the transmission at each."""
        # A write that failed, or an interrupt kept inside one, stops here.
        self.sink.check()
        if self.span and span is not None:
            self._put_span(where, np.asarray(span, dtype=np.float64), np.asarray(status) != 0)
        k = np.asarray(exponents, dtype=np.float64) / self.per_cm2
        floor = (floor_of_k(largest_amount) / self.per_cm2)[..., None]
        low = k < floor
        k = np.where(low, floor, k)
        failed = np.asarray(status) != 0
        # Every writer's one check that nothing unphysical is written: a
        # cell that says it was fitted has finite, positive k (a zero k
        # without a floor, an inf or NaN from any source is refused); a
        # failed cell's k is NaN until finish() fills it.
        self._check_finite(where, k, failed)
        k = np.where(failed[..., None], np.nan, k)
        self.kcoeff[where] = k
        self.floored[where] = low & ~failed[..., None]
        self.failed[where] = failed
        if failed.any() and len(self.listed) < LISTED:
            offset = tuple(s.start or 0 for s in where)
            for index in zip(*np.nonzero(failed)):
                if len(self.listed) == LISTED:
                    break
                cell = tuple(o + int(i) for o, i in zip(offset, index))
                self.listed.append((cell, str(np.asarray(message)[index])))

    def _put_span(self, where, span, failed):
        names = list(SPAN)
        values = (span[..., 0], span[..., 1], span[..., 0] * self.per_cm2, span[..., 1] * self.per_cm2,
                  span[..., 2], span[..., 3])
        for name, value in zip(names, values):
            self.span[name][where] = value
        with np.errstate(invalid="ignore"):
            self.short[where] = ~failed & ((span[..., 2] < SPAN_TOP) | (span[..., 3] > SPAN_BOTTOM))

    def short_span(self):
        """Lines naming the cells whose amounts do not reach a transmission
        above SPAN_TOP and below SPAN_BOTTOM (the first LISTED, then a
        count), or [] for none."""
        cells = np.argwhere(self.short)
        if not len(cells):
            return []
        top = self.span["transmission_at_amount_min"][()]
        bottom = self.span["transmission_at_amount_max"][()]
        lines = [f"{len(cells)} of {self.short.size} curves do not span transmissions from above {SPAN_TOP:g} to"
                 f" below {SPAN_BOTTOM:g}: the table holds k fitted over their amounts only, and a host's columns"
                 f" beyond them get k outside the fit (give amounts that reach both ends):"]
        for cell in cells[:LISTED]:
            c = tuple(int(x) for x in cell)
            lines.append(f"  {self.axes.cell(c)}: transmission {top[c]:.4g} at the smallest amount,"
                         f" {bottom[c]:.4g} at the largest")
        if len(cells) > LISTED:
            lines.append(f"  and {len(cells) - LISTED} more")
        return lines

    def _check_finite(self, where, k, failed):
        bad = ~failed[..., None] & ~(np.isfinite(k) & (k > 0.0))
        if not bad.any():
            return
        index = tuple(int(x) for x in np.argwhere(bad)[0])
        cell = tuple((s.start or 0) + i for s, i in zip(where, index[:3]))
        raise ValueError(f"k-table {self.path}: the exponent {k[index]!r} of term {index[3] + 1} at"
                         f" {self.axes.cell(cell)} is not finite and positive, and its status says fitted: a table"
                         f" holds no such value (give its cell a nonzero status, or its largest amount for the"
                         f" floor)")

    def failures(self):
        """Lines naming the first failed cells, and 'and N more'."""
        lines = [f"  {self.axes.cell(cell)}: {text}" for cell, text in self.listed]
        count = int(np.count_nonzero(self.failed))
        if count > len(lines):
            lines.append(f"  and {count - len(lines)} more")
        return lines

    @_held
    def finish(self, on_failure="stop"):
        """Deals with the failed cells by `on_failure` and puts the file in
        place. Raises FailedCells (nothing written) for "stop" with any
        failed cell, or for "fill" with a cell that has no good neighbour."""
        if on_failure not in ON_FAILURE:
            raise ValueError(f"unknown on_failure {on_failure!r}: use one of {', '.join(map(repr, ON_FAILURE))}")
        count = int(np.count_nonzero(self.failed))
        if count and on_failure == "stop":
            raise FailedCells(f"{count} of {self.failed.size} curves failed, the table is not written:\n"
                              + "\n".join(self.failures()), self.listed, count)
        filled = self.failed if on_failure == "fill" else np.zeros_like(self.failed)
        if count and on_failure == "fill":
            self._fill()
        for name, flags in (("filled", filled), ("failed", self.failed)):
            d = self.file.create_dataset(name, data=flags.astype(np.uint8))
            d.attrs["long_name"] = LONG_NAMES[name]
            for axis, dimension in enumerate(("p", "t", "bin_centers")):
                d.dims[axis].attach_scale(self.file[dimension])
        self.file.close()
        self.done = True
        if self._writing is None:
            # One file of a transaction: its failure now, its rename later.
            self.sink.check()
        self._end(None, None, None)

    def _fill(self):
        good = ~self.failed
        log_p = np.log(self.axes.pressure)
        t = self.axes.temperature
        unfilled = []
        for cell in zip(*np.nonzero(self.failed)):
            i, j, b = (int(x) for x in cell)
            source = _nearest(good[i, :, b], t, j)
            source = (i, source, b) if source is not None else None
            if source is None:
                k = _nearest(good[:, j, b], log_p, i)
                source = (k, j, b) if k is not None else None
            if source is None:
                unfilled.append((i, j, b))
                continue
            self.kcoeff[i, j, b] = self.kcoeff[source]
            self.floored[i, j, b] = self.floored[source]
        if unfilled:
            shown = "; ".join(self.axes.cell(c) for c in unfilled[:LISTED])
            raise FailedCells(f"{len(unfilled)} failed cells have no good neighbour in temperature or pressure to be"
                              f" filled from, the table is not written: {shown}", unfilled[:LISTED], len(unfilled))


def _nearest(good, values, at):
    """The index of the good value nearest to values[at], the lower on a
    tie, or None."""
    candidates = np.flatnonzero(good)
    if candidates.size == 0:
        return None
    distance = np.abs(values[candidates] - values[at])
    return int(candidates[np.argmin(distance)])


def write_ktable(ds, path, *, level=None, mol_name, mol_mass, amount_unit, bin_edges=None, p="p", t="t", bin="bin",
                 doi="", key_iso_ll="", date_id=None, method=None, layout="exomol", on_failure="stop", outputs=None):
    """Writes level `level` of a Dataset of fit_table (from 1; None for its
    last, as its `level` coordinate or, without one, the highest
    exponents_M says) as an HDF5 k-table (see the module's documentation) to
    `path`, with h5py.

    p, t, bin: the names of ds's pressure, temperature and bin dimensions;
    exponents_LEVEL must have these and its g dimension, and nothing else.
    Pressures are converted to bar from the `units` attribute of ds[p]
    ("bar", "Pa", "hPa", "mbar" or "atm"); temperatures must be in K (a
    `units` attribute, if there is one, "K"). The bin centres are ds[bin], in
    cm^-1; the edges are bin_edges (bins + 1 values, in the order of the
    bins) or else the midpoints between the centres, with the outer edges
    half a spacing beyond the outer centres. The axes are written ascending.

    The exponents are per unit of amount; amount_unit names that unit, and
    k is divided by N, the molecules per cm^2 of one unit (expfit.units):
      "molecule cm^-2"        N = 1;
      "g cm^-2"               N = N_A / mol_mass;
      "kg m^-2"               N = 0.1 N_A / mol_mass;
      "atm cm" (at 273.15 K)  N = n_0 * 1 cm = 2.686780111e19,
    with the Avogadro constant N_A = 6.02214076e23 /mol and the Loschmidt
    constant n_0 = 101325 Pa / (k_B 273.15 K), k_B = 1.380649e-23 J/K, both
    exact in the SI since 2019 (SI Brochure, 9th edition; CODATA 2018).
    mol_mass is the molecular mass in atomic mass units (g/mol).

    layout: "exomol" or "petitradtrans" (16 g-points on petitRADTRANS's
    split grid, else ValueError). on_failure: what a cell whose curve failed
    does: "stop" (FailedCells, a ValueError naming the cells; nothing is
    written), "fill" (from its nearest good neighbour in temperature, else
    pressure; marked in `filled`) or "nan". Exponents below the floor are
    written as the floor and marked in `floored` (see the module).

    The samples and weights are the level's own g-points and weights, those
    the exponents were fitted with. method: the text of the file's `method`,
    for a table made otherwise (by default it names the fit and the level).
    The file is written to a temporary file
    beside `path` and renamed to `path` when complete; with `outputs`, an
    atomic.Outputs, it is one file of that transaction, put in place with
    the others when the transaction ends (atomic.together).

    Every cell whose status is 0 must have finite, positive exponents once
    floored (ValueError naming the first that has not); a table without
    largest_amount has no floor, so a zero k there is refused too.
    """
    require("h5py", "write_ktable")
    if level is None:
        level = _last_level(ds)
    name, g = f"exponents_{level}", f"g_{level}"
    if name not in ds:
        raise ValueError(f"level {level} is not in the dataset: it has no {name} (give one made by fit_table)")
    k = ds[name]
    wanted = {p, t, bin, g}
    if set(k.dims) != wanted:
        raise ValueError(f"{name} must have exactly the dimensions {p!r}, {t!r}, {bin!r} and {g!r}"
                         f" (p, t and bin name them), got {k.dims}")
    per_cm2 = amount_units.molecules_per_cm2(amount_unit, mol_mass)
    mass = _molecular_mass(mol_mass)
    if on_failure not in ON_FAILURE:
        raise ValueError(f"unknown on_failure {on_failure!r}: use one of {', '.join(map(repr, ON_FAILURE))}")
    for dim in (p, t, bin):
        if dim not in ds.coords:
            raise ValueError(f"the dataset has no coordinate {dim!r}")
    axes = table_axes(ds[p].values, ds[p].attrs.get("units"), ds[t].values, ds[t].attrs.get("units"),
                      ds[bin].values, ds[bin].attrs.get("units"), bin_edges, names=(p, t, bin))
    samples = np.asarray(ds[g].values, dtype=np.float64)
    if f"weights_{level}" in ds:
        weights = np.asarray(ds[f"weights_{level}"].values, dtype=np.float64)
    elif 1 <= level <= 5 and len(samples) == 2 ** (level - 1):
        weights = np.asarray(_expfit.weights(level))
    else:
        raise ValueError(f"the dataset has no weights_{level}, the weights of its g-points {g!r}")
    check_layout(layout, samples, weights)
    order = {p: axes.order["p"], t: axes.order["t"], bin: axes.order["bin"]}
    ds = ds.isel(order)
    exponents = ds[name].transpose(p, t, bin, g).values
    largest = (ds["largest_amount"].transpose(p, t, bin).values if "largest_amount" in ds
               else np.full(axes.shape, np.nan))
    if "status" in ds:
        status = ds["status"].transpose(p, t, bin).values
        message = ds["message"].transpose(p, t, bin).values
    else:
        # A table made otherwise: a cell without exponents is a failed one.
        missing = np.isnan(exponents).any(axis=-1)
        status = missing.astype(np.int32)
        message = np.where(missing, "no exponents (NaN)", "")
    quadrature = ds[g].attrs.get("quadrature")
    if method is None:
        method = describe(level, len(samples), amount_unit, quadrature)
    span = None
    if all(n in ds for n in SPAN_OF_FIT):
        span = np.stack([ds[n].transpose(p, t, bin).values for n in SPAN_OF_FIT], axis=-1)
    with KTableWriter(path, axes, samples, weights, mol_name=mol_name, mol_mass=mass, per_cm2=per_cm2,
                      method=str(method), layout=layout, doi=doi, key_iso_ll=key_iso_ll, date_id=date_id,
                      quadrature=quadrature, outputs=outputs,
                      amount_unit=amount_unit if span is not None else None) as w:
        w.put((slice(None),) * 3, exponents, largest, status, message, span=span)
        short = w.short_span()
        w.finish(on_failure)
    if short:
        warnings.warn(f"{path}: " + "\n".join(short), SpanWarning, stacklevel=2)


# fit_table's variables that make the span of a fitted table.
SPAN_OF_FIT = ("smallest_amount", "largest_amount", "transmission_at_smallest", "transmission_at_largest")


class SpanWarning(UserWarning):
    """Curves whose amounts do not reach a transmission near 1 and near 0:
    their k are fitted on part of the band's span only."""


def _last_level(ds):
    if "level" in ds.coords and ds["level"].size:
        return int(ds["level"].values[-1])
    levels = [int(n[len("exponents_"):]) for n in ds.data_vars
              if n.startswith("exponents_") and n[len("exponents_"):].isdigit()]
    if not levels:
        raise ValueError("the dataset has no exponents_M: give one made by fit_table")
    return max(levels)


def describe(level, terms, amount_unit, quadrature=None):
    """The `method` text of a table."""
    on = f" on {quadrature}" if quadrature else ""
    return (f"exponential-sum fit, level {level} ({terms} terms{on}), expfit {_expfit.version()};"
            f" amounts in {amount_units.amount_unit(amount_unit)}")


def _molecular_mass(mol_mass):
    try:
        mass = float(mol_mass)
    except (TypeError, ValueError):
        mass = math.nan
    if not (math.isfinite(mass) and mass > 0.0):
        raise ValueError(f"mol_mass must be a positive molecular mass in atomic mass units, got {mol_mass!r}")
    return mass


def read_ktable(path):
    """An HDF5 k-table as an xarray.Dataset: kcoeff on the dimensions p, t,
    bin_centers and samples (coordinates, with their units; samples with
    its quadrature), weights on samples, bin_edges on its own dimension;
    floored, filled and failed (flags) and the fitted span (amount_min,
    amount_max in the table's amount unit, column_min, column_max in
    molecule cm^-2, transmission_at_amount_min and _max) per cell where the
    file has them; ngauss, the metadata (mol_name, mol_mass, method,
    Date_ID, DOI, key_iso_ll, wnrange, wlrange, temperature_grid_type) and
    the producer and its version, where the file has them, as attributes.
    outside_span(table, column) says where columns leave the span."""
    xr = require("xarray", "read_ktable")
    h5py = require("h5py", "read_ktable")
    with h5py.File(path, "r") as f:
        def values(name):
            return f[name][()]

        def attrs(name):
            return {key: _text(value) for key, value in f[name].attrs.items()
                    if key in ("units", "long_name", "quadrature")}

        dims = ("p", "t", "bin_centers", "samples")
        coords = {name: (name, values(name), attrs(name)) for name in dims}
        data = {
            "kcoeff": (dims, values("kcoeff"), attrs("kcoeff")),
            "weights": (("samples",), values("weights"), attrs("weights")),
            "bin_edges": (("bin_edges",), values("bin_edges"), attrs("bin_edges")),
        }
        if "floored" in f:
            data["floored"] = (dims, values("floored").astype(bool), attrs("floored"))
        for name in ("filled", "failed"):
            if name in f:
                data[name] = (dims[:3], values(name).astype(bool), attrs(name))
        for name in SPAN:
            if name in f:
                data[name] = (dims[:3], values(name), attrs(name))
        ds = xr.Dataset(data, coords=coords)
        for name in ("ngauss", "mol_mass", "wnrange", "wlrange") + STRINGS:
            if name not in f:
                continue
            value = values(name)
            if name in STRINGS:
                value = _text(np.ravel(value)[0])
            elif name in ("ngauss", "mol_mass"):
                value = np.ravel(value)[0].item()
            ds.attrs[name] = value
        for name in ("producer", "producer_version"):
            if name in f.attrs:
                ds.attrs[name] = _text(f.attrs[name])
    return ds


def outside_span(table, column):
    """Where a host's absorber columns (molecule cm^-2: a number, or an
    array or DataArray that broadcasts against the table's cells) leave
    the span the table was fitted on: a boolean DataArray on the table's
    cells, True where the column is below column_min or above column_max.
    table: a Dataset of read_ktable. ValueError for a table that records
    no span (a sorted table, or one written before spans were recorded)."""
    if "column_min" not in table or "column_max" not in table:
        raise ValueError("the table records no fitted span (column_min, column_max): it was not fitted, or was"
                         " written without one")
    return (column < table["column_min"]) | (column > table["column_max"])


def _text(value):
    return value.decode() if isinstance(value, bytes) else value
