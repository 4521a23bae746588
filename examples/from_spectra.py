#!/usr/bin/env python3
"""From cross-sections to k-tables: synthetic line spectra on a pressure x
temperature grid, made into a fitted and a sorted k-table by
`python3 -m expfit.xsec`, and a figure of how well each reproduces the
exact band transmission of every bin.

The spectra: 800 Lorentz lines at random positions in 2000-2100 cm^-1, with
log-uniform strengths at 296 K, random lower-state energies that set how
the strengths change with temperature, and half widths proportional to
pressure, on a grid of 0.001 cm^-1 (100,001 points), for 3 pressures x 3
temperatures. The bins: 100 of 1 cm^-1. The command makes each bin's band
transmission at 60 amounts spanning nearly transparent to nearly opaque,
fits it with 16 terms, sorts the same cross-sections at the same 16
g-points, and with --compare writes per cell and bin the largest difference
of each table's transmission from the exact one at 600 amounts, and the
report of both tables through layered atmospheres of the cube's nodes
(column transmission, thermal emission flux, transit chords, against
line-by-line and the floor of correlated-k) and of the grid's
interpolation; this prints the report's figures.

Usage (from the source tree, with the package built in build/):
    PYTHONPATH=build/python python3 examples/from_spectra.py [--out DIR] [--plot OUT] [--report-plot OUT]
        [--quadrature split-gauss-legendre|gauss-legendre] [--bound none|g-interval]

The cube, the table and the errors are written in DIR, made if it does not
exist (default: a temporary folder, removed at the end).
"""

import argparse
import json
import shutil
import tempfile
from pathlib import Path

import numpy as np
import xarray as xr

from expfit import xsec
from xsec_cube import cross_sections as line_cross_sections

LOW, HIGH = 2000.0, 2100.0                      # cm^-1
WAVENUMBER = np.linspace(LOW, HIGH, 100001)     # cm^-1
EDGES = np.linspace(LOW, HIGH, 101)             # 100 bins of 1 cm^-1
P = np.array([0.01, 0.1, 1.0])                  # bar
T = np.array([300.0, 800.0, 1500.0])            # K
LINES = 800


def cross_sections(seed=2023):
    """sigma (cm^2/molecule) on (p, t, wavenumber)."""
    return line_cross_sections(WAVENUMBER, P, T, LINES, seed)


# The cells whose errors are drawn bin by bin: low, middle and high
# pressure and temperature.
SHOWN = ((0, 0), (1, 1), (2, 2))
COLOURS = ("#E69F00", "#56B4E9", "#009E73")


