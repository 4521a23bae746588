#!/usr/bin/env bash
# The test command on a machine without Google Benchmark, MPFR and the
# Python package's prerequisites: the configuration of the default preset
# succeeds, and the test list names each part left out with the Debian
# packages to install, as the summary of a test run shows it.
#   left_out_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail

source=$1
build=$2

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
# An interpreter without NumPy and the rest: a Python that is not there.
cmake -S "$source" -B "$tmp/build" --no-warn-unused-cli \
  -DKABS_BUILD_TESTS=ON -DKABS_BUILD_BENCH=AUTO -DKABS_BUILD_PYTHON=AUTO \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON \
  -DPython3_EXECUTABLE="$tmp/no-python3" \
  -DCMAKE_CXX_COMPILER="$(cache CMAKE_CXX_COMPILER)" >"$tmp/configure.out"
ctest --test-dir "$tmp/build" -N >"$tmp/tests.out"
for line in "Benchmarks left out: apt-get install libbenchmark-dev" \
            "Tests against MPFR left out: apt-get install libmpfr-dev pkg-config" \
            "Python package left out: apt-get install python3"; do
  grep -qF -- "-- $line" "$tmp/configure.out" || { echo "configure does not say: $line" >&2; exit 1; }
  grep -qF ": $line" "$tmp/tests.out" || { echo "no test says: $line" >&2; exit 1; }
done
