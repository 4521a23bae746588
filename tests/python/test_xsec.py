"""python3 -m expfit.xsec end to end: a cross-section cube (NetCDF, or text
spectra by a pattern) in, a fitted or sorted k-table out; the comparison of
both with the exact band transmission; a bad cell; what stops it."""

import json
import os
import subprocess
import sys

import h5py
import numpy as np
import pytest

xr = pytest.importorskip("xarray")

import expfit  # noqa: E402
from line_spectra import cell_widths, interval_range_reference, lorentz_spectrum, random_lines  # noqa: E402

LOW, HIGH = 3000.0, 3030.0
P = np.array([0.1, 1.0])
T = np.array([300.0, 1000.0])
# 150 bins of 200 points each.
WAVENUMBER = np.linspace(LOW, HIGH, 30001)
EDGES = np.linspace(LOW, HIGH, 151)
ARGS = ["--mol-name", "CO", "--mol-mass", "28.01"]


@pytest.fixture(scope="module")
def sigma():
    rng = np.random.default_rng(7)
    centres, strengths, widths = random_lines(rng, LOW, HIGH, 900)
    s = np.empty((len(P), len(T), WAVENUMBER.size))
    for i, p in enumerate(P):
        for j, t in enumerate(T):
            s[i, j] = lorentz_spectrum(WAVENUMBER, centres, strengths * np.sqrt(300.0 / t), widths * p)
    return xr.DataArray(s, dims=("p", "t", "wavenumber"),
                        coords={"p": ("p", P, {"units": "bar"}), "t": ("t", T, {"units": "K"}),
                                "wavenumber": ("wavenumber", WAVENUMBER, {"units": "cm^-1"})}, name="sigma")


def command(*args, cwd):
    return subprocess.run([sys.executable, "-m", "expfit.xsec", *map(str, args)], cwd=cwd, capture_output=True,
                          text=True, stdin=subprocess.DEVNULL)


def write_inputs(folder, sigma):
    sigma.to_dataset().to_netcdf(folder / "cube.nc")
    (folder / "txt").mkdir()
    for i, p in enumerate(P):
        for j, t in enumerate(T):
            # Columns apart by a blank, a comma (as CSV) or a comma and a blank.
            np.savetxt(folder / "txt" / f"co_{p:g}bar_{t:g}K.txt", np.c_[sigma.wavenumber.values, sigma.values[i, j]],
                       fmt="%.17g", delimiter=(" ", ",", ", ")[(i + j) % 3])
    np.savetxt(folder / "edges.txt", EDGES, fmt="%.17g")


def kcoeff(path):
    with h5py.File(path, "r") as f:
        return f["kcoeff"][...], f["method"][0].decode(), f["bin_edges"][...]


def test_both_methods_both_inputs_and_the_comparison(tmp_path, sigma):
    write_inputs(tmp_path, sigma)
    fit = command("cube.nc", "CO_fit.h5", "--bin-edges", "edges.txt", *ARGS, "--compare", "errors.nc", "-j", 2,
                  cwd=tmp_path)
    assert fit.returncode == 0, fit.stderr
    assert fit.stderr.splitlines()[-1] == "CO_fit.h5: 600 cells and bins, fit, 16 terms"
    text = command("txt/co_{p}bar_{t}K.txt", "CO_text.h5", "--bin-edges", "edges.txt", *ARGS, "-j", 1, cwd=tmp_path)
    assert text.returncode == 0, text.stderr
    sort = command("cube.nc", "CO_sort.h5", "--bin-edges", "edges.txt", *ARGS, "--method", "sort", cwd=tmp_path)
    assert sort.returncode == 0, sort.stderr

    k_fit, method_fit, edges = kcoeff(tmp_path / "CO_fit.h5")
    k_text, _, _ = kcoeff(tmp_path / "CO_text.h5")
    k_sort, method_sort, _ = kcoeff(tmp_path / "CO_sort.h5")
    assert edges.tobytes() == EDGES.tobytes()
    assert k_fit.shape == (2, 2, 150, 16)
    # The same spectra from text on one thread: the same bits.
    assert k_fit.tobytes() == k_text.tobytes()
    # By default on the split grid.
    assert method_fit.startswith("exponential-sum fit of each bin's band transmission at 60 amounts;"
                                 " 16 split-gauss-legendre g-points")
    assert method_sort.startswith("sorted cross-sections, mean of each g-interval; 16 split-gauss-legendre g-points")
    expected = expfit.sorted_k(sigma, None, EDGES, expfit.split_gauss_legendre(16))
    assert k_sort.tobytes() == expected.values.tobytes()

    # The fitted table reproduces the band transmissions far better.
    errors = xr.open_dataset(tmp_path / "errors.nc")
    fitted, sorted_ = errors.error_fit.values, errors.error_sort.values
    assert errors.error_fit.dims == ("p", "t", "bin") and np.all(np.isfinite(fitted))
    ratio = np.median(sorted_[fitted > 0] / fitted[fitted > 0])
    print(f"median per-bin ratio sorted / fitted of the largest transmission error, 600 cells and bins: {ratio:.3g}")
    assert ratio >= 5.0
    assert f"sorted / fitted, median of the per-bin ratios: {ratio:.3g}" in fit.stderr
    assert sorted(os.listdir(tmp_path)) == ["CO_fit.h5", "CO_sort.h5", "CO_text.h5", "cube.nc", "edges.txt",
                                            "errors.json", "errors.nc", "errors.png", "txt"]


