"""python3 -m expfit.xsec: a k-table from absorption cross-sections, by the
exponential-sum fit of each bin's transmission or by sorting.

    python3 -m expfit.xsec IN (OUT.h5 | --tree DIR) (--bin-edges FILE | --resolving-power R)
        --mol-name NAME --mol-mass AMU [--method fit|sort] [--rule mean|node]
        [--terms 16] [--quadrature split-gauss-legendre|gauss-legendre] [--bound none|g-interval]
        [--layout exomol|petitradtrans] [--points 60] [--on-failure stop]
        [--var NAME] [--p DIM] [--t DIM] [--wavenumber DIM] [--p-unit bar]
        [--sigma-unit UNIT] [--spectral-unit UNIT] [--like FILE] [--allow-single-axis]
        [--doi DOI] [--key-iso-ll KEY]
        [--compare FILE.nc [--vmr auto] [--gravity 10] [--mean-mass 2.3] [--radius 7e7]]
        [-j N | --scheduler ADDRESS]

IN is either a NetCDF or HDF5 file whose variable (--var, or its only one
on the wavenumber dimension) holds sigma (in the unit of its `units`
attribute, or --sigma-unit, else cm^2/molecule: cm^2/molecule,
m^2/molecule, cm^2/g, m^2/kg; the spectral axis in cm^-1, m^-1, um or nm,
turned into ascending wavenumbers) on the dimensions p, t and wavenumber (in a plain HDF5 file: a three-dimensional
dataset beside one-dimensional datasets p, t and wavenumber), or a pattern of two-column text spectra
(wavenumber in cm^-1, cross-section; apart by blanks, tabs or a comma), one file per pressure and temperature,
with {p} and {t} where the names hold them, e.g. 'co/co_{p}bar_{t}K.txt'.
A file is read a block of bins at a time; text spectra are read whole.

--method fit makes each bin's band transmission at --points amounts per
cell (spanning nearly transparent to nearly opaque) and fits it with
--terms terms on the --quadrature g-points (the fit's general frame; by
default the split grid, unbounded, which gives the lower flux errors
through layered atmospheres; --bound g-interval keeps each k within the
range of its g-interval's sorted cross-sections);
--method sort sorts the cross-sections within each bin (--rule: the mean
over each g-interval, or the value at each node) at the same g-points.
Either is written as an HDF5 k-table in the --layout, with its method in
the file's `method`.

--compare FILE.nc writes per cell and bin the largest difference between
each table's transmission (the fitted and the sorted) and the exact band
transmission at 600 amounts over the same span, and prints a summary; and
the errors of both and of the floor of correlated-k through standard
atmospheres of the cube's nodes (column transmission, thermal emission,
transit chords; --vmr, --gravity, --mean-mass and --radius set them up)
and of a grid node rebuilt from its neighbours (expfit.accuracy): per bin
in FILE.nc, summed up in FILE.json and drawn in FILE.png, with one line on
which table is better for which use. All are put in place with the table.

A cell whose cross-sections are bad (NaN, infinite, negative) or whose fit
fails never stops the rest: it is named when all is done.
With --on-failure stop (the default) the table is then not written (status
2); with fill or nan it is, the cells filled from a neighbour or NaN
(status 1). Exit status: 0 every cell done; 1 some cells failed, the table
was written; 2 nothing written (arguments, input, output, failed cells
with stop); 130 interrupted, nothing written; SIGTERM and SIGHUP end it by
the signal, nothing written.
"""

import argparse
import glob
import math
import os
import re
import sys
import warnings

import numpy as np

from . import _command, _expfit, accuracy, grid, ktable, spectra, table, units
from . import fit_many as expfit_fit_many
from . import Quadrature, gauss_legendre, split_gauss_legendre
from . import atomic
from .optional import require

PROG = "python3 -m expfit.xsec"
BOUNDS = ("none", "g-interval")
BOUND = "none"
QUADRATURES = ("gauss-legendre", "split-gauss-legendre", "petitradtrans")
# Curves of one fit_many call: the progress bar moves and control-C is
# seen between them; on a Client, one task.
FIT_CHUNK = 256
# Amounts of the comparison with the exact band transmission.
COMPARE_POINTS = 600
# Failed cells listed one by one before the rest are only counted.
LISTED = 20
# The fit's curves have this many amounts.
FIT_POINTS = 60
AMOUNT_UNIT = "molecule cm^-2"
FLOAT = r"[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?"
STATUSES = """exit status: 0 every cell and bin done and every output written; 1 some cells failed (named on
standard error) and the outputs written with them filled (--on-failure fill) or NaN (nan); 2 nothing
done, every output as it was: bad arguments or input (an input that cannot be read, a cube without
absorption), an output that names an input or another output, failed cells with --on-failure stop,
a scheduler that does not answer, memory exhausted, an output that cannot be written (a full disk, a
size limit); 130 control-C. SIGTERM and SIGHUP end the command by that signal (a shell shows 143 and
129). The table and the --compare files are one transaction: all put in place together, or none,
and no temporary file is left; a signal before their renames leaves every output as it was, one
that comes later is ignored and the run ends with its own status."""


Refused = table.Refused


