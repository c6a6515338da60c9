#!/usr/bin/python3
"""Times launcher-site on a generated game folder of mixed file sizes and
prints the figures: the first build, a rerun with nothing changed, a rerun
after every file was touched (new times, same content), and a rerun after a
few files changed.

    bench-site.py --builder <launcher-site> --work <scratch dir> [--megabytes 400] [--jobs N]

The folder mixes what games ship: thousands of small text-like files (configs,
scripts), some hundred medium files of half-compressible data (textures,
models), a few large incompressible archives. Content comes from a fixed variant,
so runs compare.
"""
import argparse
import os
import random
import resource
import shutil
import subprocess
import sys
import time

WORDS = ("texture model sound level quest player enemy shader mesh bone anim light "
         "script item weapon armor spell map zone npc dialog").split()


def text_bytes(rng, size):
    out = []
    n = 0
    while n < size:
        line = " ".join(rng.choice(WORDS) for _ in range(rng.randint(3, 12))) + " = %d\n" % rng.randint(0, 99999)
        out.append(line)
        n += len(line)
    return "".join(out).encode()[:size]


def half_compressible(rng, size):
    # Alternating runs of noise and repeated structure, as in textures.
    noise = rng.randbytes(size // 2)
    pattern = bytes(range(256)) * (size // 512 + 1)
    out = bytearray()
    for k in range(0, size // 2, 4096):
        out += noise[k:k + 4096] + pattern[k:k + 4096]
    return bytes(out[:size])


def make_game(game, megabytes, variant=1):
    rng = random.Random(variant)
    budget = megabytes << 20
    plan = [("small", 0.15), ("medium", 0.45), ("large", 0.40)]
    count = 0
    for kind, share in plan:
        left = int(budget * share)
        while left > 0:
            if kind == "small":
                size = min(left, rng.randint(200, 64 << 10))
                path = os.path.join(game, "scripts", "s%02d" % (count % 40), "file%05d.cfg" % count)
                data = text_bytes(rng, size)
            elif kind == "medium":
                size = min(left, rng.randint(512 << 10, 6 << 20))
                path = os.path.join(game, "data", "textures", "tex%04d.dds" % count)
                data = half_compressible(rng, size)
            else:
                size = min(left, rng.randint(30 << 20, 60 << 20))
                path = os.path.join(game, "archives", "pack%02d.pak" % count)
                data = rng.randbytes(size)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
            left -= size
            count += 1
    return count


def timed(cmd):
    """Wall seconds, CPU seconds and the builder's summary line."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    result = subprocess.run(cmd, stderr=subprocess.PIPE, text=True)
    took = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if result.returncode != 0:
        sys.exit("builder failed: %s" % result.stderr)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return took, cpu, result.stderr.strip().splitlines()[-1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--builder", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--megabytes", type=int, default=400)
    parser.add_argument("--jobs", type=int, default=0)
    args = parser.parse_args()
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    game, site = os.path.join(work, "game"), os.path.join(work, "site")
    files = make_game(game, args.megabytes)
    cmd = [args.builder, "--game", game, "--out", site]
    if args.jobs:
        cmd += ["--jobs", str(args.jobs)]
    print("game folder: %d files, %d MB; %d processors" % (files, args.megabytes, os.cpu_count()))

    print("load average before: %.1f %.1f %.1f" % os.getloadavg())
    took, cpu, summary = timed(cmd)
    print("first build:            %6.1f s wall, %6.1f s CPU, %5.1f MB/s  (%s)"
          % (took, cpu, args.megabytes / took, summary))
    took, cpu, summary = timed(cmd)
    print("rerun, nothing changed: %6.2f s wall, %6.2f s CPU  (%s)" % (took, cpu, summary))
    now = time.time() + 10
    for folder, _, names in os.walk(game):
        for name in names:
            os.utime(os.path.join(folder, name), (now, now))
    took, cpu, summary = timed(cmd)
    print("rerun, all touched:     %6.1f s wall, %6.1f s CPU  (%s)" % (took, cpu, summary))
    changed = 0
    for folder, _, names in os.walk(game):
        for name in sorted(names)[::50]:
            with open(os.path.join(folder, name), "ab") as f:
                f.write(b"patched")
            changed += 1
    took, cpu, summary = timed(cmd)
    print("rerun, %d files changed: %6.1f s wall, %6.1f s CPU  (%s)" % (changed, took, cpu, summary))
    print("load average after: %.1f %.1f %.1f" % os.getloadavg())
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