def draw(errors, out):
    """Above, both tables' largest transmission error per bin for three
    cells; below, the distribution of the ratio sorted / fitted of every cell
    and bin, the per-bin gain of the fit."""
    from matplotlib.figure import Figure

    fig = Figure(figsize=(8.0, 7.6), dpi=100, layout="constrained")
    top, bottom = fig.subplots(2, 1, height_ratios=(1.4, 1.0))
    centres = errors["bin"].values
    for (i, j), colour in zip(SHOWN, COLOURS):
        cell = errors.isel(p=i, t=j)
        label = f"p = {P[i]:g} bar, T = {T[j]:g} K"
        top.plot(centres, cell.error_sort, color=colour, linewidth=0.9, linestyle=(0, (4, 2)), label=f"sorted, {label}")
        top.plot(centres, cell.error_fit, color=colour, linewidth=1.5, label=f"fitted, {label}")
    top.set_yscale("log")
    top.set_xlim(LOW, HIGH)
    top.set_xlabel("bin centre (cm$^{-1}$)")
    top.set_ylabel("largest |T$_{table}$ − T$_{exact}$|\nover 600 amounts")
    top.set_title("Fitted: 16 exponentials fitted to each bin's band transmission (solid).\n"
                  "Sorted: each g-point's k the mean of the bin's sorted cross-sections over its share of g (dashed).",
                  fontsize="medium")
    top.grid(True, which="major", color="0.9")
    top.legend(loc="lower left", fontsize="x-small", ncols=2)

    # The gain per cell and bin: how many times smaller the fitted table's
    # error is than the sorted one's.
    ratio = (errors.error_sort / errors.error_fit).values.ravel()
    ratio = ratio[np.isfinite(ratio) & (ratio > 0)]
    median = float(np.median(ratio))
    better = 100.0 * np.count_nonzero(ratio > 1.0) / ratio.size
    edges = np.geomspace(ratio.min(), ratio.max(), 40)
    bottom.hist(ratio, bins=edges, color="#0072B2", alpha=0.8)
    bottom.set_xscale("log")
    bottom.axvline(1.0, color="black", linewidth=1.0)
    bottom.axvline(median, color="#D55E00", linewidth=1.4, linestyle=(0, (6, 2)))
    bottom.text(1.0, 0.97, " equal ", transform=bottom.get_xaxis_transform(), ha="right", va="top",
                fontsize="small")
    bottom.text(median, 0.97, f" median {median:.1f}", transform=bottom.get_xaxis_transform(), ha="left", va="top",
                fontsize="small", color="#D55E00")
    bottom.set_xlabel("sorted table's error / fitted table's error, per cell and bin (above 1: the fit is better)")
    bottom.set_ylabel("cells and bins")
    bottom.set_title(f"All {ratio.size} cells and bins: the fitted table's error is the smaller in {better:.0f} % of them",
                     fontsize="medium")
    bottom.grid(True, which="major", color="0.9")
    fig.savefig(out)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--out", metavar="DIR", help="folder of the cube, the table and the errors (default: a temporary one)")
    p.add_argument("--plot", default="from_spectra.png", metavar="OUT",
                   help="the figure (.png, .svg or .pdf; default: %(default)s)")
    p.add_argument("--report-plot", metavar="OUT", help="a copy of the report's picture (.png)")
    p.add_argument("--quadrature", default="split-gauss-legendre", choices=("split-gauss-legendre", "gauss-legendre"),
                   help="the tables' g-points (default: %(default)s, the command's)")
    p.add_argument("--bound", default="none", choices=("none", "g-interval"),
                   help="the fit's bounds (default: %(default)s, the command's)")
    args = p.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        folder = Path(args.out or tmp)
        folder.mkdir(parents=True, exist_ok=True)
        cross_sections().to_dataset().to_netcdf(folder / "xsec_demo.nc")
        np.savetxt(folder / "edges.txt", EDGES, fmt="%.17g")
        status = xsec.main([str(folder / "xsec_demo.nc"), str(folder / "XS_demo.h5"),
                            "--bin-edges", str(folder / "edges.txt"), "--mol-name", "XS", "--mol-mass", "28.0",
                            "--method", "fit", "--quadrature", args.quadrature, "--bound", args.bound,
                            "--compare", str(folder / "errors.nc")])
        if status != 0:
            raise SystemExit(status)
        with xr.open_dataset(folder / "errors.nc") as errors:
            draw(errors.load(), args.plot)
        report = json.loads((folder / "errors.json").read_text())
        if args.report_plot:
            shutil.copyfile(folder / "errors.png", args.report_plot)
    print_figures(report)
    print(f"wrote {args.plot}" + (f" and {args.report_plot}" if args.report_plot else ""))


def print_figures(report):
    """The report's medians over the bins: each table's error and its ratio
    to the floor's, and the share of bins where the fit is the better."""
    print(f"{'':28} {'fitted':>9} {'sorted':>9} {'floor':>9} {'fit/floor':>9} {'sort/floor':>10} {'fit better':>10}")
    rows = [("homogeneous paths", report["homogeneous"])]
    rows += [(f"{q} ({', '.join(e['atmospheres'])})" if q == "flux" else q, e)
             for q, e in report["all_atmospheres"].items()]
    rows += [(f"interpolated over {axis}, {scheme}", report["interpolation"][axis][scheme])
             for axis in ("p", "t") if axis in report["interpolation"] for scheme in ("log k", "k")]
    for name, e in rows:
        floor = e.get("floor", {}).get("median")
        ratios = (f"{e['fit_over_floor']:9.2f} {e['sort_over_floor']:10.2f}" if floor else f"{'':9} {'':10}")
        print(f"{name:28} {e['fit']['median']:9.3g} {e['sort']['median']:9.3g} {floor or float('nan'):9.3g} {ratios}"
              f" {100 * e['fit_beats_sort']:9.0f}%")
    print(report["verdict"])


if __name__ == "__main__":
    main()