def test_a_bad_cell_never_stops_the_rest(tmp_path, sigma):
    bad = sigma.copy()
    bad[1, 0, 12345] = np.nan  # p=1, t=300, at 3012.345 cm^-1
    bad.to_dataset().to_netcdf(tmp_path / "cube.nc")
    for method in ("fit", "sort"):
        p = command("cube.nc", f"CO_{method}.h5", "--resolving-power", 1000, *ARGS, "--method", method,
                    "--on-failure", "nan", cwd=tmp_path)
        assert p.returncode == 1, p.stderr
        lines = p.stderr.splitlines()
        assert lines[-2] == f"CO_{method}.h5: 1 of 36 cells and bins failed, their k NaN:"
        assert lines[-1] == "  p=1, t=300, bin 4 (3012.02 to 3015.03): bad cross-sections"
        k, _, edges = kcoeff(tmp_path / f"CO_{method}.h5")
        assert np.allclose(edges[1:] / edges[:-1], 1.001)
        assert np.isnan(k[1, 0, 4]).all() and np.isnan(k).sum() == 16
    # By default a failed cell stops the write: the rest is still made and
    # checked, the failure named, nothing written.
    p = command("cube.nc", "CO_stop.h5", "--resolving-power", 1000, *ARGS, cwd=tmp_path)
    assert p.returncode == 2
    assert "CO_stop.h5: 1 of 36 curves failed, the table is not written:\n  p=1, t=300, bin=3013.52: bad cross-sections" in p.stderr
    assert not (tmp_path / "CO_stop.h5").exists()


