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
        [--quadrature gauss-legendre|split-gauss-legendre]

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

LOW, HIGH = 2000.0, 2100.0                      # cm^-1
WAVENUMBER = np.linspace(LOW, HIGH, 100001)     # cm^-1
EDGES = np.linspace(LOW, HIGH, 101)             # 100 bins of 1 cm^-1
P = np.array([0.01, 0.1, 1.0])                  # bar
T = np.array([300.0, 800.0, 1500.0])            # K
LINES = 800
C2 = 1.4387769                                  # second radiation constant, cm K
T_REF = 296.0                                   # K, the reference temperature of line lists


def cross_sections(seed=2023):
    """sigma (cm^2/molecule) on (p, t, wavenumber)."""
    rng = np.random.default_rng(seed)
    centre = rng.uniform(LOW - 2.0, HIGH + 2.0, LINES)
    strength = 10.0 ** rng.uniform(-23.0, -18.5, LINES)   # cm/molecule at T_REF
    energy = rng.uniform(0.0, 3000.0, LINES)               # lower-state energy, cm^-1
    gamma = rng.uniform(0.03, 0.08, LINES)                 # half width at 1 bar and T_REF, cm^-1
    sigma = np.zeros((len(P), len(T), WAVENUMBER.size))
    for j, t in enumerate(T):
        s = strength * (T_REF / t) ** 1.5 * np.exp(-C2 * energy * (1.0 / t - 1.0 / T_REF))
        for i, p in enumerate(P):
            g = gamma * p * (T_REF / t) ** 0.7
            for k in range(0, LINES, 100):
                d = WAVENUMBER[None, :] - centre[k:k + 100, None]
                sigma[i, j] += np.sum(s[k:k + 100, None] / np.pi * g[k:k + 100, None]
                                      / (d * d + g[k:k + 100, None] ** 2), axis=0)
    return xr.DataArray(sigma, dims=("p", "t", "wavenumber"), name="sigma",
                        coords={"p": ("p", P, {"units": "bar"}), "t": ("t", T, {"units": "K"}),
                                "wavenumber": ("wavenumber", WAVENUMBER, {"units": "cm^-1"})},
                        attrs={"units": "cm^2/molecule"})


def draw(errors, out):
    """Both tables' largest transmission error per bin, for three cells."""
    from matplotlib.figure import Figure

    fig = Figure(figsize=(8.0, 4.8), dpi=100, layout="constrained")
    ax = fig.subplots()
    centres = errors["bin"].values
    colours = ("#E69F00", "#56B4E9", "#009E73")
    for (i, j), colour in zip(((0, 0), (1, 1), (2, 2)), colours):
        cell = errors.isel(p=i, t=j)
        label = f"p = {P[i]:g} bar, T = {T[j]:g} K"
        ax.plot(centres, cell.error_sort, color=colour, linewidth=1.0, linestyle="--", label=f"sorted, {label}")
        ax.plot(centres, cell.error_fit, color=colour, linewidth=1.4, label=f"fitted, {label}")
    fitted, sorted_ = errors.error_fit.values, errors.error_sort.values
    ratio = np.median(sorted_) / np.median(fitted)
    ax.set_yscale("log")
    ax.set_xlim(LOW, HIGH)
    ax.set_xlabel("bin centre (cm$^{-1}$)")
    ax.set_ylabel("largest |T$_{table}$ - T$_{exact}$| over 600 amounts")
    ax.set_title(f"16 g-points per bin: fitted (solid) and sorted by the mean rule (dashed)\n"
                 f"over all {fitted.size} cells and bins, the median error of the fitted table is {ratio:.1f}x smaller",
                 fontsize="medium")
    ax.grid(True, which="major", color="0.9")
    ax.legend(loc="lower left", fontsize="x-small", ncols=2)
    fig.savefig(out)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--out", metavar="DIR", help="folder of the cube, the table and the errors (default: a temporary one)")
    p.add_argument("--plot", default="from_spectra.png", metavar="OUT",
                   help="the figure (.png, .svg or .pdf; default: %(default)s)")
    p.add_argument("--report-plot", metavar="OUT", help="a copy of the report's picture (.png)")
    p.add_argument("--quadrature", default="gauss-legendre", choices=("gauss-legendre", "split-gauss-legendre"),
                   help="the tables' g-points (default: %(default)s)")
    args = p.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        folder = Path(args.out or tmp)
        folder.mkdir(parents=True, exist_ok=True)
        cross_sections().to_dataset().to_netcdf(folder / "xsec_demo.nc")
        np.savetxt(folder / "edges.txt", EDGES, fmt="%.17g")
        status = xsec.main([str(folder / "xsec_demo.nc"), str(folder / "XS_demo.h5"),
                            "--bin-edges", str(folder / "edges.txt"), "--mol-name", "XS", "--mol-mass", "28.0",
                            "--method", "fit", "--quadrature", args.quadrature, "--compare", str(folder / "errors.nc")])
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
