#!/usr/bin/env python3
"""Writes a 16x16 32-bit icon file for the test programs' resources."""
import struct
import sys

SIZE = 16
pixels = b"".join(struct.pack("<BBBB", 40 + 10 * (x % 8), 80, 200 - 10 * (y % 8), 255)
                  for y in range(SIZE) for x in range(SIZE))
mask = b"\0" * (4 * SIZE)  # rows of 16 bits, padded to 32
header = struct.pack("<IiiHHIIiiII", 40, SIZE, 2 * SIZE, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
image = header + pixels + mask
directory = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 6 + 16)
with open(sys.argv[1], "wb") as out:
    out.write(directory + image)
