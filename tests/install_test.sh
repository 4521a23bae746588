#!/usr/bin/env bash
# Installs the build tree to a temporary prefix and checks the installed tree:
# the program, its manual page, the guide that its hints name and the
# licence; the fitter's headers, its static library and its shared library
# (soname, exported symbols, no dependency beyond the C++ run time;
# expfit.pc and the CMake package declare none); and the consumer program of
# tests/consumer built against it four ways: find_package with the static
# library, find_package with the shared library, pkg-config with the shared
# library and pkg-config with the static one. Each consumer must print the
# exponents of the program's exponent listing for the bundled example, and
# the figure of a fit it makes in a namespace-scope initializer.
#   install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail

build=$1
src=$2
consumer=$src/tests/consumer
example=$src/examples/methane_trans.dat

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix

fail() {
  echo "$*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >/dev/null

cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
libdir=$prefix/$(cache CMAKE_INSTALL_LIBDIR)
major=$(sed -n 's/^#define EXPFIT_VERSION_MAJOR //p' "$build/fit/include/expfit/version.h")

for f in bin/kabsmain share/man/man1/kabsmain.1 share/doc/kabsmain/LICENSE \
  share/doc/kabsmain/guide/README.md share/doc/kabsmain/guide/program.md share/doc/kabsmain/methane_fit.png \
  include/expfit/expfit.h include/expfit/export.h include/expfit/quadrature.h include/expfit/version.h; do
  [ -f "$prefix/$f" ] || fail "not installed: $f"
done
for f in libexpfit.a libexpfit.so "libexpfit.so.$major" pkgconfig/expfit.pc \
  cmake/expfit/expfitConfig.cmake; do
  [ -e "$libdir/$f" ] || fail "not installed: $libdir/$f"
done

soname=$(readelf -d "$libdir/libexpfit.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "libexpfit.so.$major" ] || fail "soname of libexpfit.so: '$soname'"

# The shared library exports the expfit API and nothing else.
nm -D --defined-only -C "$libdir/libexpfit.so" | cut -d' ' -f3- >"$tmp/symbols"
grep -q '^expfit::fit_many(' "$tmp/symbols" || fail "libexpfit.so does not export expfit::fit_many"
if grep -v -E '^((typeinfo|typeinfo name|vtable) for )?expfit::' "$tmp/symbols" >"$tmp/foreign"; then
  echo "libexpfit.so exports symbols outside the expfit API:" >&2
  cat "$tmp/foreign" >&2
  exit 1
fi

# Nothing of the static library runs at start-up: every table is filled in
# when the program is loaded, so that a program may fit in its own static
# initializers, whichever order the linker gives them.
if nm -A "$libdir/libexpfit.a" | grep -E '_GLOBAL__sub_I|_GLOBAL__I_' >"$tmp/initializers"; then
  echo "libexpfit.a runs code at start-up:" >&2
  cat "$tmp/initializers" >&2
  exit 1
fi

# The program and the shared library need the C++ run time alone (and the
# runtimes of a sanitizer build).
for f in "$prefix/bin/kabsmain" "$libdir/libexpfit.so"; do
  extra=$(readelf -d "$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' |
    grep -v -E '^(libstdc\+\+|libm|libgcc_s|libc|libasan|libubsan)\.so' || true)
  [ -z "$extra" ] || fail "$f needs $extra"
done
# Every page and picture that a page of the installed guide links to is
# installed beside it.
for page in "$prefix"/share/doc/kabsmain/guide/*.md; do
  for link in $(grep -o '](\.\./[^)#]*)\|](\([a-z-]*\.md\)' "$page" | sed 's/^](//; s/)$//'); do
    [ -e "$(dirname "$page")/$link" ] || fail "$(basename "$page") links to $link, which is not installed"
  done
done

# A hint of the installed program names the installed guide, and a section
# that is there: an empty input ends with error 24 and the hint on the empty file.
mkdir "$tmp/empty"
set +e
(cd "$tmp/empty" && "$prefix/bin/kabsmain" >/dev/null 2>"$tmp/empty.err")
status=$?
set -e
[ "$status" -eq 24 ] || fail "the installed program on an empty input: status $status"
hint=$(sed -n 's/^hint: .*; see "\(.*\)" in \(.*\)$/\1|\2/p' "$tmp/empty.err")
[ "${hint#*|}" = "$prefix/share/doc/kabsmain/guide/program.md" ] ||
  fail "the installed program's hint names ${hint#*|}, not the installed guide"
grep -qxF "### ${hint%%|*}" "${hint#*|}" || fail "the installed guide has no section \"${hint%%|*}\""

# Each file belongs to one of the components, and each component holds its
# own part: a file installed outside them all, or in the wrong one, fails.
listing() { (cd "$1" && find . ! -type d | sort); }
listing "$prefix" >"$tmp/all.list"
: >"$tmp/components.list"
for component in program library python doc; do
  cmake --install "$build" --prefix "$tmp/$component" --component "$component" >/dev/null
  [ -d "$tmp/$component" ] && listing "$tmp/$component" >>"$tmp/components.list"
done
sort -o "$tmp/components.list" "$tmp/components.list"
cmp -s "$tmp/all.list" "$tmp/components.list" ||
  { diff "$tmp/all.list" "$tmp/components.list" >&2; fail "the components do not make up the installation"; }
for pair in program:bin/kabsmain program:share/man/man1/kabsmain.1 library:include/expfit/expfit.h \
  "library:$(cache CMAKE_INSTALL_LIBDIR)/libexpfit.a" doc:share/doc/kabsmain/guide/program.md \
  doc:share/doc/kabsmain/LICENSE; do
  [ -f "$tmp/${pair%%:*}/${pair#*:}" ] || fail "component ${pair%%:*} lacks ${pair#*:}"
done
# The python component is there when the package is built.
if [ -d "$tmp/python" ]; then
  find "$tmp/python" -name __init__.py -path '*/expfit/*' | grep -q . || fail "component python lacks expfit/__init__.py"
fi

if grep -E '^(Requires|Libs)\.private' "$libdir/pkgconfig/expfit.pc"; then
  fail "expfit.pc declares a private dependency"
fi
if grep -q find_dependency "$libdir/cmake/expfit/expfitConfig.cmake"; then
  fail "the CMake package finds a dependency"
fi

# Consumers are built with the compiler and flags of the build tree (a
# sanitizer build needs its runtime in the consumer too).
cxx=$(cache CMAKE_CXX_COMPILER)
type=$(cache CMAKE_BUILD_TYPE)
cxxflags="$(cache CMAKE_CXX_FLAGS) $(cache "CMAKE_CXX_FLAGS_${type^^}")"

with_cmake() {
  local name=$1
  shift
  cmake -S "$consumer" -B "$tmp/$name" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$(cache CMAKE_CXX_FLAGS)" \
    -DCMAKE_BUILD_TYPE="$type" "$@" >"$tmp/$name.log" 2>&1 &&
    cmake --build "$tmp/$name" >>"$tmp/$name.log" 2>&1 &&
    cp "$tmp/$name/consumer" "$tmp/$name.bin" || { cat "$tmp/$name.log" >&2; return 1; }
}
export PKG_CONFIG_PATH=$libdir/pkgconfig
with_pkg_config() {
  local name=$1 libs=$2
  # shellcheck disable=SC2086  # compiler flags are words
  $cxx -std=c++20 -Wall -Wextra -Wpedantic $cxxflags $(pkg-config --cflags expfit) \
    "$consumer/main.cpp" $libs -o "$tmp/$name.bin" >"$tmp/$name.log" 2>&1 ||
    { cat "$tmp/$name.log" >&2; return 1; }
}

# The fitter links nothing beyond the C++ run time: the static link takes
# pkg-config's flags as they stand. With both libraries installed the linker
# takes libexpfit.so for -lexpfit, unless -Bstatic asks for archives.
with_cmake cmake-static -DEXPFIT_LIBRARY=static &
with_cmake cmake-shared -DBUILD_SHARED_LIBS=ON &
with_pkg_config pkg-config-shared "$(pkg-config --libs expfit)" &
with_pkg_config pkg-config-static "-Wl,-Bstatic $(pkg-config --static --libs expfit) -Wl,-Bdynamic" &
for job in $(jobs -p); do wait "$job" || fail "a consumer did not build"; done

# The shared builds load the installed library: the CMake one by its run
# path, the pkg-config one by LD_LIBRARY_PATH. The static ones need none.
run() {
  local name=$1
  shift
  case $name in
    pkg-config-shared) LD_LIBRARY_PATH=$libdir "$@" ;;
    *) "$@" ;;
  esac
}
for name in cmake-static cmake-shared pkg-config-static pkg-config-shared; do
  bin=$tmp/$name.bin
  loaded=$( (run "$name" ldd "$bin" || true) | sed -n 's/^\s*libexpfit\.so[^ ]* => \([^ ]*\).*/\1/p')
  case $name in
    *-shared) [ "$loaded" = "$libdir/libexpfit.so.$major" ] || fail "$name loads libexpfit from '$loaded'" ;;
    *) [ -z "$loaded" ] || fail "$name, linked statically, loads $loaded" ;;
  esac
  run "$name" "$bin" "$example" >"$tmp/$name.out" || fail "$name failed"
