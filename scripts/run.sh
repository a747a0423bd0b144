#!/usr/bin/env bash
# Installs what is missing, builds, and starts Polytrace with its demo: the
# tracking server (started on demand by D-Bus activation, seeded with the demo
# fleet) and the demo city map beside the program. Without a display it runs
# under Xvfb, saves a screenshot of the window and prints where.
#
# --live: the tracking server takes live positions on 127.0.0.1:5055 (OsmAnd)
# and 127.0.0.1:5005 (NMEA), and the demo feeder replays the demo fleet into
# them as phones and trackers would (60 times faster until it reaches the
# present); turn on "Онлайн" in the window to follow it.
set -euo pipefail
cd "$(dirname "$0")/.."
LIVE=0
for arg in "$@"; do
    case "$arg" in
    --live) LIVE=1 ;;
    *) echo "usage: scripts/run.sh [--live]" >&2; exit 2 ;;
    esac
done
scripts/install-deps.sh
scripts/build.sh
BUILD_DIR="${BUILD_DIR:-build}"
PROGRAM="$PWD/$BUILD_DIR/bin/Polytrace"
DBUS_CONFIG=("--config-file=$BUILD_DIR/dbus/session.conf")
[ -f "$BUILD_DIR/dbus/session.conf" ] || DBUS_CONFIG=(--session)
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
# The demo's own tracking database, seeded from bin/demo-fleet on first start;
# the server started by activation inherits it.
export KESTRAVA_DATABASE="${KESTRAVA_DATABASE:-$PWD/$BUILD_DIR/demo/kestrava-demo.sqlite}"
mkdir -p "$(dirname "$KESTRAVA_DATABASE")"

# A first run of the demo starts on the city map at street level, with stops
# and speeding marked; afterwards the program keeps what the user leaves.
SETTINGS="$PWD/$BUILD_DIR/bin/KVPolytrace.xml"
if [ ! -f "$SETTINGS" ]; then
    cat >"$SETTINGS" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<Zarnek>
 <TypeMap>0</TypeMap>
 <N15>True</N15>
 <N18>True</N18>
 <ToolButton2>True</ToolButton2>
 <OpenDialogMaps>$PWD/$BUILD_DIR/bin/MapFile.mp</OpenDialogMaps>
 <VectorMaps>
  <Type3D>0</Type3D>
  <PixelNaMetr>0.036000</PixelNaMetr>
  <DeltaxMouse>286.000000</DeltaxMouse>
  <DeltayMouse>284.000000</DeltayMouse>
  <IzmenjaemiiMp>1</IzmenjaemiiMp>
 </VectorMaps>
</Zarnek>
XML
fi

# Inside the bus session: in live mode the server is started here with its
# listeners (activation would start it without them), then the feeder.
SESSION='
    if [ "$LIVE" = 1 ]; then
        "$BIN/kestrava" --osmand 127.0.0.1:5055 --nmea-tcp 127.0.0.1:5005 &
        for _ in $(seq 100); do
            (exec 3<>/dev/tcp/127.0.0.1/5055) 2>/dev/null && break
            sleep 0.2
        done
        "$BIN/polytrace-demofeed" --speed 60 &
    fi
'
export LIVE BIN="$PWD/$BUILD_DIR/bin"

if [ -n "${DISPLAY:-}" ]; then
    exec dbus-run-session "${DBUS_CONFIG[@]}" -- bash -c "$SESSION"'
    "$1"
    kill $(jobs -p) 2>/dev/null || true
    wait' _ "$PROGRAM"
fi

mkdir -p screenshots
SHOT="$PWD/screenshots/polytrace.png"
DISPLAY_NUMBER=":$((90 + RANDOM % 100))"
Xvfb "$DISPLAY_NUMBER" -screen 0 1280x800x24 >/dev/null 2>&1 &
XVFB_PID=$!
trap 'kill $XVFB_PID 2>/dev/null || true' EXIT
sleep 1
export DISPLAY="$DISPLAY_NUMBER"
dbus-run-session "${DBUS_CONFIG[@]}" -- bash -c "$SESSION"'
    "$1" &
    pid=$!
    sleep "${SCREENSHOT_DELAY:-6}"
    import -window root "$2"
    kill $pid
    wait $pid 2>/dev/null || true
    kill $(jobs -p) 2>/dev/null || true
    wait
' _ "$PROGRAM" "$SHOT"
echo "No display: ran Polytrace under Xvfb. Screenshot: $SHOT"
