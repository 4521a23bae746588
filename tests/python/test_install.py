"""The installed package: cmake --install puts it under the prefix, where
Debian's python3 imports it, and the command runs from there."""

import json
import os
import subprocess
import sys
import sysconfig

import matplotlib.image

from conftest import EXAMPLE

BUILD = os.environ["KABS_BUILD_DIR"]


def test_installed_package_runs_the_command(tmp_path):
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", BUILD, "--component", "python", "--prefix", str(prefix)],
                   check=True, capture_output=True)
    site = prefix / "lib" / f"python{sys.version_info.major}.{sys.version_info.minor}" / "dist-packages"
    assert (site / "expfit" / f"_expfit{sysconfig.get_config_var('EXT_SUFFIX')}").is_file()
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["PYTHONPATH"] = str(site)
    work = tmp_path / "work"
    work.mkdir()
    p = subprocess.run([sys.executable, "-c", "import expfit; print(expfit.__file__)"], cwd=work, env=env,
                       capture_output=True, text=True, check=True)
    assert p.stdout.strip() == str(site / "expfit" / "__init__.py")
    p = subprocess.run([sys.executable, "-m", "expfit", str(EXAMPLE), "--plot", "fit.png", "--json", "fit.json"],
                       cwd=work, env=env, capture_output=True, text=True)
    assert p.returncode == 0, p.stderr
    assert json.loads((work / "fit.json").read_text())["files"][0]["file"] == str(EXAMPLE)
    assert matplotlib.image.imread(work / "fit.png").shape[:2] == (1000, 800)  # height, width