done

# The four consumers print the same; the 8-term exponents are those of the
# program's exponent listing, whose six records per exponent repeat it.
for name in cmake-shared pkg-config-static pkg-config-shared; do
  cmp -s "$tmp/cmake-static.out" "$tmp/$name.out" ||
    { diff "$tmp/cmake-static.out" "$tmp/$name.out" >&2; fail "$name prints otherwise than cmake-static"; }
done
out=$tmp/cmake-static.out
awk '/^level /{ on = ($2 == "4:") } on && /^ /{ print $1 }' "$out" >"$tmp/exponents"
awk 'NR % 6 == 1 { sub(",", "", $2); print $2 }' "$src/tests/expected/tolva.d" >"$tmp/listing"
cmp -s "$tmp/listing" "$tmp/exponents" ||
  { diff "$tmp/listing" "$tmp/exponents" >&2; fail "the consumer's 8-term exponents are not the listing's"; }
for line in "expfit $(sed -n 's/^#define EXPFIT_VERSION_STRING "\(.*\)"/\1/p' "$build/fit/include/expfit/version.h")" \
  "before main: figure 202" \
  "batch: 3 of 3 curves" \
  "curve 3: run-time error M6202: MATH, log: SING error, level 1 (1 term), point 30" \
  "curve 1 in the batch equals the single fit"; do
  grep -qxF "$line" "$out" || { cat "$out" >&2; fail "the consumer did not print: $line"; }
done
echo "install and consumers (CMake static and shared, pkg-config static and shared): ok"
