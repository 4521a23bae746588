#!/usr/bin/env bash
# Installs the build tree to a temporary prefix, builds the consumer program
# in CONSUMER_DIR against it, and checks what the consumer prints and that the
# program, its manual page and the licence were installed.
#   install_test.sh BUILD_DIR CONSUMER_DIR
set -euo pipefail

build=$1
consumer=$2

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null

for f in bin/kabsmain share/man/man1/kabsmain.1 share/doc/kabsmain/LICENSE; do
  if [ ! -f "$prefix/$f" ]; then
    echo "not installed: $f" >&2
    exit 1
  fi
done

# The consumer links the installed static library, so it is built with the
# compiler and flags of the build tree (a sanitizer build needs its runtime).
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
cmake -S "$consumer" -B "$tmp/consumer" \
  -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$(cache CMAKE_CXX_COMPILER)" \
  -DCMAKE_CXX_FLAGS="$(cache CMAKE_CXX_FLAGS)" \
  -DCMAKE_BUILD_TYPE="$(cache CMAKE_BUILD_TYPE)" >/dev/null
cmake --build "$tmp/consumer" >/dev/null

expected='KABS(1) = 0.500000
KABS(2..3) = 0.100000 2.000000
TRANS(30) = 0: log SING 6202'
actual=$("$tmp/consumer/consumer")
if [ "$actual" != "$expected" ]; then
  echo "consumer printed:" >&2
  echo "$actual" >&2
  echo "expected:" >&2
  echo "$expected" >&2
  exit 1
fi
echo "install and consumer: ok"
