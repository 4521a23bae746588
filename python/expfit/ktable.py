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
species, so the table must have 16 g-points (another count is refused),
and 16 on another grid than its split grid (8 Gauss-Legendre points on
[0, 0.9], 8 on [0.9, 1]) are warned of (GridWarning).
"""

import contextlib
import datetime
import functools
import math
import os
import re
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


def split_grid(n=PRT_POINTS):
    """petitRADTRANS's g-points and weights: the library's split grid, n/2
    Gauss-Legendre points on [0, 0.9] and n/2 on [0.9, 1], the weights
    scaled to each part (split_gauss_legendre)."""
    q = _expfit.split_gauss_legendre(n)
    return np.array(q.samples), np.array(q.weights)


def check_layout(layout, samples, weights):
    """ValueError where `layout` cannot hold a table on these g-points; the
    warning (returned, else None) for a petitRADTRANS table of 16 g-points
    on another grid than petitRADTRANS's own, which it reads right alone or
    first, and with the first species' weights beside its own tables."""
    if layout not in LAYOUTS:
        raise ValueError(f"unknown layout {layout!r}: use one of {', '.join(map(repr, LAYOUTS))}")
    if layout != "petitradtrans":
        return None
    if len(samples) != PRT_POINTS:
        raise ValueError(f"the petitRADTRANS layout needs 16 g-points: petitRADTRANS reshapes every table to 16;"
                         f" this table has {len(samples)}")
    s, w = split_grid()
    if not (np.allclose(samples, s, rtol=0.0, atol=PRT_TOLERANCE)
            and np.allclose(weights, w, rtol=0.0, atol=PRT_TOLERANCE)):
        return (f"this table's 16 g-points are not on petitRADTRANS's split grid (8 Gauss-Legendre points on"
                f" [0, 0.9], 8 on [0.9, 1]; these: {np.round(samples, 4).tolist()}): petitRADTRANS reads every"
                f" species with the first one's samples and weights, so that beside its own tables this one is"
                f" read with theirs (--like one of them, or --quadrature petitradtrans, puts it on their grid)")
    return None


class GridWarning(UserWarning):
    """A petitRADTRANS table on another g-grid than petitRADTRANS's own."""


# The names the readers find a table by.
# TauREx takes the molecule from a file's name: the part of its stem before
# the first '_', reduced to its capitalised element symbols and counts
# ('12C-1H4' and 'CH4' are CH4, 'ch4' is nothing), and finds files by the
# suffixes .h5 and .hdf5, case-sensitive. exo_k's search by molecule takes a
# name with the molecule (any case) at its start or after '_', '.' or '-',
# followed by one of them. petitRADTRANS finds a correlated-k table only in
# its folder tree, by a name ending in .h5 (case-sensitive) that holds the
# isotopologue before its first '.':
#   opacities/lines/correlated_k/CH4/12C-1H4/12C-1H4__SOURCE.R1000_0.3-50mu.ktable.petitRADTRANS.h5
SUFFIXES = (".h5", ".hdf5")
PRT_FOLDER = ("opacities", "lines", "correlated_k")
PRT_SUFFIX = ".ktable.petitRADTRANS.h5"
DELIMITERS = "_.-"
# The most abundant isotope of the elements of molecular opacities, by mass
# number: petitRADTRANS names a molecule's main isotopologue by them.
MAIN_ISOTOPE = {
    "H": 1, "He": 4, "Li": 7, "Be": 9, "B": 11, "C": 12, "N": 14, "O": 16, "F": 19, "Ne": 20, "Na": 23, "Mg": 24,
    "Al": 27, "Si": 28, "P": 31, "S": 32, "Cl": 35, "Ar": 40, "K": 39, "Ca": 40, "Sc": 45, "Ti": 48, "V": 51,
    "Cr": 52, "Mn": 55, "Fe": 56, "Co": 59, "Ni": 58, "Cu": 63, "Zn": 64, "Ge": 74, "As": 75, "Se": 80, "Br": 79,
    "Kr": 84, "Rb": 85, "Sr": 88, "Y": 89, "Zr": 90, "I": 127, "Xe": 132, "Cs": 133, "Ba": 138,
}


def formula_molecule(name):
    """A molecule's formula as TauREx reduces a name: its capitalised
    element symbols and their counts, everything else dropped."""
    return "".join(symbol + count for symbol, count in re.findall(r"([A-Z][a-z]?)([0-9]*)", name))


