"""A synthetic k-table cube: Malkmus random bands whose line strength and
width vary smoothly over pressure, temperature and bin, at 60 amounts from
0.001 to 100 atm cm, with the exact k(g) of each band."""

import math

import numpy as np

P = np.array([0.01, 0.1, 1.0])                 # bar
T = np.array([200.0, 250.0, 300.0, 350.0])     # K
BIN = np.array([1200.0, 1225.0, 1250.0, 1275.0, 1300.0])  # cm^-1
AMOUNT = np.array([1.0e-3 * 10.0 ** (5 * i / 59.0) for i in range(60)])  # atm cm


def band(p, t, w):
    """(S, B): mean line intensity over spacing, per atm cm, and the width
    parameter, growing with pressure and falling with temperature."""
    S = 2.4 * (296.0 / t) ** 0.3 * (1.0 + 0.15 * math.sin((w - 1200.0) / 40.0))
    B = 0.055 * (p / 0.1) ** 0.1 * (296.0 / t) ** 0.3
    return S, B


def transmission(S, B, u):
    y = math.pi * B / 2.0
    return np.exp(-y * (np.sqrt(1.0 + 4.0 * S * np.asarray(u) / (math.pi * B)) - 1.0))


def g_of_k(S, B, k):
    a = 0.5 * math.sqrt(math.pi * B * S)
    b = 0.5 * math.sqrt(math.pi * B / S)
    r = math.sqrt(k)
    return 0.5 * math.erfc(a / r - b * r) + 0.5 * math.exp(math.pi * B) * math.erfc(a / r + b * r)


def k_of_g(S, B, g):
    """The exact k(g), by bisection on log k (g(k) rises)."""
    lo, hi = math.log(S) - 60.0, math.log(S) + 60.0
    for _ in range(200):
        mid = 0.5 * (lo + hi)
        if g_of_k(S, B, math.exp(mid)) < g:
            lo = mid
        else:
            hi = mid
    return math.exp(0.5 * (lo + hi))


def cube():
    """transmission[p, t, bin, u] as a DataArray with the coordinates and
    units of a k-table, and the (S, B) of every cell."""
    import xarray as xr

    data = np.empty((len(P), len(T), len(BIN), len(AMOUNT)))
    bands = {}
    for i, p in enumerate(P):
        for j, t in enumerate(T):
            for k, w in enumerate(BIN):
                bands[i, j, k] = band(p, t, w)
                data[i, j, k] = transmission(*bands[i, j, k], AMOUNT)
    da = xr.DataArray(data, dims=("p", "t", "bin", "u"), name="transmission",
                      coords={"p": ("p", P, {"units": "bar"}), "t": ("t", T, {"units": "K"}),
                              "bin": ("bin", BIN, {"units": "cm^-1"}),
                              "u": ("u", AMOUNT, {"units": "atm cm"})})
    return da, bands
