#!/usr/bin/python3
"""The launcher replacing itself, for real, under Wine.

Launcher A (update_probe.exe) finds launcher B named in the manifest of a
site on the loopback test server, downloads it beside itself as
launcher.exe.new, writes update.bat, starts it and ends; the script swaps the
files and starts B, which finds itself current and updates the game file. A second run makes A
linger for 5 s after it was asked to end, longer than the script's first wait:
the script must wait for it rather than start A again.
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
    md5_a = hashlib.md5(launcher_a).hexdigest()
    md5_b = hashlib.md5(launcher_b).hexdigest()

    def run(label, linger):
        folder = "e2e-self-%d-%s" % (os.getpid(), label)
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
            if linger:
                with open(os.path.join(home, "probe-linger.txt"), "w") as f:
                    f.write("%d\n" % linger)
            started = time.time()
            # Output to a file, not a pipe: the script and the launchers it
            # starts inherit it, and a pipe would keep the run waiting for
            # all of them.
            with tempfile.TemporaryFile() as output:
                try:
                    code = subprocess.run(["wine", "launcher.exe"], cwd=home, timeout=120,
                                          stdout=output, stderr=subprocess.STDOUT).returncode
                except subprocess.TimeoutExpired:
                    code = "still running after 120 s"
                output.seek(0)
                check(label + ": launcher A ends by itself", code == 0,
                      "%s: %s" % (code, output.read().decode(errors="replace")[-2000:]))
            log = os.path.join(home, "probe.log")
            lines = []
            # The script waits for A to end, then B runs its own update.
            while time.time() - started < 90:
                lines = open(log).read().splitlines() if os.path.exists(log) else []
                if any(line.startswith(md5_b) for line in lines):
                    break
                time.sleep(0.5)
            # update.bat deletes itself as its last line; give cmd a moment.
            for _ in range(20):
                if not os.path.exists(os.path.join(home, "update.bat")):
                    break
                time.sleep(0.25)
            # A launcher started again after a failed swap would show up late.
            time.sleep(3)
            lines = open(log).read().splitlines() if os.path.exists(log) else []
            check(label + ": A left for the replacement (status -4) once",
                  [l for l in lines if l.startswith(md5_a)] == [md5_a + " -4 Downloading launcher.exe"], repr(lines))
            check(label + ": B started once and brought the game up to date (status 6)",
                  len([l for l in lines if l.startswith(md5_b)]) == 1
                  and any(l.startswith(md5_b + " 6 ") for l in lines), repr(lines))
            check(label + ": launcher.exe is B", open(os.path.join(home, "launcher.exe"), "rb").read() == launcher_b)
            check(label + ": no launcher.exe.new left", not os.path.exists(os.path.join(home, "launcher.exe.new")))
            check(label + ": update.bat removed itself", not os.path.exists(os.path.join(home, "update.bat")))
            check(label + ": the game file arrived", os.path.exists(os.path.join(home, "game.txt"))
                  and open(os.path.join(home, "game.txt"), "rb").read() == game)
        finally:
            # A failed swap restarts A over and over: without a site it stops.
            shutil.rmtree(site, ignore_errors=True)
            time.sleep(1)
            shutil.rmtree(home, ignore_errors=True)

    run("prompt", 0)
    run("lingering", 5)
    print("%d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