# Each refused before any work with status 2, saying why, writing nothing.
REFUSED = [
    (["cube.nc", "CO_out.h5", "--bin-edges", "edges.txt", "--mol-name", "CO"], "--mol-mass"),
    (["cube.nc", "CO_out.h5", *ARGS], "one of the arguments --bin-edges --resolving-power is required"),
    (["cube.nc", "CO_out.h5", "--resolving-power", "-3", *ARGS], "--resolving-power must be positive"),
    (["cube.nc", "CO_out.h5", "--bin-edges", "edges.txt", "--terms", "15", "--quadrature", "split-gauss-legendre",
      *ARGS], "--terms 15 --quadrature split-gauss-legendre:"),
    (["cube.nc", "CO_out.h5", "--bin-edges", "edges.txt", "--points", "10", *ARGS],
     "--points 10 with --terms 16: expfit: 10 usable points"),
    (["cube.nc", "CO_out.h5", "--bin-edges", "edges.txt", "--layout", "petitradtrans", "--terms", "8", *ARGS],
     "the petitRADTRANS layout needs 16 g-points"),
    (["missing.nc", "CO_out.h5", "--bin-edges", "edges.txt", *ARGS], "missing.nc: cannot be read"),
    (["cube.nc", "CO_out.h5", "--bin-edges", "wide.txt", *ARGS], "bin 0 (2990 to 3010) reaches beyond the wavenumber"),
    (["cube.nc", "CO_out.h5", "--bin-edges", "edges.txt", "--var", "x", *ARGS], "cube.nc has no variable 'x'"),
    (["cube.nc", "CO_out.h5", "--bin-edges", "edges.txt", "--t", "T", *ARGS], "must have the dimensions ('p', 'T',"),
    (["cube.nc", "no/CO_out.h5", "--bin-edges", "edges.txt", *ARGS], "the folder"),
    (["cube.h5", "cube.h5", "--bin-edges", "edges.txt", *ARGS], "cube.h5 is the input cube.h5"),
    (["cube.nc", "CO_out.nc", "--bin-edges", "edges.txt", *ARGS], "a k-table must end in .h5 or .hdf5"),
    (["txt/co_{p}bar.txt", "CO_out.h5", "--bin-edges", "edges.txt", *ARGS], "needs both {p} and {t}"),
    (["txt/co_{p}bar_{t}K.dat", "CO_out.h5", "--bin-edges", "edges.txt", *ARGS], "no file matches"),
    (["cube.nc", "CO_out.h5", "--bin-edges", "edges.txt", *ARGS, "--compare", "CO_out.h5"],
     "--compare CO_out.h5 is the table CO_out.h5"),
    (["cube.nc", "CO_out.h5", "--bin-edges", "edges.txt", *ARGS, "--compare", "errors.png"],
     "--compare's picture errors.png is --compare errors.png"),
    (["cube.nc", "CO_out.h5", "--bin-edges", "edges.txt", *ARGS, "--compare", "e.nc", "--vmr", "2"],
     "--vmr must be auto or a mixing ratio in (0, 1], got 2"),
]


def test_refused_before_any_work(tmp_path, sigma):
    """The cases run side by side, each in a folder of its own."""
    small = sigma.isel(wavenumber=slice(0, 2001))
    runs = []
    for i, (args, text) in enumerate(REFUSED):
        folder = tmp_path / str(i)
        folder.mkdir()
        write_inputs(folder, small)
        np.savetxt(folder / "edges.txt", [3000.0, 3001.0, 3002.0])
        np.savetxt(folder / "wide.txt", [2990.0, 3010.0])
        (folder / "cube.h5").write_bytes((folder / "cube.nc").read_bytes())
        before = sorted(os.listdir(folder))
        process = subprocess.Popen([sys.executable, "-m", "expfit.xsec", *map(str, args)], cwd=folder,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
        runs.append((folder, before, process, text))
    for folder, before, process, text in runs:
        _, err = process.communicate()
        assert process.returncode == 2, err
        assert text in err and "Traceback" not in err
        assert sorted(os.listdir(folder)) == before


def test_text_spectra_that_are_no_whole_grid(tmp_path, sigma):
    write_inputs(tmp_path, sigma.isel(wavenumber=slice(0, 2001)))
    os.remove(tmp_path / "txt" / "co_1bar_300K.txt")
    p = command("txt/co_{p}bar_{t}K.txt", "CO_out.h5", "--resolving-power", 300, *ARGS, cwd=tmp_path)
    assert p.returncode == 2
    assert "no whole p x t grid: missing p=1, t=300" in p.stderr


def test_on_a_dask_scheduler_the_same_petitradtrans_table(tmp_path, sigma):
    distributed = pytest.importorskip("distributed")
    write_inputs(tmp_path, sigma.isel(wavenumber=slice(0, 6001)))
    np.savetxt(tmp_path / "edges.txt", np.linspace(LOW, LOW + 6.0, 13))
    args = ["cube.nc", "--bin-edges", "edges.txt", *ARGS, "--layout", "petitradtrans", "--quadrature", "petitradtrans",
            "--compare"]
    local = command(*args[:1], "CO_local.h5", *args[1:], "local.nc", cwd=tmp_path)
    assert local.returncode == 0, local.stderr
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                                  silence_logs=50) as cluster:
        remote = command(*args[:1], "CO_remote.h5", *args[1:], "remote.nc", "--scheduler", cluster.scheduler_address,
                         cwd=tmp_path)
    assert remote.returncode == 0, remote.stderr
    assert kcoeff(tmp_path / "CO_local.h5")[0].tobytes() == kcoeff(tmp_path / "CO_remote.h5")[0].tobytes()
    with h5py.File(tmp_path / "CO_remote.h5", "r") as f:
        assert f["samples"][...].tobytes() == expfit.split_gauss_legendre(16).samples.tobytes()
    with xr.open_dataset(tmp_path / "local.nc") as a, xr.open_dataset(tmp_path / "remote.nc") as b:
        assert a.error_fit.values.tobytes() == b.error_fit.values.tobytes()