def parse_args(argv):
    p = argparse.ArgumentParser(prog=PROG, description="Makes an HDF5 k-table from absorption "
                                                       "cross-sections, fitted or sorted.", epilog=STATUSES)
    p.add_argument("input", metavar="IN", help="NetCDF/HDF5 cross-section cube, or a pattern of text spectra "
                                               "with {p} and {t}")
    p.add_argument("output", metavar="OUT.h5", nargs="?", help="the k-table to write (none with --tree)")
    bins = p.add_mutually_exclusive_group(required=True)
    bins.add_argument("--bin-edges", metavar="FILE", help="text file of the bin edges in cm^-1, ascending")
    bins.add_argument("--resolving-power", type=float, metavar="R",
                      help="bins of constant nu/dnu = R over the grid, from its first wavenumber")
    p.add_argument("--mol-name", required=True, metavar="NAME", help="the molecule, as mol_name")
    p.add_argument("--mol-mass", required=True, type=float, metavar="AMU",
                   help="its molecular mass in atomic mass units")
    table.metadata_options(p)
    table.single_axis_option(p)
    p.add_argument("--method", choices=("fit", "sort"), default="fit",
                   help="fit each bin's transmission (default) or sort its cross-sections")
    p.add_argument("--rule", choices=spectra.RULES, default="mean",
                   help="for sorting: the mean over each g-interval (default) or the value at each node")
    p.add_argument("--terms", type=int, default=16, metavar="N", help="g-points of the table (default 16)")
    p.add_argument("--quadrature", choices=QUADRATURES, default=None,
                   help="the g-points and weights: split at 0.9 as petitRADTRANS's grid, Gauss-Legendre on"
                        " [0, 0.9] and on [0.9, 1] (split-gauss-legendre, the default, or petitradtrans: an even"
                        " --terms), or Gauss-Legendre on [0, 1]")
    p.add_argument("--bound", choices=BOUNDS, default=BOUND,
                   help="for fitting: keep each k within the range of its g-interval's sorted cross-sections"
                        f" (g-interval), or not (none); default {BOUND}")
    p.add_argument("--layout", default=None, choices=ktable.LAYOUTS,
                   help="the file's layout (default: exomol, or that of --like); petitradtrans needs 16 terms on"
                        " petitRADTRANS's split grid, which it takes unless --quadrature says otherwise")
    table.naming_options(p)
    p.add_argument("--points", type=int, default=FIT_POINTS, metavar="N",
                   help=f"amounts of each fitted curve (default {FIT_POINTS})")
    p.add_argument("--var", metavar="NAME", help="the cross-section variable of IN (default: its only one on the "
                                                 "wavenumber dimension)")
    p.add_argument("--p", default="p", metavar="DIM", help="the pressure dimension (default: p)")
    p.add_argument("--t", default="t", metavar="DIM", help="the temperature dimension (default: t)")
    p.add_argument("--wavenumber", default="wavenumber", metavar="DIM",
                   help="the wavenumber dimension (default: wavenumber)")
    p.add_argument("--p-unit", default=None, choices=tuple(units.PRESSURE_TO_BAR), metavar="UNIT",
                   help="the unit of the pressures of text spectra, or of a file's without units (default: bar,"
                        " said on standard error; values above 1e4 are refused without it)")
    p.add_argument("--sigma-unit", default=None, metavar="UNIT",
                   help="the unit of cross-sections without units: cm^2/molecule (the default, said on standard"
                        " error), m^2/molecule, cm^2/g or m^2/kg (these two by --mol-mass)")
    p.add_argument("--spectral-unit", default=None, metavar="UNIT",
                   help="the unit of a spectral axis without units: cm^-1 (the default, said on standard error),"
                        " m^-1, um (micron) or nm; wavelengths are turned into wavenumbers, ascending")
    p.add_argument("--on-failure", default="stop", choices=ktable.ON_FAILURE,
                   help="a cell that fails: stop and write nothing (default), fill it from the nearest good"
                        " temperature, else pressure, or leave NaN")
    p.add_argument("--compare", metavar="FILE.nc",
                   help="write the largest transmission error of the fitted and the sorted table per cell and bin,"
                        " and their errors through layered atmospheres and of an interpolated grid (FILE.json,"
                        " FILE.png beside it)")
    p.add_argument("--vmr", default="auto", metavar="X",
                   help="--compare's atmospheres: the absorber's volume mixing ratio (default auto: the whole column"
                        " transmits 1/e in the median bin)")
    p.add_argument("--gravity", type=float, default=accuracy.GRAVITY, metavar="G",
                   help=f"--compare's atmospheres: gravity in m s^-2 (default {accuracy.GRAVITY:g})")
    p.add_argument("--mean-mass", type=float, default=accuracy.MEAN_MASS, metavar="AMU",
                   help=f"--compare's atmospheres: the gas's mean molecular mass (default {accuracy.MEAN_MASS:g})")
    p.add_argument("--radius", type=float, default=accuracy.RADIUS, metavar="M",
                   help=f"--compare's atmospheres: the radius at the bottom in m (default {accuracy.RADIUS:g})")
    where = p.add_mutually_exclusive_group()
    where.add_argument("-j", type=int, default=None, metavar="N",
                       help="threads; 0, the default, one per hardware thread")
    where.add_argument("--scheduler", metavar="ADDRESS", help="work on the Dask cluster of this scheduler")
    args = p.parse_args(argv)
    table.settle_naming(p, args)
    if args.like is not None:
        n = len(args.like.samples)
        given = "split-gauss-legendre" if args.quadrature == "petitradtrans" else args.quadrature
        if given is not None and given != table.like_quadrature(args.like):
            p.error(f"--quadrature {args.quadrature} with --like {args.like.path}: that table is on"
                    f" {args.like.quadrature or 'its own grid'}")
        if "--terms" in (argv if argv is not None else sys.argv[1:]) and args.terms != n:
            p.error(f"--terms {args.terms} with --like {args.like.path}: that table has {n} g-points")
        args.terms, args.quadrature = n, table.like_quadrature(args.like)
    if args.quadrature is None:
        # The split grid: its fitted tables come closer to line-by-line in
        # band fluxes through layered atmospheres (the guide, "From
        # cross-sections", has the figures).
        args.quadrature = "petitradtrans" if args.layout == "petitradtrans" else "split-gauss-legendre"
    args.j = _command.threads_option(p, args.j)
    if args.points < 2:
        p.error(f"--points must be at least 2, got {args.points}")
    if args.resolving_power is not None and not (math.isfinite(args.resolving_power) and args.resolving_power > 0):
        p.error(f"--resolving-power must be positive, got {args.resolving_power}")
    if not (math.isfinite(args.mol_mass) and args.mol_mass > 0):
        p.error(f"--mol-mass must be a positive mass in atomic mass units, got {args.mol_mass}")
    if args.vmr == "auto":
        args.vmr = None
    else:
        try:
            vmr = float(args.vmr)
        except ValueError:
            vmr = math.nan
        if not (math.isfinite(vmr) and 0 < vmr <= 1):
            p.error(f"--vmr must be auto or a mixing ratio in (0, 1], got {args.vmr}")
        args.vmr = vmr
    for option in ("gravity", "mean_mass", "radius"):
        value = getattr(args, option)
        if not (math.isfinite(value) and value > 0):
            p.error(f"--{option.replace('_', '-')} must be positive, got {value}")
    return args


