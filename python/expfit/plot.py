"""Pictures of a fit and of a k-table.

figure(): the measured points and the model of each term level against
absorber amount, on a linear and on a log transmission axis, with the
weighted residuals below. ktable(): k(g) of the cells of a k-table, one
panel a bin.

    >>> from expfit.plot import figure, ktable
    >>> fig = figure(fit, amount, transmission, title="my band", amount_unit="atm cm")
    >>> fig.savefig("fit.png")
    >>> ktable(expfit.read_ktable("CO_demo.h5")).savefig("CO_demo.png")

Uses matplotlib's object interface only: no pyplot, no backend is chosen or
changed, nothing is shown on a screen.
"""

import contextlib
import itertools
import math
import operator
import os

import numpy as np
from matplotlib.backends.backend_pdf import PdfPages
from matplotlib.figure import Figure
from matplotlib.ticker import FixedLocator

# One colour and one dash pattern per level, so that the levels stay apart
# in grey print and for colour-blind readers (colours of the Okabe-Ito set).
STYLES = (
    ("#E69F00", (0, (1, 1.5))),
    ("#56B4E9", (0, (6, 2))),
    ("#009E73", (0, (6, 2, 1, 2))),
    ("#CC79A7", (0, (10, 2))),
    ("#0072B2", "-"),
)
# Points of transmission zero or below: marked, and left out of the log axis
# and the weighted residuals.
EXCLUDED = "#D55E00"
SIZE = (8.0, 10.0)  # inches
DPI = 100
AMOUNT_LABEL = "absorber amount u"
# Without a unit, the label says whose unit the amounts are in.
NO_UNIT = "in the unit of the table"
RESIDUAL_LABEL = "(model − measured) / √measured"
# The residual axis is linear within ± the root mean square residual of the
# best level and logarithmic beyond, so that the residuals of every level
# show, from the poorest to the best; the linear part takes this many
# decades' height.
RESIDUAL_LINEAR_DECADES = 1.0


def linear_range(residuals):
    """The half-width of the residual axis's linear part: the smallest root
    mean square of the levels' residuals that is above 0; None when every
    residual is 0 (a linear axis then)."""
    rms = [np.sqrt(np.mean(np.square(r))) for r in residuals if len(r)]
    rms = [x for x in rms if x > 0 and np.isfinite(x)]
    return min(rms) if rms else None


def figure_label(value):
    """A level's figure for the legend: ***** where it has none."""
    return "*****" if value is None else str(value)


# A transmission above 1 by more than this is no transmission (the fit's
# own allowance for noise of a reading of 1).
TRANSMISSION_ALLOWANCE = 1e-6


def _batch_row(batch, amount, transmission, row, settings):
    """The Fit of row `row` of `batch`, fitted again from its curve with
    `settings` (fit_many gives the bits of fit), and that curve."""
    from . import fit as fit_curve

    n = batch.ok.shape[0]
    if row is None:
        raise TypeError("figure() of a Batch needs row=, the row to draw (from 0)")
    if not (0 <= operator.index(row) < n):
        raise ValueError(f"figure(): row {row} is outside the batch's {n} rows")
    amount, transmission = np.asarray(amount, dtype=float), np.asarray(transmission, dtype=float)
    if amount.ndim == 2:
        amount = amount[row]
    if transmission.ndim == 2:
        transmission = transmission[row]
    if not batch.ok[row]:
        raise ValueError(f"figure(): row {row} of the batch was not fitted: {batch.message[row]}")
    fit = fit_curve(amount, transmission, terms=batch.terms, **settings)
    mine = np.concatenate([level.exponents for level in fit.levels])
    fitted = ~np.isnan(batch.exponents[row])
    if mine.shape != batch.exponents[row].shape or not np.array_equal(mine[fitted], batch.exponents[row][fitted]):
        raise ValueError(f"figure(): row {row} of the batch is not the fit of this curve with these settings: "
                         "give the curve the batch was fitted from, and its settings (quadrature=, tolerance=, "
                         "measure=, frame=) as keywords")
    return fit, amount, transmission


