#!/usr/bin/env bash
# Set-up, build and every test, in one command:  bash scripts/test.sh
#
# The stages:
#   normal  the normal build and the whole suite;
#   asan    a build with AddressSanitizer and UndefinedBehaviorSanitizer, and
#           the whole suite on it (the programs that tests start included);
#   tsan    a build with ThreadSanitizer, and the whole suite on it: the
#           concurrent tests (servers with many connections on both ports,
#           the logger from many threads, the control tasks' restarts, load)
#           and the rest;
#   fuzz    the receiver's fuzz target for a bounded time (scripts/fuzz.sh,
#           60 s unless QX_FUZZ_SECONDS says otherwise).
# QX_TEST_STAGES picks stages (default "normal asan tsan fuzz"); QX_BUILD_DIR
# is the normal build's directory (default build/ci), the others lie beside
# it with the suffixes -asan, -tsan and -fuzz.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/setup.sh

jobs="$(nproc)"
build="${QX_BUILD_DIR:-$root/build/ci}"
stages="${QX_TEST_STAGES:-normal asan tsan fuzz}"
timings=()

# The sanitizers' settings are built into every program of a sanitizer build
# (tests/sanitizers/sanitizer_defaults.cpp); the stages add where the reports
# go: files of one empty directory per run (log_path), from the test programs
# and from every program a test starts alike, so that a report of a child
# whose exit status no test looks at still fails the stage.
fresh_reports() {
  local reports="$1/sanitizer-reports"
  rm -rf "$reports"
  mkdir -p "$reports"
  echo "$reports"
}

no_reports() {
  local reports="$1" found
  found="$(grep -lE 'ERROR: |WARNING: ThreadSanitizer|runtime error:' "$reports"/* 2>/dev/null || true)"
  if [ -n "$found" ]; then
    echo "sanitizer reports:"
    for report in $found; do
      echo "--- $report"
      head -n 60 "$report"
    done
    return 1
  fi
}

normal_stage() {
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j "$jobs"
  ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600
}

# sanitizer_stage SANITIZER NAME VARIABLE...: the build with
# -DQX_SANITIZE=SANITIZER in build/ci-NAME and the whole suite on it; each
# VARIABLE (ASAN_OPTIONS and the like) sends its sanitizer's reports into the
# stage's report directory, which must stay free of findings.
sanitizer_stage() {
  local sanitizer="$1" name="$2"
  shift 2
  local dir="$build-$name" reports variable
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQX_SANITIZE="$sanitizer" >/dev/null
  cmake --build "$dir" -j "$jobs"
  reports="$(fresh_reports "$dir")"
  local settings=()
  for variable in "$@"; do
    local prefix="${variable%_OPTIONS}"
    settings+=("$variable=log_path=$reports/${prefix,,}")
  done
  env "${settings[@]}" ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 900
  no_reports "$reports"
}

asan_stage() {
  sanitizer_stage address asan ASAN_OPTIONS UBSAN_OPTIONS
}

tsan_stage() {
  sanitizer_stage thread tsan TSAN_OPTIONS
}

fuzz_stage() {
  QX_FUZZ_BUILD_DIR="$build-fuzz" bash scripts/fuzz.sh
}

# Stages in QX_GATING_STAGES (default: all) fail the command; the others run
# with a time limit each (QX_STAGE_LIMIT seconds, default 1500) and report
# their result without failing it (for trying a stage out by hand).
gating="${QX_GATING_STAGES:-normal asan tsan fuzz}"
limit="${QX_STAGE_LIMIT:-1500}"
export root build jobs
export -f fresh_reports no_reports sanitizer_stage normal_stage asan_stage tsan_stage fuzz_stage
failed_report=()

for stage in $stages; do
  case "$stage" in
    normal|asan|tsan|fuzz) ;;
    *) echo "unknown stage: $stage" >&2; exit 2 ;;
  esac
  echo "=== stage $stage"
  started=$SECONDS
  if [[ " $gating " == *" $stage "* ]]; then
    "${stage}_stage"
    echo "=== stage $stage passed in $(( SECONDS - started )) s"
    timings+=("$stage passed $(( SECONDS - started )) s")
  elif mkdir -p "$(dirname "$build")" &&
       timeout --kill-after=60 "$limit" bash -c "set -euo pipefail; ${stage}_stage" >"$build-$stage.log" 2>&1; then
    grep -E '^[0-9]+% tests passed|^=== |^#[0-9]+: cov:|executed' "$build-$stage.log" | tail -n 5 | sed "s/^/[$stage] /" || true
    echo "=== stage $stage passed in $(( SECONDS - started )) s (log: $build-$stage.log)"
    timings+=("$stage passed $(( SECONDS - started )) s")
  else
    tail -n 80 "$build-$stage.log" | sed "s/^/[$stage] /"
    echo "=== stage $stage FAILED after $(( SECONDS - started )) s (reported, not gating; log: $build-$stage.log)"
    timings+=("$stage FAILED $(( SECONDS - started )) s")
    failed_report+=("$stage")
  fi
done

echo "=== stages: ${timings[*]}"
if [ "${#failed_report[@]}" -gt 0 ]; then
  echo "=== not gating, failed: ${failed_report[*]}"
fi
