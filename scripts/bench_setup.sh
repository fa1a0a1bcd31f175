#!/usr/bin/env bash
# Installs the tools that only the benchmark (bench/run.sh) needs, from
# Debian's packages: socat (raw TCP and TLS file to file), rsync (daemon and
# over ssh), OpenSSH (a loopback sshd and its client), GNU time (peak memory),
# strace (system calls per file) and procps. The programs of the suite need none of them. Idempotent; run as
# root (or with sudo available). The build's own needs come from setup.sh;
# both scripts share packages.sh.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/packages.sh"

BENCH_PACKAGES=(socat rsync openssh-server openssh-client time strace procps coreutils findutils)

qx_missing_packages "${BENCH_PACKAGES[@]}"
if [ "${#QX_MISSING[@]}" -gt 0 ]; then
  # The package's own start-up must not launch a system-wide sshd: policy-rc.d
  # refuses service starts for the duration of the install.
  policy=/usr/sbin/policy-rc.d
  made_policy=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
    $SUDO chmod 755 "$policy"
    made_policy=1
    trap '$SUDO rm -f "$policy"' EXIT
  fi
  qx_apt_install "${QX_MISSING[@]}"
  if [ "$made_policy" -eq 1 ]; then $SUDO rm -f "$policy"; fi
fi

for tool in socat rsync /usr/sbin/sshd ssh ssh-keygen /usr/bin/time strace; do
  command -v "$tool" >/dev/null || { echo "bench_setup: $tool is missing" >&2; exit 1; }
done
