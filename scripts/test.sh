#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test headless inside a
# private D-Bus session (the tracking server is started there by activation).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
BUILD_DIR="${BUILD_DIR:-build}"
export QT_QPA_PLATFORM=offscreen

# A throwaway PostgreSQL server for the Kestrava store tests (Unix socket
# only); without one those cases skip, but CI must run them.
if PG_DIR="$(scripts/test-postgres.sh start)"; then
    trap 'scripts/test-postgres.sh stop "$PG_DIR"' EXIT
    export KESTRAVA_TEST_PG="postgresql://kestrava@/postgres?host=$PG_DIR/socket"
    export KESTRAVA_TEST_PG_CTL="$PWD/scripts/test-postgres.sh" KESTRAVA_TEST_PG_DIR="$PG_DIR"
elif [ "${CI:-}" = true ]; then
    echo "cannot start the PostgreSQL test server" >&2
    exit 1
else
    echo "Note: no PostgreSQL test server; the PostgreSQL store tests will skip." >&2
fi
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
DBUS_CONFIG=("--config-file=$BUILD_DIR/dbus/session.conf")
[ -f "$BUILD_DIR/dbus/session.conf" ] || DBUS_CONFIG=(--session)
dbus-run-session "${DBUS_CONFIG[@]}" -- \
    ctest --test-dir "$BUILD_DIR" --output-on-failure --timeout 600 ${CTEST_ARGS:-}
