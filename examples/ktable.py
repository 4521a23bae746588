#!/usr/bin/env python3
"""Builds a small correlated-k table of synthetic methane bands, writes it as
an HDF5 k-table in the ExoMol layout, reads it back and draws k(g) of a few
cells.

Each cell of 3 pressures x 4 temperatures x 5 bins is a Malkmus random band
(see examples/kdistribution.py) whose mean line intensity over spacing S
falls with temperature and varies over the bins, and whose width parameter B
(four times the mean Lorentz half-width over the mean line spacing) grows in
proportion to pressure, as pressure broadening widens lines, and falls with
temperature as T^-0.75: the cells of 0.01 bar have narrow, strong lines and a
k(g) over many decades, those of 1 bar wide, overlapping lines. Its transmission at 60
amounts from 0.001 to 1000 atm cm is fitted by expfit.fit_table, and the 16
exponents of each cell are written by expfit.write_ktable as kcoeff in
cm^2/molecule, at the Gauss-Legendre nodes g of the 16-term level.

Usage (from the source tree, with the package built in build/):
    PYTHONPATH=build/python python3 examples/ktable.py [--out DIR] [--plot OUT]

The cube is written as DIR/ch4_cube.nc (the variable transmission on p, t,
bin and u, the input of `python3 -m expfit.table` and of the README's
snippet) and the table in DIR as petitRADTRANS's input folder, by a name
that exo_k, TauREx and petitRADTRANS all find as CH4:
DIR/opacities/lines/correlated_k/CH4/12C-1H4/12C-1H4__CH4-demo.R50_7.62-8.42mu.ktable.petitRADTRANS.h5;
DIR is made if it does not exist (default: a temporary folder, removed at
the end).
"""

import argparse
import math
import tempfile
from pathlib import Path

import numpy as np
import xarray as xr

import expfit
from expfit.units import LOSCHMIDT_CM3

P = np.array([0.01, 0.1, 1.0])                             # bar
T = np.array([200.0, 250.0, 300.0, 350.0])                 # K
BIN = np.array([1200.0, 1225.0, 1250.0, 1275.0, 1300.0])   # cm^-1
# From nearly transparent to nearly opaque in every cell (transmissions
# above 0.99 and below 0.01): the span a fitted table is good for.
AMOUNT = 1.0e-3 * 10.0 ** (6 * np.arange(60) / 59.0)       # atm cm
CH4_MASS = 16.043                                          # atomic mass units
# The Malkmus parameters of the bundled example (S per atm cm, B) hold at
# the reference pressure and temperature; Lorentz half-widths scale as
# (p / p0) * (T0 / T)^n.
S_REF, B_REF = 2.4, 0.055
P_REF, T_REF = 0.1, 296.0                                  # bar, K
WIDTH_T_EXPONENT = 0.75  # of the Lorentz half-widths, a common value for methane
LOSCHMIDT = LOSCHMIDT_CM3  # molecules per cm^2 in 1 atm cm


def band(p, t, w):
    """(S per atm cm, B) of the cell at pressure p, temperature t, bin w."""
    S = S_REF * (T_REF / t) ** 0.3 * (1.0 + 0.15 * math.sin((w - 1200.0) / 40.0))
    B = B_REF * (p / P_REF) * (T_REF / t) ** WIDTH_T_EXPONENT
    return S, B


def transmission(S, B, u):
    y = math.pi * B / 2.0
    return np.exp(-y * (np.sqrt(1.0 + 4.0 * S * u / (math.pi * B)) - 1.0))


def exact_k(S, B, g):
    """k(g) of the Malkmus band: g(k) rises, so a bisection on log k."""
    a = 0.5 * math.sqrt(math.pi * B * S)
    b = 0.5 * math.sqrt(math.pi * B / S)

    def g_of(k):
        r = math.sqrt(k)
        return 0.5 * math.erfc(a / r - b * r) + 0.5 * math.exp(math.pi * B) * math.erfc(a / r + b * r)

    lo, hi = math.log(S) - 60.0, math.log(S) + 60.0
    for _ in range(200):
        mid = 0.5 * (lo + hi)
        lo, hi = (mid, hi) if g_of(math.exp(mid)) < g else (lo, mid)
    return math.exp(0.5 * (lo + hi))