def isotopologue(mol_name):
    """petitRADTRANS's name of the main isotopologue of a formula
    ('CH4' -> '12C-1H4'); a name that gives its isotopes already
    ('12C-1H4') as it is. ValueError for an element without a known main
    isotope."""
    if re.fullmatch(r"(\d{1,3}[A-Z][a-z]?\d*)(-\d{1,3}[A-Z][a-z]?\d*)*", mol_name):
        return mol_name
    parts = re.findall(r"([A-Z][a-z]?)([0-9]*)", mol_name)
    if not parts or "".join(a + b for a, b in parts) != mol_name:
        raise ValueError(f"{mol_name!r} is no chemical formula (such as CH4 or 12C-1H4): petitRADTRANS's folders"
                         f" need one")
    missing = [symbol for symbol, _ in parts if symbol not in MAIN_ISOTOPE]
    if missing:
        raise ValueError(f"no main isotope known for {missing[0]!r}: give --mol-name with its isotopes, as"
                         f" petitRADTRANS names them (e.g. 12C-1H4)")
    return "-".join(f"{MAIN_ISOTOPE[symbol]}{symbol}{count}" for symbol, count in parts)


def _decimal(x):
    return np.format_float_positional(float(x), precision=3, unique=False, fractional=False, trim="-")


def prt_path(tree, mol_name, edges, source="expfit"):
    """Where petitRADTRANS's finder looks for a table of `mol_name` on the
    bins of these edges (cm^-1), under its input folder `tree`:
    tree/opacities/lines/correlated_k/BASE/ISO/ISO__MOL-SOURCE.R<R>_<lo>-<hi>mu.ktable.petitRADTRANS.h5.
    The source names the molecule too, so that exo_k's search by molecule
    and TauREx's reading of the name find the same file."""
    iso = isotopologue(mol_name)
    base = formula_molecule(re.sub(r"(^|-)\d{1,3}", r"\1", iso).replace("-", ""))
    edges = np.asarray(edges, dtype=np.float64)
    centres = (edges[1:] + edges[:-1]) / 2.0
    power = int(round(float(np.median(centres / np.diff(edges)))))
    low, high = 1e4 / edges[-1], 1e4 / edges[0]
    source = re.sub(r"[^0-9A-Za-z-]", "-", f"{base}-{source}")
    name = f"{iso}__{source}.R{power}_{_decimal(low)}-{_decimal(high)}mu{PRT_SUFFIX}"
    return os.path.join(tree, *PRT_FOLDER, base, iso, name)


def name_warnings(path, mol_name, layout="exomol"):
    """What each reader's finder makes of the file name `path` for a table
    of `mol_name`: one line per reader that would not find it, or find
    another molecule. ValueError for a suffix that no finder but exo_k's
    takes (.H5, .Hdf5)."""
    name = os.path.basename(path)
    suffix = os.path.splitext(name)[1]
    if suffix not in SUFFIXES:
        if suffix.lower() in SUFFIXES:
            raise ValueError(f"{path}: a k-table must end in .h5 or .hdf5 in lower case: TauREx finds tables by"
                             f" *.h5 and *.hdf5 and petitRADTRANS by names ending in .h5, both case-sensitive")
        raise ValueError(f"{path}: a k-table must end in .h5 or .hdf5, the suffixes by which exo_k and TauREx read"
                         f" HDF5 tables, not {suffix or 'nothing'!r}")
    lines = []
    stem = os.path.splitext(name)[0]
    molecule = formula_molecule(stem.split("_")[0])
    wanted = formula_molecule(mol_name)
    if molecule != wanted:
        lines.append(f"TauREx reads the molecule {molecule!r} from {name} (the part before its first '_', its"
                     f" element symbols and counts), not {wanted!r}")
    mol = re.escape(mol_name.lower())
    if not re.search(f"(?=^{mol}[{DELIMITERS}]|[{DELIMITERS}]{mol}[{DELIMITERS}])", name.lower()):
        lines.append(f"exo_k's search for {mol_name!r} does not find {name}: it wants the molecule at the start of"
                     f" the name or after '_', '.' or '-', and followed by one of them")
    if layout == "petitradtrans":
        folders = os.path.normpath(os.path.abspath(path)).split(os.sep)[:-1]
        try:
            iso = isotopologue(mol_name)
        except ValueError:
            iso = None
        found = (iso is not None and suffix == ".h5" and iso in name.split(".", 1)[0]
                 and len(folders) >= 5 and tuple(folders[-5:-2]) == PRT_FOLDER and folders[-1] == iso)
        if not found:
            lines.append(f"petitRADTRANS finds a table only in its folder tree, as"
                         f" opacities/lines/correlated_k/{formula_molecule(mol_name) or 'MOL'}/{iso or 'ISO'}/"
                         f"{iso or 'ISO'}__SOURCE.R<R>_<lo>-<hi>mu{PRT_SUFFIX} (--tree DIR writes there)")
    return lines


