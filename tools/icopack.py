#!/usr/bin/env python3
"""Packs PNG pictures into one Windows icon (.ico), each kept as PNG, as Windows Vista and
later read them.

usage: icopack.py OUTPUT.ico PICTURE.png...   (square pictures of 1 to 256 pixels a side)
"""
import struct
import sys


def size_of(png):
    if png[:8] != b"\x89PNG\r\n\x1a\n" or png[12:16] != b"IHDR":
        raise ValueError("not a PNG")
    return struct.unpack(">II", png[16:24])


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__.strip())
    pictures = []
    for path in sys.argv[2:]:
        with open(path, "rb") as file:
            png = file.read()
        try:
            width, height = size_of(png)
        except ValueError as error:
            sys.exit(f"icopack: {path}: {error}")
        if width != height or not 1 <= width <= 256:
            sys.exit(f"icopack: {path}: {width} x {height} is no icon size")
        pictures.append((width, png))
    header = struct.pack("<HHH", 0, 1, len(pictures))
    offset = len(header) + 16 * len(pictures)
    entries, data = b"", b""
    for side, png in pictures:
        # A side of 256 is written as 0; 32 bits a pixel, one plane.
        entries += struct.pack("<BBBBHHII", side % 256, side % 256, 0, 0, 1, 32, len(png),
                               offset + len(data))
        data += png
    with open(sys.argv[1], "wb") as file:
        file.write(header + entries + data)


if __name__ == "__main__":
    main()
