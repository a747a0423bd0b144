#!/usr/bin/env bash
# Installs the Debian 12 packages Polytrace needs to build, test and run.
# Idempotent: does nothing when everything is present.
set -euo pipefail

PACKAGES=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6svg6 libgl-dev qt6-translations-l10n
    libcurl4-openssl-dev libdbus-1-dev libsqlite3-dev libpq-dev zlib1g-dev
    libgtest-dev libbenchmark-dev
    dbus-daemon dbus-bin libglib2.0-bin postgresql
    xvfb xauth imagemagick fonts-dejavu-core xdotool python3-xlib
    python3 mkgmap proj-bin gpsbabel
    clang libclang-rt-14-dev
)

missing=()
for package in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
# mkgmap and proj-bin only serve tests that skip without them, gpsbabel the Kestrava
# benchmark's yardstick (skipped without it): never let them block the rest.
core=()
optional=()
for package in "${missing[@]}"; do
    case "$package" in
        mkgmap|proj-bin|gpsbabel) optional+=("$package") ;;
        *) core+=("$package") ;;
    esac
done
if [ ${#core[@]} -gt 0 ]; then
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${core[@]}"
fi
if [ ${#optional[@]} -gt 0 ]; then
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${optional[@]}" \
        || echo "Note: could not install ${optional[*]}; the tests that need them will skip."
fi