def test_a_transparent_bin_is_no_failure(tmp_path, sigma):
    """Where a spectrum has no absorption in a bin, both methods give the
    floor of k there, marked, and the rest as without it."""
    clear = sigma.isel(wavenumber=slice(0, 2001)).copy()
    clear[0, 1, 1000:2001] = 0.0
    clear.to_dataset().to_netcdf(tmp_path / "cube.nc")
    np.savetxt(tmp_path / "edges.txt", [3000.0, 3001.0, 3002.0])
    for method in ("fit", "sort"):
        p = command("cube.nc", f"CO_{method}.h5", "--bin-edges", "edges.txt", *ARGS, "--method", method, cwd=tmp_path)
        assert p.returncode == 0, p.stderr
        with h5py.File(tmp_path / f"CO_{method}.h5", "r") as f:
            k, floored = f["kcoeff"][...], f["floored"][...]
        assert np.all(floored[0, 1, 1]) and np.all(np.isfinite(k)) and np.all(k > 0)
        assert not floored[0, 1, 0].any() and k[0, 1, 1].max() < 1e-3 * k[0, 1, 0].min()


def test_a_plain_hdf5_cube_gives_the_table_of_its_netcdf_twin(tmp_path, sigma):
    small = sigma.isel(wavenumber=slice(0, 4001))
    small.to_dataset().to_netcdf(tmp_path / "cube.nc")
    with h5py.File(tmp_path / "plain.h5", "w") as f:
        f["xs"] = small.values
        f["p"] = P
        f["p"].attrs["units"] = "bar"
        f["t"] = T
        f["wavenumber"] = small.wavenumber.values
    np.savetxt(tmp_path / "edges.txt", [3000.0, 3001.0, 3002.5, 3004.0])
    for name in ("cube.nc", "plain.h5"):
        p = command(name, f"CO_{name}.h5", "--bin-edges", "edges.txt", *ARGS, "-j", 2, cwd=tmp_path)
        assert p.returncode == 0, p.stderr
    assert kcoeff(tmp_path / "CO_cube.nc.h5")[0].tobytes() == kcoeff(tmp_path / "CO_plain.h5.h5")[0].tobytes()


