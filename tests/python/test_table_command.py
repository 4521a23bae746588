"""python3 -m expfit.table end to end: a NetCDF cube in, the k-table out;
a cube with bad curves; a Dask scheduler; what stops it."""

import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

import h5py
import numpy as np
import pytest

import expfit
from conftest import bits, needs_root
from malkmus_cube import AMOUNT, cube

ARGS = ["--var", "transmission", "--amount-dim", "u", "--mol-name", "CH4", "--mol-mass", "16.043",
        "--amount-unit", "atm cm"]


def command(*args, cwd):
    return subprocess.run([sys.executable, "-m", "expfit.table", *map(str, args)], cwd=cwd, capture_output=True,
                          text=True, stdin=subprocess.DEVNULL)


def write_cube(path, da, edges=None):
    ds = da.to_dataset()
    if edges is not None:
        ds["bin_edges"] = ("bin_edge", edges)
    ds.to_netcdf(path, engine="netcdf4")


def expected_table(da, tmp_path, **kw):
    path = tmp_path / "expected.h5"
    expfit.write_ktable(expfit.fit_table(AMOUNT, da), path, mol_name="CH4", mol_mass=16.043, amount_unit="atm cm",
                        **kw)
    with h5py.File(path, "r") as f:
        return f["kcoeff"][...], f["bin_edges"][...]


def test_a_cube_becomes_the_k_table(tmp_path):
    da = cube()[0]
    edges = np.linspace(1187.0, 1313.0, 6)
    write_cube(tmp_path / "cube.nc", da, edges)
    p = command("cube.nc", "out.h5", *ARGS, "-j", 2, cwd=tmp_path)
    assert p.returncode == 0, p.stderr
    assert "100%" in p.stderr and "60/60" in p.stderr
    assert p.stderr.splitlines()[-1] == "out.h5: 60 curves fitted, level 5"
    kcoeff, _ = expected_table(da, tmp_path, bin_edges=edges)
    with h5py.File(tmp_path / "out.h5", "r") as f:
        assert bits(f["kcoeff"][...].ravel()) == bits(kcoeff.ravel())
        assert f["bin_edges"][...].tolist() == edges.tolist()
        assert f["mol_name"][0].decode() == "CH4"
    assert sorted(os.listdir(tmp_path)) == ["cube.nc", "expected.h5", "out.h5"]


def test_amounts_short_of_the_opaque_end_are_warned_and_the_span_recorded(tmp_path):
    # The first 30 amounts, to 0.3 atm cm: the thin cells never get dark.
    da = cube()[0].isel(p=[0, 2], t=[0, 3], u=slice(0, 30))
    write_cube(tmp_path / "cube.nc", da)
    p = command("cube.nc", "CH4_short.h5", *ARGS, cwd=tmp_path)
    assert p.returncode == 0, p.stderr
    lines = p.stderr.splitlines()
    first = [i for i, line in enumerate(lines) if "do not span transmissions from above 0.99 to below 0.01" in line]
    assert len(first) == 1, p.stderr
    curves = da.transpose("p", "t", "bin", "u").values
    short = (curves[..., 0] < 0.99) | (curves[..., -1] > 0.01)
    assert lines[first[0]].startswith(f"python3 -m expfit.table: warning: {short.sum()} of 20 curves")
    assert lines[first[0] + 1] == (f"  p=0.01, t=200, bin=1200: transmission {curves[0, 0, 0, 0]:.4g} at the smallest"
                                   f" amount, {curves[0, 0, 0, -1]:.4g} at the largest")
    table = expfit.read_ktable(tmp_path / "CH4_short.h5")
    assert (table["amount_max"] == AMOUNT[29]).all() and table["amount_max"].attrs["units"] == "atm cm"
    assert np.array_equal(table["transmission_at_amount_max"].values, curves[..., -1])
    # A host's column at the largest amount of the cube is beyond every cell's span.
    assert expfit.ktable.outside_span(table, AMOUNT[-1] * 2.686780111798444e19).all()
    assert not expfit.ktable.outside_span(table, AMOUNT[10] * 2.686780111798444e19).any()


@pytest.mark.parametrize("policy, status, how", [("stop", 2, None), ("fill", 1, "filled from their neighbours"),
                                                  ("nan", 1, "NaN")])
