#!/usr/bin/env python3
"""Writes the demonstration's sample game folder.

    make_sample_game.py --out FOLDER --client CLIENT.exe [--revision N]

The same arguments always give the same bytes: every file comes from a random
generator with a fixed random seed, so a rerun changes nothing on the site
and a launcher that already has the game fetches nothing. Revision 2 and later
change a few files the way a patch does (one rewritten, one added), for the
update part of the demonstration.

What it holds: the client (CLIENT.exe copied in as Varnholt.exe), the two
language files eu\\localization.ini and ru\\localization.ini the launcher's
Start copies from, a once-only user.cfg, a few hundred small files in nested
folders (one of them with a Cyrillic name), and three files over 9 MiB even
as bzip2, which the launcher fetches one by one rather than in batches.
"""
import argparse
import os
import random
import sys

MIB = 1024 * 1024

LOCALIZATIONS = {
    "eu/localization.ini": "[Localization]\r\nLanguage=en\r\nName=English\r\n",
    "ru/localization.ini": "[Localization]\r\nLanguage=ru\r\nName=Русский\r\n",
}

# Files whose bzip2 streams are over 9 MiB, which the launcher fetches alone
# rather than in batches: (path, size in bytes, share of random bytes). The
# rest of each is repeated structure; the shares keep every stream above
# 9 MiB (random bytes do not shrink).
BIG_FILES = [
    ("data/world.pak", 9 * MIB + 512 * 1024, 1.0),
    ("data/textures/terrain.pak", 14 * MIB, 0.8),
    ("data/sound/music.pak", 10 * MIB + 77, 0.97),
]

# The large file a patch changes in a few places.
PATCHED_BIG_FILE = "data/textures/terrain.pak"

CYRILLIC_FOLDER = "data/карты"
MAP_NAMES = ["мир", "север", "юг", "восток", "запад", "остров", "пещеры", "крепость"]


def write(root, path, data):
    """Writes the file unless it already holds these bytes: a patch touches
    only what it changes, as an operator's would, so that the site tool
    finds the rest unchanged."""
    full = os.path.join(root, *path.split("/"))
    os.makedirs(os.path.dirname(full), exist_ok=True)
    try:
        with open(full, "rb") as f:
            if f.read() == data:
                return full
    except FileNotFoundError:
        pass
    with open(full, "wb") as out:
        out.write(data)
    return full


def mixed_bytes(rnd, size, random_share):
    """Blocks of random bytes between blocks of a repeated record."""
    pieces = []
    record = bytes(rnd.getrandbits(8) for _ in range(256))
    total = 0
    block = 64 * 1024
    while total < size:
        length = min(block, size - total)
        if rnd.random() < random_share:
            pieces.append(rnd.randbytes(length))
        else:
            pieces.append((record * (length // len(record) + 1))[:length])
        total += length
    return b"".join(pieces)


def text_lines(rnd, words, count):
    return "".join(" ".join(rnd.choice(words) for _ in range(rnd.randint(3, 12))) + "\r\n"
                   for _ in range(count)).encode("utf-8")


def build(out, client, revision):
    rnd = random.Random(20261215)
    os.makedirs(out, exist_ok=True)
    written = set()

    def put(path, data):
        written.add(os.path.normpath(write(out, path, data)))

    with open(client, "rb") as f:
        put("Varnholt.exe", f.read())
    for path, text in LOCALIZATIONS.items():
        put(path, text.encode("utf-8"))
    put("user.cfg", b"[Video]\r\nWidth=1280\r\nHeight=720\r\nFullscreen=0\r\n")
    put("empty.txt", b"")

    words = ["sword", "shield", "gate", "tower", "river", "frost", "ember", "raven",
             "keep", "stone", "banner", "quest", "moon", "harbour", "forge"]
    for path, size, share in BIG_FILES:
        data = mixed_bytes(rnd, size, share)
        if revision >= 2 and path == PATCHED_BIG_FILE:
            # A patch of a large archive: three places changed (an
            # overwrite, an insertion, a deletion); a launcher that holds
            # the old one fetches only the chunks around them.
            patched = bytearray(data)
            edit = random.Random(revision)
            patched[size // 5:size // 5 + 4000] = edit.randbytes(4000)
            patched[size // 2:size // 2] = edit.randbytes(20000)
            del patched[4 * size // 5:4 * size // 5 + 3000]
            data = bytes(patched)
        put(path, data)

    # Nested folders of small files: scripts, models, interface, maps.
    for zone in range(6):
        for quest in range(25):
            put("data/scripts/zone%d/quest%03d.lua" % (zone, quest),
                text_lines(rnd, words, rnd.randint(5, 120)))
    for kind in ("creatures", "items", "buildings"):
        for n in range(30):
            put("data/models/%s/%s_%02d.mdl" % (kind, kind[:-1], n),
                mixed_bytes(rnd, rnd.randint(2_000, 200_000), 0.6))
    for n in range(40):
        put("data/interface/icons/icon%03d.png" % n, rnd.randbytes(rnd.randint(300, 6_000)))
    for name in MAP_NAMES:
        put("%s/%s.map" % (CYRILLIC_FOLDER, name), mixed_bytes(rnd, rnd.randint(50_000, 400_000), 0.3))
    for n in range(12):
        put("docs/manual/page%02d.txt" % n, text_lines(rnd, words, 40))

    if revision >= 2:
        # A patch: one map rewritten, patch notes added (and the large
        # archive above edited).
        put("%s/мир.map" % CYRILLIC_FOLDER,
            mixed_bytes(random.Random(revision), 300_000, 0.4))
        put("docs/patch-notes.txt",
            ("Revision %d\r\nThe world map was redrawn.\r\n" % revision).encode("utf-8"))

    # Whatever an earlier revision had and this one has not goes.
    for folder, subfolders, files in os.walk(out, topdown=False):
        for name in files:
            if os.path.normpath(os.path.join(folder, name)) not in written:
                os.remove(os.path.join(folder, name))
        for name in subfolders:
            if not os.listdir(os.path.join(folder, name)):
                os.rmdir(os.path.join(folder, name))
    return len(written)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", required=True, help="the game folder to write (brought to this revision)")
    parser.add_argument("--client", required=True, help="the sample game client (.exe)")
    parser.add_argument("--revision", type=int, default=1, help="1: first publication; 2: a patch")
    args = parser.parse_args()
    count = build(args.out, args.client, args.revision)
    total = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(args.out) for f in fs)
    print("%d files, %.1f MiB in %s" % (count, total / MIB, args.out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
