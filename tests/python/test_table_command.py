"""python3 -m expfit.table end to end: a NetCDF cube in, the k-table out;
a cube with bad curves; a Dask scheduler; what stops it."""

import os
import subprocess
import sys

import h5py
import numpy as np
import pytest

import expfit
from conftest import bits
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


def test_bad_curves_are_named_and_the_status_is_1(tmp_path):
    da = cube()[0]
    da[1, 2, 3, 29] = 0.0
    da[2, 0, 0, :] = np.nan
    write_cube(tmp_path / "cube.nc", da)
    p = command("cube.nc", "out.h5", *ARGS, "--level", 4, cwd=tmp_path)
    assert p.returncode == 1, p.stderr
    lines = p.stderr.splitlines()
    at = lines.index("out.h5: 2 of 60 curves failed, their cells NaN:")
    assert lines[at + 1].startswith("  p=0.1, t=300, bin=1275: ") and "log: SING error" in lines[at + 1]
    assert lines[at + 2].startswith("  p=1, t=200, bin=1200: ") and "log: DOMAIN error" in lines[at + 2]
    assert len(lines) == at + 3
    with h5py.File(tmp_path / "out.h5", "r") as f:
        k = f["kcoeff"][...]
        assert k.shape == (3, 4, 5, 8)
        assert np.isnan(k[1, 2, 3]).all() and np.isnan(k[2, 0, 0]).all() and np.isfinite(k[0]).all()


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
    (["cube.nc", "out.h5", *ARGS[:3], "p", *ARGS[4:]], "60 amounts"),
    (["missing.nc", "out.h5", *ARGS], "missing.nc"),
    (["cube.nc", "out.h5", *ARGS[:-1], "furlong"], "unknown amount unit"),
    (["cube.nc", "out.h5", *ARGS, "-j", "0"], "-j must be at least 1"),
])
def test_what_stops_it_writes_nothing(tmp_path, args, text):
    write_cube(tmp_path / "cube.nc", cube()[0])
    p = command(*args, cwd=tmp_path)
    assert p.returncode == 2 and text in p.stderr, p.stderr
    assert sorted(os.listdir(tmp_path)) == ["cube.nc"]