def test_failed_curves_by_policy(tmp_path, policy, status, how):
    da = cube()[0]
    da[1, 2, 3, :] = 0.0        # no point left to fit
    da[2, 0, 0, :] = 0.0
    write_cube(tmp_path / "cube.nc", da)
    p = command("cube.nc", "CH4_out.h5", *ARGS, "--level", 4, "--on-failure", policy, cwd=tmp_path)
    assert p.returncode == status, p.stderr
    lines = p.stderr.splitlines()
    if policy == "stop":
        at = lines.index("python3 -m expfit.table: CH4_out.h5: 2 of 60 curves failed, the table is not written:")
        assert not (tmp_path / "CH4_out.h5").exists()
    else:
        at = lines.index(f"CH4_out.h5: 2 of 60 curves failed, their cells {how}:")
    assert lines[at + 1].startswith("  p=0.1, t=300, bin=1275: ") and "0 usable points (of 60)" in lines[at + 1]
    assert lines[at + 2].startswith("  p=1, t=200, bin=1200: ")
    assert len(lines) == at + 3
    if policy != "stop":
        with h5py.File(tmp_path / "CH4_out.h5", "r") as f:
            k, filled = f["kcoeff"][...], f["filled"][...]
        assert k.shape == (3, 4, 5, 8) and filled.sum() == (2 if policy == "fill" else 0)
        assert np.isfinite(k).all() == (policy == "fill")


def test_descending_axes_give_the_table_of_ascending_ones(tmp_path):
    da = cube()[0]
    edges = np.linspace(1187.0, 1313.0, 6)
    write_cube(tmp_path / "up.nc", da, edges)
    write_cube(tmp_path / "down.nc", da.isel(p=[2, 1, 0], t=[3, 2, 1, 0], bin=[4, 3, 2, 1, 0]), edges[::-1])
    for name in ("up", "down"):
        p = command(f"{name}.nc", f"CH4_{name}.h5", *ARGS, "--block", 7, cwd=tmp_path)
        assert p.returncode == 0, p.stderr
    with h5py.File(tmp_path / "CH4_up.h5", "r") as a, h5py.File(tmp_path / "CH4_down.h5", "r") as b:
        for name in ("kcoeff", "p", "t", "bin_centers", "bin_edges", "floored"):
            assert bits(a[name][...].ravel()) == bits(b[name][...].ravel()), name


def _set(name, values, units=None):
    def change(ds):
        attrs = ds[name].attrs if units is None else {"units": units}
        return ds.assign_coords({name: (name, values if values is not None else ds[name].values, attrs)})
    return change


def _scaled(ds):
    ds = ds.copy()
    ds["transmission"] = ds["transmission"] * 2.0
    return ds


def _nan(ds):
    ds = ds.copy(deep=True)
    ds["transmission"][2, 0, 0, 5] = np.nan
    return ds


BAD = [
    # cube, extra arguments, output, what the message says
    (_set("u", AMOUNT[::-1]), [], None, "amounts 'u' must be strictly ascending"),
    (_set("u", -AMOUNT), [], None, "amounts 'u' must be finite and positive"),
    (_scaled, [], None, "within [0, 1]: 1.9"),
    (_nan, [], None, "within [0, 1]: nan at p=1, t=200, bin=1200, amount index 5 on 'u'"),
    (_set("p", None, "psi"), [], None, "pressures 'p' need a units attribute"),
    (_set("t", None, "degC"), [], None, "temperatures must be in K, 't' has units 'degC'"),
    (_set("bin", None, "GHz"), [], None, "the spectral axis 'bin' has units 'GHz', which is none of"),
    (lambda ds: ds.assign_coords(p=("p", [1e3, 1e4, 1e5])), [], None,
     "no units attribute and reach 100000, which cannot be bar for an atmosphere: give their unit with --p-unit"),
    (_set("p", np.array([0.01, 0.1, 0.01])), [], None, "'p' hold 0.01 twice"),
    (lambda ds: ds.assign(bin_edges=("bin_edge", [1187.0, 1210.0, 1260.0, 1262.0, 1290.0, 1313.0])), [], None,
     "bin 1250 is outside [1210, 1260]"[:16]),
    (lambda ds: ds.assign(bin_edges=("bin_edge", [1187.0, 1210.0, 1240.0, 1230.0, 1290.0, 1313.0])), [], None,
     "bin_edges must be strictly ascending"),
    (lambda ds: ds, ["--p", "pressure"], None, "no dimension 'pressure' (--p); its dimensions are p, t, bin, u"),
    (lambda ds: ds, ["--amount-dim", "p"], None, "four different dimensions"),
    (lambda ds: ds.expand_dims("species"), [], None, "the dimension 'species' besides"),
    (lambda ds: ds, ["--amount-unit", "furlong"], None, "unknown amount unit 'furlong'"),
    (lambda ds: ds, ["--amount-unit", "g cm^-2", "--mol-mass", "0"], None, "needs mol_mass"),
    (lambda ds: ds, ["--mol-mass", "-16"], None, "--mol-mass must be a positive"),
    (lambda ds: ds, [], "CH4_out.nc", "must end in .h5 or .hdf5, the suffixes by which exo_k"),
    (lambda ds: ds, [], "nowhere/CH4_out.h5", "does not exist"),
    (lambda ds: ds, [], "link.h5", "is the input cube.h5"),
    (lambda ds: ds, [], "hard.h5", "is the input cube.h5"),
    (lambda ds: ds, ["--scheduler", "tcp://127.0.0.1:9"], None, "--scheduler tcp://127.0.0.1:9: not reachable"),
]