def resolving_power_edges(low, high, power):
    """Edges from `low` each 1 + 1/power times the one before, while within
    `high`: bins of nu/dnu = power (to within half a bin). Each edge one
    rounded product of the one before, the same bits everywhere."""
    ratio = 1.0 + 1.0 / power
    edges = [low]
    while edges[-1] * ratio <= high:
        edges.append(edges[-1] * ratio)
    if len(edges) < 2:
        raise Refused(f"--resolving-power {power:g} makes no bin within the grid ({low:g} to {high:g} cm^-1)")
    return np.array(edges)


def read_edges(path):
    try:
        edges = np.loadtxt(path, dtype=np.float64, ndmin=1).ravel()
    except ValueError as e:
        raise Refused(f"--bin-edges {path}: not a list of numbers ({e})") from None
    if edges.size < 2:
        raise Refused(f"--bin-edges {path}: needs at least 2 edges, has {edges.size}")
    return edges


def open_cube(args, xr):
    """sigma as a DataArray on (p, t, wavenumber), lazily loaded from a
    file, or read whole from text spectra; and what to close."""
    if "{p}" in args.input or "{t}" in args.input:
        return text_cube(args, xr), None
    plain = plain_hdf5_cube(args, xr)
    if plain is not None:
        return plain
    try:
        source = xr.open_dataset(args.input)
    except OSError as e:
        raise Refused(f"{args.input}: cannot be read as NetCDF or HDF5 ({_command.error_text(e)})") from None
    except ValueError:
        # xarray's own words run over several lines and name its engines.
        raise Refused(f"{args.input}: cannot be read as NetCDF or HDF5 (neither engine takes it)") from None
    try:
        wanted = (args.p, args.t, args.wavenumber)
        if args.var is None:
            names = [n for n, v in source.data_vars.items() if args.wavenumber in v.dims]
            if len(names) > 1:
                raise Refused(f"{args.input}: give --var, the cross-section variable: {len(names)} variables are"
                              f" on {args.wavenumber!r} ({', '.join(map(str, names))})")
            if not names:
                held = ", ".join(f"{n} on ({', '.join(map(str, v.dims))})" for n, v in source.data_vars.items())
                raise Refused(f"{args.input}: no variable is on the dimension {args.wavenumber!r} (--wavenumber"
                              f" names it): the file holds {held or 'no variables'}")
            args.var = names[0]
        if args.var not in source:
            raise Refused(f"{args.input} has no variable {args.var!r}")
        sigma = source[args.var]
        if set(sigma.dims) != set(wanted):
            raise Refused(f"{args.var} must have the dimensions {wanted} (--p, --t, --wavenumber name them),"
                          f" it has {sigma.dims}")
        for d in wanted:
            if d not in source.coords:
                raise Refused(f"{args.input}: the dimension {d!r} has no coordinate")
        return sigma.transpose(*wanted), source
    except BaseException:
        source.close()
        raise


