#!/usr/bin/env python3
"""Packs the settings probe with Moltrane and runs the result under Wine.

--mode native runs Moltrane for Linux (our own PE resource writer); --mode
wine runs Moltrane.exe under Wine (the system's resource-update calls). Either
way the probe, run under Wine, must read back exactly what Moltrane was given
and still carry every resource it had."""
import argparse
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

LINK_BUTTONS = ["WebsiteBtn", "AccountBtn", "DiscordBtn", "FacebookBtn",
                "InstagramBtn", "ShopBtn", "ForumBtn", "FbBtn"]
failures = []


def check(what, actual, expected):
    if actual != expected:
        failures.append(f"{what}: got {actual!r}, expected {expected!r}")


def png(rgba, width=1, height=1):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = (b"\0" + bytes(rgba) * width) * height
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


# Every picture the window takes from the pack, at its size: Moltrane refuses
# a pack that lacks one.
WINDOW_PICTURES = [(-1, 950, 800), (50, 25, 17), (51, 25, 17), (55, 24, 17), (56, 24, 17)] + [
    (language + k, 26, 26) for language in (0, 100) for k in (52, 53, 54)] + [
    (language + k, 104, 99) for language in (0, 100) for k in (57, 58, 59)]


def complete_pack():
    return image_pack([(i, png([i & 0xFF, 20, 30, 255], w, h)) for i, w, h in WINDOW_PICTURES])


def image_pack(images):
    plain, entries = b"", b""
    for image_id, data in images:
        entries += struct.pack("<iII", image_id, len(data), len(plain))
        plain += data
    plain += entries
    digest = hashlib.sha1(plain).digest()
    return bytes(b ^ digest[i % 20] for i, b in enumerate(plain)) + digest


def digest(path):
    data = open(path, "rb").read()
    return f"{len(data)} {hashlib.sha1(data).hexdigest()}"


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run(command, **kwargs):
    # Wine turns the arguments into UTF-16 by the locale: make it UTF-8
    # whatever the caller's is.
    env = dict(os.environ, LC_ALL="C.UTF-8")
    return subprocess.run(command, capture_output=True, timeout=300, env=env, **kwargs)


def moltrane(args, mode, tool):
    if mode == "wine":
        converted = []
        for arg in args:
            converted.append(windows_path(arg) if os.path.isabs(arg) else arg)
        result = run(["wine", tool] + converted)
    else:
        result = run([tool] + args)
    if result.returncode != 0:
        sys.exit(f"Moltrane failed ({result.returncode}): {result.stderr.decode(errors='replace')}")
    return result


