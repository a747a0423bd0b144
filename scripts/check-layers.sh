#!/usr/bin/env bash
# Folders depend only downwards (see CONTRIBUTING.md):
#   app -> settings -> map -> render -> tracks;  app -> server -> tracks, dialogs;
#   map -> engines (the C ABI only);  server -> kestrava's public client headers
#   (<kestrava/...>, which app may use too);  kestrava includes nothing of ours;  tests, bench, fuzz
#   may include anything.
# Includes name their folder ("map/render_state.h"), so the folder an include
# reaches into shows in its text; this fails on any include of a folder not
# listed for the including folder, and on any include that climbs with "../".
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A allowed=(
    [tracks]="tracks"
    [dialogs]="dialogs"
    [render]="render tracks"
    [map]="map render tracks engines"
    [settings]="settings map render tracks engines"
    [server]="server tracks dialogs kestrava"
    [app]="app settings map render tracks server dialogs engines kestrava"
    [engines]="engines"
    [kestrava]="kestrava"
    [demo]="demo"
)
folders="app settings map render tracks server dialogs engines kestrava demo tests bench fuzz"
sources=(--include='*.h' --include='*.hpp' --include='*.cpp' --include='*.c')

status=0
for folder in "${!allowed[@]}"; do
    for target in $folders; do
        case " ${allowed[$folder]} " in
        *" $target "*) continue ;;
        esac
        if hits=$(grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]$target/" "${sources[@]}" "$folder"); then
            echo "$folder/ may not include $target/:"
            echo "$hits"
            status=1
        fi
    done
done
if hits=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"(\.\./|\./)' "${sources[@]}" $folders); then
    echo "includes name their folder from the root, never relative paths:"
    echo "$hits"
    status=1
fi
[ $status -eq 0 ] && echo "layers: no include of a higher folder from a lower one"
exit $status
