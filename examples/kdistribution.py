#!/usr/bin/env python3
"""Lays the fitted exponents of each term level on the exact k-distribution of
Malkmus random bands.

The Malkmus band of mean line intensity over spacing S and line-width
parameter B has the transmission

    T(u) = exp(-(pi*B/2) * (sqrt(1 + 4*S*u/(pi*B)) - 1))

and the cumulative distribution of its absorption coefficient k

    g(k) = erfc(a/sqrt(k) - b*sqrt(k))/2 + exp(pi*B) * erfc(a/sqrt(k) + b*sqrt(k))/2

with a = sqrt(pi*B*S)/2 and b = sqrt(pi*B/S)/2, so that T(u) is the integral
of exp(-k(g)*u) over g from 0 to 1. A level's weights are the Gauss-Legendre
weights of that integral on [0, 1]: its fitted exponents stand for k at the
Gauss-Legendre nodes of g. For each band this fits the curve at 60 amounts
from 0.001 to 100, prints for every level the node g, the exact k(g), the
fitted exponent and their ratio, and draws the exact k(g) with the exponents
of every level at their nodes.

Usage (from the source tree, with the package built in build/):
    PYTHONPATH=build/python python3 examples/kdistribution.py [--band NAME]... [--plot OUT]
"""

import argparse
import math
from pathlib import Path

import numpy as np

import expfit

HERE = Path(__file__).resolve().parent
# The amounts of every band are in atm cm, as those of the bundled example:
# k and S are per atm cm, and B has no unit.
AMOUNT_UNIT = "atm cm"
K_UNIT = "(atm cm)$^{-1}$"
# Below this many decades a log axis gets labels at 1, 2 and 5 of each
# decade, so that a narrow range still shows values.
FEW_DECADES = 2.0
LEVEL_MARKERS = ("o", "s", "^", "D", "v")
LEVEL_COLOURS = ("#E69F00", "#56B4E9", "#009E73", "#CC79A7", "#0072B2")


class Band:
    def __init__(self, title, S, B, table=None):
        self.title = title
        self.S = S  # mean line intensity over mean line spacing, per atm cm
        self.B = B  # 4 * mean Lorentz half-width / mean line spacing, no unit
        self.table = table  # a file of the curve, else the curve is computed

    def transmission(self, u):
        y = math.pi * self.B / 2.0
        return math.exp(-y * (math.sqrt(1.0 + 4.0 * self.S * u / (math.pi * self.B)) - 1.0))

    def g(self, k):
        a = 0.5 * math.sqrt(math.pi * self.B * self.S)
        b = 0.5 * math.sqrt(math.pi * self.B / self.S)
        r = math.sqrt(k)
        return 0.5 * math.erfc(a / r - b * r) + 0.5 * math.exp(math.pi * self.B) * math.erfc(a / r + b * r)

    def k(self, g):
        """The exact k(g): g(k) is increasing, so a bisection on log k finds
        it to the last bit."""
        lo, hi = math.log(self.S) - 100.0, math.log(self.S) + 100.0
        while True:
            mid = 0.5 * (lo + hi)
            if mid in (lo, hi):
                return math.exp(mid)
            if self.g(math.exp(mid)) < g:
                lo = mid
            else:
                hi = mid

    def curve(self):
        if self.table is not None:
            return expfit.read(self.table)
        u = np.array([1.0e-3 * 10.0 ** (5 * i / 59.0) for i in range(60)])
        return u, np.array([self.transmission(x) for x in u])


BANDS = {
    "example": Band("bundled example", 2.4, 0.055, HERE / "methane_trans.dat"),
    "weak": Band("weak lines", 0.05, 5.0),
    "strong": Band("strong lines", 10.0, 0.005),
    "wide": Band("wide spread", 1000.0, 0.001),
}


def nodes(level):
    """The Gauss-Legendre nodes of g on [0, 1] that the weights of `level`
    belong to, ascending as the exponents."""
    x, w = np.polynomial.legendre.leggauss(level.terms)
    # The fitter's weights are these to six decimals.
    if not np.allclose(w / 2.0, level.weights, rtol=0.0, atol=1e-6):
        raise RuntimeError(f"the weights of level {level.number} are not Gauss-Legendre weights")
    return (x + 1.0) / 2.0


