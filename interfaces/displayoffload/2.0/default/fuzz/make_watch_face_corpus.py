#!/usr/bin/env python3
"""Writes the seed corpus of watch_face_fuzzer: a few watch faces in the fuzzer's op stream.

Usage: make_watch_face_corpus.py <corpus dir>
"""
import struct
import sys
from pathlib import Path

TEXTS = ["time.hour12.deg", "time.hour24.deg", "time.min.deg", "time.sec.deg", "time.hour12", "time.hour24",
         "time.min", "time.min.digit2", "time.hour12.digit1", "custom.format.%02d:%02d", "custom.format.%d",
         "custom.format.%3d.%02d", "vendor.vorlane.sensor.heart", "vendor.vorlane.sensor.duration.hour",
         "vendor.vorlane.sensor.duration.minute", "vendor.vorlane.sensor.distance", "vendor.vorlane.sensor.manual",
         "time.format", "time.offset", "delimiter.width", "tick", "type", "category", "initial.timestamp",
         "initial.time", "initial.digit", "initial.decimal", "wrist.event", "text.align", "right", "hour23",
         "in.swim", "current", "enable", "--"]
ROOT = 0xF0  # the id byte of the virtual root 0x10000


def text(t):
    return [TEXTS.index(t)]


def bind(prim):  # bound to primitive `prim`
    return [prim, 0, 1]


UNBOUND = [0, 0, 0]


def screen(w, h): return [0, w, h]
def bitmap(w, h): return [w, h, 0, 1, 0]
def drawable(i, w, h): return [1, i] + bitmap(w, h)
def group(i, contents, x=UNBOUND, y=UNBOUND): return [2, i, len(contents)] + contents + x + y
def rotation(i, contents, px, py, angle): return [3, i, len(contents)] + contents + px + py + angle
def prim(i, v): return [4, i, 0] + list(struct.pack('<f', v)) + [0]
def metric(i, t): return [5, i, 0] + text(t)
def string(i, glyphs, sheet): return [6, i, len(glyphs)] + sum(glyphs, []) + [sheet]
def sheet(i, width, codes): return [7, i, width, 0, codes] + bitmap(2 * codes, 2)
def custom(i, pairs): return [8, i, len(pairs)] + sum((text(k) + text(v) for k, v in pairs), [])


def face_with_hands_and_clock():
    return (screen(8, 8) + drawable(1, 8, 8) + drawable(2, 2, 4) + prim(3, 4.0) + metric(4, "time.min.deg")
            + rotation(5, [2], bind(3), bind(3), [4, 0, 1]) + group(6, [5])
            + sheet(7, 3, 10) + metric(8, "time.min") + string(9, [[8, 0, 1]], 7) + group(10, [9], bind(3))
            + group(ROOT, [6, 10]))


def face_with_sensor():
    return (screen(8, 8) + drawable(1, 8, 8) + sheet(7, 3, 10) + metric(8, "vendor.vorlane.sensor.heart")
            + custom(11, [("type", "current"), ("tick", "--"), ("text.align", "right")])
            + string(9, [[8, 0, 1]], 7) + group(6, [11, 9]) + group(ROOT, [6]))


def self_containing_tree():
    return screen(8, 8) + drawable(1, 8, 8) + drawable(2, 2, 2) + group(6, [6, 6, 2]) + group(ROOT, [6])


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    for name, ops in [("hands_and_clock", face_with_hands_and_clock()), ("sensor", face_with_sensor()),
                      ("self_containing", self_containing_tree())]:
        (out / name).write_bytes(bytes(ops))


if __name__ == "__main__":
    main()