def test_the_comparison_through_atmospheres_and_an_interpolated_grid(tmp_path, sigma):
    """On 3 pressures and 3 temperatures: the report of both tables and the
    floor through each standard atmosphere, the interpolation error over
    both axes, its picture, and the per-bin errors beside the homogeneous
    ones; the summary and the verdict on standard error."""
    p3, t3 = np.array([0.01, 0.1, 1.0]), np.array([300.0, 650.0, 1000.0])
    small = sigma.isel(wavenumber=slice(0, 4001))
    rng = np.random.default_rng(11)
    centres, strengths, widths = random_lines(rng, LOW, LOW + 4.0, 120, strength=(-24.0, -21.0))
    s = np.empty((3, 3, small.sizes["wavenumber"]))
    for i, p in enumerate(p3):
        for j, t in enumerate(t3):
            s[i, j] = lorentz_spectrum(small.wavenumber.values, centres, strengths * (300.0 / t), widths * p)
    cube = xr.DataArray(s, dims=("p", "t", "wavenumber"), name="sigma",
                        coords={"p": ("p", p3, {"units": "bar"}), "t": ("t", t3, {"units": "K"}),
                                "wavenumber": small.wavenumber})
    cube.to_dataset().to_netcdf(tmp_path / "cube.nc")
    np.savetxt(tmp_path / "edges.txt", np.linspace(LOW, LOW + 4.0, 9))
    p = command("cube.nc", "CO_fit.h5", "--bin-edges", "edges.txt", *ARGS, "--compare", "errors.nc", "-j", 2,
                cwd=tmp_path)
    assert p.returncode == 0, p.stderr
    report = json.loads((tmp_path / "errors.json").read_text())
    assert list(report["atmospheres"]) == ["isothermal T=300 K", "isothermal T=650 K", "isothermal T=1000 K",
                                           "rising", "inversion"]
    assert report["atmospheres"]["inversion"]["layers"]["temperature_K"] == [1000.0, 300.0, 1000.0]
    assert 0 < report["settings"]["vmr"] < 1 and report["settings"]["vmr_chosen"].startswith("automatic")
    assert report["all_atmospheres"]["flux"]["atmospheres"] == ["rising", "inversion"]
    for q in ("transmission", "flux", "transit"):
        entry = report["all_atmospheres"][q]
        assert 0 <= entry["fit_beats_sort"] <= 1
        for name in ("fit", "sort", "floor"):
            assert 0 < entry[name]["median"] <= entry[name]["worst"] < 1
    for axis in ("p", "t"):
        entry = report["interpolation"][axis]
        # Rebuilding a node from its neighbours adds to the table's own error.
        for scheme in ("log k", "k"):
            assert entry[scheme]["fit"]["median"] > entry["table_alone"]["fit"]["median"]
    assert report["interpolation"]["readers"] == {"log k": "exo_k (its default)", "k": "TauREx (its default)"}
    assert report["verdict"] in p.stderr and report["verdict"].startswith(("the fitted table is better", "the sorted"))
    assert "errors.json: median errors per bin\n  homogeneous: fitted " in p.stderr
    with xr.open_dataset(tmp_path / "errors.nc") as errors:
        assert errors["flux_error_floor"].dims == ("atmosphere", "bin") and errors.sizes["atmosphere"] == 5
        assert list(errors["atmosphere"].values) == list(report["atmospheres"])
        interpolated = errors["interpolation_error_p_logk_fit"].values
        assert np.isnan(interpolated[[0, 2]]).all() and np.isfinite(interpolated[1]).all()
    assert (tmp_path / "errors.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    # Without --compare, nothing of it.
    p = command("cube.nc", "CO_plain.h5", "--bin-edges", "edges.txt", *ARGS, cwd=tmp_path)
    assert p.returncode == 0 and "atmospheres" not in p.stderr


def test_a_fit_bounded_to_each_g_interval(tmp_path, sigma):
    """--bound g-interval: every fitted k within the least and greatest
    sorted cross-section of its g-interval (walked in plain Python here),
    the method saying so; unbounded, some k leave it."""
    small = sigma.isel(wavenumber=slice(0, 4001))
    small.to_dataset().to_netcdf(tmp_path / "cube.nc")
    edges = np.linspace(LOW, LOW + 4.0, 9)
    np.savetxt(tmp_path / "edges.txt", edges)
    q = expfit.split_gauss_legendre(16)
    wn = small.wavenumber.values
    outside = {}
    for bound in ("g-interval", "none"):
        p = command("cube.nc", f"CO_{bound}.h5", "--bin-edges", "edges.txt", *ARGS, "--bound", bound, cwd=tmp_path)
        assert p.returncode == 0, p.stderr
        k, method, _ = kcoeff(tmp_path / f"CO_{bound}.h5")
        assert ("each k within its g-interval's sorted cross-sections" in method) == (bound == "g-interval")
        assert "16 split-gauss-legendre g-points" in method
        outside[bound] = 0
        for i, j, b in np.ndindex(2, 2, 8):
            w = cell_widths(wn, edges[b], edges[b + 1])
            lower, upper = interval_range_reference(small.values[i, j][w > 0], w[w > 0], q.weights)
            # The table's k is float64 of the fit's (ExoMol layout).
            outside[bound] += np.sum((k[i, j, b] < lower * (1 - 1e-12)) | (k[i, j, b] > upper * (1 + 1e-12)))
    assert outside["g-interval"] == 0 and outside["none"] > 0
