#!/usr/bin/python3
"""The launcher replacing itself, for real, under Wine.

Launcher A (update_probe.exe) finds launcher B named in the manifest of a
site on the loopback test server, downloads it beside itself as
launcher.exe.new, writes update.bat, starts it and ends; the script swaps the
files and starts B, which finds itself current and updates the game file.
Prints "N passed, N failed".
"""
import bz2
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time


def main():
    probe, info = sys.argv[1], sys.argv[2]
    values = dict(line.strip().split("=", 1) for line in open(info) if "=" in line)
    root, port = values["root"], values["good"]
    passed = failed = 0

    def check(name, ok, detail=""):
        nonlocal passed, failed
        print(("ok   " if ok else "FAIL ") + name + ("" if ok else ": " + detail))
        if ok:
            passed += 1
        else:
            failed += 1

    launcher_a = open(probe, "rb").read()
    # Bytes after the image change the digest, not what the program does.
    launcher_b = launcher_a + b"\0launcher B"
    md5_b = hashlib.md5(launcher_b).hexdigest()

    folder = "e2e-self-%d" % os.getpid()
    site = os.path.join(root, folder)
    os.makedirs(site)
    game = b"game data\r\n"
    with open(os.path.join(site, "launcher.exe.bz2"), "wb") as f:
        self_stream = bz2.compress(launcher_b)
        f.write(self_stream)
    with open(os.path.join(site, "game.txt.bz2"), "wb") as f:
        game_stream = bz2.compress(game)
        f.write(game_stream)
    with open(os.path.join(site, "files.xml"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<files>\n'
                '<self path="launcher.exe" size="%d" hash="%s" />\n'
                '<normal path="game.txt" size="%d" hash="%s" timestamp="10" />\n</files>\n'
                % (len(self_stream), md5_b, len(game_stream), hashlib.md5(game).hexdigest()))

    home = tempfile.mkdtemp(prefix="launcher-e2e-")
    try:
        with open(os.path.join(home, "launcher.exe"), "wb") as f:
            f.write(launcher_a)
        with open(os.path.join(home, "probe-site.txt"), "w") as f:
            f.write("https://127.0.0.1:%s/%s/\n" % (port, folder))
        started = time.time()
        run = subprocess.run(["wine", "launcher.exe"], cwd=home, timeout=120,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        check("launcher A ends by itself", run.returncode == 0, run.stdout.decode(errors="replace")[-2000:])
        log = os.path.join(home, "probe.log")
        lines = []
        # The script waits about two seconds, then B runs its own update.
        while time.time() - started < 90:
            lines = open(log).read().splitlines() if os.path.exists(log) else []
            if any(line.startswith(md5_b) for line in lines):
                break
            time.sleep(0.5)
        md5_a = hashlib.md5(launcher_a).hexdigest()
        check("A left for the replacement (status -4)", any(l.startswith(md5_a + " -4 ") for l in lines), repr(lines))
        check("B started and brought the game up to date (status 6)",
              any(l.startswith(md5_b + " 6 ") for l in lines), repr(lines))
        # update.bat deletes itself as its last line; give cmd a moment.
        for _ in range(20):
            if not os.path.exists(os.path.join(home, "update.bat")):
                break
            time.sleep(0.25)
        check("launcher.exe is B", open(os.path.join(home, "launcher.exe"), "rb").read() == launcher_b)
        check("no launcher.exe.new left", not os.path.exists(os.path.join(home, "launcher.exe.new")))
        check("update.bat removed itself", not os.path.exists(os.path.join(home, "update.bat")))
        check("the game file arrived", os.path.exists(os.path.join(home, "game.txt"))
              and open(os.path.join(home, "game.txt"), "rb").read() == game)
    finally:
        shutil.rmtree(home, ignore_errors=True)
        shutil.rmtree(site, ignore_errors=True)
    print("%d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
