#!/usr/bin/env bash
# Fuzzes the compiler: builds the fuzz target (build-fuzz, clang with
# ASan and UBSan), replays the regression inputs, then mutates a corpus
# seeded from tests/programs for the given time.
#
#   tests/fuzz/run_fuzz.sh [seconds=60] [jobs=1]
#
# Findings are written to build-fuzz/findings/ (crash-*, timeout-*, oom-*)
# and end the script with a failure; with several jobs each one logs to
# build-fuzz/fuzz-N.log. The corpus (build-fuzz/corpus) is kept between
# runs, so a long run goes on from where the last one stopped.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-60}
jobs=${2:-1}

CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -DMIVO_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build-fuzz" --target mivo_fuzz -j"$jobs" >/dev/null

cd "$root/build-fuzz"
mkdir -p corpus findings
find "$root/tests/programs" -name '*.mvo' -size -64k -exec cp -n {} corpus/ \; 2>/dev/null || true
# The compiler keeps what it allocates until its Compiler goes away; leaks
# are not findings here.
export ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1

options=(-timeout=20 -rss_limit_mb=4096 -max_len=65536 -dict="$root/tests/fuzz/mivo.dict"
         -artifact_prefix=findings/ -print_final_stats=1)
./mivo_fuzz "${options[@]}" "$root"/tests/fuzz/regressions/*.mvo
if [ "$jobs" -gt 1 ]; then
  ./mivo_fuzz "${options[@]}" -max_total_time="$seconds" -jobs="$jobs" -workers="$jobs" corpus
else
  ./mivo_fuzz "${options[@]}" -max_total_time="$seconds" corpus
fi
# Several jobs end well even when one of them found something.
if compgen -G "findings/*" >/dev/null; then
  echo "fuzz: findings in build-fuzz/findings:"
  ls findings
  exit 1
fi
