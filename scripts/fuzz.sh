#!/usr/bin/env bash
# Builds the connection receiver's fuzz target (tests/fuzz, clang with
# libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer) and runs it for
# a bounded time from the seed corpus in tests/fuzz/corpus:
#
#   bash scripts/fuzz.sh                     60 s
#   QX_FUZZ_SECONDS=3600 bash scripts/fuzz.sh    a longer run by hand
#
# QX_FUZZ_WORKERS sets the number of fuzzing processes (default: half the
# cores, at most 4); QX_FUZZ_BUILD_DIR the build directory (default
# build/fuzz). The run's corpus grows in a copy below the build directory;
# findings go to its artifacts directory and fail the script. At the end the
# script prints the executions and the coverage of the receiver's code.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

seconds="${QX_FUZZ_SECONDS:-60}"
cores="$(nproc)"
workers="${QX_FUZZ_WORKERS:-$(( cores / 2 ))}"
if [ "$workers" -lt 1 ]; then workers=1; fi
if [ -z "${QX_FUZZ_WORKERS:-}" ] && [ "$workers" -gt 4 ]; then workers=4; fi
build="${QX_FUZZ_BUILD_DIR:-$root/build/fuzz}"

cmake -S tests/fuzz -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$cores" --target qx_receiver_fuzzer

run="$build/run"
rm -rf "$run"
mkdir -p "$run/corpus" "$run/artifacts"
cp tests/fuzz/corpus/* "$run/corpus/"
fuzzer="$build/qx_receiver_fuzzer"

echo "fuzzing the receiver: $workers worker(s), $seconds s"
status=0
(
  cd "$run"
  "$fuzzer" -jobs="$workers" -workers="$workers" -max_total_time="$seconds" -max_len=100000 \
    -timeout=60 -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$run/artifacts/" \
    "$run/corpus" >"$run/fuzz.out" 2>&1
) || status=$?

findings="$(find "$run/artifacts" -type f | wc -l)"
executions=0
for log in "$run"/fuzz-*.log; do
  [ -f "$log" ] || continue
  n="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  executions=$(( executions + ${n:-0} ))
done

if [ "$status" -ne 0 ] || [ "$findings" -ne 0 ]; then
  echo "the fuzz run failed (status $status, $findings finding(s) in $run/artifacts):"
  for log in "$run"/fuzz-*.log; do
    grep -E "==receiver fuzzer==|ERROR: |SUMMARY: |answers:|^    #[0-9]+ " "$log" | head -n 60 || true
  done
  exit 1
fi

# The coverage that the grown corpus reaches, overall and in the receiver.
"$fuzzer" -runs=0 -print_coverage=1 "$run/corpus" >"$run/coverage.out" 2>&1
overall="$(grep -E '^#[0-9]+[[:space:]]+INITED' "$run/coverage.out" | tail -n 1 | sed -E 's/.*(cov: [0-9]+ ft: [0-9]+ corp: [^ ]+).*/\1/' || true)"
receiver="$(grep -E '^(COVERED|UNCOVERED)_FUNC: .*QXTraskoSrvSConnection::' "$run/coverage.out" \
  | sed -E 's/.*edges: ([0-9]+)\/([0-9]+).*/\1 \2/' \
  | awk '{ covered += $1; total += $2 } END { printf "%d of %d edges", covered, total }')"
functions="$(grep -cE '^COVERED_FUNC: .*QXTraskoSrvSConnection::' "$run/coverage.out" || true)"
uncovered="$(grep -E '^UNCOVERED_FUNC: .*QXTraskoSrvSConnection::' "$run/coverage.out" \
  | sed -E 's/.*edges: [0-9]+\/[0-9]+ ([^(]*)\(.*/\1/' | tr '\n' ' ' || true)"

echo "fuzz run: $executions executions in $seconds s by $workers worker(s), no findings"
echo "corpus coverage: $overall"
echo "receiver (QXTraskoSrvSConnection): $receiver, $functions functions reached; not reached: ${uncovered:-none}"
