#!/usr/bin/env bash
# pip install of the package into a fresh virtual environment, offline, with
# the system's setuptools, wheel, NumPy and the rest (a venv with the system's
# site packages); then, outside the source tree, import expfit, fit the
# example, and a hint names the guide installed in the environment.
#   pip_install_test.sh SOURCE_DIR   (a git work tree; its committed work is built)
set -euo pipefail

src=$(cd "$1" && pwd)
python=${KABS_PYTHON:-/usr/bin/python3}
# As the presets build, with 8 jobs.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-8}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

git clone -q "$src" "$tmp/src"
"$python" -m venv --system-site-packages "$tmp/venv"
"$tmp/venv/bin/python" -m pip install -q --no-build-isolation --no-index "$tmp/src"
# The source tree is as it was: the build went elsewhere.
left=$(git -C "$tmp/src" status --porcelain --ignored)
[ -z "$left" ] || { echo "pip install left in the source tree: $left" >&2; exit 1; }
rm -rf "$tmp/src"

mkdir "$tmp/work"
cd "$tmp/work"
: >empty.dat
"$tmp/venv/bin/python" - "$src/examples/methane_trans.dat" "$tmp/venv" <<'PY'
import sys
from pathlib import Path

import expfit

example, venv = sys.argv[1], Path(sys.argv[2])
assert Path(expfit.__file__).is_relative_to(venv), expfit.__file__
figures = expfit.fit(*expfit.read(example)).figures
assert list(figures) == [248, 74, 13, 1, 0], figures
try:
    expfit.read("empty.dat")
except expfit.InputError as e:
    guide = venv / "share" / "doc" / "kabsmain" / "guide" / "program.md"
    assert e.hint.endswith(f'in {guide}'), e.hint
    assert guide.is_file()
else:
    raise AssertionError("an empty table was read")
print("pip install: expfit", expfit.version(), "in", venv, "fits the example")
PY
