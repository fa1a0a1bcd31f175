#!/usr/bin/env bash
# Installs the tools that only the benchmark (bench/run.sh) needs, from
# Debian's packages: socat (raw TCP and TLS file to file), rsync (daemon and
# over ssh), OpenSSH (a loopback sshd and its client), GNU time (peak memory)
# and procps. The programs of the suite need none of them. Idempotent; run as
# root (or with sudo available). The build's own needs come from setup.sh.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PACKAGES=(socat rsync openssh-server openssh-client time procps coreutils findutils)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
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
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
  if [ "$made_policy" -eq 1 ]; then $SUDO rm -f "$policy"; fi
fi

for tool in socat rsync /usr/sbin/sshd ssh ssh-keygen /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench_setup: $tool is missing" >&2; exit 1; }
done
