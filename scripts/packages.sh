# Sourced by setup.sh and bench_setup.sh (not run on its own): the Debian
# packages that the build, the tests and the programs need, and the install
# of whichever packages of a list are missing. Run as root or with sudo
# available.

# The build's, the tests' and the programs' packages: setup.sh installs them
# (bench_setup.sh installs only the benchmark's extras, after setup.sh).
QX_BUILD_PACKAGES=(
  g++ cmake make pkg-config
  libpoco-dev libssl-dev openssl
  libgtest-dev libgmock-dev
  locales
  clang libclang-rt-14-dev
  python3
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# qx_missing_packages PACKAGE...: sets QX_MISSING to those of the packages
# that are not installed, in their order.
qx_missing_packages() {
  QX_MISSING=()
  local p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      QX_MISSING+=("$p")
    fi
  done
}

# qx_apt_install PACKAGE...: refreshes the package lists and installs the
# packages without recommended ones and without questions.
qx_apt_install() {
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "$@"
}