def plain_hdf5_cube(args, xr):
    """An HDF5 file without NetCDF's dimensions: the cross-sections a
    three-dimensional dataset (--var, or the file's only one) on (p, t,
    wavenumber), beside one-dimensional datasets named --p, --t and
    --wavenumber; read through Dask a block of wavenumbers at a time. None
    for any other file."""
    h5py = require("h5py", PROG)
    try:
        f = h5py.File(args.input, "r")
    except OSError:
        return None
    names = (args.p, args.t, args.wavenumber)
    cubes = [n for n, d in f.items() if isinstance(d, h5py.Dataset) and d.ndim == 3]
    var = args.var if args.var is not None else (cubes[0] if len(cubes) == 1 else None)
    plain = (var in cubes and all(n in f and isinstance(f[n], h5py.Dataset) and f[n].ndim == 1 for n in names)
             and not any("DIMENSION_LIST" in f[n].attrs or f[n].attrs.get("CLASS") == b"DIMENSION_SCALE"
                         for n in (var,) + names))
    if not plain:
        f.close()
        return None
    try:
        axes = [np.asarray(f[n][()], dtype=np.float64) for n in names]
        shape = tuple(len(a) for a in axes)
        if f[var].shape != shape:
            raise Refused(f"{args.input}: {var} has the shape {f[var].shape}, its axes {', '.join(names)} make"
                          f" {shape}")
        da = require("dask.array", "an HDF5 cube")
        columns = max(1, spectra.BLOCK_VALUES // max(1, shape[0] * shape[1]))
        data = da.from_array(f[var], chunks=(shape[0], shape[1], columns), lock=True)
        units = {n: f[n].attrs.get("units") for n in names + (var,)}
        units = {n: u.decode() if isinstance(u, bytes) else u for n, u in units.items()}
        coords = {n: (n, a, {"units": units[n]} if units[n] is not None else {}) for n, a in zip(names, axes)}
        args.var = var
        attrs = {"units": units[var]} if units[var] is not None else {}
        return xr.DataArray(data, dims=names, coords=coords, name=var, attrs=attrs), f
    except BaseException:
        f.close()
        raise


def text_cube(args, xr):
    """The text spectra named by the pattern, one per (p, t), on one
    wavenumber grid."""
    if "{p}" not in args.input or "{t}" not in args.input:
        raise Refused(f"the pattern {args.input!r} needs both {{p}} and {{t}}")
    parts = re.split(r"(\{p\}|\{t\})", args.input)
    regex = "".join(f"(?P<{x[1]}>{FLOAT})" if x in ("{p}", "{t}") else re.escape(x) for x in parts)
    found = {}
    for path in sorted(glob.glob(glob.escape(args.input).replace("{p}", "*").replace("{t}", "*"))):
        m = re.fullmatch(regex, path)
        if m:
            key = (float(m["p"]), float(m["t"]))
            if key in found:
                raise Refused(f"{found[key]} and {path} both match {args.input!r} for p={key[0]:g}, t={key[1]:g}:"
                              f" keep one")
            found[key] = path
    if not found:
        raise Refused(f"no file matches {args.input!r}")
    ps = sorted({key[0] for key in found})
    ts = sorted({key[1] for key in found})
    missing = [f"p={p:g}, t={t:g}" for p in ps for t in ts if (p, t) not in found]
    if missing:
        raise Refused(f"the spectra of {args.input!r} are no whole p x t grid: missing {', '.join(missing[:5])}"
                      + (f" and {len(missing) - 5} more" if len(missing) > 5 else ""))
    wavenumber = None
    sigma = None
    for i, p in enumerate(ps):
        for j, t in enumerate(ts):
            path = found[(p, t)]
            data = text_spectrum(path)
            if data.shape[1] != 2:
                raise Refused(f"{path}: needs two columns (wavenumber, cross-section), has {data.shape[1]}")
            if wavenumber is None:
                wavenumber = data[:, 0]
                sigma = np.empty((len(ps), len(ts), len(wavenumber)))
            elif not np.array_equal(data[:, 0], wavenumber):
                raise Refused(f"{path}: its wavenumbers are not those of {found[(ps[0], ts[0])]}")
            sigma[i, j] = data[:, 1]
    return xr.DataArray(sigma, dims=(args.p, args.t, args.wavenumber),
                        coords={args.p: (args.p, ps), args.t: (args.t, ts, {"units": "K"}),
                                args.wavenumber: (args.wavenumber, wavenumber)},
                        name="sigma", attrs={"files": list(found.values())})


def in_table_units(args, sigma):
    """sigma in cm^2/molecule on wavenumbers in cm^-1, ascending, and its
    pressures' units settled: each from the input's `units` attribute, else
    the option (--sigma-unit, --spectral-unit, --p-unit), else the default
    (cm^2/molecule, cm^-1, bar), which is said once on standard error. An
    unknown unit is refused (Refused, naming the variable and the unit).
    A file's cube that needs a factor or a new order becomes Dask-backed, so
    that it is still read a block at a time."""
    name = args.var or sigma.name or "sigma"
    notes = []

    def given(value, option, default, what):
        if value is not None:
            return value
        if option is not None:
            return option
        notes.append(f"{what} have no units attribute: taken as {default}")
        return default

    try:
        factor = units.sigma_to_cm2(given(sigma.attrs.get("units"), args.sigma_unit, "cm^2/molecule",
                                          f"the cross-sections {name!r}"), name, args.mol_mass)
        axis = sigma[args.wavenumber]
        unit = units.spectral_unit(given(axis.attrs.get("units"), args.spectral_unit, "cm^-1",
                                         f"the spectral axis {args.wavenumber!r}"), args.wavenumber)
        p_units, note = units.pressure_units(sigma[args.p].attrs.get("units"), sigma[args.p].values, args.p,
                                             default=args.p_unit)
    except ValueError as e:
        raise Refused(str(e)) from None
    if note:
        notes.append(note)
    if "units" not in sigma[args.t].attrs:
        notes.append(f"the temperatures {args.t!r} have no units attribute: taken as K")
    wavenumber = units.to_wavenumber(axis.values, unit)
    reverse = wavenumber.size > 1 and wavenumber[0] > wavenumber[-1]
    if factor != 1.0 or reverse:
        if sigma.chunks is None:
            # Still read a block of wavenumbers at a time, not whole.
            columns = max(1, spectra.BLOCK_VALUES // max(1, sigma.shape[0] * sigma.shape[1]))
            sigma = sigma.chunk({args.p: -1, args.t: -1, args.wavenumber: columns})
        if reverse:
            sigma = sigma.isel({args.wavenumber: slice(None, None, -1)})
            wavenumber = wavenumber[::-1]
        if factor != 1.0:
            sigma = sigma * factor
    sigma = sigma.assign_coords({args.wavenumber: (args.wavenumber, wavenumber, {"units": "cm^-1"})})
    sigma[args.p].attrs["units"] = p_units
    sigma.attrs["units"] = "cm^2/molecule"
    for text in notes:
        print(f"{PROG}: {text}", file=sys.stderr)
    return sigma


def check_outputs(args, inputs):
    """Refused where an output would replace an input (through links too)
    or another output: before any work."""
    try:
        report, picture = compare_outputs(args.compare) if args.compare is not None else (None, None)
        atomic.check_targets({"the table": args.output, "--compare": args.compare, "--compare's report": report,
                              "--compare's picture": picture},
                             list(inputs) + ([args.bin_edges] if args.bin_edges is not None else []))
    except atomic.SamePath as e:
        raise Refused(str(e)) from None


def write_report(outputs, errors, path):
    """The comparison as NetCDF, one file of the run's transaction: written
    through a Sink (h5netcdf on a file object), so that a full disk keeps
    every output as it was and comes out as an OSError naming `path`."""
    with outputs.open(path) as f:
        errors.to_netcdf(f, engine="h5netcdf")


def text_spectrum(path):
    """The two columns of a text spectrum, apart by blanks or tabs, or by a
    comma (with or without blanks), as a CSV file has them; '#' starts a
    comment."""
    try:
        return np.loadtxt(path, dtype=np.float64, ndmin=2)
    except ValueError as e:
        try:
            return np.loadtxt(path, dtype=np.float64, ndmin=2, delimiter=",")
        except ValueError:
            raise Refused(f"{path}: {e}") from None
    except OSError as e:
        raise Refused(f"{path}: {e}") from None


def fitted_k(T, quadrature, threads, client, start=None, bounds=None):
    """k of the fit per cell and bin (cm^2/molecule, as the amounts are in
    molecule cm^-2), and the failure messages ('' where it worked). start:
    the sorted k of each cell and bin, a start of its fit, so that the fit
    is never worse than it on the fit's own error. bounds: None, or the
    (lower, upper) k of each cell, bin and g-point that its fitted k keeps
    within."""
    n = T.shape[-1]
    u = T.amount.values.reshape(-1, n)
    t = T.values.reshape(-1, n)
    if start is not None:
        start = start.reshape(len(u), -1)
        # A cell that sorting could not take starts from the fitter's own.
        start = np.where(np.isfinite(start).all(axis=1, keepdims=True), start, 0.0)
    if bounds is not None:
        lower, upper = (b.reshape(len(u), -1) for b in bounds)
        # A cell that sorting could not take is not bounded.
        known = np.isfinite(lower).all(axis=1, keepdims=True) & np.isfinite(upper).all(axis=1, keepdims=True)
        lower, upper = np.where(known, lower, 0.0), np.where(known, upper, np.inf)
    good = np.all(np.isfinite(t), axis=1) & np.all(np.isfinite(u), axis=1)
    # A curve that cannot be fitted is replaced by a plain one, fitted and
    # thrown away, so that the rows stay whole.
    plain = np.geomspace(1e-2, 1e2, n)
    u = np.where(good[:, None], u, plain)
    t = np.where(good[:, None], t, np.exp(-plain))
    chunks = [slice(i, min(i + FIT_CHUNK, len(u))) for i in range(0, len(u), FIT_CHUNK)]
    settings = {"quadrature": quadrature}
    bar = grid._Progress(True, len(u))
    k = np.empty((len(u), len(quadrature.samples)))
    message = np.empty(len(u), dtype=object)

    def place(rows, batch):
        k[rows] = batch.exponents
        message[rows] = np.where(batch.ok, "", batch.message.astype(object))
        bar.add(len(batch))

    try:
        def given(rows):
            return ({} if start is None else {"start": start[rows]}) | (
                {} if bounds is None else {"bounds": (lower[rows], upper[rows])})

        if client is None:
            for rows in chunks:
                place(rows, _command.interruptible(expfit_fit_many, u[rows], t[rows], threads=threads, **settings,
                                                   **given(rows)))
        else:
            spectra.stream(client, len(chunks),
                           lambda i: client.submit(expfit_fit_many, u[chunks[i]], t[chunks[i]], threads=threads or 1,
                                                   pure=False, **settings, **given(chunks[i])),
                           lambda i, batch: place(chunks[i], batch))
    finally:
        bar.close()
    message[~good] = "bad cross-sections"
    failed = message != ""
    k[failed] = np.nan
    shape = T.shape[:-1]
    return k.reshape(shape + (k.shape[-1],)), message.reshape(shape).astype(str)


def transmission_block(*args, **kwargs):
    """A block of band transmissions (spectra's), on a thread of its own
    that control-C does not wait for: a block of many amounts takes long
    inside the library."""
    return _command.interruptible(spectra._transmission_block, *args, **kwargs)


def transparent(job, suspect):
    """Where, among the cells and bins `suspect` (p, t, bin), every
    cross-section is 0: each such bin read again on its own."""
    clear = np.zeros_like(suspect)
    rows = suspect.reshape(job.rows, job.bins)
    for b in np.flatnonzero(rows.any(axis=0)):
        block, _ = job.spectra(b, b + 1)
        values = spectra._rows(block.values, job.rows)
        clear.reshape(job.rows, job.bins)[:, b] = rows[:, b] & np.all(values == 0.0, axis=1)
    return clear


def check_fit(points, quadrature):
    """Refused where the fit cannot take curves of `points` amounts with
    the quadrature's terms: found on one plain curve before any work."""
    u = np.geomspace(1e-2, 1e2, points)
    try:
        batch = expfit_fit_many(u[None, :], np.exp(-u)[None, :], threads=1, quadrature=quadrature)
    except ValueError as e:
        raise Refused(f"--points {points} with --terms {len(quadrature.samples)}: {_command.error_text(e)}") from None
    if not batch.ok[0]:
        raise Refused(f"--points {points} with --terms {len(quadrature.samples)}: {batch.message[0]}")


def table_transmission(k, weights, amount):
    """sum over j of w_j exp(-k_j u) per cell and bin at its amounts."""
    out = np.zeros(amount.shape)
    for j, w in enumerate(weights):
        out += w * np.exp(-k[..., j, None] * amount)
    return out


def compare(args, xr, sigma, wavenumber, edges, T, k_fit, k_sort, weights, threads, client):
    """The largest transmission errors of both tables, as a Dataset, and the
    amounts and exact band transmissions they were measured at."""
    u = T.amount.values
    with np.errstate(invalid="ignore", divide="ignore"):
        dense = np.exp(np.linspace(np.log(u[..., 0]), np.log(u[..., -1]), COMPARE_POINTS, axis=-1))
    good = np.all(np.isfinite(dense), axis=-1)
    dense[~good] = 1.0
    exact = spectra._Job(xr, sigma, wavenumber, edges, args.wavenumber, None, PROG).run(
        transmission_block,
        lambda b0, b1: (np.ascontiguousarray(dense.reshape(-1, *dense.shape[-2:])[:, b0:b1]), 0),
        threads, None, client)[1].reshape(dense.shape)
    errors = {}
    for name, k in (("fit", k_fit), ("sort", k_sort)):
        e = np.max(np.abs(table_transmission(k, weights, dense) - exact), axis=-1)
        e[~good] = np.nan
        errors[name] = e
    dims = (args.p, args.t, "bin")
    coords = {args.p: sigma[args.p], args.t: sigma[args.t], "bin": (edges[1:] + edges[:-1]) / 2.0}
    out = xr.Dataset({
        "error_fit": (dims, errors["fit"], {"long_name": "largest |T_table - T_exact|, fitted table"}),
        "error_sort": (dims, errors["sort"], {"long_name": f"largest |T_table - T_exact|, sorted table ({args.rule}"
                                                            " rule)"}),
    }, coords=coords, attrs={"amounts": f"{COMPARE_POINTS} per cell and bin, log-spaced over the automatic span"})
    exact[~good] = np.nan
    return out, dense, exact


def compare_outputs(path):
    """The report and the picture beside the --compare file: FILE.json and
    FILE.png."""
    stem = os.path.splitext(path)[0]
    return stem + ".json", stem + ".png"


def host_report(args, xr, sigma, edges, errors, dense, exact, k_fit, k_sort, weights):
    """The errors where hosts use the tables (expfit.accuracy) added to the
    Dataset `errors`; the report as plain data."""
    factor = units.pressure_to_bar(sigma[args.p].attrs.get("units"), args.p)
    report, arrays = accuracy.host_report(
        sigma, edges, sigma[args.p].values * factor, sigma[args.t].values, dense, exact,
        {"fit": errors["error_fit"].values, "sort": errors["error_sort"].values},
        {"fit": (k_fit, weights), "sort": (k_sort, weights)}, dims=(args.p, args.t, args.wavenumber),
        vmr=args.vmr, gravity=args.gravity, mean_mass=args.mean_mass, radius=args.radius)
    names = {"p": args.p, "t": args.t}
    if "atmosphere" in arrays:
        errors.coords["atmosphere"] = arrays.pop("atmosphere")
    for key, (dims, values) in arrays.items():
        errors[key] = (tuple(names.get(d, d) for d in dims), values)
    for key in arrays:
        if key.startswith(("transmission_", "flux_", "transit_", "interpolation_")):
            quantity = key.split("_error_")[0]
            errors[key].attrs["long_name"] = accuracy.UNITS.get(quantity, report["units"]["interpolation"])
    report["tables"] = {"fit": f"exponential-sum fit at {args.points} amounts, bound {args.bound}",
                        "sort": f"sorted, {args.rule} rule",
                        "g-points": f"{args.terms} {args.quadrature}"}
    return report


def write_comparison(args, errors, report, centres, outputs):
    """The errors, the report and its picture, as files of `outputs`."""
    import json

    # matplotlib's compiled modules load with the signals held: an interrupt
    # inside an extension's initialisation is swallowed there.
    with atomic.signals_held():
        from . import plot

    report_path, picture_path = compare_outputs(args.compare)
    text = json.dumps(report, indent=1, allow_nan=False) + "\n"
    homogeneous = {"fit": errors["error_fit"].values, "sort": errors["error_sort"].values}
    arrays = {k: (errors[k].dims, errors[k].values) for k in errors.data_vars}
    if "atmosphere" in errors.coords:
        arrays["atmosphere"] = (("atmosphere",), errors["atmosphere"].values)
    fig = accuracy.figure(report, arrays, centres, homogeneous)
    write_report(outputs, errors, args.compare)
    with outputs.open(report_path) as sink:
        sink.write(text.encode())
    plot.save([fig], outputs.open(picture_path), os.path.splitext(picture_path)[1], step=atomic.signals_held)


def print_report(report, path):
    """The report's summary on standard error."""
    def line(entry):
        parts = []
        for name, label in (("fit", "fitted"), ("sort", "sorted")):
            over = entry.get(f"{name}_over_floor")
            parts.append(f"{label} {entry[name]['median']:.3g} (" + (f"{over:.2g}x the floor, " if over else "")
                         + f"worst {entry[name]['worst']:.3g})")
        out = ", ".join(parts)
        if entry.get("floor", {}).get("median") is not None:
            out += f", floor {entry['floor']['median']:.3g}"
        if entry.get("fit_beats_sort") is not None:
            out += f"; the fit better in {100 * entry['fit_beats_sort']:.0f} % of bins"
        return out

    print(f"{path}: median errors per bin", file=sys.stderr)
    homogeneous = report["homogeneous"]
    if homogeneous.get("median_ratio_sort_over_fit") is not None:
        print(f"  homogeneous: {line(homogeneous)}; sorted / fitted, median of the per-bin ratios:"
              f" {homogeneous['median_ratio_sort_over_fit']:.3g}", file=sys.stderr)
    for q, entry in report["all_atmospheres"].items():
        if entry["fit"]["median"] is not None:
            print(f"  {q}: {line(entry)}", file=sys.stderr)
    for axis, entry in report["interpolation"].items():
        for scheme in accuracy.SCHEMES:
            if axis in ("p", "t") and entry[scheme]["fit"]["median"] is not None:
                print(f"  a {axis} node rebuilt in {scheme}: {line(entry[scheme])}", file=sys.stderr)
    print(f"  {report['verdict']}", file=sys.stderr)


def describe(errors):
    e = errors[np.isfinite(errors)]
    return f"median {np.median(e):.3g}, largest {np.max(e):.3g}" if e.size else "none"


def run(args, xr):
    # Checks before any work.
    tree = args.tree is not None
    if tree:
        # The table's name comes with its bins.
        table.check_tree(args.tree)
        warning = []
    else:
        warning = table.check_output(args.output, args.input, args.mol_name, args.layout)
    if args.compare is not None:
        try:
            atomic.check_folder(args.compare, "--compare")
        except ValueError as e:
            raise Refused(str(e)) from None
    pattern = "{p}" in args.input or "{t}" in args.input
    if not pattern and not tree:
        check_outputs(args, [args.input])
    try:
        if args.quadrature == "own":
            quadrature = Quadrature(args.like.samples, args.like.weights)
        else:
            quadrature = (gauss_legendre(args.terms) if args.quadrature == "gauss-legendre"
                          else split_gauss_legendre(args.terms))
    except ValueError as e:
        raise Refused(f"--terms {args.terms} --quadrature {args.quadrature}: {_command.error_text(e)}") from None
    samples = np.asarray(quadrature.samples, dtype=np.float64)
    weights = np.asarray(quadrature.weights, dtype=np.float64)
    grid_warning = ktable.check_layout(args.layout, samples, weights) if args.like is None else None
    if args.like is not None:
        args.like.check(samples, weights)
    if args.method == "fit" or args.compare is not None:
        check_fit(args.points, quadrature)
    try:
        sigma, source = open_cube(args, xr)
    except MemoryError:
        raise Refused(f"{args.input}: memory ran out opening it") from None
    except RuntimeError as e:
        raise Refused(f"{args.input}: cannot be read ({_command.error_text(e)})") from None
    try:
        if pattern and not tree:
            check_outputs(args, sigma.attrs.get("files", ()))
        sigma = in_table_units(args, sigma)
        wavenumber = np.asarray(sigma[args.wavenumber].values, dtype=np.float64)
        if wavenumber.size < 2:
            raise Refused(f"the wavenumber grid has {wavenumber.size} point(s)")
        edges = (read_edges(args.bin_edges) if args.bin_edges is not None
                 else resolving_power_edges(wavenumber[0], wavenumber[-1], args.resolving_power))
        try:
            _expfit.spectral_cells(wavenumber, edges)
        except ValueError as e:
            raise Refused(str(e)) from None
        # The table's axes, checked as write_ktable will take them.
        axes = ktable.table_axes(sigma[args.p].values, sigma[args.p].attrs.get("units"), sigma[args.t].values,
                                 sigma[args.t].attrs.get("units"), (edges[1:] + edges[:-1]) / 2.0, "cm^-1", edges,
                                 names=(args.p, args.t, "bin"))
        ktable.check_axes(axes, args.layout, args.allow_single_axis)
        if tree:
            args.output = table.tree_output(args, edges)
            warning = table.check_output(args.output, args.input, args.mol_name, args.layout, args.tree)
            check_outputs(args, sigma.attrs.get("files", ()) if pattern else [args.input])

        client = table.open_client(args.scheduler) if args.scheduler is not None else None
        for line in warning + ([grid_warning] if grid_warning else []):
            print(f"{PROG}: warning: {line}", file=sys.stderr)
        if tree:
            table.make_tree_folders(args.output)
        try:
            return make_table(args, xr, sigma, wavenumber, edges, quadrature, client)
        finally:
            if client is not None:
                client.close()
    finally:
        if source is not None:
            source.close()


def make_table(args, xr, sigma, wavenumber, edges, quadrature, client):
    samples = np.asarray(quadrature.samples, dtype=np.float64)
    weights = np.asarray(quadrature.weights, dtype=np.float64)
    level = 1  # the table's one level of terms
    threads = args.j
    need_fit = args.method == "fit" or args.compare is not None
    # The fit starts from the sorted k of each cell and bin (at the table's
    # quadrature and rule), so that it is never worse than sorting on the
    # fit's own error.
    need_sort = True
    job = spectra._Job(xr, sigma, wavenumber, edges, args.wavenumber, None, PROG)
    shape = job.cell_shape + (job.bins,)
    k_fit = k_sort = T = None
    failed_fit = failed_sort = None
    if need_sort:
        print(f"{PROG}: sorting", file=sys.stderr)
        smallest, k = job.run(spectra._sorted_block, lambda b0, b1: (samples, weights, args.rule), threads, True,
                              client)
        k_sort = k.reshape(shape + (len(samples),))
        if not need_fit:
            # The largest of the automatic amounts.
            with np.errstate(divide="ignore"):
                largest = _expfit.thick_depth / smallest.reshape(shape)
        failed_sort = np.where(np.isnan(k_sort[..., 0]), "bad cross-sections", "")
    if need_fit:
        print(f"{PROG}: band transmissions of {math.prod(shape)} cells and bins", file=sys.stderr)
        amounts, transmissions = job.run(transmission_block, lambda b0, b1: (None, args.points), threads,
                                         True, client)
        T = xr.DataArray(transmissions.reshape(shape + (args.points,)), dims=(args.p, args.t, "bin", "u"))
        T.coords["amount"] = (T.dims, amounts.reshape(T.shape))
        print(f"{PROG}: fits", file=sys.stderr)
        bounds = None
        if args.bound == "g-interval":
            lower, upper = job.run(spectra._bounds_block, lambda b0, b1: (weights,), threads, None, client)
            bounds = (lower.reshape(shape + (len(samples),)), upper.reshape(shape + (len(samples),)))
        k_fit, failed_fit = fitted_k(T, quadrature, threads, client, start=k_sort, bounds=bounds)
        # A bin where a spectrum has no absorption at all is transparent,
        # not failed: its k is 0 (written as the floor below).
        clear = transparent(job, failed_fit != "")
        k_fit[clear] = 0.0
        failed_fit[clear] = ""
        largest = T.amount.values[..., -1]
    k, failed = (k_fit, failed_fit) if args.method == "fit" else (k_sort, failed_sort)
    # A transparent cell and bin has no amounts of its own: its floor is
    # taken from the largest amount of the whole table.
    usable = np.isfinite(largest) & (largest > 0)
    if np.all(failed != ""):
        raise Refused("every cell failed: no table written")
    if not usable.any():
        # No cell and bin absorbs: there is no amount to place the floor by,
        # and a k of 0 (or inf, sorted) is no value a reader takes.
        raise Refused(f"{args.input}: every cross-section is 0, no bin absorbs: there is no table to make")
    largest = np.where(usable, largest, np.max(largest[usable]))

    g = f"g_{level}"
    rule = "own" if args.quadrature == "own" else grid.quadrature_name(args.quadrature)
    dims = (args.p, args.t, "bin")
    ds = xr.Dataset(coords={args.p: sigma[args.p], args.t: sigma[args.t],
                            "bin": ("bin", (edges[1:] + edges[:-1]) / 2.0, {"units": "cm^-1"}),
                            g: (g, samples, {"quadrature": rule})})
    ds[f"exponents_{level}"] = (dims + (g,), k)
    ds[f"weights_{level}"] = (g, weights)
    ds["status"] = (dims, (failed != "").astype(np.int32))
    ds["message"] = (dims, failed.astype(str))
    # The floor of k that the table keeps for terms the amounts leave
    # unconstrained is taken from the largest amount of each cell and bin.
    ds["largest_amount"] = (dims, largest)
    if args.method == "fit":
        # The span each fitted curve was fitted on.
        ds["smallest_amount"] = (dims, T.amount.values[..., 0])
        ds["transmission_at_smallest"] = (dims, T.values[..., 0])
        ds["transmission_at_largest"] = (dims, T.values[..., -1])
    if args.method == "fit":
        method = f"exponential-sum fit of each bin's band transmission at {args.points} amounts"
        if args.bound == "g-interval":
            method += ", each k within its g-interval's sorted cross-sections"
    elif args.rule == "mean":
        method = "sorted cross-sections, mean of each g-interval"
    else:
        method = "sorted cross-sections, value at each g-point"
    method += f"; {args.terms} {args.quadrature} g-points; expfit {_expfit.version()}"
    report = None
    if args.compare is not None:
        errors, dense, exact = compare(args, xr, sigma, wavenumber, edges, T, k_fit, k_sort, weights, args.j, client)
        print(f"{PROG}: through layered atmospheres, line by line and by correlated-k", file=sys.stderr)
        report = host_report(args, xr, sigma, edges, errors, dense, exact, k_fit, k_sort, weights)
    # Every output of the run one transaction: all put in place together
    # once all are written, or none.
    try:
        with atomic.together(ending=True) as outputs, warnings.catch_warnings(record=True) as said:
            # The grid was warned of before any work; the span is said below.
            warnings.simplefilter("ignore", ktable.GridWarning)
            warnings.simplefilter("always", ktable.SpanWarning)
            ktable.write_ktable(ds, args.output, level=level, mol_name=args.mol_name, mol_mass=args.mol_mass,
                                amount_unit=AMOUNT_UNIT, bin_edges=edges, p=args.p, t=args.t, bin="bin",
                                method=method, doi=args.doi, key_iso_ll=args.key_iso_ll,
                                allow_single_axis=args.allow_single_axis, like=args.like,
                                layout=args.layout, on_failure=args.on_failure, outputs=outputs)
            if report is not None:
                write_comparison(args, errors, report, (edges[1:] + edges[:-1]) / 2.0, outputs)
    except ktable.FailedCells as e:
        raise Refused(f"{args.output}: {e}") from None
    for w in said:
        if issubclass(w.category, ktable.SpanWarning):
            print(f"{PROG}: warning: {w.message}", file=sys.stderr)

    if report is not None:
        fit_errors, sort_errors = errors["error_fit"].values, errors["error_sort"].values
        print(f"{args.compare}: largest transmission error per cell and bin", file=sys.stderr)
        print(f"  fitted: {describe(fit_errors)}", file=sys.stderr)
        print(f"  sorted ({args.rule}): {describe(sort_errors)}", file=sys.stderr)
        both = np.isfinite(fit_errors) & np.isfinite(sort_errors) & (fit_errors > 0)
        if both.any():
            # The median of the per-bin ratios, not a ratio of medians: how
            # much better the fit is in the typical bin.
            ratio = np.median(sort_errors[both] / fit_errors[both])
            print(f"  sorted / fitted, median of the per-bin ratios: {ratio:.3g}", file=sys.stderr)
        print_report(report, compare_outputs(args.compare)[0])

    lines = [f"  {args.p}={sigma[args.p].values[i]:g}, {args.t}={sigma[args.t].values[j]:g}, bin {b}"
             f" ({edges[b]:g} to {edges[b + 1]:g}): {failed[i, j, b]}" for i, j, b in zip(*np.nonzero(failed != ""))]
    total = math.prod(shape)
    if not lines:
        print(f"{args.output}: {total} cells and bins, {args.method}, {args.terms} terms", file=sys.stderr)
        return 0
    how = "filled from their neighbours" if args.on_failure == "fill" else "NaN"
    print(f"{args.output}: {len(lines)} of {total} cells and bins failed, their k {how}:", file=sys.stderr)
    for line in lines[:LISTED]:
        print(line, file=sys.stderr)
    if len(lines) > LISTED:
        print(f"  and {len(lines) - LISTED} more", file=sys.stderr)
    return 1


def main(argv=None):
    args = parse_args(argv)
    try:
        xr = require("xarray", PROG)
        require("h5py", PROG)
        return run(args, xr)
    except KeyboardInterrupt:
        print(f"{PROG}: interrupted, nothing written", file=sys.stderr)
        return _command.INTERRUPTED
    except Refused as e:
        print(f"{PROG}: {e}", file=sys.stderr)
        return _command.NOTHING_DONE
    except OSError as e:
        # A file that cannot be read or written: named, in one line.
        print(f"{PROG}: {_command.file_name(e, args.input)}: {_command.error_text(e)}; nothing written, every output"
              f" as it was", file=sys.stderr)
        return _command.NOTHING_DONE
    except RuntimeError as e:
        # NetCDF's and HDF5's failures to decode a chunk of the input.
        print(f"{PROG}: {args.input}: cannot be read ({_command.error_text(e)}); nothing written", file=sys.stderr)
        return _command.NOTHING_DONE
    except MemoryError:
        print(f"{PROG}: memory ran out; nothing written, every output as it was", file=sys.stderr)
        return _command.NOTHING_DONE
    except ValueError as e:
        # (A missing optional package goes on to _command.run, which names
        # it as every command does.)
        print(f"{PROG}: {_command.error_text(e)}", file=sys.stderr)
        return _command.NOTHING_DONE


def command():
    """main() as the command runs it, its standard error a Stream."""
    _, sys.stderr = _command.standard_streams()
    return main()


if __name__ == "__main__":
    _command.run(command, PROG)
