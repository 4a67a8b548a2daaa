#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the tools and the demo use, when any is missing. The package
# test needs dpkg-dev and debhelper (to build the Debian package), cups (cups-driverd, for lpinfo -m and lpadmin -m)
# and lintian. The Printer Application's web interface test drives headless chromium through chromium-driver,
# sends requests over TLS with curl and makes a temporary account with passwd's useradd for its logins. Its
# discovery test runs its own dbus-daemon (dbus) and avahi-daemon, browses with avahi-utils and sets up the
# loopback of its network namespace with iproute2's ip.
set -euo pipefail
packages=(build-essential cmake pkg-config libcups2-dev libgtest-dev libgmock-dev libbenchmark-dev
          clang libclang-rt-14-dev jbigkit-bin netpbm cups-daemon cups-client python3
          ghostscript cups-filters time cups dpkg-dev debhelper lintian libpappl-dev libpam0g-dev libpng-dev
          cups-ipp-utils curl passwd dbus avahi-daemon avahi-utils iproute2
          chromium chromium-driver)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${missing[*]} (run as root, or install them with apt-get)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
