"""expfit.plot.figure as the picture's structure: its panels, their scales
and labels, the weighted residuals it draws, and how it marks readings of
zero and below. Nothing is rendered."""

import math

import numpy as np
import pytest

import expfit
from conftest import EXAMPLE
from expfit import plot


def curve(point=None, value=None):
    """The example, with the transmission of `point` (1..60) replaced."""
    u, t = (np.array(a) for a in expfit.read(EXAMPLE))
    if point is not None:
        t[point - 1] = value
    return u, t


def draw(u, t, **kw):
    return plot.figure(expfit.fit(u, t, frame="program"), u, t, **kw)


def data_lines(ax):
    """The lines drawn through data, without the reference lines at zero and
    at excluded amounts."""
    return [line for line in ax.get_lines() if len(line.get_xdata()) > 2]


def test_three_panels_over_a_log_amount_axis():
    fig = draw(*curve(), title="methane_trans.dat")
    linear, log, weighted = fig.axes
    assert len(fig.axes) == 3
    assert [ax.get_xscale() for ax in fig.axes] == ["log"] * 3
    assert [ax.get_yscale() for ax in fig.axes] == ["linear", "log", "symlog"]
    assert [ax.get_ylabel() for ax in fig.axes] == ["transmission", "transmission",
                                                     "(model − measured) / √measured"]
    assert weighted.get_xlabel() == "absorber amount u (in the unit of the table)"
    assert linear.get_title() == "methane_trans.dat"
    labels = [text.get_text() for text in linear.get_legend().get_texts()]
    assert labels == ["1 term, figure 248", "2 terms, figure 74", "4 terms, figure 13", "8 terms, figure 1",
                      "16 terms, figure 0", "measured"]
    # The log panel reaches below the opaque tail's smallest reading.
    assert log.get_ylim()[0] < curve()[1].min()
    assert draw(*curve(), amount_unit="atm cm").axes[2].get_xlabel() == "absorber amount u (atm cm)"
    assert draw(*curve()).axes[0].get_title() == ""


def test_the_residuals_are_those_whose_rms_is_the_error():
    u, t = curve()
    f = expfit.fit(u, t, frame="program")
    lines = data_lines(plot.figure(f, u, t).axes[2])
    assert len(lines) == 5
    for line, level in zip(lines, f.levels):
        assert line.get_marker() == "o"  # every point marked
        assert np.array_equal(line.get_xdata(), u)
        r = np.asarray(line.get_ydata())
        assert np.array_equal(r, (level.transmission(u) - t) / np.sqrt(t))
        assert math.isclose(math.sqrt(np.mean(r * r)), level.error, rel_tol=1e-12)


def test_the_residual_axis_shows_every_level():
    # Linear within the best level's root mean square residual (its error),
    # logarithmic beyond: the 16-term residuals, 1E-4 of the 1-term ones,
    # take as much height as a decade of the others.
    u, t = curve()
    f = expfit.fit(u, t, frame="program")
    weighted = plot.figure(f, u, t).axes[2]
    best = min(level.error for level in f.levels)
    assert math.isclose(weighted.yaxis.get_transform().linthresh, best, rel_tol=1e-12)
    ticks = [y for y in weighted.get_yticks() if y != 0.0]
    assert ticks and all(abs(y) >= best for y in ticks)  # none crowds the 0
    # Residuals all 0 (a curve the model meets exactly): a linear axis.
    assert plot.linear_range([np.zeros(60), np.zeros(60)]) is None


@pytest.mark.parametrize("value, fits", [(0.0, True), (-0.0, False), (-0.01, False)])
def test_a_reading_of_zero_or_below_is_marked_as_excluded(value, fits):
    # Where the reading stops the program's fit, the general frame's, which
    # leaves it out as saturated, is drawn (figure() takes a curve's own fit
    # alone).
    u, t = curve(11, value)
    fig = plot.figure(expfit.fit(u, t, frame="program") if fits else expfit.fit(u, t), u, t)
    linear, log, weighted = fig.axes
    labels = [text.get_text() for text in linear.get_legend().get_texts()]
    assert labels[-1] == "transmission ≤ 0: excluded (no log, no weighted residual)"
    marks = [line for line in linear.get_lines() if line.get_label() == labels[-1]]
    assert len(marks) == 1 and marks[0].get_marker() == "x"
    assert marks[0].get_xdata().tolist() == [u[10]] and marks[0].get_ydata().tolist() == [value]
    # Off the log axis and the residuals, with a line at its amount there.
    for ax in (log, weighted):
        for line in data_lines(ax):
            assert u[10] not in line.get_xdata() and len(line.get_xdata()) in (59, 400)
        assert any(list(line.get_xdata()) == [u[10], u[10]] for line in ax.get_lines())


