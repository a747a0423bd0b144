#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test headless inside a
# private D-Bus session (the tracking server is started there by activation).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
BUILD_DIR="${BUILD_DIR:-build}"
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
DBUS_CONFIG=("--config-file=$BUILD_DIR/dbus/session.conf")
[ -f "$BUILD_DIR/dbus/session.conf" ] || DBUS_CONFIG=(--session)
dbus-run-session "${DBUS_CONFIG[@]}" -- \
    ctest --test-dir "$BUILD_DIR" --output-on-failure --timeout 600 ${CTEST_ARGS:-}
