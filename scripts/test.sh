#!/usr/bin/env bash
# Set-up, build and every test, in one command:  bash scripts/test.sh
#
# Stages: the normal build with the whole suite; an AddressSanitizer and
# UndefinedBehaviorSanitizer build with the whole suite; a ThreadSanitizer
# build with the concurrent tests (servers and connections, clients and their
# tasks, the logger); a bounded fuzz run of the connection receiver.
# QX_SKIP_SANITIZERS=1 or QX_SKIP_FUZZ=1 leave those stages out.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/setup.sh

jobs="$(nproc)"
build="${QX_BUILD_DIR:-$root/build/ci}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600

if [ -z "${QX_SKIP_SANITIZERS:-}" ]; then
  asan="$build-asan"
  cmake -S . -B "$asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQX_SANITIZE=address >/dev/null
  cmake --build "$asan" -j "$jobs"
  ASAN_OPTIONS="detect_leaks=1" \
  LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest --test-dir "$asan" --output-on-failure -j "$jobs" --timeout 900

  tsan="$build-tsan"
  cmake -S . -B "$tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQX_SANITIZE=thread >/dev/null
  cmake --build "$tsan" -j "$jobs"
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
    ctest --test-dir "$tsan" --output-on-failure -j "$jobs" --timeout 900 \
      -L 'receiver|reliability|service_client|standalone_server'
  TSAN_OPTIONS="halt_on_error=1" \
    ctest --test-dir "$tsan" --output-on-failure -j "$jobs" --timeout 900 -R 'CoreSync\.|CoreListSync\.|ThreadsWriteWholeLines|TraskoConsole\.LockKeepsLinesWhole'
fi

if [ -z "${QX_SKIP_FUZZ:-}" ]; then
  bash scripts/fuzz.sh
fi