class Like:
    """What a table takes from an existing one it will be used beside
    (like=, --like): its g-points and weights, the rule they are on
    (`quadrature`: "gauss-legendre", "split-gauss-legendre", or None for
    another grid), its layout, and the petitRADTRANS tree it lies in (or
    None). TauREx and petitRADTRANS use the first species' g-grid for all,
    so that a table beside another must be on the same grid."""

    def __init__(self, path):
        h5py = require("h5py", "like")
        try:
            with h5py.File(path, "r") as f:
                self.samples = np.asarray(f["samples"][()], dtype=np.float64)
                self.weights = np.asarray(f["weights"][()], dtype=np.float64)
        except KeyError as e:
            raise ValueError(f"like {path}: not a k-table (it has no {e.args[0]})") from None
        except OSError as e:
            raise ValueError(f"like {path}: cannot be read as HDF5 ({e})") from None
        self.path = path
        n = len(self.samples)
        self.quadrature = None
        for name, rule in (("gauss-legendre", _expfit.gauss_legendre), ("split-gauss-legendre",
                                                                        _expfit.split_gauss_legendre)):
            try:
                q = rule(n)
            except ValueError:
                continue
            if (np.allclose(self.samples, q.samples, rtol=0.0, atol=PRT_TOLERANCE)
                    and np.allclose(self.weights, q.weights, rtol=0.0, atol=PRT_TOLERANCE)):
                self.quadrature = name
                break
        folders = os.path.normpath(os.path.abspath(path)).split(os.sep)[:-1]
        in_tree = len(folders) >= 6 and tuple(folders[-5:-2]) == PRT_FOLDER
        self.tree = os.sep.join(folders[:-5]) or os.sep if in_tree else None
        on_prt_grid = self.quadrature == "split-gauss-legendre" and n == PRT_POINTS
        self.layout = "petitradtrans" if on_prt_grid and (in_tree or path.endswith(PRT_SUFFIX)) else "exomol"

    def check(self, samples, weights):
        """ValueError where a table's g-points are not this one's."""
        if not (len(samples) == len(self.samples) and np.allclose(samples, self.samples, rtol=0.0, atol=PRT_TOLERANCE)
                and np.allclose(weights, self.weights, rtol=0.0, atol=PRT_TOLERANCE)):
            raise ValueError(f"the table's {len(samples)} g-points are not those of {self.path}"
                             f" ({len(self.samples)}): TauREx and petitRADTRANS would read both with the first"
                             f" species' g-points and weights")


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


# A one-value axis written twice for the readers (allow_single_axis): the
# second pressure this factor above the first, the second temperature this
# many kelvin above, both with the same k. Close enough that no one takes
# the copy for data; far enough apart for log-interpolation.
SINGLE_P_FACTOR = 1.001
SINGLE_T_STEP = 1.0
SINGLE_AXIS_WHY = ("exo_k, TauREx and petitRADTRANS interpolate k between two values of each axis: with one"
                   " pressure exo_k raises IndexError on any interpolation and petitRADTRANS takes another row's"
                   " weights")


def check_axes(axes, layout, allow_single_axis=False):
    """(double p, double t): the axes that hold one value and are written
    twice (allow_single_axis), or ValueError naming them and why."""
    single = tuple(n == 1 for n in axes.shape[:2])
    if any(single) and not allow_single_axis:
        names = " and ".join(n for n, one in zip(("one pressure", "one temperature"), single) if one)
        raise ValueError(f"the table has {names}, which the {layout} layout cannot hold: {SINGLE_AXIS_WHY}; give"
                         f" two or more values, or allow_single_axis (--allow-single-axis) to write the one value"
                         f" twice ({single_axis_note(single)})")
    return single


