"""python3 -m expfit.table: a cube of transmission curves in a NetCDF file,
fitted into an HDF5 k-table that exo_k, TauREx and petitRADTRANS load.

    python3 -m expfit.table IN.nc (OUT.h5 | --tree DIR) --var NAME --amount-dim NAME
        --mol-name NAME --mol-mass AMU --amount-unit UNIT
        [--terms 1,2,4,8,16] [--quadrature RULE] [--tolerance X --measure error|max]
        [--frame general|program] [--level M] [--layout exomol|petitradtrans]
        [--like FILE] [--allow-single-axis] [--doi DOI] [--key-iso-ll KEY]
        [--on-failure stop|fill|nan] [--block CURVES] [--p-unit UNIT]
        [-j N | --scheduler ADDRESS] [--p P --t T --bin BIN]

The variable NAME of IN.nc holds the transmissions, on the amount dimension
(whose coordinate is the amounts) and the pressure, temperature and bin
dimensions. The bin edges are the file's variable bin_edges where there is
one. Everything is checked before the first curve is fitted: the names, the
units, the axes, the amounts (positive, ascending), the transmissions (finite,
within [0, 1]), the output (its folder, its suffix, not the input; its name
as each reader's finder takes it, warned of) and the scheduler. The cube
is then read, fitted and written block by block, so that memory stays
within a bound set by --block whatever the size of the cube.

The exit statuses are in STATUSES (and --help).
"""

import argparse
import contextlib
import math
import os
import sys

import numpy as np

from . import _command, _expfit, atomic, grid, ktable, units
from .optional import require

PROG = "python3 -m expfit.table"
# Curves read and fitted at a time: about 10 MB of transmissions in and
# some 30 MB of fits, whatever the size of the cube.
BLOCK = 10_000
# Seconds to reach a scheduler before giving up.
SCHEDULER_TIMEOUT = 5
STATUSES = """exit status: 0 every curve fitted and the table written; 1 some curves failed (named on
standard error) and the table written with their cells filled (--on-failure fill) or NaN (nan);
2 nothing done, the table as it was: bad arguments or input (an empty dimension included), failed
curves with --on-failure stop (the default), every curve failed, a scheduler that does not answer
within 5 s, memory exhausted, a table that cannot be written (a full disk, a size limit); 130
control-C. SIGTERM and SIGHUP end the command by that signal (a shell shows 143 and 129).
Whatever stops it, the table is whole or as it was, and no temporary file is left. Two runs
writing one table both write it whole: it is that of the run that ends last. A closed, full or
failing standard error loses the progress bar and the messages, never the table. A signal that
comes once the table is being renamed into place is ignored: the run ends with its own status."""


QUADRATURES = ("gauss-legendre", "split-gauss-legendre", "petitradtrans")


def _terms(text):
    try:
        terms = tuple(int(x) for x in text.split(","))
    except ValueError:
        raise argparse.ArgumentTypeError(f"--terms takes integers separated by commas, got {text!r}") from None
    return terms


class Refused(ValueError):
    """Bad arguments or input, found before any fit."""