def probe(exe):
    result = run(["wine", exe], cwd=os.path.dirname(exe))
    values = {}
    for line in result.stdout.decode("utf-8").splitlines():
        name, _, value = line.rstrip("\r").partition("=")
        values[name] = value
    return result, values


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", choices=["native", "wine"], required=True)
    parser.add_argument("--moltrane", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--ca", required=True)
    parser.add_argument("--manifest", required=True)
    options = parser.parse_args()
    if not os.path.exists(options.moltrane):
        sys.exit(f"no Moltrane at {options.moltrane}: build it first (the native preset for --mode native)")

    scratch = tempfile.mkdtemp(prefix="moltrane-roundtrip-")
    try:
        # Unpacked, the probe holds only a stale record in another language,
        # which does not decode: it must end as a launcher without settings.
        bare = os.path.join(scratch, "bare.exe")
        shutil.copy(options.probe, bare)
        result, _ = probe(bare)
        check("exit code without settings", result.returncode, 1)
        stderr = result.stderr.decode("utf-8", errors="replace")
        check("box without settings", "(error) Error: No settings. Please use Moltrane.exe" in stderr, True)
        check("error without settings", ": No resource!" in stderr, True)

        folder = os.path.join(scratch, "Игра launcher")
        os.makedirs(os.path.join(folder, "bin"))
        with open(os.path.join(folder, "bin", "data.dat"), "wb") as f:
            f.write(b"\xaa\xbb\xcc")
        pack = os.path.join(scratch, "pack.bin")
        with open(pack, "wb") as f:
            f.write(complete_pack())
        out = os.path.join(folder, "launcher.exe")

        given = {
            "newsAddress": "https://news.example.org/?lang=en&x=1",
            "baseAddress": "https://update.example.org/game/",
            "shortcutName": "Играть VARNHOLT",
            "gamePath": "bin\\игра.exe",
            "skipShortcut": "0",
            "spareFlag": "1",
        }
        links = {"WebsiteBtn": "https://web.example.org/", "ForumBtn": "https://forum.example.org/", "ShopBtn": ""}
        args = ["--launcher", os.path.abspath(options.probe), "--out", out,
                "--base-address", given["baseAddress"], "--news-address", given["newsAddress"],
                "--shortcut-name", given["shortcutName"], "--game-path", given["gamePath"],
                "--skip-shortcut", given["skipShortcut"], "--spare-flag", given["spareFlag"],
                "--fallback-address", "https://mirror.example.org/",
                "--pack-file", pack, "--ca-bundle", os.path.abspath(options.ca)]
        for name, address in links.items():
            args += ["--link", f"{name}={address}"]
        moltrane(args, options.mode, options.moltrane)

        result, values = probe(out)
        check("exit code", result.returncode, 0)
        for name, value in given.items():
            check(name, values.get(name), value)
        check("storedTimestamp", values.get("storedTimestamp"), "0000000000ccbbaa")
        check("fallbackAddress", values.get("fallbackAddress"), "https://mirror.example.org/")
        for name in LINK_BUTTONS:
            check(f"link {name}", values.get(f"link.{name}"), links.get(name, values.get(f"builtin.link.{name}")))
        check("settings languages", values.get("settingsLanguages"), "0")
        check("image pack", values.get("imagePack"), digest(pack))
        check("CA bundle", values.get("caBundle"), digest(options.ca))
        kept = {"version": "1.2.3.4", "icon": "yes", "string7": "probe string seven",
                "manifestBytes": str(os.path.getsize(options.manifest)), "probeNote": "named resource kept"}
        for name, value in kept.items():
            check(f"kept {name}", values.get(name), value)
        stored, _, computed = values.get("checksum", "").partition(" ")
        check("checksum", stored, computed)

        # Packing a packed launcher again replaces its record (in place when
        # the resources are already last) and keeps the pack and the bundle.
        again = os.path.join(folder, "launcher2.exe")
        given2 = dict(given, skipShortcut="1", spareFlag="0", shortcutName="", gamePath="game.exe",
                      newsAddress="")
        args2 = ["--launcher", out, "--out", again,
                 "--base-address", given2["baseAddress"], "--news-address", given2["newsAddress"],
                 "--shortcut-name", given2["shortcutName"], "--game-path", given2["gamePath"],
                 "--skip-shortcut", given2["skipShortcut"], "--spare-flag", given2["spareFlag"]]
        moltrane(args2, options.mode, options.moltrane)
        with open(os.path.join(folder, "data.dat"), "wb") as f:
            f.write(bytes(range(1, 13)))
        result, values = probe(again)
        check("second exit code", result.returncode, 0)
        for name, value in given2.items():
            check(f"second {name}", values.get(name), value)
        check("second storedTimestamp", values.get("storedTimestamp"), "0807060504030201")
        check("second fallbackAddress", values.get("fallbackAddress"), values.get("builtin.fallbackAddress"))
        for name in LINK_BUTTONS:
            check(f"second link {name}", values.get(f"link.{name}"), values.get(f"builtin.link.{name}"))
        check("second settings languages", values.get("settingsLanguages"), "0")
        check("second image pack", values.get("imagePack"), digest(pack))
        check("second CA bundle", values.get("caBundle"), digest(options.ca))
        for name, value in kept.items():
            check(f"second kept {name}", values.get(name), value)
        stored, _, computed = values.get("checksum", "").partition(" ")
        check("second checksum", stored, computed)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    for failure in failures:
        print(failure)
    print("OK" if not failures else f"{len(failures)} mismatches")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
