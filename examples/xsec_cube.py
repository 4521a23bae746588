#!/usr/bin/env python3
"""Writes a small cube of synthetic CO-like cross-sections and the edges of
its spectral bins: the input of the tutorial (doc/guide/tutorial.md).

The spectra: Lorentz lines at random positions, with log-uniform strengths
at 296 K, random lower-state energies that set how the strengths change
with temperature, and half widths proportional to pressure, on a grid of
0.001 cm^-1, for a few pressures and temperatures. The files:

    co_xsec.nc  the variable sigma (cm^2/molecule) on (p, t, wavenumber),
                with the coordinates p (bar), t (K) and wavenumber (cm^-1)
    edges.txt   the bin edges in cm^-1, one a line

Usage:
    python3 examples/xsec_cube.py [--out DIR]

DIR is the current folder unless given; it is made if it does not exist.
"""

import argparse
import sys
from pathlib import Path

import numpy as np

C2 = 1.4387769           # second radiation constant, cm K
T_REF = 296.0            # K, the reference temperature of line lists
LINES_PER_STEP = 100     # lines summed at once: bounds the working array

# The tutorial's cube: 2 pressures x 2 temperatures x 20,001 wavenumbers,
# 20 bins of 1 cm^-1.
LOW, HIGH = 2000.0, 2020.0
WAVENUMBER = np.linspace(LOW, HIGH, 20001)     # cm^-1
EDGES = np.linspace(LOW, HIGH, 21)
P = np.array([0.01, 1.0])                      # bar
T = np.array([300.0, 1000.0])                  # K
LINES = 160


def cross_sections(wavenumber, p, t, lines, seed=2023):
    """sigma (cm^2/molecule) of `lines` random Lorentz lines on (p, t,
    wavenumber), as an xarray.DataArray with units on every axis."""
    import xarray as xr

    low, high = wavenumber[0], wavenumber[-1]
    rng = np.random.default_rng(seed)
    # Lines a little beyond the grid too, so that its ends have wings.
    centre = rng.uniform(low - 2.0, high + 2.0, lines)
    strength = 10.0 ** rng.uniform(-23.0, -18.5, lines)    # cm/molecule at T_REF
    energy = rng.uniform(0.0, 3000.0, lines)                # lower-state energy, cm^-1
    gamma = rng.uniform(0.03, 0.08, lines)                  # half width at 1 bar and T_REF, cm^-1
    sigma = np.zeros((len(p), len(t), wavenumber.size))
    for j, tj in enumerate(t):
        s = strength * (T_REF / tj) ** 1.5 * np.exp(-C2 * energy * (1.0 / tj - 1.0 / T_REF))
        for i, pi in enumerate(p):
            g = gamma * pi * (T_REF / tj) ** 0.7
            for k in range(0, lines, LINES_PER_STEP):
                part = slice(k, k + LINES_PER_STEP)
                d = wavenumber[None, :] - centre[part, None]
                sigma[i, j] += np.sum(s[part, None] / np.pi * g[part, None] / (d * d + g[part, None] ** 2), axis=0)
    return xr.DataArray(sigma, dims=("p", "t", "wavenumber"), name="sigma",
                        coords={"p": ("p", p, {"units": "bar"}), "t": ("t", t, {"units": "K"}),
                                "wavenumber": ("wavenumber", wavenumber, {"units": "cm^-1"})},
                        attrs={"units": "cm^2/molecule"})


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", metavar="DIR", default=".", help="the folder of the two files (default: here)")
    args = parser.parse_args()
    try:
        import xarray  # noqa: F401
    except ImportError:
        sys.exit("xsec_cube.py needs the Python package xarray (Debian: apt-get install python3-xarray)")
    folder = Path(args.out)
    folder.mkdir(parents=True, exist_ok=True)
    sigma = cross_sections(WAVENUMBER, P, T, LINES)
    sigma.to_dataset().to_netcdf(folder / "co_xsec.nc")
    np.savetxt(folder / "edges.txt", EDGES, fmt="%.17g")
    print(f"{folder / 'co_xsec.nc'}: sigma on p {len(P)} x t {len(T)} x wavenumber {WAVENUMBER.size}, cm^2/molecule")
    print(f"{folder / 'edges.txt'}: {EDGES.size - 1} bins of {EDGES[1] - EDGES[0]:g} cm^-1 from {LOW:g} to {HIGH:g}")


if __name__ == "__main__":
    main()