def _curve(fit, amount, transmission):
    """The curve of figure() as float arrays, checked against `fit`."""
    if not hasattr(fit, "levels"):
        raise TypeError(f"figure() needs a Fit or a Batch as its first argument, got {type(fit).__name__}")
    try:
        u = np.asarray(amount, dtype=float)
        t = np.asarray(transmission, dtype=float)
    except (TypeError, ValueError):
        raise TypeError("figure(): amount and transmission must be arrays of numbers") from None
    if u.ndim != 1 or t.ndim != 1 or u.shape != t.shape or u.size == 0:
        raise ValueError(f"figure(): amount and transmission must be one curve, one-dimensional and of one "
                         f"length, got shapes {u.shape} and {t.shape}")
    swapped = "; are they swapped? the call is figure(fit, amount, transmission)"
    if not (np.all(u[np.isfinite(u)] > 0) and np.all(np.diff(u) > 0)):
        raise ValueError("figure(): the amounts must be positive and ascending" +
                         (swapped if np.all(np.diff(t) > 0) else ""))
    if np.nanmax(t) > 1.0 + TRANSMISSION_ALLOWANCE:
        raise ValueError(f"figure(): the transmissions must be at most 1, the largest is {np.nanmax(t):g}" +
                         (swapped if np.nanmax(u) <= 1.0 else ""))
    _check_errors(fit, u, t)
    return u, t


# How far the error of a level on the curve given may be from the level's
# own: the sums run in another order here; another curve misses by far more.
SAME_ERROR = 1e-6


def _check_errors(fit, u, t):
    """Refuses a curve that is not the one `fit` was fitted to: each level's
    error, the root mean square of (model - measured)/sqrt(measured) over
    the points above 0, is that of the level on this curve."""
    used = t > 0
    if not used.any():
        return
    for level in fit.levels:
        if not math.isfinite(level.error):
            continue
        r = (level.transmission(u[used]) - t[used]) / np.sqrt(t[used])
        here = float(np.sqrt(np.mean(np.square(r))))
        if not math.isclose(here, level.error, rel_tol=SAME_ERROR, abs_tol=1e-12):
            raise ValueError(f"figure(): the Fit is not the fit of this curve: level {level.number}'s error is "
                             f"{level.error:.6g}, and {here:.6g} on this curve")


