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
# Among bench.py's options:
#   --before BUILD_DIR  also runs the suite's variants and the protocol floor
#                with the programs of another release build (e.g. a worktree of
#                an older commit, built as this script builds build/bench:
#                cmake -DCMAKE_BUILD_TYPE=Release -DQX_BUILD_TESTS=OFF), in the
#                same run, and shows both and their ratio
#   --strace-files N    counts the system calls per file of each side, server
#                and client, of every variant over N files (strace -f -c)
set -euo pipefail
here="$(pwd)"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

# A relative BUILD_DIR names a directory from where the script was called.
absolute() {
  case "$1" in
    /*) printf '%s' "$1" ;;
    *) printf '%s/%s' "$here" "$1" ;;
  esac
}

setup=1
build=1
args=()
while [ "$#" -gt 0 ]; do
  case "$1" in
    --no-setup) setup=0 ;;
    --no-build) build=0 ;;
    --before)
      [ "$#" -ge 2 ] || { echo "run.sh: --before needs a build directory" >&2; exit 2; }
      args+=(--before "$(absolute "$2")")
      shift ;;
    --before=*) args+=(--before "$(absolute "${1#--before=}")") ;;
    *) args+=("$1") ;;
  esac
  shift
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