def parse_args(argv):
    p = argparse.ArgumentParser(prog=PROG,
                                description="Fits a NetCDF cube of transmission curves into an HDF5 k-table.",
                                epilog=STATUSES)
    p.add_argument("input", metavar="IN.nc", help="NetCDF file of the transmission cube")
    p.add_argument("output", metavar="OUT.h5", nargs="?", help="the k-table to write (.h5 or .hdf5; none with --tree)")
    p.add_argument("--var", required=True, metavar="NAME", help="the transmission variable")
    p.add_argument("--amount-dim", required=True, metavar="NAME",
                   help="its dimension of the 60 absorber amounts (the coordinate holds them)")
    p.add_argument("--terms", type=_terms, default=None, metavar="N,N,...",
                   help="the term count of each level (default: 1,2,4,8,16)")
    p.add_argument("--quadrature", default=None, choices=QUADRATURES,
                   help="the g-quadrature of every level (default: gauss-legendre; with --layout petitradtrans"
                        " split-gauss-legendre, also named petitradtrans, and --terms 16)")
    p.add_argument("--tolerance", type=float, default=None, metavar="X",
                   help="write the first level whose --measure is within X for every curve (the cube is then"
                        " fitted twice: to find the level, and at it)")
    p.add_argument("--measure", default="error", choices=("error", "max"),
                   help="what --tolerance bounds: the level's error, or the largest |model - transmission|")
    p.add_argument("--frame", default="general", choices=("general", "program"),
                   help="the general frame (default), or the program's: 60 amounts, five levels, its weights")
    p.add_argument("--level", type=int, default=None, metavar="M",
                   help="the level written, from 1 (default: the last, 16 terms by default)")
    p.add_argument("--layout", default=None, choices=ktable.LAYOUTS,
                   help="the file's layout (default: exomol, or that of --like); petitradtrans needs"
                        " petitRADTRANS's 16-point grid")
    naming_options(p)
    p.add_argument("--on-failure", default="stop", choices=ktable.ON_FAILURE,
                   help="a curve whose fit fails: stop and write nothing (default), fill its cell from the nearest"
                        " good temperature, else pressure, or leave NaN")
    p.add_argument("--block", type=int, default=BLOCK, metavar="CURVES",
                   help=f"curves read and fitted at a time (default: {BLOCK})")
    p.add_argument("--mol-name", required=True, metavar="NAME", help="the molecule, as mol_name")
    metadata_options(p)
    single_axis_option(p)
    p.add_argument("--mol-mass", required=True, type=float, metavar="AMU",
                   help="its molecular mass in atomic mass units")
    p.add_argument("--amount-unit", required=True, metavar="UNIT",
                   help="the unit of the amounts: 'molecule cm^-2', 'g cm^-2', 'kg m^-2' or 'atm cm'")
    p.add_argument("--p", default="p", metavar="DIM", help="the pressure dimension (default: p)")
    p.add_argument("--t", default="t", metavar="DIM", help="the temperature dimension (default: t)")
    p.add_argument("--bin", default="bin", metavar="DIM", help="the bin dimension (default: bin)")
    p.add_argument("--p-unit", default=None, choices=tuple(units.PRESSURE_TO_BAR), metavar="UNIT",
                   help="the unit of pressures that have no units attribute (default: bar, said on standard"
                        " error; values above 1e4 are refused without it)")
    where = p.add_mutually_exclusive_group()
    where.add_argument("-j", type=int, default=None, metavar="N",
                       help="fit on N threads; 0, the default, one per hardware thread")
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="fit on the Dask cluster of this scheduler, e.g. tcp://host:8786")
    args = p.parse_args(argv)
    settle_naming(p, args)
    if args.like is not None:
        # One level on the other table's g-points.
        if args.frame == "program":
            p.error("--like with --frame program: the program's frame has its own five levels")
        if args.terms is not None and args.terms != (len(args.like.samples),):
            p.error(f"--terms {','.join(map(str, args.terms))} with --like {args.like.path}: that table has one"
                    f" level of {len(args.like.samples)} g-points")
        given = "split-gauss-legendre" if args.quadrature == "petitradtrans" else args.quadrature
        if given is not None and given != like_quadrature(args.like):
            p.error(f"--quadrature {args.quadrature} with --like {args.like.path}: that table is on"
                    f" {args.like.quadrature or 'its own grid'}")
        args.terms = (len(args.like.samples),)
        args.quadrature = args.like.quadrature or "own"
    if args.layout == "petitradtrans":
        # One level of 16 terms on petitRADTRANS's grid, unless told otherwise.
        args.quadrature = args.quadrature or "split-gauss-legendre"
        if args.terms is None and args.frame == "general":
            args.terms = (ktable.PRT_POINTS,)
    args.quadrature = args.quadrature or "gauss-legendre"
    if args.tolerance is not None:
        if args.level is not None:
            p.error("--level and --tolerance both choose the level written: give one")
        if args.layout == "petitradtrans":
            p.error("--tolerance with --layout petitradtrans: petitRADTRANS loads 16 g-points only, so the level"
                    " written is the one of 16 terms")
    args.j = _command.threads_option(p, args.j)
    if args.block < 1:
        p.error(f"--block must be at least 1, got {args.block}")
    return args


