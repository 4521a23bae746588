#!/usr/bin/env bash
# Configures and builds the project with its default options while CMake may
# find neither GoogleTest nor Google Benchmark: the program and the fitter
# library need neither. Then runs the built program once.
#   program_only_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail

source=$1
build=$2

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
cmake -S "$source" -B "$tmp/build" --no-warn-unused-cli \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
  -DCMAKE_CXX_COMPILER="$(cache CMAKE_CXX_COMPILER)" >/dev/null
cmake --build "$tmp/build" -j 8 >/dev/null
"$tmp/build/program/kabsmain" --version
