"""python3 -m expfit.table: a cube of transmission curves in a NetCDF file,
fitted into an HDF5 k-table of the ExoMol layout.

    python3 -m expfit.table IN.nc OUT.h5 --var NAME --amount-dim NAME
        --mol-name NAME --mol-mass AMU --amount-unit UNIT
        [--level 5] [-j N | --scheduler ADDRESS] [--p P --t T --bin BIN]

The variable NAME of IN.nc holds the transmissions, on the amount dimension
(whose coordinate is the 60 amounts) and the pressure, temperature and bin
dimensions. The bin edges are the file's variable bin_edges where there is
one. A curve whose fit fails leaves NaN in its cells of the table: the
command names each, still writes the table and ends with status 1. Status 2:
the command could not run (arguments, input, output) and wrote nothing.
"""

import argparse
import sys

import numpy as np

from . import grid, ktable, units
from .optional import require

# Failed curves listed one by one before the rest are only counted.
LISTED = 20


def parse_args(argv):
    p = argparse.ArgumentParser(prog="python3 -m expfit.table",
                                description="Fits a NetCDF cube of transmission curves into an HDF5 k-table "
                                            "(ExoMol layout).")
    p.add_argument("input", metavar="IN.nc", help="NetCDF file of the transmission cube")
    p.add_argument("output", metavar="OUT.h5", help="the k-table to write")
    p.add_argument("--var", required=True, metavar="NAME", help="the transmission variable")
    p.add_argument("--amount-dim", required=True, metavar="NAME",
                   help="its dimension of the 60 absorber amounts (the coordinate holds them)")
    p.add_argument("--level", type=int, default=5, choices=range(1, 6), metavar="M",
                   help="the term level written, 1 to 5 (default: 5, 16 terms)")
    p.add_argument("--mol-name", required=True, metavar="NAME", help="the molecule, as mol_name")
    p.add_argument("--mol-mass", required=True, type=float, metavar="AMU",
                   help="its molecular mass in atomic mass units")
    p.add_argument("--amount-unit", required=True, metavar="UNIT",
                   help="the unit of the amounts: 'molecule cm^-2', 'g cm^-2', 'kg m^-2' or 'atm cm'")
    p.add_argument("--p", default="p", metavar="DIM", help="the pressure dimension (default: p)")
    p.add_argument("--t", default="t", metavar="DIM", help="the temperature dimension (default: t)")
    p.add_argument("--bin", default="bin", metavar="DIM", help="the bin dimension (default: bin)")
    where = p.add_mutually_exclusive_group()
    where.add_argument("-j", type=int, default=None, metavar="N",
                       help="fit on N threads (default: one per hardware thread)")
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="fit on the Dask cluster of this scheduler, e.g. tcp://host:8786")
    args = p.parse_args(argv)
    if args.j is not None and args.j < 1:
        p.error(f"-j must be at least 1, got {args.j}")
    return args


def failures(ds, curve_dims):
    """Lines naming each failed curve by its coordinates and its error."""
    status = ds["status"].values
    lines = []
    for index in zip(*np.nonzero(status)):
        cell = ", ".join(f"{d}={_value(ds, d, i)}" for d, i in zip(curve_dims, index))
        lines.append(f"  {cell}: {ds['message'].values[index]}")
    return lines


def _value(ds, dim, i):
    """The coordinate of index i on dim, or the index where there is none."""
    if dim not in ds.coords:
        return f"#{i}"
    value = ds[dim].values[i]
    return f"{value:g}" if np.issubdtype(type(value), np.number) else str(value)


def main(argv=None):
    args = parse_args(argv)
    xr = require("xarray", "python3 -m expfit.table")
    prog = "python3 -m expfit.table"
    try:
        # Known before the fit, not after it.
        units.molecules_per_cm2(args.amount_unit, args.mol_mass)
        with xr.open_dataset(args.input) as source:
            if args.var not in source:
                raise ValueError(f"{args.input} has no variable {args.var!r}")
            T = source[args.var]
            if args.amount_dim not in T.dims or args.amount_dim not in source.coords:
                raise ValueError(f"{args.var} needs the dimension {args.amount_dim!r} with the amounts as its"
                                 f" coordinate")
            amount = source[args.amount_dim].values
            T = T.load()
            edges = source["bin_edges"].values if "bin_edges" in source else None
    except (OSError, ValueError, KeyError) as e:
        print(f"{prog}: {e}", file=sys.stderr)
        return 2

    client = None
    if args.scheduler is not None:
        distributed = require("distributed", "--scheduler")
        client = distributed.Client(args.scheduler)
    try:
        ds = grid.fit_table(amount, T, dim=args.amount_dim, threads=args.j, progress=True, client=client)
    except ValueError as e:
        print(f"{prog}: {e}", file=sys.stderr)
        return 2
    finally:
        if client is not None:
            client.close()
    curve_dims = [d for d in T.dims if d != args.amount_dim]
    try:
        ktable.write_ktable(ds, args.output, level=args.level, mol_name=args.mol_name, mol_mass=args.mol_mass,
                            amount_unit=args.amount_unit, bin_edges=edges, p=args.p, t=args.t, bin=args.bin)
    except (OSError, ValueError) as e:
        print(f"{prog}: {e}", file=sys.stderr)
        return 2

    lines = failures(ds, curve_dims)
    total = int(ds["status"].size)
    if not lines:
        print(f"{args.output}: {total} curves fitted, level {args.level}", file=sys.stderr)
        return 0
    print(f"{args.output}: {len(lines)} of {total} curves failed, their cells NaN:", file=sys.stderr)
    for line in lines[:LISTED]:
        print(line, file=sys.stderr)
    if len(lines) > LISTED:
        print(f"  and {len(lines) - LISTED} more", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
