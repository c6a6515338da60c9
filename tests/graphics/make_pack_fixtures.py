#!/usr/bin/env python3
"""Image packs for the graphics tests, written independently of the C++ pack
writer (Python's zlib, struct and hashlib), so that the tests also show that
the two agree.

    make_pack_fixtures.py OUTDIR

writes OUTDIR/pack-<id>.bin for every resource id below and OUTDIR/packs.rc,
which compiles them into a Windows test program as RCDATA resources of
those ids. The headless tests register the same files under the same ids.

The pixel values follow simple formulas that the tests repeat
(pack_test.cpp).
"""

import hashlib
import os
import struct
import sys
import zlib

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def adam7_passes(width, height):
    for x0, y0, dx, dy in ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
                           (0, 1, 1, 2)):
        xs = list(range(x0, width, dx))
        ys = list(range(y0, height, dy))
        if xs and ys:
            yield xs, ys


def png(width, height, color_type, bit_depth, pixel, interlace=False):
    """pixel(x, y) gives the pixel's bytes (8 or 16 bits a sample)."""
    raw = b""
    if interlace:
        for xs, ys in adam7_passes(width, height):
            for y in ys:
                raw += b"\x00" + b"".join(pixel(x, y) for x in xs)
    else:
        for y in range(height):
            raw += b"\x00" + b"".join(pixel(x, y) for x in range(width))
    out = PNG_SIGNATURE + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, bit_depth, color_type, 0, 0,
                                                     1 if interlace else 0))
    out += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    return out


def entry(image_id, reserved, offset):
    return struct.pack("<iII", image_id, reserved, offset)


def plain_pack(images):
    """Images back to back, then their entries in the same order."""
    data = b""
    entries = b""
    for image_id, image in images:
        entries += entry(image_id, len(image), len(data))
        data += image
    return data + entries


def scramble(plain):
    digest = hashlib.sha1(plain).digest()
    return bytes(b ^ digest[i % 20] for i, b in enumerate(plain)) + digest


def rgb1x1(r, g, b):
    return png(1, 1, 2, 8, lambda x, y: bytes((r, g, b)))


def skin_images():
    return [
        # -1: RGBA 5 x 4, alpha across the columns.
        (-1, png(5, 4, 6, 8, lambda x, y: bytes((40 * x + 10, 50 * y + 20, 200, min(255, 64 * x))))),
        # 50: RGB 3 x 2.
        (50, png(3, 2, 2, 8, lambda x, y: bytes((100 * x, 100 * y, 7)))),
        # 51: palette 4 x 1 at 2 bits a pixel (indices 0 to 3), tRNS for the
        # first three entries.
        (51, palette_png()),
        # 52: grey 2 x 2.
        (52, png(2, 2, 0, 8, lambda x, y: bytes((85 * (2 * y + x),)))),
        # 53: RGBA, 16 bits a sample, 2 x 1.
        (53, png(2, 1, 6, 16, lambda x, y: struct.pack(">HHHH", 0x1234 + x, 0xABCD, 0xFF00 - x, 0x8001))),
        # 54: RGB 9 x 9, interlaced.
        (54, png(9, 9, 2, 8, lambda x, y: bytes((20 * x, 20 * y, 99)), interlace=True)),
    ]


def palette_png():
    # Indices 0, 1, 2, 3 at 2 bits each: one byte for the row.
    raw = b"\x00" + bytes(((0 << 6) | (1 << 4) | (2 << 2) | 3,))
    return (PNG_SIGNATURE + chunk(b"IHDR", struct.pack(">IIBBBBB", 4, 1, 2, 3, 0, 0, 0)) +
            chunk(b"PLTE", bytes((255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30))) +
            chunk(b"tRNS", bytes((255, 128, 0))) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def fixtures():
    single = scramble(plain_pack([(9, rgb1x1(1, 2, 3))]))
    payload_flipped = bytearray(single)
    payload_flipped[10] ^= 0x80
    digest_flipped = bytearray(single)
    digest_flipped[-1] ^= 0x01
    unreadable = rgb1x1(4, 5, 6)
    return {
        # The skin pack the window tests use.
        1: scramble(plain_pack(skin_images())),
        # One image at byte 0, one entry.
        2: single,
        # E1 (id 7, red, offset 0), E2 (id 8, green), E3 (id 8, blue).
        3: scramble(plain_pack([(7, rgb1x1(255, 0, 0)), (8, rgb1x1(0, 255, 0)), (8, rgb1x1(0, 0, 255))])),
        # Damaged: the digest's last byte, then a byte of the pack itself.
        4: bytes(digest_flipped),
        5: bytes(payload_flipped),
        # Malformed, with a matching digest: no entry of offset 0 down to
        # byte 0; the same with a pack that is not a whole number of entries;
        # shorter than one entry (a 31-byte resource).
        6: scramble(entry(1, 0, 5) * 3),
        7: scramble(b"\x00" * 11),
        8: scramble(b"abcde" + entry(1, 0, 3)),
        # Image 2's offset lies past the end of the pack: image 1 still reads.
        10: scramble(unreadable + entry(1, len(unreadable), 0) + entry(2, 0, 0xFFFFFF00)),
    }


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    lines = []
    for resource_id, data in sorted(fixtures().items()):
        path = os.path.join(out, "pack-%d.bin" % resource_id)
        with open(path, "wb") as f:
            f.write(data)
        lines.append('%d RCDATA "%s"\n' % (resource_id, path.replace("\\", "/")))
    with open(os.path.join(out, "packs.rc"), "w") as f:
        f.writelines(lines)


if __name__ == "__main__":
    main()