@pytest.mark.parametrize("change, extra, output, text", BAD)
def test_bad_input_fails_before_any_fit_and_writes_nothing(tmp_path, change, extra, output, text):
    ds = change(cube()[0].to_dataset())
    ds.to_netcdf(tmp_path / "cube.h5", engine="netcdf4")
    os.symlink("cube.h5", tmp_path / "link.h5")
    os.link(tmp_path / "cube.h5", tmp_path / "hard.h5")
    before = (tmp_path / "cube.h5").read_bytes()
    args = list(ARGS)
    for i in range(0, len(extra), 2):
        if extra[i] in args:
            args[args.index(extra[i]) + 1] = extra[i + 1]
        else:
            args += extra[i:i + 2]
    start = time.monotonic()
    p = command("cube.h5", output or "CH4_out.h5", *args, cwd=tmp_path)
    assert p.returncode == 2 and text in p.stderr, p.stderr
    assert "/60" not in p.stderr and "Traceback" not in p.stderr   # no progress: nothing was fitted
    assert time.monotonic() - start < 20
    assert sorted(os.listdir(tmp_path)) == ["cube.h5", "hard.h5", "link.h5"]
    assert (tmp_path / "cube.h5").read_bytes() == before


@pytest.mark.parametrize("output, warned", [
    ("out.h5", ["TauREx reads the molecule '' from out.h5", "exo_k's search for 'CH4' does not find out.h5"]),
    ("ch4_demo.h5", ["TauREx reads the molecule '' from ch4_demo.h5"]),
    ("CH4_out.h5", []),
    ("CH4.h5", []),
    ("CH4_R1000.ktable.hdf5", []),
    ("CH4demo.h5", ["exo_k's search for 'CH4' does not find CH4demo.h5"]),
])
def test_a_name_that_a_reader_does_not_find_is_warned(tmp_path, output, warned):
    write_cube(tmp_path / "cube.nc", cube()[0].isel(p=[0, 1], t=[0, 1]))
    p = command("cube.nc", output, *ARGS, "--terms", "1,2", cwd=tmp_path)
    assert p.returncode == 0, p.stderr
    lines = [line for line in p.stderr.splitlines() if line.startswith("python3 -m expfit.table: warning:")]
    assert len(lines) == len(warned) and all(w in line for w, line in zip(warned, lines)), p.stderr


