"""The Python package expfit for pip: setuptools copies the package's Python
files, and CMake builds the extension _expfit (with the fitter and the
reader) for the interpreter that runs pip, as `cmake --build` does. The
guide goes to PREFIX/share/doc/kabsmain/, where the hints name it."""

import atexit
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent
# setuptools' build folder and egg-info: outside the source tree, which pip
# builds in place and which stays as the user had it; one folder for each
# run (pip runs this file once per step), removed at its end.
BUILD_BASE = tempfile.mkdtemp(prefix="kabs-pip-")
atexit.register(shutil.rmtree, BUILD_BASE, ignore_errors=True)


def version():
    """The project's version, as CMakeLists.txt declares it."""
    found = re.search(r"project\(kabsmain VERSION (\d+\.\d+\.\d+)", (ROOT / "CMakeLists.txt").read_text())
    if not found:
        raise RuntimeError("CMakeLists.txt declares no project version")
    return found[1]


class CMakeBuild(build_ext):
    """Builds the extension with the project's CMake build."""

    def build_extension(self, ext):
        build = Path(self.build_temp).resolve() / "cmake"
        options = ["-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DKABS_BUILD_PYTHON=ON", "-DKABS_BUILD_TESTS=OFF",
                   "-DKABS_BUILD_BENCH=OFF", f"-DPython3_EXECUTABLE={sys.executable}"]
        # pybind11 from pip (in an isolated build) has its CMake package
        # inside the Python package, where CMake does not look by itself.
        try:
            import pybind11

            if Path(pybind11.get_cmake_dir()).is_dir():
                options.append(f"-Dpybind11_DIR={pybind11.get_cmake_dir()}")
        except ImportError:
            pass
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), *options], check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(["cmake", "--build", str(build), "--target", "expfit_python", "--parallel", jobs], check=True)
        built = build / "python" / "expfit"
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built / target.name, target)
        # What an import by another interpreter is told, written by CMake.
        shutil.copyfile(built / "_build.py", target.parent / "_build.py")


setup(
    version=version(),
    packages=["expfit"],
    package_dir={"": "python"},
    ext_modules=[Extension("expfit._expfit", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    data_files=[
        ("share/doc/kabsmain/guide", sorted(str(p.relative_to(ROOT)) for p in (ROOT / "doc" / "guide").glob("*.md"))),
        ("share/doc/kabsmain", ["LICENSE"] + sorted(str(p.relative_to(ROOT)) for p in (ROOT / "doc").glob("*.png"))),
    ],
    options={"build": {"build_base": BUILD_BASE}, "egg_info": {"egg_base": BUILD_BASE}},
    zip_safe=False,
)
