#!/usr/bin/env bash
# Runs e2e.py inside its own Xvfb display and its own D-Bus session (the
# build's configuration, so the tracking server starts by activation with a
# database of the test's own, seeded with the demo fleet).
set -euo pipefail
BIN="$1"; TILE_SERVER="$2"; OUT="$3"; DBUS_CONFIG="$4"
for tool in Xvfb xdotool import convert; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 0; }
done
/usr/bin/python3 -c "import Xlib" 2>/dev/null || { echo "SKIP: python3-xlib is not installed"; exit 0; }
rm -rf "$OUT"; mkdir -p "$OUT"
exec 3>&1
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$OUT/display" >/dev/null 2>&1 &
XVFB=$!
trap 'kill $XVFB 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -s "$OUT/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$OUT/display")"
unset QT_QPA_PLATFORM
export KESTRAVA_DATABASE="$(mktemp -d)/kestrava.sqlite"
export XDG_RUNTIME_DIR="$(mktemp -d)"
dbus-run-session --config-file="$DBUS_CONFIG" -- /usr/bin/python3 "$(dirname "$0")/e2e.py" "$BIN" "$TILE_SERVER" "$OUT"