def single_axis_note(double):
    """What a doubled axis holds, as the file's single_axis attribute says."""
    parts = []
    if double[0]:
        parts.append(f"the one pressure written twice, at p and {SINGLE_P_FACTOR:g} p, with the same k")
    if double[1]:
        parts.append(f"the one temperature written twice, at t and t + {SINGLE_T_STEP:g} K, with the same k")
    return "; ".join(parts) + ": the table is constant along that axis"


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
                 doi="", key_iso_ll="", date_id=None, quadrature=None, outputs=None, amount_unit=None,
                 allow_single_axis=False):
        self.h5py = require("h5py", "write_ktable")
        check_layout(layout, samples, weights)
        # A one-value axis is written twice (see check_axes), or refused.
        self.double = check_axes(axes, layout, allow_single_axis)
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
        double_p, double_t = self.double
        scale("p", np.append(a.pressure, a.pressure * SINGLE_P_FACTOR) if double_p else a.pressure, "bar")
        scale("t", np.append(a.temperature, a.temperature + SINGLE_T_STEP) if double_t else a.temperature, "K")
        if double_p or double_t:
            f.attrs["single_axis"] = single_axis_note(self.double)
        scale("bin_centers", a.centres, "cm^-1")
        scale("bin_edges", a.edges, "cm^-1")
        d = scale("samples", self.samples)
        if self.quadrature:
            d.attrs["quadrature"] = self.quadrature
        w = f.create_dataset("weights", data=self.weights)
        w.dims[0].attach_scale(scales["samples"])
        shape = self._file_shape() + (len(self.samples),)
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
                d = f.create_dataset(name, shape=self._file_shape(), dtype=np.float64, fillvalue=np.nan)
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
        self._write(self.kcoeff, where, k)
        self._write(self.floored, where, low & ~failed[..., None])
        self.failed[where] = failed
        if failed.any() and len(self.listed) < LISTED:
            offset = tuple(s.start or 0 for s in where)
            for index in zip(*np.nonzero(failed)):
                if len(self.listed) == LISTED:
                    break
                cell = tuple(o + int(i) for o, i in zip(offset, index))
                self.listed.append((cell, str(np.asarray(message)[index])))

    def _file_shape(self):
        """The cells as the file holds them: a doubled axis twice."""
        return tuple(n * (2 if d else 1) for n, d in zip(self.axes.shape, self.double + (False,)))

    def _write(self, dataset, where, value):
        """dataset[where] = value, and the same into the copy of a doubled
        axis (whose one value `where` always takes whole)."""
        dataset[where] = value
        for axis, doubled in enumerate(self.double):
            if doubled:
                copy = list(where)
                copy[axis] = slice(1, 2)
                dataset[tuple(copy)] = value
        if all(self.double):
            dataset[(slice(1, 2), slice(1, 2)) + tuple(where[2:])] = value

    def _put_span(self, where, span, failed):
        names = list(SPAN)
        values = (span[..., 0], span[..., 1], span[..., 0] * self.per_cm2, span[..., 1] * self.per_cm2,
                  span[..., 2], span[..., 3])
        for name, value in zip(names, values):
            self._write(self.span[name], where, value)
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
            d = self.file.create_dataset(name, shape=self._file_shape(), dtype=np.uint8)
            self._write(d, (slice(None),) * 3, flags.astype(np.uint8))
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
            cell = (slice(i, i + 1), slice(j, j + 1), slice(b, b + 1))
            self._write(self.kcoeff, cell, self.kcoeff[source][None, None, None])
            self._write(self.floored, cell, self.floored[source][None, None, None])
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
                 doi="", key_iso_ll="", date_id=None, method=None, layout=None, on_failure="stop", outputs=None,
                 allow_single_axis=False, like=None):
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

    layout: "exomol" or "petitradtrans" (16 g-points, else ValueError;
    a GridWarning where they are not on petitRADTRANS's split grid); None
    for like's, else "exomol". like: the
    path of a table this one will be used beside (TauREx and petitRADTRANS
    read every species with the first one's g-points): the level's g-points
    must be its (ValueError otherwise; fit_table(like=) fits on them). on_failure: what a cell whose curve failed
    does: "stop" (FailedCells, a ValueError naming the cells; nothing is
    written), "fill" (from its nearest good neighbour in temperature, else
    pressure; marked in `filled`) or "nan". Exponents below the floor are
    written as the floor and marked in `floored` (see the module).
    One pressure or one temperature is refused (ValueError: every reader
    interpolates between two values of each axis) unless allow_single_axis,
    which writes the one value twice, at p and 1.001 p or at t and t + 1 K,
    with the same k, and says so in the file's `single_axis` attribute.

    A fitted table (ds from fit_table, with smallest_amount,
    largest_amount, transmission_at_smallest and transmission_at_largest)
    records the span it was fitted on per cell (amount_min, amount_max,
    column_min, column_max, transmission_at_amount_min and _max); curves
    whose transmissions do not reach above 0.99 and below 0.01 are named
    in a SpanWarning.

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
    like = Like(like) if like is not None and not isinstance(like, Like) else like
    if layout is None:
        layout = like.layout if like is not None else "exomol"
    check_axes(axes, layout, allow_single_axis)
    samples = np.asarray(ds[g].values, dtype=np.float64)
    if f"weights_{level}" in ds:
        weights = np.asarray(ds[f"weights_{level}"].values, dtype=np.float64)
    elif 1 <= level <= 5 and len(samples) == 2 ** (level - 1):
        weights = np.asarray(_expfit.weights(level))
    else:
        raise ValueError(f"the dataset has no weights_{level}, the weights of its g-points {g!r}")
    note = check_layout(layout, samples, weights)
    if note and like is None:
        warnings.warn(f"{path}: {note}", GridWarning, stacklevel=2)
    if like is not None:
        # Its very bits: exo_k's database takes tables together only on
        # equal g-grids.
        like.check(samples, weights)
        samples, weights = like.samples, like.weights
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
                      amount_unit=amount_unit if span is not None else None,
                      allow_single_axis=allow_single_axis) as w:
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
