#!/usr/bin/env python3
"""Checks a stream_view screenshot of the emulator's ramp (level = x + frame, 4096 wide) fitted
into the window: grey, every column one level from top to bottom, a rising ramp that wraps 16
times across the image. With "one-row", a 4096x1 stream: a band of 8 or more screen rows; with "one-column", a
16x4096 stream: a band of 8 screen columns, the window high. Reads the PNG without third-party modules."""
import struct
import sys
import zlib


def read_png(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise SystemExit(f"FAIL: {path} is not a PNG")
    pos, idat, hdr = 8, b"", None
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            hdr = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    w, h, depth, ctype = hdr[0], hdr[1], hdr[2], hdr[3]
    channels = {2: 3, 6: 4, 0: 1}.get(ctype)
    if depth != 8 or channels is None:
        raise SystemExit(f"FAIL: unexpected PNG format depth {depth} colour type {ctype}")
    raw = zlib.decompress(idat)
    stride = w * channels
    rows, prev = [], bytearray(stride)
    for y in range(h):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = prev[i]
            c = prev[i - channels] if i >= channels else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pr = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pr) & 255
        rows.append([tuple(line[x * channels:x * channels + 3]) if channels >= 3 else (line[x],) * 3
                     for x in range(w)])
        prev = line
    return w, h, rows


def main():
    w, h, rows = read_png(sys.argv[1])
    if (w, h) != (800, 600):
        raise SystemExit(f"FAIL: window is {w}x{h}, not 800x600")
    if len(sys.argv) > 2 and sys.argv[2] == "one-column":
        # A stream 16 wide and 4096 high: fitted by its height (0.15 screen pixels a column), its
        # 2.3 pixels are widened to a band of 8, not 8 pixels a column (128: 55 times too wide).
        background = (0x20, 0x20, 0x20)
        band = [x for x in range(w) if any(rows[y][x] != background for y in range(h))]
        if not 8 <= len(band) <= 9 or band != list(range(band[0], band[-1] + 1)):
            raise SystemExit(f"FAIL: the 16 columns are drawn {len(band)} screen columns wide, not a band of 8")
        tall = [y for y in range(h) if rows[y][band[len(band) // 2]] != background]
        if len(tall) < h - 1:
            raise SystemExit(f"FAIL: the stream is drawn {len(tall)} rows high, not the window's {h}")
        print(f"one column: a band of {len(band)} columns, {len(tall)} rows high")
        return
    if len(sys.argv) > 2 and sys.argv[2] == "one-row":
        # A stream of one row: a band at least 8 pixels high across the window, on the background.
        background = (0x20, 0x20, 0x20)
        band = [y for y in range(h) if any(p != background for p in rows[y])]
        if len(band) < 8 or band != list(range(band[0], band[-1] + 1)):
            raise SystemExit(f"FAIL: the row is drawn on {len(band)} screen rows, not a band of 8 or more")
        ref = rows[band[len(band) // 2]]
        print(f"one row: a band of {len(band)} rows from row {band[0]}")
    else:
        # Row 0 holds the stamped frame number in its first pixels: compare the rest.
        ref = rows[h // 2]
        for y in range(1, h):
            if rows[y] != ref:
                raise SystemExit(f"FAIL: row {y} differs from row {h // 2}")
    if any(p[0] != p[1] or p[1] != p[2] for p in ref):
        raise SystemExit("FAIL: the ramp is not grey")
    levels = [p[0] for p in ref]
    wraps = sum(1 for a, b in zip(levels, levels[1:]) if a - b > 128)
    rises = sum(1 for a, b in zip(levels, levels[1:]) if b > a)
    if not 15 <= wraps <= 16 or rises < w * 3 // 4:
        raise SystemExit(f"FAIL: {wraps} wraps and {rises} rising steps, not a ramp wrapping 16 times")
    print(f"ramp: {wraps} wraps, levels {min(levels)}..{max(levels)}")


main()