def metadata_options(p):
    """The options of a table's metadata, shared by the table commands."""
    p.add_argument("--doi", default="", metavar="DOI", help="the DOI of the line data or of the table, as DOI")
    p.add_argument("--key-iso-ll", default="", metavar="KEY",
                   help="the isotopologue and line list, as key_iso_ll (ExoMol's, e.g. 12C-1H4__YT34to10)")


def naming_options(p):
    """--tree and --like, shared by the table commands."""
    p.add_argument("--tree", metavar="DIR",
                   help="write into petitRADTRANS's folder tree under its input folder DIR, by the name its finder"
                        " looks for (opacities/lines/correlated_k/MOL/ISO/ISO__MOL-SOURCE.R<R>_<range>mu"
                        ".ktable.petitRADTRANS.h5; SOURCE from --key-iso-ll, else expfit); the petitradtrans layout")
    p.add_argument("--like", metavar="FILE",
                   help="a k-table this one will be used beside: take its g-points (one level on them), its layout"
                        " and, for a table in petitRADTRANS's tree, that tree (TauREx and petitRADTRANS read every"
                        " species with the first one's g-points)")


def like_quadrature(like):
    """The --quadrature that a --like table's grid is on."""
    return like.quadrature or "own"


def settle_naming(p, args):
    """--tree, --like, the layout and the output, checked against each other
    (usage errors); args.like becomes a ktable.Like."""
    if args.like is not None:
        try:
            args.like = ktable.Like(args.like)
        except ValueError as e:
            p.error(f"--{e}")
        if args.tree is None and args.output is None and args.like.tree is not None:
            args.tree = args.like.tree
        if args.layout is None:
            args.layout = args.like.layout
    if args.tree is not None:
        if args.output is not None:
            p.error("--tree names the table itself: give no OUT.h5")
        if args.layout == "exomol":
            p.error("--tree writes petitRADTRANS's layout: leave --layout exomol out")
        args.layout = "petitradtrans"
    elif args.output is None:
        p.error("give OUT.h5, the table to write, or --tree DIR")
    args.layout = args.layout or "exomol"


def tree_output(args, edges):
    """The table's path in petitRADTRANS's tree (--tree), its folders made;
    ValueError for a molecule the tree cannot name."""
    source = args.key_iso_ll.split("__", 1)[1] if "__" in args.key_iso_ll else "expfit"
    return ktable.prt_path(args.tree, args.mol_name, edges, source)


def check_tree(tree):
    """Refused where petitRADTRANS's input folder `tree` is missing."""
    if not os.path.isdir(tree):
        raise Refused(f"--tree {tree}: no such folder (petitRADTRANS's input folder, which holds opacities/)")


def make_tree_folders(output):
    os.makedirs(os.path.dirname(output), exist_ok=True)


def single_axis_option(p):
    p.add_argument("--allow-single-axis", action="store_true",
                   help="write a table of one pressure or one temperature, that value written twice with the same k"
                        " (the readers interpolate between two values of each axis)")


def check_output(output, input_path, mol_name, layout="exomol", tree=False):
    """Refused for an output the readers or the system would refuse; the
    warnings (returned, one line each) for a name that a reader's finder
    does not find, or reads another molecule from. tree: the output is in
    a petitRADTRANS tree whose folders are made later."""
    try:
        # The folder of the file written: through a symbolic link, that of
        # the file it names.
        atomic.check_folder(output if not tree else os.path.join(tree, "table.h5"), "")
    except ValueError as e:
        raise Refused(str(e)) from None
    try:
        warnings = ktable.name_warnings(output, mol_name, layout)
    except ValueError as e:
        raise Refused(str(e)) from None
    try:
        atomic.check_targets({"the table": output}, [input_path])
    except atomic.SamePath as e:
        raise Refused(str(e)) from None
    return warnings


