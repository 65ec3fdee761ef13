#!/usr/bin/env python3
# Counts entities and usable vehicles of each feed here without the program's decoder: it reads the text
# that `protoc --decode_raw` prints and applies the vehicle-report rules (deleted entities, missing or
# out-of-range or near-0,0 positions are not usable). Its output is copied into tests/gtfsrt/real_feeds_test.cpp.
import math
import re
import struct
import subprocess
import sys
from pathlib import Path


def parse(text):
    """decode_raw text -> nested list of (field number, value); a block value is itself such a list."""
    root = []
    stack = [root]
    for line in text.splitlines():
        line = line.strip()
        if not line:
            continue
        if line == "}":
            stack.pop()
            continue
        m = re.match(r"^(\d+) \{$", line)
        if m:
            child = []
            stack[-1].append((int(m.group(1)), child))
            stack.append(child)
            continue
        m = re.match(r"^(\d+): (.*)$", line)
        stack[-1].append((int(m.group(1)), m.group(2)))
    return root


def first(fields, number):
    for n, v in fields:
        if n == number:
            return v
    return None


def as_float(v):
    if not isinstance(v, str) or not v.startswith("0x") or len(v) != 10:
        return None
    return struct.unpack("<f", struct.pack("<I", int(v, 16)))[0]


def as_text(v):
    # decode_raw prints strings in quotes with C escapes; a string that looks like a message is printed as a
    # block, which this census reports as unknown rather than guessing.
    if isinstance(v, str) and v.startswith('"'):
        return v[1:-1].encode("latin-1").decode("unicode_escape").encode("latin-1").decode("utf-8")
    return None


def census(path):
    raw = subprocess.run(["protoc", "--decode_raw"], stdin=open(path, "rb"), capture_output=True, check=True)
    top = parse(raw.stdout.decode("utf-8"))
    header = first(top, 1) or []
    header_time = first(header, 3)
    entities = [v for n, v in top if n == 2]
    usable = []
    for i, e in enumerate(entities):
        vehicle = first(e, 4)
        if vehicle is None or first(e, 2) not in (None, "0"):
            continue
        pos = first(vehicle, 2)
        if pos is None:
            continue
        lat, lon = as_float(first(pos, 1)), as_float(first(pos, 2))
        if lat is None or lon is None or math.isnan(lat) or math.isnan(lon):
            continue
        if abs(lon) > 180 or abs(lat) > 85 or (abs(lon) < 0.01 and abs(lat) < 0.01):
            continue
        desc = first(vehicle, 8)
        vid = as_text(first(desc, 1)) if desc is not None else None
        eid = as_text(first(e, 1))
        if vid:
            key = "v:" + vid
        elif eid:
            key = "e:" + eid
        else:
            key = "i:%d" % i
        t = first(vehicle, 5) or header_time
        usable.append((key, lat, lon, t))
    return len(entities), usable


def main():
    here = Path(__file__).resolve().parent
    for path in sorted(here.glob("*.pb")):
        n, usable = census(path)
        print("%s: %d entities, %d usable vehicles" % (path.name, n, len(usable)))
        for key, lat, lon, t in usable[:2] + usable[-1:]:
            print("  %s %.7f %.7f %s" % (key, lat, lon, t))


if __name__ == "__main__":
    sys.exit(main())