def test_levels_without_a_figure_show_stars():
    fig = draw(*curve(11, 0.0))
    labels = [text.get_text() for text in fig.axes[0].get_legend().get_texts()]
    assert labels[:5] == ["1 term, figure *****", "2 terms, figure *****", "4 terms, figure *****",
                          "8 terms, figure *****", "16 terms, figure *****"]


@pytest.mark.parametrize("call, error, text", [
    (lambda f, u, t: plot.figure(f, t, u), ValueError, "are they swapped? the call is figure(fit, amount, transmission)"),
    (lambda f, u, t: plot.figure(f, u, t[:-1]), ValueError, "got shapes (60,) and (59,)"),
    (lambda f, u, t: plot.figure(f, u, np.clip(t * 1.02, 0, 1)), ValueError, "the Fit is not the fit of this curve"),
    (lambda f, u, t: plot.figure(f, u[::-1], t[::-1]), ValueError, "the amounts must be positive and ascending"),
    (lambda f, u, t: plot.figure(expfit.fit_many(u, t[None, :]), u, t), TypeError, "needs row="),
    (lambda f, u, t: plot.figure(expfit.fit_many(u, t[None, :]), u, t, row=1), ValueError, "outside the batch's 1 rows"),
    (lambda f, u, t: plot.figure(expfit.fit_many(u, t[None, :], quadrature="petitradtrans", terms=(2, 4)), u, t,
                                 row=0), ValueError, "is not the fit of this curve with these settings"),
    (lambda f, u, t: plot.figure(f, u, t, row=0), TypeError, "row= and the fit's settings are for a Batch"),
    (lambda f, u, t: plot.figure(u, u, t), TypeError, "needs a Fit or a Batch as its first argument, got ndarray"),
])
def test_figure_refuses_a_curve_that_is_not_the_fits(call, error, text):
    u, t = curve()
    with pytest.raises(error) as e:
        call(expfit.fit(u, t), u, t)
    assert text in str(e.value)


def test_ktable_draws_k_of_every_cell_in_the_bins_asked(tmp_path):
    pytest.importorskip("xarray")
    pytest.importorskip("h5py")
    import xarray as xr

    p, t, bins, g = [0.01, 1.0], [300.0, 1000.0], np.array([2000.5, 2001.5, 2002.5]), expfit.gauss_legendre(4)
    k = 1e-20 * np.arange(1, 5)[None, None, None, :] * np.arange(1, 4)[None, None, :, None] * np.ones((2, 2, 1, 1))
    table = xr.Dataset({"kcoeff": (("p", "t", "bin_centers", "samples"), k, {"units": "cm^2/molecule"}),
                        "weights": (("samples",), np.asarray(g.weights))},
                       coords={"p": p, "t": t, "bin_centers": bins, "samples": np.asarray(g.samples)},
                       attrs={"mol_name": "CO"})
    fig = plot.ktable(table, bins=[2002.4, 2000.6])
    assert len(fig.axes) == 2
    for ax, b in zip(fig.axes, (2, 0)):
        assert ax.get_yscale() == "log" and ax.get_ylabel() == "k (cm^2/molecule)"
        assert ax.get_title() == f"bin centred at {bins[b]:g} cm$^{{-1}}$"
        lines = ax.get_lines()
        assert len(lines) == 4  # one a pressure and temperature
        for line in lines:
            assert np.array_equal(line.get_ydata(), k[0, 0, b]) and np.array_equal(line.get_xdata(), g.samples)
    assert fig._suptitle.get_text() == "CO k-table: k(g) of each cell"
    assert len(plot.ktable(table).axes) == 3  # every bin, up to four
    with pytest.raises(ValueError, match="1990 cm\\^-1 is outside the table's bin centres, 2000.5 to 2002.5"):
        plot.ktable(table, bins=[1990.0])


def test_figure_of_a_batch_row_is_that_of_the_rows_fit():
    u, t = curve()
    rows = np.vstack([t, np.clip(t * 1.01, 0, 1), t])
    batch = expfit.fit_many(u, rows, terms=(2, 4), quadrature="petitradtrans")
    drawn = plot.figure(batch, u, rows, row=1, quadrature="petitradtrans")
    alone = plot.figure(expfit.fit(u, rows[1], terms=(2, 4), quadrature="petitradtrans"), u, rows[1])
    for a, b in zip(drawn.axes, alone.axes):
        assert [np.asarray(line.get_ydata(), dtype=float).tobytes() for line in a.get_lines()] == \
               [np.asarray(line.get_ydata(), dtype=float).tobytes() for line in b.get_lines()]
