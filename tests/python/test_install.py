"""The installed package: cmake --install puts it where the interpreter looks
for the packages of the prefix, says where it does not, and the package
runs from there; an import by another interpreter says which one the
extension was built for."""

import json
import os
import subprocess
import sys
import sysconfig
from pathlib import Path

import matplotlib.image
import pytest

from conftest import EXAMPLE

BUILD = os.environ["KABS_BUILD_DIR"]
SOURCE = Path(__file__).resolve().parents[2]
INSTALL_DIR = SOURCE / "python" / "install_dir.py"
SITE = f"lib/python{sys.version_info.major}.{sys.version_info.minor}/site-packages"


def environment(**extra):
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PYTHONUSERBASE")}
    env.update(extra)
    return env


def install(prefix, *args, env=None):
    """cmake --install into `prefix`; its standard output."""
    return subprocess.run(["cmake", "--install", BUILD, "--prefix", str(prefix), *args], check=True,
                          capture_output=True, text=True, env=env or environment()).stdout


def run_python(code, cwd, env):
    return subprocess.run([sys.executable, "-c", code], cwd=cwd, env=env, capture_output=True, text=True)


@pytest.mark.parametrize("case", ["own prefix", "user base", "interpreter's default"])
def test_install_dir_follows_the_interpreters_layout(tmp_path, case):
    if case == "own prefix":
        prefix, env = tmp_path / "prefix", environment()
        expected, found = str(prefix / SITE), "not-found"
    elif case == "user base":
        prefix = tmp_path / "user"
        env = environment(PYTHONUSERBASE=str(prefix))
        expected, found = str(prefix / SITE), "found"
    else:
        # The prefix whose packages go to the default directory,
        # PREFIX/lib/pythonX.Y/...-packages (Debian's: /usr/local).
        default = sysconfig.get_path("platlib")
        prefix, env = Path(default).parents[2], environment()
        expected, found = default, "found"
    p = subprocess.run([sys.executable, str(INSTALL_DIR), str(prefix)], env=env, capture_output=True,
                       text=True, check=True)
    assert p.stdout.split("\n")[:2] == [os.path.normpath(expected), found]


def test_installed_package_runs_and_its_hints_name_the_installed_guide(tmp_path):
    prefix = tmp_path / "prefix"
    said = install(prefix)
    site = prefix / SITE
    assert (site / "expfit" / f"_expfit{sysconfig.get_config_var('EXT_SUFFIX')}").is_file()
    assert f"set PYTHONPATH={site}" in said
    env = environment(PYTHONPATH=str(site))
    work = tmp_path / "work"
    work.mkdir()
    (work / "empty.dat").write_text("")
    p = run_python("import expfit; print(expfit.__file__)\n"
                   "try: expfit.read('empty.dat')\n"
                   "except expfit.InputError as e: print(e.hint)", work, env)
    assert p.returncode == 0, p.stderr
    where, hint = p.stdout.splitlines()
    assert where == str(site / "expfit" / "__init__.py")
    guide = prefix / "share" / "doc" / "kabsmain" / "guide" / "program.md"
    assert hint.endswith(f'; see "Empty or missing input file" in {guide}')
    assert "\n### Empty or missing input file\n" in guide.read_text()
    p = subprocess.run([sys.executable, "-m", "expfit", str(EXAMPLE), "--plot", "fit.png", "--json", "fit.json"],
                       cwd=work, env=env, capture_output=True, text=True)
    assert p.returncode == 0, p.stderr
    assert json.loads((work / "fit.json").read_text())["files"][0]["file"] == str(EXAMPLE)
    assert matplotlib.image.imread(work / "fit.png").shape[:2] == (1000, 800)  # height, width


def test_package_in_the_user_base_imports_without_pythonpath(tmp_path):
    user = tmp_path / "user"
    env = environment(PYTHONUSERBASE=str(user))
    said = install(user, "--component", "python", env=env)
    assert "PYTHONPATH" not in said
    p = run_python("import expfit; print(expfit.__file__)", tmp_path, env)
    assert p.returncode == 0, p.stderr
    assert p.stdout.strip() == str(user / SITE / "expfit" / "__init__.py")


def test_another_interpreter_is_told_which_one_the_module_was_built_for(tmp_path):
    prefix = tmp_path / "prefix"
    install(prefix, "--component", "python")
    package = prefix / SITE / "expfit"
    # As another interpreter finds it: an extension it cannot load, built for
    # an interpreter that is not this one.
    (package / f"_expfit{sysconfig.get_config_var('EXT_SUFFIX')}").unlink()
    build = package / "_build.py"
    build.write_text(build.read_text().replace(f'interpreter = "{sys.executable}"', 'interpreter = "/opt/py/bin/python3"'))
    p = run_python("import expfit", tmp_path, environment(PYTHONPATH=str(prefix / SITE)))
    assert p.returncode == 1
    assert ("ImportError: expfit's extension module was built for /opt/py/bin/python3 (Python "
            f"{sys.version_info.major}.{sys.version_info.minor}), and this interpreter is {sys.executable}") in p.stderr