def test_a_tree_and_a_table_like_another(tmp_path):
    # A table in petitRADTRANS's tree, by the name its finder looks for; and
    # a second one beside it, like it: the same grid, layout and tree.
    write_cube(tmp_path / "cube.nc", cube()[0].isel(p=[0, 1], t=[0, 1]))
    p = command("cube.nc", *ARGS, "--tree", "input_data", cwd=tmp_path)
    assert p.returncode == 2 and "--tree input_data: no such folder" in p.stderr, p.stderr
    (tmp_path / "input_data").mkdir()
    p = command("cube.nc", *ARGS, "--tree", "input_data", cwd=tmp_path)
    assert p.returncode == 0, p.stderr
    assert "warning" not in p.stderr
    folder = tmp_path / "input_data" / "opacities" / "lines" / "correlated_k" / "CH4" / "12C-1H4"
    (name,) = os.listdir(folder)
    assert name == "12C-1H4__CH4-expfit.R50_7.62-8.42mu.ktable.petitRADTRANS.h5"
    like = folder / name
    with h5py.File(like, "r") as f:
        assert f["ngauss"][()] == 16 and f["samples"].attrs["quadrature"] == "split-gauss-legendre"
    water = ["--mol-name", "H2O", "--mol-mass", "18.015", "--amount-unit", "atm cm", "--var", "transmission",
             "--amount-dim", "u", "--key-iso-ll", "1H2-16O__POKAZATEL"]
    p = command("cube.nc", *water, "--like", like, cwd=tmp_path)
    assert p.returncode == 0, p.stderr
    (other,) = os.listdir(tmp_path / "input_data" / "opacities" / "lines" / "correlated_k" / "H2O" / "1H2-16O")
    assert other == "1H2-16O__H2O-POKAZATEL.R50_7.62-8.42mu.ktable.petitRADTRANS.h5"
    # A table beside a Gauss-Legendre one: its 8 points, not the default.
    p = command("cube.nc", "CH4_gl.h5", *ARGS, "--terms", "8", "--quadrature", "gauss-legendre", cwd=tmp_path)
    assert p.returncode == 0, p.stderr
    p = command("cube.nc", "H2O_beside.h5", *water, "--like", "CH4_gl.h5", cwd=tmp_path)
    assert p.returncode == 0, p.stderr
    with h5py.File(tmp_path / "CH4_gl.h5", "r") as a, h5py.File(tmp_path / "H2O_beside.h5", "r") as b:
        assert bits(a["samples"][...]) == bits(b["samples"][...]) and bits(a["weights"][...]) == bits(b["weights"][...])
    # petitRADTRANS's layout on another grid: said before the fit.
    p = command("cube.nc", "CH4_glp.h5", *ARGS, "--layout", "petitradtrans", "--quadrature", "gauss-legendre",
                cwd=tmp_path)
    assert p.returncode == 0, p.stderr
    assert p.stderr.count("warning: this table's 16 g-points are not on petitRADTRANS's split grid") == 1, p.stderr
    # What cannot be.
    for extra, text in ((["--terms", "4"], "that table has one level of 8 g-points"),
                        (["--quadrature", "petitradtrans"], "that table is on gauss-legendre"),
                        (["--like", "cube.nc"], "not a k-table")):
        p = command("cube.nc", "H2O_no.h5", *water, "--like", "CH4_gl.h5", *extra, cwd=tmp_path)
        assert p.returncode == 2 and text in p.stderr, p.stderr


def test_on_a_dask_scheduler(tmp_path):
    distributed = pytest.importorskip("distributed")
    da = cube()[0]
    write_cube(tmp_path / "cube.nc", da)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                                  silence_logs=50) as cluster:
        p = command("cube.nc", "out.h5", *ARGS, "--scheduler", cluster.scheduler_address, cwd=tmp_path)
    assert p.returncode == 0, p.stderr
    kcoeff, _ = expected_table(da, tmp_path)
    with h5py.File(tmp_path / "out.h5", "r") as f:
        assert bits(f["kcoeff"][...].ravel()) == bits(kcoeff.ravel())


@pytest.mark.parametrize("args, text", [
    (["cube.nc", "out.h5", *ARGS[:1], "tau", *ARGS[2:]], "has no variable 'tau'"),
    (["missing.nc", "out.h5", *ARGS], "missing.nc"),
    (["cube.nc", "out.h5", *ARGS[:-1], "furlong"], "unknown amount unit"),
    (["cube.nc", "out.h5", *ARGS, "-j", "-1"], "-j must be 0 or more"),
])
def test_what_stops_it_writes_nothing(tmp_path, args, text):
    write_cube(tmp_path / "cube.nc", cube()[0])
    p = command(*args, cwd=tmp_path)
    assert p.returncode == 2 and text in p.stderr, p.stderr
    assert sorted(os.listdir(tmp_path)) == ["cube.nc"]