def compare(band):
    """Per level: (level, rows of (g, exact k, fitted exponent, ratio))."""
    fit = expfit.fit(*band.curve())
    result = []
    for level in fit.levels:
        exact = [band.k(g) for g in nodes(level)]
        rows = [(g, e, k, k / e) for g, e, k in zip(nodes(level), exact, level.exponents)]
        result.append((level, rows))
    return result


def terms(n):
    return "1 term" if n == 1 else f"{n} terms"


def print_band(name, band, result):
    source = f", {band.table.relative_to(HERE.parent)}" if band.table is not None else ""
    print(f"== {band.title} ({name}{source}): S = {band.S:g}, B = {band.B:g}")
    for level, rows in result:
        ratios = [r for *_, r in rows]
        close = sum(abs(r - 1.0) <= 0.02 for r in ratios)
        print(f"\n{terms(level.terms)}: fitted/exact from {min(ratios):.3f} to {max(ratios):.3f}, "
              f"{close} of {len(rows)} within 2 %")
        print("       g         exact k(g)      fitted k    fitted/exact")
        for g, exact, fitted, ratio in rows:
            print(f"  {g:.6f}  {exact:14.6E}  {fitted:12.6E}  {ratio:10.4f}")
    print()


def draw(results, out):
    """One panel per band: the exact k(g) with every level's exponents at its
    nodes, and below it their ratios to the exact k."""
    from matplotlib.figure import Figure
    from matplotlib.ticker import FuncFormatter, LogLocator, NullFormatter

    columns = 2 if len(results) > 1 else 1
    rows = (len(results) + columns - 1) // columns
    fig = Figure(figsize=(5.0 * columns + 0.5, 5.5 * rows), dpi=100, layout="constrained")
    panels = np.atleast_1d(fig.subfigures(rows, columns)).ravel()
    g = np.linspace(0.0005, 0.9995, 400)
    for panel, (band, result) in zip(panels, results):
        top, bottom = panel.subplots(2, 1, sharex=True, height_ratios=(3, 1.2))
        top.plot(g, [band.k(x) for x in g], color="black", linewidth=1.2, label="exact k(g)")
        bottom.axhspan(0.98, 1.02, color="0.9")  # within 2 %
        bottom.axhline(1.0, color="black", linewidth=0.8)
        for (level, levelrows), marker, colour in zip(result, LEVEL_MARKERS, LEVEL_COLOURS):
            style = dict(linestyle="none", marker=marker, markerfacecolor="none", markeredgecolor=colour,
                         markeredgewidth=1.3)
            nodes_ = [r[0] for r in levelrows]
            top.plot(nodes_, [r[2] for r in levelrows], markersize=4 + level.number, label=terms(level.terms),
                     **style)
            bottom.plot(nodes_, [r[3] for r in levelrows], markersize=3 + level.number, **style)
        top.set_yscale("log")
        low, high = top.get_ylim()
        if math.log10(high / low) < FEW_DECADES:
            top.yaxis.set_major_locator(LogLocator(base=10.0, subs=(1.0, 2.0, 5.0)))
            top.yaxis.set_major_formatter(FuncFormatter(lambda v, _: f"{v:g}"))
            top.yaxis.set_minor_formatter(NullFormatter())
        top.set_xlim(-0.02, 1.02)
        top.set_title(f"{band.title}: S = {band.S:g} {K_UNIT}, B = {band.B:g} (no unit)", fontsize="medium")
        top.set_ylabel(f"absorption coefficient k, {K_UNIT}")
        top.grid(True, which="major", color="0.9")
        top.legend(loc="upper left", fontsize="small", title="fitted exponents", title_fontsize="small")
        bottom.set_xlabel("cumulative probability g (no unit)")
        bottom.set_ylabel("fitted k / exact k")
        bottom.margins(y=0.15)
    for panel in panels[len(results):]:
        panel.set_visible(False)
    fig.savefig(out)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--band", action="append", choices=BANDS,
                   help="a band to show (default: all); may be given more than once")
    p.add_argument("--plot", default="kdistribution.png", metavar="OUT",
                   help="the figure (.png, .svg or .pdf; default: %(default)s)")
    args = p.parse_args()
    results = []
    for name in args.band or BANDS:
        band = BANDS[name]
        result = compare(band)
        print_band(name, band, result)
        results.append((band, result))
    draw(results, args.plot)
    print(f"figure: {args.plot}")


if __name__ == "__main__":
    main()