def figure(fit, amount, transmission, title=None, amount_unit=None, *, row=None, **settings):
    """A matplotlib Figure of `fit`, the fit of the curve (amount, transmission).

    Three panels over absorber amount on a log axis: the measured
    transmission (points) and each level's model (lines) on a linear axis,
    the same on a log axis, where the opaque tail shows, and the weighted
    residual (model − measured)/√measured at each measured point: the
    quantity whose root mean square over the points is the level's error.
    The residual axis is linear within ± the best level's root mean square
    residual and logarithmic beyond, so that every level's residuals show. Points whose transmission is zero or below have no
    logarithm and no weighted residual: they are marked as excluded.
    `amount_unit`, e.g. "atm cm", goes into the amount axis's label.

    `fit` is a Fit, and `amount` and `transmission` its curve,
    one-dimensional and of one length, the amounts positive and ascending:
    anything else, the two swapped included, is a TypeError or ValueError
    that says so. Or `fit` is a Batch of fit_many, `row` the row to draw
    (from 0), `amount` and `transmission` as given to fit_many, and
    `settings` its keywords beyond terms (quadrature=, tolerance=, ...): the
    row is fitted again, which gives the batch's bits, and a row that is
    not the fit of that curve with those settings is refused.
    """
    if hasattr(fit, "exponents_of"):
        fit, amount, transmission = _batch_row(fit, amount, transmission, row, settings)
    elif row is not None or settings:
        raise TypeError("figure(): row= and the fit's settings are for a Batch; a Fit holds its own")
    amount, transmission = _curve(fit, amount, transmission)
    fig = Figure(figsize=SIZE, dpi=DPI, layout="constrained")
    linear, log, weighted = fig.subplots(3, 1, sharex=True)
    shown = amount > 0
    positive = shown & (transmission > 0)
    excluded = shown & ~(transmission > 0)
    lo, hi = amount[shown].min(), amount[shown].max()
    u = np.geomspace(lo, hi, 400)
    with np.errstate(divide="ignore", invalid="ignore"):
        root = np.sqrt(transmission)
    residuals = []
    for level, (colour, dash) in zip(fit.levels, itertools.cycle(STYLES)):
        terms = "1 term" if level.terms == 1 else f"{level.terms} terms"
        label = f"{terms}, figure {figure_label(level.figure)}"
        model = level.transmission(u)
        linear.plot(u, model, color=colour, linestyle=dash, linewidth=1.6, label=label)
        log.plot(u, model, color=colour, linestyle=dash, linewidth=1.6)
        r = (level.transmission(amount[positive]) - transmission[positive]) / root[positive]
        residuals.append(r)
        weighted.plot(amount[positive], r, color=colour, linestyle=dash, linewidth=1.3,
                      marker="o", markersize=2.5)
    measured = dict(linestyle="none", marker="o", markersize=4.5, markerfacecolor="none",
                    markeredgecolor="black", markeredgewidth=0.9, zorder=3)
    linear.plot(amount[positive], transmission[positive], label="measured", **measured)
    log.plot(amount[positive], transmission[positive], **measured)
    if excluded.any():
        linear.plot(amount[excluded], transmission[excluded], linestyle="none", marker="x", markersize=7,
                    markeredgewidth=1.6, color=EXCLUDED, zorder=4,
                    label="transmission ≤ 0: excluded (no log, no weighted residual)")
        for ax in (log, weighted):
            for x in amount[excluded]:
                ax.axvline(x, color=EXCLUDED, linestyle=":", linewidth=1.2)

    linear.set_xscale("log")
    linear.set_ylabel("transmission")
    low = min(0.0, np.nanmin(transmission))
    linear.set_ylim(bottom=low - 0.03, top=max(1.0, np.nanmax(transmission)) + 0.03)
    linear.legend(loc="center left", fontsize="small", title="model (figure in units of 1E-4)",
                  title_fontsize="small")
    if title is not None:
        linear.set_title(title)

    # The log axis reaches a decade below the smallest positive reading, so
    # the opaque tail and the models' fall there are both in sight.
    log.set_yscale("log")
    log.set_ylabel("transmission")
    if positive.any():
        log.set_ylim(bottom=transmission[positive].min() / 10.0,
                     top=max(1.0, transmission[positive].max()) * 1.5)

    weighted.axhline(0.0, color="black", linewidth=0.8)
    scale = linear_range(residuals)
    if scale is not None:
        weighted.set_yscale("symlog", linthresh=scale, linscale=RESIDUAL_LINEAR_DECADES)
        # Labels at 0 and at the decades beyond the linear part only: those
        # inside it would crowd the 0.
        largest = max((np.nanmax(np.abs(r)) for r in residuals if len(r)), default=scale)
        decades = 10.0 ** np.arange(np.ceil(np.log10(scale)), np.ceil(np.log10(max(largest, scale))) + 1)
        weighted.yaxis.set_major_locator(FixedLocator(np.concatenate([-decades[::-1], [0.0], decades])))
        weighted.axhspan(-scale, scale, color="0.95", zorder=0)
        weighted.text(0.01, 0.03, f"linear within ±{scale:.2g}, logarithmic beyond", fontsize="small",
                      color="0.35", transform=weighted.transAxes)
    weighted.set_ylabel(RESIDUAL_LABEL)
    weighted.set_xlabel(f"{AMOUNT_LABEL} ({NO_UNIT if amount_unit is None else amount_unit})")
    for ax in (linear, log, weighted):
        ax.grid(True, which="major", color="0.9")
    return fig


def save(figures, path, suffix=None, step=contextlib.nullcontext):
    """Writes one figure to a .png or .svg file, or any number of them to a
    .pdf file, one page each. `path` is a file name, or a binary file object
    with the picture's kind in `suffix` (".png", ".svg" or ".pdf"). step():
    a context manager around each write of matplotlib's (a page, the PDF's
    end), such as expfit.atomic.signals_held, which holds control-C there
    and lets it act between pages. A PDF left by an exception between pages
    is not ended: its file is for the caller to drop."""
    if suffix is None:
        suffix = os.path.splitext(os.fspath(path))[1]
    kind = suffix.lower().lstrip(".")
    if kind == "pdf":
        with step():
            pdf = PdfPages(path)
        for fig in figures:
            with step():
                pdf.savefig(fig)
        with step():
            pdf.close()
        return
    (fig,) = figures
    with step():
        fig.savefig(path, format=kind)