@pytest.mark.parametrize("options, settings, level", [
    (["--frame", "program"], {"frame": "program"}, 5),
    (["--terms", "2,6", "--quadrature", "split-gauss-legendre", "--level", "1"],
     {"terms": (2, 6), "quadrature": "split-gauss-legendre"}, 1),
    (["--layout", "petitradtrans"], {"terms": (16,), "quadrature": "split-gauss-legendre"}, 1),
    (["--terms", "1,2,4,8,16,32", "--tolerance", "1e-3"], {"terms": (1, 2, 4, 8)}, 4),
])
def test_the_fit_settings_of_the_table(tmp_path, options, settings, level):
    da = cube()[0].isel(p=[0, 1], t=[0, 3])
    write_cube(tmp_path / "cube.nc", da)
    p = command("cube.nc", "CH4_out.h5", *ARGS, *options, cwd=tmp_path)
    assert p.returncode == 0, p.stderr
    if "--tolerance" in options:
        assert "level 4 (8 terms) is the first with error within 0.001 for every curve" in p.stderr
    layout = "petitradtrans" if "petitradtrans" in options else "exomol"
    expfit.write_ktable(expfit.fit_table(AMOUNT, da, **settings), tmp_path / "expected.h5", level=level,
                        layout=layout, mol_name="CH4", mol_mass=16.043, amount_unit="atm cm")
    with h5py.File(tmp_path / "CH4_out.h5", "r") as f, h5py.File(tmp_path / "expected.h5", "r") as e:
        for name in ("kcoeff", "samples", "weights", "floored"):
            assert bits(f[name][...].ravel()) == bits(e[name][...].ravel()), name
        assert f["samples"].attrs["quadrature"] == e["samples"].attrs["quadrature"]
        assert f["method"][0].decode() == e["method"][0].decode()


@pytest.mark.parametrize("options, text", [
    (["--tolerance", "1e-3", "--level", "2"], "--level and --tolerance both choose"),
    (["--tolerance", "1e-3", "--layout", "petitradtrans"], "petitRADTRANS loads 16 g-points only"),
    (["--frame", "program", "--terms", "1,2"], "leave --terms and --quadrature out"),
    (["--terms", "1,x"], "integers separated by commas"),
    (["--terms", "2,0"], "--terms, --quadrature, --tolerance: terms must be"),
    (["--level", "6"], "--level must be 1 to 5"),
    (["--terms", "4,8", "--layout", "petitradtrans"], "this table has 8"),
])
def test_settings_that_cannot_be_are_refused_before_any_fit(tmp_path, options, text):
    write_cube(tmp_path / "cube.nc", cube()[0].isel(p=[0], t=[0]))
    p = command("cube.nc", "CH4_out.h5", *ARGS, *options, cwd=tmp_path)
    assert p.returncode == 2 and text in p.stderr, p.stderr
    assert "/5" not in p.stderr and sorted(os.listdir(tmp_path)) == ["cube.nc"]


@needs_root("run the command as user nobody (setpriv), whom the folder's permissions refuse")
def test_a_folder_that_cannot_be_written_is_refused_before_any_fit(shared_dir):
    # Root writes anywhere: the command runs as user nobody, with a copy of
    # the package where nobody can import it.
    modules = shared_dir / "modules"
    shutil.copytree(Path(expfit.__file__).parent, modules / "expfit")
    write_cube(shared_dir / "cube.nc", cube()[0].isel(p=[0], t=[0]))
    (shared_dir / "cube.nc").chmod(0o644)
    out = shared_dir / "out"
    out.mkdir()
    out.chmod(0o555)
    p = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", sys.executable, "-m",
                        "expfit.table", "cube.nc", "out/CH4_x.h5", *ARGS], cwd=shared_dir, capture_output=True,
                       text=True, stdin=subprocess.DEVNULL, env={**os.environ, "PYTHONPATH": str(modules)})
    assert p.returncode == 2 and f"the folder {out} cannot be written" in p.stderr, p.stderr
    assert "/5" not in p.stderr and os.listdir(out) == []


def peak_memory(args, cwd):
    """The command's peak resident memory in bytes, and its run."""
    code = ("import resource, subprocess, sys\n"
            "p = subprocess.run([sys.executable, '-m', 'expfit.table', *sys.argv[1:]], capture_output=True, text=True)\n"
            "sys.stderr.write(p.stderr)\n"
            "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * 1024)\n"
            "sys.exit(p.returncode)\n")
    p = subprocess.run([sys.executable, "-c", code, *map(str, args)], cwd=cwd, capture_output=True, text=True,
                       stdin=subprocess.DEVNULL)
    return int(p.stdout.split()[-1]), p


