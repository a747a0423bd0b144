#!/usr/bin/env python3
"""Writes the hostile maps as seeds of the drawing fuzzer's corpus, small
enough for its input limit: a zigzag railway and trail, a road back and
forth, an even-odd area of random vertices, many short lines, a road of
random vertices. Each once cost the drawing memory or time by what the map
holds rather than by the picture. Usage: hostile_seeds.py DIR"""
import os
import random
import sys

LON, LAT = 37.0, 55.0
LON_SPAN, LAT_SPAN = 0.03, 0.01
HEADER = "[IMG ID]\nID=1\nName=hostile\nCodePage=65001\nLevels=1\nLevel0=22\n[END-IMG ID]\n"


def point(lon, lat):
    return "(%.6f,%.6f)" % (lat, lon)


def zigzag(kind, turns):
    points = [point(LON + (LON_SPAN if i % 2 else -LON_SPAN) / 2, LAT - LAT_SPAN / 2 + LAT_SPAN * i / turns)
              for i in range(turns)]
    return HEADER + "[POLYLINE]\nType=%s\nData0=%s\n[END]\n" % (kind, ",".join(points))


def scattered(rng, count):
    return [point(LON + (rng.random() - 0.5) * LON_SPAN, LAT + (rng.random() - 0.5) * LAT_SPAN)
            for _ in range(count)]


def even_odd(rng, parts, vertices):
    data = "".join("Data0=%s\n" % ",".join(scattered(rng, vertices)) for _ in range(parts))
    return HEADER + "[POLYGON]\nType=0x50\n" + data + "[END]\n"


def short_lines(rng, count):
    out = [HEADER]
    for _ in range(count):
        lon, lat = LON + (rng.random() - 0.5) * LON_SPAN, LAT + (rng.random() - 0.5) * LAT_SPAN
        out.append("[POLYLINE]\nType=0x06\nData0=%s,%s\n[END]\n" % (point(lon, lat), point(lon + 5e-5, lat + 3e-5)))
    return "".join(out)


def main():
    target = sys.argv[1]
    rng = random.Random(21)
    seeds = {
        "hostile-zigzag-railway.mp": zigzag("0x14", 2000),
        "hostile-zigzag-trail.mp": zigzag("0x16", 2000),
        "hostile-road-back-and-forth.mp": zigzag("0x01", 2000),
        "hostile-even-odd-area.mp": even_odd(rng, 4, 500),
        "hostile-short-lines.mp": short_lines(rng, 600),
        "hostile-random-road.mp": HEADER + "[POLYLINE]\nType=0x01\nData0=%s\n[END]\n" % ",".join(scattered(rng, 2500)),
    }
    for name, text in seeds.items():
        with open(os.path.join(target, name), "w", encoding="utf-8") as f:
            f.write(text)


if __name__ == "__main__":
    main()