# At most this many bins are drawn by default, spread over the table: one
# panel each.
KTABLE_PANELS = 4
KTABLE_SIZE = (8.0, 2.6)  # inches: the width, and the height of one panel


def _ktable_bins(centres, edges, bins):
    """The indices of the bins drawn: those nearest to the wavenumbers in
    `bins`, each within the table's outer edges (else its bin centres), or
    up to KTABLE_PANELS spread evenly over the table."""
    if bins is None:
        count = min(KTABLE_PANELS, centres.size)
        return sorted(set(np.linspace(0, centres.size - 1, count).round().astype(int).tolist()))
    wanted = np.atleast_1d(np.asarray(bins, dtype=float))
    if wanted.ndim != 1 or wanted.size == 0 or not np.isfinite(wanted).all():
        raise ValueError(f"bins must be one or more finite wavenumbers in cm^-1, got {bins!r}")
    span = centres if edges is None else edges
    low, high = span.min(), span.max()
    outside = wanted[(wanted < low) | (wanted > high)]
    if outside.size:
        kind = "bin centres" if edges is None else "bins"
        raise ValueError(f"bins: {outside[0]:g} cm^-1 is outside the table's {kind}, {low:g} to {high:g}")
    return [int(np.argmin(np.abs(centres - w))) for w in wanted]


def ktable(table, bins=None, title=None):
    """A matplotlib Figure of a k-table's k(g): one panel per bin drawn, in
    it one line per pressure and temperature, k on a log axis against the
    cumulative probability g, with a marker at each g-point.

    table: an xarray.Dataset as read_ktable() gives (kcoeff on p, t,
    bin_centers, samples), or the path of an HDF5 k-table. bins: the
    wavenumbers (cm^-1) of the bins to draw, each the bin whose centre is
    nearest; by default up to four spread over the table. title: above the
    panels; by default the molecule and the file's method.
    """
    if not hasattr(table, "data_vars"):
        from . import ktable as _ktable
        table = _ktable.read_ktable(table)
    for name in ("kcoeff", "p", "t", "bin_centers", "samples"):
        if name not in table.variables:
            raise ValueError(f"table: a k-table as read_ktable() gives has {name}, this one has not")
    k = table["kcoeff"].transpose("p", "t", "bin_centers", "samples")
    centres = np.asarray(table["bin_centers"].values, dtype=float)
    g = np.asarray(table["samples"].values, dtype=float)
    edges = np.asarray(table["bin_edges"].values, dtype=float) if "bin_edges" in table.variables else None
    drawn = _ktable_bins(centres, edges, bins)
    fig = Figure(figsize=(KTABLE_SIZE[0], 1.2 + KTABLE_SIZE[1] * len(drawn)), dpi=DPI, layout="constrained")
    axes = np.atleast_1d(fig.subplots(len(drawn), 1, sharex=True, squeeze=False)[:, 0])
    cells = [(i, j) for i in range(k.sizes["p"]) for j in range(k.sizes["t"])]
    unit = table["kcoeff"].attrs.get("units", "")
    for ax, b in zip(axes, drawn):
        for (i, j), (colour, dash) in zip(cells, itertools.cycle(STYLES)):
            values = np.asarray(k[i, j, b].values, dtype=float)
            ax.plot(g, values, color=colour, linestyle=dash, linewidth=1.4, marker="o", markersize=3,
                    label=f"p = {float(table['p'][i]):g} bar, T = {float(table['t'][j]):g} K")
        ax.set_yscale("log")
        ax.set_ylabel(f"k ({unit})" if unit else "k")
        ax.set_title(f"bin centred at {centres[b]:g} cm$^{{-1}}$", fontsize="medium")
        ax.grid(True, which="major", color="0.9")
    axes[0].legend(loc="upper left", fontsize="small")
    axes[-1].set_xlim(0.0, 1.0)
    axes[-1].set_xlabel("cumulative probability g (the share of the bin where the cross-section is below k)")
    if title is None:
        name = table.attrs.get("mol_name", "")
        title = f"{name} k-table: k(g) of each cell" if name else "k(g) of each cell"
    fig.suptitle(title)
    return fig
