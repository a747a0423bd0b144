#!/usr/bin/env python3
"""Drives the real program in a real X server, as a dispatcher would.

Xvfb with xdotool for the pointer and keys, python3-xlib to ask the window to
close; the real tracking server (D-Bus activation on a private bus, seeded with
the demo fleet) and a loopback tile server. Screenshots are kept in the output
folder so that a failure can be looked at.

usage: e2e.py BIN_DIR TILE_SERVER OUTPUT_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

BIN, TILE_SERVER, OUT = sys.argv[1:4]
os.makedirs(OUT, exist_ok=True)
WORK = tempfile.mkdtemp(prefix="polytrace-e2e-")
PROGRAM_DIR = os.path.join(WORK, "program")
failures = []

# Window layout at its designed size, the window at the screen's corner.
MAP_AREA = (215, 47, 785, 612)          # left, top, right, bottom of the map area
OPEN_MAP, TILE_ARROW, VIEW3D, MARKERS, MARKER_ARROW = (392, 17), (437, 17), (458, 17), (500, 17), (521, 17)
LEVEL_ARROW = (629, 17)
FIRST_VAN, FIRST_TAXI, BUILD = (14, 66), (14, 135), (100, 589)


def check(condition, what):
    print(("ok    " if condition else "FAIL  ") + what, flush=True)
    if not condition:
        failures.append(what)


def xdo(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True)


def click(at, wait=0.6):
    xdo("mousemove", at[0], at[1], "click", 1)
    time.sleep(wait)


def shot(name):
    path = os.path.join(OUT, name + ".png")
    subprocess.run(["import", "-window", "root", path], check=True)
    raw = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
    return raw


def pixels(raw, box, test):
    """How many pixels of the box pass the test (r, g, b)."""
    width = 1280
    count = 0
    for y in range(box[1], box[3]):
        row = raw[(y * width + box[0]) * 3:(y * width + box[2]) * 3]
        for i in range(0, len(row), 3):
            if test(row[i], row[i + 1], row[i + 2]):
                count += 1
    return count


def is_white(r, g, b):
    return r == 255 and g == 255 and b == 255


def is_red(r, g, b):
    return r > 200 and g < 40 and b < 40


def is_stop_glyph(r, g, b):  # white P on blue
    return b > 150 and r < 80 and g < 130


def find_pixels(raw, box, test):
    """Every (x, y) of the box whose pixel passes the test."""
    width = 1280
    found = []
    for y in range(box[1], box[3]):
        row = raw[(y * width + box[0]) * 3:(y * width + box[2]) * 3]
        for i in range(0, len(row), 3):
            if test(row[i], row[i + 1], row[i + 2]):
                found.append((box[0] + i // 3, y))
    return found


def popups():
    """Geometry of the mapped override-redirect windows: tool tips, menus."""
    from Xlib import X, display
    d = display.Display()
    shown = []
    for w in d.screen().root.query_tree().children:
        attributes = w.get_attributes()
        if attributes.map_state == X.IsViewable and attributes.override_redirect:
            g = w.get_geometry()
            shown.append((g.x, g.y, g.width, g.height))
    return shown


def window_named(name):
    result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name], capture_output=True, text=True)
    return result.stdout.split()


# Line colours per vehicle (Paul Tol's muted scheme), as the program draws them.
PALETTE = [(0x33, 0x22, 0x88), (0x88, 0xCC, 0xEE), (0x44, 0xAA, 0x99), (0x11, 0x77, 0x33), (0x99, 0x99, 0x33),
           (0xDD, 0xCC, 0x77), (0xCC, 0x66, 0x77), (0x88, 0x22, 0x55), (0xAA, 0x44, 0x99)]


def ask_the_map(red_before):
    """Fit, hover a track and a marker, colours per vehicle, the events panel."""
    area = (MAP_AREA[2] - MAP_AREA[0]) * (MAP_AREA[3] - MAP_AREA[1])
    xdo("mousemove", 500, 330)
    xdo("key", "ctrl+0")
    time.sleep(2.5)
    raw = shot("3a-fit")
    reds = find_pixels(raw, MAP_AREA, is_red)
    xs = [p[0] for p in reds]
    ys = [p[1] for p in reds]
    check(len(reds) > 0 and (max(xs) - min(xs) > 0.5 * (MAP_AREA[2] - MAP_AREA[0])
                             or max(ys) - min(ys) > 0.5 * (MAP_AREA[3] - MAP_AREA[1])),
          "Ctrl+0 fits the view to the tracks")

    # A red pixel away from the stop glyphs, then rest there.
    glyphs = find_pixels(raw, MAP_AREA, is_stop_glyph)
    far = [p for p in reds[::7] if all(abs(p[0] - g[0]) + abs(p[1] - g[1]) > 40 for g in glyphs[::5])]
    target = far[len(far) // 2] if far else (reds[len(reds) // 2] if reds else (500, 330))
    before = popups()
    xdo("mousemove", target[0], target[1])
    time.sleep(0.2)
    xdo("mousemove", target[0] + 1, target[1])
    time.sleep(0.8)
    tips = [w for w in popups() if w not in before]
    shot("3b-hover-track")
    check(len(tips) == 1 and tips[0][2] > 60 and tips[0][3] > 20, f"hovering a track shows a tool tip ({tips})")

    if glyphs:
        g = glyphs[len(glyphs) // 2]
        xdo("mousemove", MAP_AREA[0] + 5, MAP_AREA[1] + 5)
        time.sleep(0.5)
        before = popups()
        xdo("mousemove", g[0], g[1])
        time.sleep(0.2)
        xdo("mousemove", g[0] + 1, g[1])
        time.sleep(0.8)
        tips = [w for w in popups() if w not in before]
        shot("3c-hover-stop")
        # The stop's answer has more lines than a track point's.
        check(len(tips) == 1 and tips[0][3] > 40, f"hovering a stop marker shows its answer ({tips})")
    else:
        check(False, "a stop marker to hover")

    xdo("mousemove", MAP_AREA[0] + 5, MAP_AREA[1] + 5)
    xdo("key", "ctrl+shift+c")
    time.sleep(2.5)
    raw = shot("3d-colours")
    colours = [c for c in PALETTE if pixels(raw, MAP_AREA, lambda r, g, b, c=c: (r, g, b) == c) > 200]
    check(len(colours) == 2, f"colours per vehicle: two track colours ({len(colours)})")
    check(pixels(raw, MAP_AREA, is_red) < 0.1 * len(reds), "no red line left with colours on")
    xdo("key", "ctrl+shift+c")
    time.sleep(2)

    click((MAP_AREA[0] + 3, MAP_AREA[1] + 3), 0.5)  # the map area takes the keys, not the date field
    xdo("key", "ctrl+e")
    time.sleep(1.5)
    shot("3e-events")
    check(len(window_named("События")) >= 1, "Ctrl+E opens the events panel")
    xdo("key", "ctrl+e")
    time.sleep(0.5)


def write_tiles(root):
    # Zooms 1..4 of the program (0..3 of the server's tree), one colour.
    subprocess.run(["convert", "-size", "256x256", "xc:#3366cc", os.path.join(WORK, "tile.png")], check=True)
    for z in range(0, 4):
        for x in range(2 ** z):
            os.makedirs(os.path.join(root, str(z), str(x)), exist_ok=True)
            for y in range(2 ** z):
                shutil.copy(os.path.join(WORK, "tile.png"), os.path.join(root, str(z), str(x), f"{y}.png"))


def close_window():
    from Xlib import X, display, protocol
    d = display.Display()
    root = d.screen().root
    delete = d.intern_atom("WM_DELETE_WINDOW")
    protocols = d.intern_atom("WM_PROTOCOLS")
    for w in root.query_tree().children:
        name = w.get_wm_name() or ""
        if "Polytrace" in str(name) or w.get_wm_class() and "Polytrace" in " ".join(w.get_wm_class()):
            event = protocol.event.ClientMessage(window=w, client_type=protocols,
                                                 data=(32, [delete, X.CurrentTime, 0, 0, 0]))
            w.send_event(event)
    d.flush()


def start_program():
    log = open(os.path.join(OUT, "polytrace.log"), "a")
    return subprocess.Popen([os.path.join(PROGRAM_DIR, "Polytrace")], stdout=log, stderr=log)


def main():
    os.makedirs(PROGRAM_DIR)
    for name in ("Polytrace", "libKartovex.so", "libTilnova.so", "MapFile.mp"):
        shutil.copy(os.path.join(BIN, name), PROGRAM_DIR)
    write_tiles(os.path.join(WORK, "tiles"))
    server = subprocess.Popen([sys.executable, TILE_SERVER, "--root", os.path.join(WORK, "tiles")],
                              stdout=subprocess.PIPE, text=True)
    port = int(server.stdout.readline().split()[1])
    with open(os.path.join(PROGRAM_DIR, "Tilnova.ini"), "w") as ini:
        ini.write(f"[cache]\nfolder = {WORK}/cache\n[source 4]\nurl = http://127.0.0.1:{port}/tiles/{{z}}/{{x}}/{{y}}.png\n")

    # First start: no settings file, a blank map area.
    program = start_program()
    time.sleep(5)
    raw = shot("1-first-start")
    area = (MAP_AREA[2] - MAP_AREA[0]) * (MAP_AREA[3] - MAP_AREA[1])
    check(pixels(raw, MAP_AREA, is_white) > 0.98 * area, "first start shows a blank map area")

    # Open the demo map through the file dialog, at its most detailed useful level.
    click(OPEN_MAP, 1.5)
    xdo("type", "--delay", "20", "MapFile.mp")
    xdo("key", "Return")
    time.sleep(2)
    click(LEVEL_ARROW)
    click((680, 62), 2)  # "Уровень 1"
    raw = shot("2-map-open")
    check(pixels(raw, MAP_AREA, is_white) < 0.5 * area, "the demo map is drawn")

    # Two vehicles, built for the default period, with their stops.
    click(FIRST_VAN, 0.3)
    click(FIRST_TAXI, 0.3)
    click(BUILD, 5)
    click(MARKERS, 0.5)
    click(MARKER_ARROW)
    click((570, 40), 1)  # "Остановки"
    xdo("key", "Escape")
    time.sleep(2)
    raw = shot("3-tracks")
    red = pixels(raw, MAP_AREA, is_red)
    check(red > 1000, f"red tracks are drawn ({red} pixels)")
    check(pixels(raw, MAP_AREA, is_stop_glyph) > 50, "stop markers are drawn")
    ask_the_map(red)

    # A file that is not a map: an error box names it, and the map and
    # tracks shown before stay and keep working.
    boxes_before = len(window_named("Polytrace"))
    click(OPEN_MAP, 1.5)
    xdo("type", "--delay", "20", "Tilnova.ini")
    xdo("key", "Return")
    time.sleep(2)
    check(len(window_named("Polytrace")) > boxes_before, "opening a file that is not a map shows an error box")
    xdo("key", "Return")
    time.sleep(2)
    raw = shot("3f-not-a-map")
    check(pixels(raw, MAP_AREA, is_red) > 0.9 * red, "the map and tracks stay after a file that is not a map")

    # Zoom with the wheel and drag: the picture follows.
    xdo("mousemove", 500, 330)
    for _ in range(10):
        xdo("click", 4)
        time.sleep(0.05)
    time.sleep(2)
    zoomed = shot("4-zoomed")
    check(pixels(zoomed, MAP_AREA, is_red) > red, "zooming in enlarges the tracks")
    xdo("mousedown", 1)
    for _ in range(10):
        xdo("mousemove_relative", "--", -4, -2)
        time.sleep(0.03)
    xdo("mouseup", 1)
    time.sleep(2)
    dragged = shot("5-dragged")
    check(dragged != zoomed, "dragging moves the map")

    # The isometric view, then tiles of a loopback server.
    click(VIEW3D, 2.5)
    iso = shot("6-isometric")
    check(iso != dragged and pixels(iso, MAP_AREA, is_red) > 500, "the isometric view shows the tracks")
    click(TILE_ARROW)
    click((480, 105), 3)  # "OpenStreet"
    raw = shot("7a-tiles-at-the-tracks")
    check(pixels(raw, MAP_AREA, is_red) > 500, "entering tile mode shows the built tracks")
    # The loopback server has the first zoom levels only: zoom out to them.
    xdo("mousemove", 500, 330)
    for _ in range(10):  # zoom 13 (the tracks) to 3
        xdo("click", 5)
        time.sleep(0.05)
    time.sleep(3)
    raw = shot("7-tiles")
    tile_blue = pixels(raw, MAP_AREA, lambda r, g, b: (r, g, b) == (0x33, 0x66, 0xcc))
    check(tile_blue > 0.3 * area, "tiles of the loopback server are shown")

    close_window()
    try:
        program.wait(timeout=20)
    except subprocess.TimeoutExpired:
        program.kill()
        check(False, "the window closes")
    settings_path = os.path.join(PROGRAM_DIR, "KVPolytrace.xml")
    check(os.path.exists(settings_path), "the settings file is written at close")
    if os.path.exists(settings_path):
        shutil.copy(settings_path, OUT)
        root = ET.parse(settings_path).getroot()
        check(root.tag == "Zarnek", "the settings root is Zarnek")
        check(root.findtext("TypeMap") == "4", "the tile source in use is stored")
        check(root.findtext("N15") == "True" and root.findtext("ToolButton2") == "True", "the markers are stored")
        check(root.findtext("VectorMaps/Type3D") == "1", "the isometric view is stored")
        check(root.findtext("VectorMaps/IzmenjaemiiMp") == "1", "the detail level is stored")

    # Second start: the tile view comes back, and the vector view behind it.
    program = start_program()
    time.sleep(6)
    raw = shot("8-restarted")
    check(pixels(raw, MAP_AREA, lambda r, g, b: (r, g, b) == (0x33, 0x66, 0xcc)) > 0.3 * area,
          "the tile view is restored")
    click((416, 17), 3)  # the tile toggle: back to the vector map as it was left
    raw = shot("9-vector-restored")
    check(pixels(raw, MAP_AREA, is_white) < 0.5 * area, "the vector view is restored")
    close_window()
    try:
        program.wait(timeout=20)
    except subprocess.TimeoutExpired:
        program.kill()
    server.kill()
    shutil.rmtree(WORK, ignore_errors=True)
    if failures:
        print(f"{len(failures)} check(s) failed; screenshots in {OUT}")
        return 1
    return 0


sys.exit(main())