def cube():
    data = np.array([[[transmission(*band(p, t, w), AMOUNT) for w in BIN] for t in T] for p in P])
    return xr.DataArray(data, dims=("p", "t", "bin", "u"), name="transmission",
                        coords={"p": ("p", P, {"units": "bar"}), "t": ("t", T, {"units": "K"}),
                                "bin": ("bin", BIN, {"units": "cm^-1"}), "u": ("u", AMOUNT, {"units": "atm cm"})})


# The cells drawn: (pressure index, temperature index, bin index).
CELLS = ((0, 0, 2), (2, 0, 2), (0, 3, 2), (2, 3, 0))
COLOURS = ("#E69F00", "#56B4E9", "#009E73", "#CC79A7")


def draw(table, out):
    """k(g) of the cells drawn, fitted and exact, and below their ratio."""
    from matplotlib.figure import Figure

    fig = Figure(figsize=(7.5, 6.0), dpi=100, layout="constrained")
    top, bottom = fig.subplots(2, 1, sharex=True, height_ratios=(3, 1.2))
    g = np.linspace(0.001, 0.999, 300)
    samples = table["samples"].values
    bottom.axhspan(0.98, 1.02, color="0.9")  # within 2 %
    bottom.axhline(1.0, color="black", linewidth=0.8)
    for (i, j, k), colour in zip(CELLS, COLOURS):
        cell = table["kcoeff"][i, j, k]
        p, t, w = (float(cell[c]) for c in ("p", "t", "bin_centers"))
        S, B = band(p, t, w)
        style = dict(linestyle="none", marker="o", markerfacecolor="none", markeredgecolor=colour,
                     markeredgewidth=1.3)
        top.plot(g, [exact_k(S, B, x) / LOSCHMIDT for x in g], color=colour, linewidth=1.0)
        top.plot(samples, cell.values, label=f"p = {p:g} bar, T = {t:g} K, {w:g} cm$^{{-1}}$", **style)
        exact = np.array([exact_k(S, B, x) / LOSCHMIDT for x in samples])
        bottom.plot(samples, cell.values / exact, markersize=5, **style)
    top.set_yscale("log")
    top.set_xlim(0.0, 1.0)
    top.set_ylabel("k, cm$^2$/molecule")
    top.set_title("The CH4 demo table: kcoeff of four cells (circles) and the exact k(g) of their bands (lines)",
                  fontsize="medium")
    top.grid(True, which="major", color="0.9")
    top.legend(loc="upper left", fontsize="small")
    bottom.set_xlabel("cumulative probability g (no unit)")
    bottom.set_ylabel("kcoeff / exact k")
    bottom.margins(y=0.15)
    fig.savefig(out)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--out", metavar="DIR", help="folder of ch4_cube.nc and the table (default: a temporary one)")
    p.add_argument("--plot", default="ktable.png", metavar="OUT",
                   help="the figure (.png, .svg or .pdf; default: %(default)s)")
    args = p.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        folder = Path(args.out or tmp)
        folder.mkdir(parents=True, exist_ok=True)
        # The edges halfway between the bins, and the name all three readers find.
        edges = np.concatenate(([BIN[0] - (BIN[1] - BIN[0]) / 2.0], (BIN[1:] + BIN[:-1]) / 2.0,
                                [BIN[-1] + (BIN[-1] - BIN[-2]) / 2.0]))
        path = Path(expfit.ktable.prt_path(str(folder), "CH4", edges, "demo"))
        path.parent.mkdir(parents=True, exist_ok=True)
        transmissions = cube()
        transmissions.to_dataset().to_netcdf(folder / "ch4_cube.nc")
        ds = expfit.fit_table(AMOUNT, transmissions)
        failed = int((ds["status"] != 0).sum())
        expfit.write_ktable(ds, path, mol_name="CH4", mol_mass=CH4_MASS, amount_unit="atm cm", bin_edges=edges,
                            date_id="synthetic demo")
        table = expfit.read_ktable(path)
        print(f"{path}: kcoeff {dict(table['kcoeff'].sizes)}, {failed} curves failed")
        print("16-term k / exact k(g) over the table: from {:.3f} to {:.3f}".format(*ratio_range(table)))
        draw(table, args.plot)
    print(f"figure: {args.plot}")


def ratio_range(table):
    k = table["kcoeff"]
    ratios = [k[i, j, n].values * LOSCHMIDT / [exact_k(*band(P[i], T[j], BIN[n]), g) for g in table["samples"].values]
              for i in range(len(P)) for j in range(len(T)) for n in range(len(BIN))]
    return float(np.min(ratios)), float(np.max(ratios))


if __name__ == "__main__":
    main()