def fast_cube(bins):
    """A cube of 4 x 5 x `bins` curves that fail at once but for a few (no
    point left to fit): the command's path for any curve, at a fraction of a
    fit's time."""
    import xarray as xr

    y = np.exp(-np.outer(1.0 + np.arange(bins) / bins, AMOUNT))
    data = np.broadcast_to(y, (4, 5, bins, 60)).copy()
    data[..., :] = 0.0
    data[0, 0, :20] = y[:20]
    return xr.DataArray(data, dims=("p", "t", "bin", "u"), name="transmission",
                        coords={"p": ("p", np.logspace(-2, 1, 4), {"units": "bar"}),
                                "t": ("t", np.linspace(200.0, 400.0, 5), {"units": "K"}),
                                "bin": ("bin", 1000.0 + np.arange(bins), {"units": "cm^-1"}), "u": ("u", AMOUNT)})


def test_memory_is_bounded_by_the_block_not_by_the_cube(tmp_path):
    # 100,000 curves (48 MB on disk, some 300 MB fitted whole) against 2,000,
    # both 2,000 curves a block: the larger takes at most a few MB more.
    block = 2000
    peaks = {}
    for name, bins in (("small", block // 20), ("large", 5000)):
        write_cube(tmp_path / f"{name}.nc", fast_cube(bins))
        peaks[name], p = peak_memory([f"{name}.nc", f"CH4_{name}.h5", *ARGS, "--block", block, "-j", 2,
                                      "--on-failure", "nan"], tmp_path)
        assert p.returncode == 1, p.stderr
        assert f"of {20 * bins} curves failed, their cells NaN" in p.stderr
    assert (tmp_path / "large.nc").stat().st_size > 45e6
    assert peaks["large"] - peaks["small"] < 30e6, peaks
    with h5py.File(tmp_path / "CH4_large.h5", "r") as f:
        k = f["kcoeff"]
        assert k.shape == (4, 5, 5000, 16) and np.isfinite(k[0, 0, :20]).all() and np.isnan(k[0, 0, 20]).all()


@pytest.mark.parametrize("given, threads", [("0", None), ("3", 3)])
def test_j_0_is_one_thread_per_hardware_thread(given, threads):
    # As in python3 -m expfit and fit_many.
    from expfit import table, xsec

    assert table.parse_args(["cube.nc", "out.h5", *ARGS, "-j", given]).j == threads
    assert xsec.parse_args(["cube.nc", "out.h5", "--bin-edges", "edges.txt", "--mol-name", "CO", "--mol-mass", "28.01",
                            "-j", given]).j == threads


# A command, its arguments (files that need not exist: the package is
# missed first), and the optional package taken away.
WITHOUT = [
    ("expfit.table", ["cube.nc", "CH4_out.h5", "--var", "transmission", "--amount-dim", "u", "--mol-name", "CH4",
                      "--mol-mass", "16", "--amount-unit", "atm cm"], "xarray", "python3-xarray"),
    ("expfit.xsec", ["cube.nc", "CO_out.h5", "--bin-edges", "edges.txt", "--mol-name", "CO", "--mol-mass", "28"],
     "xarray", "python3-xarray"),
    ("expfit.xsec", ["cube.nc", "CO_out.h5", "--bin-edges", "edges.txt", "--mol-name", "CO", "--mol-mass", "28"],
     "h5py", "python3-h5py"),
]


@pytest.mark.parametrize("module, args, missing, package", WITHOUT)
def test_a_missing_optional_package_is_one_line_and_status_2(module, args, missing, package, tmp_path):
    import subprocess
    import sys

    # The package hidden as an uninstalled one is: importing it fails.
    code = (f"import sys, runpy; sys.modules[{missing!r}] = None; sys.argv = ['{module}', *sys.argv[1:]]; "
            f"runpy.run_module({module!r}, run_name='__main__')")
    p = subprocess.run([sys.executable, "-c", code, *args], cwd=tmp_path, capture_output=True, text=True,
                       stdin=subprocess.DEVNULL)
    prog = f"python3 -m {module}"
    assert p.returncode == 2
    assert p.stderr == f"{prog} needs the Python package {missing} (Debian: apt-get install {package})\n"
    assert os.listdir(tmp_path) == []
