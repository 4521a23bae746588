"""Pictures of a fit: the measured points and the model of each term level
against absorber amount, with the residuals below.

    >>> from expfit.plot import figure
    >>> fig = figure(fit, amount, transmission, title="my band")
    >>> fig.savefig("fit.png")

Uses matplotlib's object interface only: no pyplot, no backend is chosen or
changed, nothing is shown on a screen.
"""

import math

import numpy as np
from matplotlib.backends.backend_pdf import PdfPages
from matplotlib.figure import Figure

# One colour and one dash pattern per level, so that the levels stay apart
# in grey print and for colour-blind readers (colours of the Okabe-Ito set).
STYLES = (
    ("#E69F00", (0, (1, 1.5))),
    ("#56B4E9", (0, (6, 2))),
    ("#009E73", (0, (6, 2, 1, 2))),
    ("#CC79A7", (0, (10, 2))),
    ("#0072B2", "-"),
)
SIZE = (8.0, 8.0)  # inches
DPI = 100


def figure_label(value):
    """A summary figure in the program's five columns: ***** when too wide."""
    text = f"{value:5d}"
    return "*****" if len(text) > 5 else text.strip()


def figure(fit, amount, transmission, title=None):
    """A matplotlib Figure of `fit`, the fit of the curve (amount, transmission).

    Top: the measured transmission (points) and each level's model (lines)
    against absorber amount on a log axis. Bottom: model minus measured at
    the measured points, on an axis that is linear near zero and logarithmic
    beyond, so that the residuals of the 1-term and the 16-term level are
    both readable.
    """
    amount = np.asarray(amount, dtype=float)
    transmission = np.asarray(transmission, dtype=float)
    fig = Figure(figsize=SIZE, dpi=DPI, layout="constrained")
    top, bottom = fig.subplots(2, 1, sharex=True, height_ratios=(1, 1))
    shown = amount > 0
    lo, hi = amount[shown].min(), amount[shown].max()
    u = np.geomspace(lo, hi, 400)
    residuals = []
    for level, (colour, dash) in zip(fit.levels, STYLES):
        terms = "1 term" if level.terms == 1 else f"{level.terms} terms"
        label = f"{terms}, figure {figure_label(level.figure)}"
        top.plot(u, level.model(u), color=colour, linestyle=dash, linewidth=1.6, label=label)
        r = level.model(amount) - transmission
        residuals.append(r)
        bottom.plot(amount[shown], r[shown], color=colour, linestyle=dash, linewidth=1.3,
                    marker="o", markersize=2.5, label=terms)
    top.plot(amount[shown], transmission[shown], linestyle="none", marker="o", markersize=4.5,
             markerfacecolor="none", markeredgecolor="black", markeredgewidth=0.9,
             label="measured", zorder=3)

    top.set_xscale("log")
    top.set_ylabel("transmission")
    top.set_ylim(bottom=min(0.0, np.nanmin(transmission)), top=max(1.0, np.nanmax(transmission)) * 1.02)
    top.grid(True, which="major", color="0.9")
    top.legend(loc="lower left", fontsize="small", title="model (figure in units of 1E-4)",
               title_fontsize="small")
    if title is not None:
        top.set_title(title)

    # Linear below the decade of the smallest residuals that any level
    # reaches, with a decade's height on each side of zero so that the
    # labels there stay apart.
    size = np.abs(np.concatenate(residuals))
    size = size[np.isfinite(size) & (size > 0)]
    linthresh = 10.0 ** math.floor(math.log10(np.quantile(size, 0.1))) if size.size else 1e-6
    bottom.set_yscale("symlog", linthresh=linthresh, linscale=1.0)
    bottom.axhline(0.0, color="black", linewidth=0.8)
    bottom.set_xlabel("absorber amount u")
    bottom.set_ylabel("model − measured")
    bottom.grid(True, which="major", color="0.9")
    return fig


def save(figures, path):
    """Writes one figure to a .png or .svg file, or any number of them to a
    .pdf file, one page each."""
    path = str(path)
    if path.lower().endswith(".pdf"):
        with PdfPages(path) as pdf:
            for fig in figures:
                pdf.savefig(fig)
        return
    (fig,) = figures
    fig.savefig(path)
