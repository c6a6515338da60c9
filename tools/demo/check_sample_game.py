#!/usr/bin/env python3
"""Checks the demonstration's sample game generator: the same bytes on every
run, what the demonstration shows (a few hundred files in nested folders,
three files over 9 MiB even as bzip2, a Cyrillic folder, both localization
files, the client), and a patch that changes only what it says (a map, the
patch notes, a few places of one large archive), also when it is written
over the first revision.

    check_sample_game.py make_sample_game.py
"""
import bz2
import hashlib
import os
import subprocess
import sys
import tempfile

MIB = 1024 * 1024


def snapshot(folder):
    result = {}
    for directory, _, files in os.walk(folder):
        for name in files:
            full = os.path.join(directory, name)
            rel = os.path.relpath(full, folder).replace(os.sep, "/")
            with open(full, "rb") as f:
                result[rel] = hashlib.md5(f.read()).hexdigest()
    return result


def generate(script, out, client, revision):
    subprocess.run([sys.executable, script, "--out", out, "--client", client, "--revision", str(revision)],
                   check=True, stdout=subprocess.DEVNULL)


def main():
    script = sys.argv[1]
    failures = []

    def expect(condition, what):
        if not condition:
            failures.append(what)

    with tempfile.TemporaryDirectory() as work:
        client = os.path.join(work, "client.exe")
        with open(client, "wb") as f:
            f.write(b"MZ sample client")
        first, second, patched = (os.path.join(work, n) for n in ("a", "b", "c"))
        generate(script, first, client, 1)
        generate(script, second, client, 1)
        generate(script, patched, client, 2)
        a, b, c = snapshot(first), snapshot(second), snapshot(patched)

        expect(a == b, "two runs with the same arguments differ")
        expect(200 <= len(a) <= 1000, "%d files, not a few hundred" % len(a))
        expect(max(p.count("/") for p in a) >= 3, "no nested folders three deep")
        expect(any(any(ord(ch) in range(0x400, 0x500) for ch in p.split("/")[-2]) for p in a if "/" in p),
               "no folder with a Cyrillic name")
        expect(open(os.path.join(first, "Varnholt.exe"), "rb").read() == b"MZ sample client",
               "the client is not copied in as Varnholt.exe")
        for lang, name in (("eu", "English"), ("ru", "Русский")):
            path = os.path.join(first, lang, "localization.ini")
            text = open(path, encoding="utf-8").read() if os.path.exists(path) else ""
            expect("Name=%s" % name in text, "%s/localization.ini does not name %s" % (lang, name))
        big = []
        for rel in a:
            full = os.path.join(first, *rel.split("/"))
            if os.path.getsize(full) > 9 * MIB:
                with open(full, "rb") as f:
                    if len(bz2.compress(f.read(), 9)) > 9 * MIB:
                        big.append(rel)
        expect(len(big) >= 3, "files over 9 MiB as bzip2: %s" % big)

        changed = sorted(p for p in set(a) | set(c) if a.get(p) != c.get(p))
        expect(changed == ["data/textures/terrain.pak", "data/карты/мир.map", "docs/patch-notes.txt"],
               "the patch changes %s" % changed)
        # The large archive differs in three places only: the same start, the
        # same end, and most of its bytes where they were.
        with open(os.path.join(first, "data", "textures", "terrain.pak"), "rb") as f:
            before = f.read()
        with open(os.path.join(patched, "data", "textures", "terrain.pak"), "rb") as f:
            after = f.read()
        expect(before[:1 * MIB] == after[:1 * MIB] and before[-1 * MIB:] == after[-1 * MIB:]
               and abs(len(after) - len(before)) < 64 * 1024, "the archive's patch is not a few edits")

        # Patched in place, only the changed files are written (the site
        # tool then finds the others unchanged by size and time); going back
        # removes what the patch added.
        old = 1_000_000_000
        for rel in a:
            os.utime(os.path.join(first, *rel.split("/")), (old, old))
        generate(script, first, client, 2)
        touched = sorted(rel for rel in snapshot(first)
                         if os.stat(os.path.join(first, *rel.split("/"))).st_mtime != old)
        expect(touched == changed, "patching in place wrote %s" % touched)
        expect(snapshot(first) == c, "patched in place, the folder differs from a fresh patch")
        generate(script, first, client, 1)
        expect(snapshot(first) == a, "going back to the first revision leaves %s" %
               sorted(set(snapshot(first)) ^ set(a)))

    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
