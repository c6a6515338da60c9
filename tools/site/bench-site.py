#!/usr/bin/python3
"""Times launcher-site on a generated game folder of mixed file sizes and
prints the figures: the first build, a rerun with nothing changed, a rerun
after every file was touched (new times, same content), and a rerun after a
few files changed.

    bench-site.py --builder <launcher-site> --work <scratch dir> [--megabytes 400] [--jobs N]

With --chunk-bench it times instead the publication of the next version of
one large archive (--megabytes, 1024 by default there) after 20 edits
(inserts, deletes and overwrites, 1 % of its bytes): the whole run, and the
parts the builder reports (whole-file bzip2, the chunk pass, bzip2 of new
chunks). With --chunk-tool <chunk_bench> it also times the chunk side alone
(cut, SHA-256 and bzip2 of the new chunks into a copy of the store), which is
what publishing costs without the whole-file stream.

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


def edited(data, rng, edits, share):
    """data after edits spread over it: inserts, deletes and overwrites in
    turn, together touching share of its bytes."""
    out = bytearray(data)
    each = int(len(data) * share / edits)
    for k in range(edits):
        at = rng.randrange(0, len(out) - each)
        kind = k % 3
        if kind == 0:
            out[at:at] = rng.randbytes(each)
        elif kind == 1:
            del out[at:at + each]
        else:
            out[at:at + each] = rng.randbytes(each)
    return bytes(out)


def chunk_bench(args, work):
    megabytes = args.megabytes if args.megabytes_given else 1024
    game, site = os.path.join(work, "game"), os.path.join(work, "site")
    archive = os.path.join(game, "archives", "big.pak")
    os.makedirs(os.path.dirname(archive))
    rng = random.Random(20)
    v1 = rng.randbytes(megabytes << 20)
    with open(archive, "wb") as f:
        f.write(v1)
    cmd = [args.builder, "--game", game, "--out", site]
    if args.jobs:
        cmd += ["--jobs", str(args.jobs)]
    print("one archive of %d MiB; %d processors; load average before: %.1f %.1f %.1f"
          % (megabytes, os.cpu_count(), *os.getloadavg()))
    took, cpu, summary = timed(cmd)
    print("first version:  %6.1f s wall, %6.1f s CPU, %6.1f MB/s  (%s)" % (took, cpu, len(v1) / took / 1e6, summary))
    v2 = edited(v1, rng, 20, 0.01)
    del v1
    with open(archive, "wb") as f:
        f.write(v2)
    if args.chunk_tool:
        # The chunk side alone, into a copy of the store (hard links: the
        # pass writes only new chunks, under names of their own).
        store = os.path.join(work, "store-copy")
        subprocess.run(["cp", "-al", site, store], check=True)
        result = subprocess.run([args.chunk_tool, archive, "1", "--store", store],
                                stdout=subprocess.PIPE, text=True, check=True)
        print("chunk side alone (chunk_bench --store):")
        for line in result.stdout.strip().splitlines():
            print("    " + line)
        shutil.rmtree(store)
    took, cpu, summary = timed(cmd)
    print("next version:   %6.1f s wall, %6.1f s CPU, %6.1f MB/s of input  (%s)"
          % (took, cpu, len(v2) / took / 1e6, summary))
    print("load average after: %.1f %.1f %.1f" % os.getloadavg())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--builder", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--megabytes", type=int)
    parser.add_argument("--jobs", type=int, default=0)
    parser.add_argument("--chunk-bench", action="store_true")
    parser.add_argument("--chunk-tool")
    args = parser.parse_args()
    args.megabytes_given = args.megabytes is not None
    if not args.megabytes_given:
        args.megabytes = 400
    work = os.path.abspath(args.work)
    if args.chunk_bench:
        shutil.rmtree(work, ignore_errors=True)
        chunk_bench(args, work)
        shutil.rmtree(work, ignore_errors=True)
        return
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
