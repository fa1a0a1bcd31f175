#!/usr/bin/env bash
# Installs everything the build, the tests and the programs need on a Debian 12
# machine (the list is in packages.sh). Idempotent; run as root (or with sudo
# available).
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/packages.sh"

qx_missing_packages "${QX_BUILD_PACKAGES[@]}"
if [ "${#QX_MISSING[@]}" -gt 0 ]; then
  qx_apt_install "${QX_MISSING[@]}"
fi

# The programs ask for "English.utf8", "en_US.utf8", then "en_US".
if ! locale -a 2>/dev/null | grep -qi '^en_US\.utf-\?8$'; then
  $SUDO localedef -i en_US -f UTF-8 en_US.UTF-8
fi
