#!/usr/bin/env python3
"""Wraps a 256 x 256 PNG into a Windows icon file (one image, stored as PNG, as Windows Vista and
later read it): `icon_from_png.py INPUT.png OUTPUT.ico`."""
import struct
import sys

png = open(sys.argv[1], "rb").read()
if png[:8] != b"\x89PNG\r\n\x1a\n":
    sys.exit(f"{sys.argv[1]}: not a PNG file")
width, height = struct.unpack(">II", png[16:24])
if width > 256 or height > 256:
    sys.exit(f"{sys.argv[1]}: {width} x {height} is larger than an icon's 256 x 256")
# ICONDIR, then one ICONDIRENTRY (0 stands for 256), then the image.
header = struct.pack("<HHH", 0, 1, 1)
entry = struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(png), 6 + 16)
with open(sys.argv[2], "wb") as out:
    out.write(header + entry + png)
