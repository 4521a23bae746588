#!/usr/bin/env bash
# Builds the fuzz target of the input step and runs it for SECONDS seconds.
# Needs clang++ with its fuzzer and sanitizer run-time libraries; on Debian:
#   apt-get update && apt-get install -y clang libclang-rt-14-dev
# The build and the working corpus go to build-fuzz/ in the repository (or
# $FUZZ_DIR); the seed corpus here is copied there, never written to.
# Exits non-zero on a finding; the input is left in the artifacts directory.
set -euo pipefail

seconds=${1:?usage: run_fuzz.sh SECONDS}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
out=${FUZZ_DIR:-$repo/build-fuzz}
mkdir -p "$out/corpus" "$out/artifacts"

clang++ -std=c++20 -g -O1 -Wall -Wextra -Wpedantic \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -ffp-contract=off \
  -I "$repo/reader" -I "$repo/tests" \
  "$here/fuzz_readtrans.cpp" \
  "$repo/reader/linesource.cpp" "$repo/reader/listread.cpp" "$repo/reader/numparse.cpp" \
  -o "$out/fuzz_readtrans"

cp "$here"/corpus/* "$out/corpus/"
"$out/fuzz_readtrans" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len=65536 -dict="$here/readtrans.dict" -print_final_stats=1 \
  -artifact_prefix="$out/artifacts/" "$out/corpus"
