#!/usr/bin/env bash
# Benchmark of the suite against raw loopback transfers and rsync, in one
# command (as root, on Debian 12):
#
#   bash bench/run.sh [--runs N] [--dir DIR] [--workloads W1,W2,W3] [--profile] ...
#
# Installs the build's and the benchmark's tools (scripts/setup.sh,
# scripts/bench_setup.sh), builds a release build in build/bench, lays out
# server and client trees with generated keys in a temporary directory (under
# /dev/shm unless --dir names a directory on disk), runs every workload with
# every variant, and prints the table. Options after the script's own are
# those of bench/bench.py (--help lists them). Own options:
#   --no-setup   skip the package installs
#   --no-build   use build/bench as it is
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

setup=1
build=1
args=()
for a in "$@"; do
  case "$a" in
    --no-setup) setup=0 ;;
    --no-build) build=0 ;;
    *) args+=("$a") ;;
  esac
done

if [ "$setup" -eq 1 ]; then
  bash scripts/setup.sh
  bash scripts/bench_setup.sh
fi

dir="${QX_BENCH_BUILD_DIR:-$root/build/bench}"
if [ "$build" -eq 1 ]; then
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DQX_BUILD_TESTS=OFF >/dev/null
  cmake --build "$dir" -j "$(nproc)" >/dev/null
fi

exec python3 "$root/bench/bench.py" --source "$root" --build "$dir" "${args[@]}"