def check_amounts(amount, dim, frame):
    a = np.asarray(amount, dtype=np.float64)
    if frame == "program" and a.shape != (grid.PROGRAM_POINTS,):
        raise Refused(f"the amount dimension {dim!r} must have 60 amounts in the program's frame, got {a.size}")
    if a.size == 0:
        raise Refused(f"the amount dimension {dim!r} has no amounts")
    bad = np.flatnonzero(~(np.isfinite(a) & (a > 0.0)))
    if bad.size:
        raise Refused(f"the amounts {dim!r} must be finite and positive: {a[bad[0]]!r} at index {bad[0]}")
    down = np.flatnonzero(np.diff(a) <= 0.0)
    if down.size:
        i = down[0]
        raise Refused(f"the amounts {dim!r} must be strictly ascending: {a[i + 1]!r} at index {i + 1} follows"
                      f" {a[i]!r}")
    return a


def blocks(shape, size):
    """Slices of the ascending (p, t, bin) axes, each of about `size`
    curves: whole rows of bins where they fit, else parts of a row."""
    P, T, B = shape
    for i in range(P):
        if B <= size:
            step = max(1, size // B)
            for j in range(0, T, step):
                yield slice(i, i + 1), slice(j, min(T, j + step)), slice(0, B)
        else:
            for j in range(T):
                for b in range(0, B, size):
                    yield slice(i, i + 1), slice(j, j + 1), slice(b, min(B, b + size))


class Cube:
    """The transmission variable of the input, read block by block in the
    ascending order of the axes."""

    def __init__(self, variable, dims, axes):
        self.variable, self.dims, self.axes = variable, dims, axes   # dims: p, t, bin, amount

    def read(self, where):
        index = {}
        order = {}
        for dim, key, s in zip(self.dims[:3], ("p", "t", "bin"), where):
            wanted = self.axes.order[key][s]
            lo, hi = int(wanted.min()), int(wanted.max()) + 1
            index[dim] = slice(lo, hi)
            order[dim] = wanted - lo
        # A range of the file, put in ascending order in memory.
        part = self.variable.isel(index).transpose(*self.dims).values
        p, t, b = (order[d] for d in self.dims[:3])
        return np.asarray(part[np.ix_(p, t, b)], dtype=np.float64)


def check_transmissions(cube, dims, block):
    """Finite and within [0, 1], the first bad value named by its cell."""
    for where in blocks(cube.axes.shape, block):
        t = cube.read(where)
        bad = ~(np.isfinite(t) & (t >= 0.0) & (t <= 1.0))
        if bad.any():
            index = tuple(int(x) for x in np.argwhere(bad)[0])
            cell = tuple(s.start + i for s, i in zip(where, index[:3]))
            raise Refused(f"transmissions must be finite and within [0, 1]: {t[index]!r} at"
                          f" {cube.axes.cell(cell)}, amount index {index[3]} on {dims[3]!r}")


def open_client(address):
    distributed = require("distributed", "--scheduler")
    try:
        return distributed.Client(address, timeout=SCHEDULER_TIMEOUT)
    except (OSError, TimeoutError, ValueError) as e:
        raise Refused(f"--scheduler {address}: not reachable within {SCHEDULER_TIMEOUT} s ({e})") from None


def main(argv=None):
    """The command's body: its exit status (see expfit._command)."""
    # Standard error that is closed, full or fails loses the bar and the
    # messages alone; xarray's and Dask's warnings write there too.
    _, sys.stderr = _command.standard_streams()
    args = parse_args(argv)
    client = None
    try:
        try:
            xr = require("xarray", PROG)
            per_cm2 = units.molecules_per_cm2(args.amount_unit, args.mol_mass)
            if not (math.isfinite(args.mol_mass) and args.mol_mass > 0.0):
                raise Refused(f"--mol-mass must be a positive molecular mass in atomic mass units, got"
                              f" {args.mol_mass!r}")
            settings = _settings(args)
            samples, weights = settings_quadrature(args, settings)
            if args.tree is None:
                warning = check_output(args.output, args.input, args.mol_name, args.layout)
            else:
                check_tree(args.tree)
            source = xr.open_dataset(args.input, cache=False)
        except OSError as e:
            print(f"{PROG}: {_command.file_name(e, args.input)}: {_command.error_text(e)}", file=sys.stderr)
            return _command.NOTHING_DONE
        except ValueError as e:
            print(f"{PROG}: {_command.error_text(e)}", file=sys.stderr)
            return _command.NOTHING_DONE
        except MemoryError:
            print(f"{PROG}: {args.input}: memory ran out opening the cube", file=sys.stderr)
            return _command.NOTHING_DONE
        with source:
            try:
                cube, amount = _checked_input(source, args)
                if args.scheduler is not None:
                    client = open_client(args.scheduler)
                if args.tree is not None:
                    args.output = tree_output(args, cube.axes.edges)
                    warning = check_output(args.output, args.input, args.mol_name, args.layout, args.tree)
                check_transmissions(cube, cube.dims, args.block)
            except (OSError, ValueError, KeyError) as e:
                print(f"{PROG}: {e}", file=sys.stderr)
                return _command.NOTHING_DONE
            except MemoryError:
                print(f"{PROG}: {args.input}: memory ran out reading the cube", file=sys.stderr)
                return _command.NOTHING_DONE
            except RuntimeError as e:
                # NetCDF's and HDF5's failures to decode a chunk.
                print(f"{PROG}: {args.input}: cannot be read ({_command.error_text(e)})", file=sys.stderr)
                return _command.NOTHING_DONE
            for line in warning + ([args.grid_warning] if args.grid_warning else []):
                print(f"{PROG}: warning: {line}", file=sys.stderr)
            if args.tree is not None:
                make_tree_folders(args.output)
            if args.tolerance is not None:
                level = _level_for_tolerance(cube, amount, settings, args, client)
                settings = dict(settings, tolerance=None, terms=settings["terms"][:level])
                args.level = level
                samples, weights = settings_quadrature(args, settings)
            return _fit(cube, amount, samples, weights, per_cm2, args, client, settings)
    finally:
        if client is not None:
            with contextlib.suppress(Exception):
                client.close(timeout=SCHEDULER_TIMEOUT)


def _settings(args):
    """fit_table's settings from the options, checked; the level written."""
    terms = args.terms
    if args.frame == "program":
        if terms is not None or args.quadrature != "gauss-legendre":
            raise Refused("--frame program fits kabsmain's five levels on its own weights: leave --terms and"
                          " --quadrature out")
    quadrature = args.quadrature
    if quadrature == "own":
        # A --like table on a grid of its own: one level on its g-points.
        quadrature, terms = _expfit.Quadrature(args.like.samples, args.like.weights), None
    settings = {"terms": terms, "quadrature": quadrature, "tolerance": args.tolerance,
                "measure": args.measure, "frame": args.frame}
    try:
        settings["terms"] = grid._level_terms(settings)
    except (TypeError, ValueError) as e:
        raise Refused(f"--terms, --quadrature, --tolerance: {e}") from None
    if args.frame == "program":
        settings["terms"] = None
    if args.level is None:
        args.level = len(grid._level_terms(settings))
    if not 1 <= args.level <= len(grid._level_terms(settings)):
        raise Refused(f"--level must be 1 to {len(grid._level_terms(settings))}, the levels of --terms, got {args.level}")
    return settings


def settings_quadrature(args, settings):
    """The samples and weights of the level written, checked against the
    layout."""
    samples, weights = grid.level_quadratures(grid._level_terms(settings), settings["quadrature"],
                                              settings["frame"])[args.level - 1]
    note = ktable.check_layout(args.layout, samples, weights)
    args.grid_warning = note if args.like is None else None
    if args.like is not None:
        # Its very bits: exo_k's database takes tables together only on
        # equal g-grids.
        args.like.check(samples, weights)
        return args.like.samples, args.like.weights
    return samples, weights


def _level_for_tolerance(cube, amount, settings, args, client):
    """The first level whose measure is within the tolerance for every
    curve: the cube fitted once with the tolerance, each curve stopping at
    its own level."""
    terms = grid._level_terms(settings)
    bar = grid._Progress(True, math.prod(cube.axes.shape))
    highest, unmet, done = 0, 0, 0
    try:
        for where in blocks(cube.axes.shape, args.block):
            t = cube.read(where)
            xr = require("xarray", PROG)
            offset = done
            ds = grid.fit_table(amount, xr.DataArray(t, dims=("p", "t", "bin", "u")), threads=args.j, client=client,
                                progress=lambda d, _, offset=offset: bar.to(offset + d), **settings)
            chosen = ds["chosen"].values[ds["status"].values == 0]
            unmet += int(np.count_nonzero(chosen == 0))
            highest = max(highest, int(chosen.max(initial=0)))
            done += math.prod(t.shape[:3])
    finally:
        bar.close()
    level = len(terms) if unmet else max(highest, 1)
    what = "error" if args.measure == "error" else "largest difference"
    if unmet:
        print(f"{PROG}: {unmet} curves have no level with {what} within {args.tolerance:g}: writing the last,"
              f" level {level} ({terms[level - 1]} terms)", file=sys.stderr)
    else:
        print(f"{PROG}: level {level} ({terms[level - 1]} terms) is the first with {what} within"
              f" {args.tolerance:g} for every curve", file=sys.stderr)
    return level


def _checked_input(source, args):
    if args.var not in source:
        raise Refused(f"{args.input} has no variable {args.var!r}")
    T = source[args.var]
    dims = (args.p, args.t, args.bin, args.amount_dim)
    options = {args.p: "--p", args.t: "--t", args.bin: "--bin", args.amount_dim: "--amount-dim"}
    if len(set(dims)) != 4:
        raise Refused("--p, --t, --bin and --amount-dim must name four different dimensions")
    missing = [d for d in dims if d not in T.dims]
    if missing:
        raise Refused(f"{args.var} has no dimension {missing[0]!r} ({options[missing[0]]}); its dimensions are"
                      f" {', '.join(T.dims)}")
    extra = [d for d in T.dims if d not in dims]
    if extra:
        raise Refused(f"{args.var} has the dimension {extra[0]!r} besides pressure, temperature, bin and amount")
    for d in dims:
        if d not in source.coords:
            raise Refused(f"the dimension {d!r} ({options[d]}) of {args.var} needs its values as a coordinate")
        if T.sizes[d] == 0:
            raise Refused(f"{args.var} has no curves: its dimension {d!r} ({options[d]}) is empty")
    amount = check_amounts(source[args.amount_dim].values, args.amount_dim, args.frame)
    edges = source["bin_edges"].values if "bin_edges" in source else None
    edge_units = source["bin_edges"].attrs.get("units") if "bin_edges" in source else None
    p_units, note = units.pressure_units(source[args.p].attrs.get("units"), source[args.p].values, args.p,
                                         default=args.p_unit)
    notes = [note] if note else []
    if "units" not in source[args.t].attrs:
        notes.append(f"the temperatures {args.t!r} have no units attribute: taken as K")
    if "units" not in source[args.bin].attrs:
        notes.append(f"the bins {args.bin!r} have no units attribute: taken as cm^-1")
    axes = ktable.table_axes(source[args.p].values, p_units, source[args.t].values,
                             source[args.t].attrs.get("units"), source[args.bin].values,
                             source[args.bin].attrs.get("units"), edges, names=(args.p, args.t, args.bin),
                             edge_units=edge_units)
    ktable.check_axes(axes, args.layout, args.allow_single_axis)
    for note in notes:
        print(f"{PROG}: {note}", file=sys.stderr)
    return Cube(T, dims, axes), amount


def refused(bar, text):
    """Status 2 with its message, below the progress bar."""
    bar.close()
    print(f"{PROG}: {text}", file=sys.stderr)
    return _command.NOTHING_DONE


def _fit(cube, amount, samples, weights, per_cm2, args, client, settings):
    axes = cube.axes
    total = math.prod(axes.shape)
    bar = grid._Progress(True, total)
    method = ktable.describe(args.level, len(samples), args.amount_unit,
                             grid.quadrature_name(settings["quadrature"], settings["frame"]))
    name = f"exponents_{args.level}"
    largest = float(amount[-1])
    try:
        # The run's one output, its transaction ending the run: a signal
        # from its rename on is ignored, so that status 130 (or the end by
        # SIGTERM, SIGHUP) always means the table as it was.
        with atomic.together(ending=True) as outputs, \
                ktable.KTableWriter(args.output, axes, samples, weights, mol_name=args.mol_name,
                                    mol_mass=args.mol_mass, per_cm2=per_cm2, method=method, layout=args.layout,
                                    quadrature=grid.quadrature_name(settings["quadrature"], settings["frame"]),
                                    amount_unit=args.amount_unit, doi=args.doi, key_iso_ll=args.key_iso_ll,
                                    allow_single_axis=args.allow_single_axis, outputs=outputs) as writer:
            done = 0
            for where in blocks(axes.shape, args.block):
                t = cube.read(where)
                xr = require("xarray", PROG)
                curves = xr.DataArray(t, dims=("p", "t", "bin", "u"))
                offset = done
                ds = grid.fit_table(amount, curves, threads=args.j, client=client,
                                    progress=lambda d, _, offset=offset: bar.to(offset + d), **settings)
                span = np.stack([ds[n].values for n in ktable.SPAN_OF_FIT], axis=-1)
                writer.put(where, ds[name].values, np.full(t.shape[:3], largest), ds["status"].values,
                           ds["message"].values, span=span)
                done += math.prod(t.shape[:3])
                bar.to(done)
            bar.close()
            failures = writer.failures()
            short = writer.short_span()
            count = int(np.count_nonzero(writer.failed))
            if count == total:
                # A table of nothing but failures is no table: never over a good one.
                raise ktable.FailedCells(f"every one of the {total} curves failed, the table is not written:\n"
                                         + "\n".join(failures), writer.listed, count)
            writer.finish(args.on_failure)
    except ktable.FailedCells as e:
        return refused(bar, f"{args.output}: {e}")
    except OSError as e:
        return refused(bar, f"{_command.file_name(e, args.output)}: {_command.error_text(e)}; left as it was")
    except ValueError as e:
        return refused(bar, str(e))
    except MemoryError:
        return refused(bar, f"memory ran out fitting the cube; {args.output} is left as it was")
    except RuntimeError as e:
        return refused(bar, f"{args.input}: cannot be read ({_command.error_text(e)}); {args.output} is left as it"
                            f" was")
    finally:
        bar.close()
    for line in short[:1]:
        print(f"{PROG}: warning: {line}", file=sys.stderr)
    for line in short[1:]:
        print(line, file=sys.stderr)
    if not count:
        print(f"{args.output}: {total} curves fitted, level {args.level}", file=sys.stderr)
        return _command.FITTED
    how = "filled from their neighbours" if args.on_failure == "fill" else "NaN"
    print(f"{args.output}: {count} of {total} curves failed, their cells {how}:", file=sys.stderr)
    for line in failures:
        print(line, file=sys.stderr)
    return _command.SOME_FAILED


if __name__ == "__main__":
    _command.run(main, PROG)
