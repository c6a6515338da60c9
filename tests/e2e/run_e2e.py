#!/usr/bin/python3
"""End-to-end runs of the real launcher under Wine, the way players meet it.

Each path starts the launcher packed by Moltrane for that path's site from
another current folder, in a game folder of its own, and reads the message
boxes in order with the UI robot (tools/uirobot), pressing their buttons and
clicking the launcher's controls at the centres the layout table gives. It
then checks the game files, data.dat, custom.dat, update.bat, the desktop
shortcut, the exit code and the site's request log. The real site is nginx
with PHP-FPM running the production download.php (tests/support/
nginx-site.sh); faults come from the fixture server (tests/support/
https_server.py). Both listen on 127.0.0.1 on ports chosen at run time and
are stopped by PID at the end.

The first path checks the robot itself against boxes of another process, one
per icon kind. The paths that need an installed game folder start from a copy
of the one the first start filled.

Runs inside scripts/with-wine.sh (a fresh prefix, a temporary HOME, Xvfb and
xcompmgr); exits 77 without DISPLAY. Prints one line per check and
"N passed, N failed, N expected failures" at the end; exit 0 when nothing
failed. A path that shows a known fault of the launcher is marked with
known_fault(): its failing checks count as expected failures and are printed
as XFAIL, and one that passes again is reported as XPASS (a failure: remove
the mark).

  run_e2e.py --launcher launcher.exe --client sample_client.exe
             --robot uirobot.exe --native NATIVE_BUILD --out FOLDER [--only NAME...]
"""
import argparse
import glob
import hashlib
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import time
import traceback
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SUPPORT = os.path.join(ROOT, "tests", "support")

# The launcher's own texts and the captions of its boxes.
TEXT_PATH_CASE = "Path is case-sensitive - try to correct it."
GAME_PATH = "bin\\client.exe"
SHORTCUT = "VARNHOLT e2e"
# data.dat: the newest timestamp, 8 bytes.
DATA_DAT_SIZE = 8


def winpath(path):
    return "Z:" + path.replace("/", "\\")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def written(path, size=None):
    """The bytes of a small file the launcher writes, once they are whole:
    size bytes when size is given (data.dat), else a line ending in a newline
    (custom.dat); None before. The file exists, empty, for a moment before its
    bytes are written, so a wait for it to exist is not a wait for them."""
    try:
        data = read(path)
    except OSError:
        return None
    whole = len(data) == size if size is not None else data.endswith(b"\n")
    return data if whole else None


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def wait_until(condition, timeout, step=0.1):
    """Polls condition until it holds (its value) or the time is up (None)."""
    end = time.time() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.time() >= end:
            return None
        time.sleep(step)


class PathFailed(Exception):
    """A check that the rest of the path depends on failed."""


class Results:
    def __init__(self):
        self.passed = self.failed = self.expected = 0
        self.failures = []
        self.known = None  # the fault the current path is known to show

    def check(self, name, ok, detail=""):
        if self.known and not ok:
            self.expected += 1
            print("XFAIL %s: %s (known fault: %s)" % (name, detail, self.known), flush=True)
        elif ok:
            self.passed += 1
            print("ok    " + name, flush=True)
        else:
            self.failed += 1
            self.failures.append(name)
            print("FAIL  %s: %s" % (name, detail), flush=True)
        return ok

    def require(self, name, ok, detail=""):
        if not self.check(name, ok, detail):
            raise PathFailed(name)


# ---------------------------------------------------------------------------
# The layout table: where the launcher's controls are.

def layout_centres():
    """Control name -> client centre, from Units/window/MainWnd_layout.cpp."""
    text = open(os.path.join(ROOT, "Units", "window", "MainWnd_layout.cpp"), encoding="utf-8").read()
    centres = {}
    for m in re.finditer(r'(?:Button|Label|Bar|Image)\(u"(\w+)",\s*(-?\d+),\s*(-?\d+),\s*(\d+),\s*(\d+)', text):
        name, left, top, width, height = m.group(1), *map(int, m.groups()[1:])
        centres[name] = (left + width // 2, top + height // 2)
    for needed in ("StartBtn", "FullCheckBtn", "CloseBtn", "SwitchBtn_RU", "SwitchBtn_EN"):
        if needed not in centres:
            raise RuntimeError("no %s in the layout table" % needed)
    return centres


# ---------------------------------------------------------------------------
# The UI robot.

def unescape(value):
    out, i = [], 0
    while i < len(value):
        c = value[i]
        if c == "\\" and i + 1 < len(value):
            out.append({"\\": "\\", "t": "\t", "r": "\r", "n": "\n"}.get(value[i + 1], value[i + 1]))
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def parse_listing(text):
    windows = []
    for line in text.splitlines():
        kind, _, rest = line.partition("\t")
        fields = {}
        for part in rest.split("\t") if rest else []:
            key, _, value = part.partition("=")
            fields[key] = unescape(value)
        if kind == "window":
            fields["children"] = []
            windows.append(fields)
        elif kind == "child" and windows:
            windows[-1]["children"].append(fields)
    return windows


def box_text(window):
    """A message box's text: its static text control (id 65535 on Windows and Wine)."""
    for child in window["children"]:
        if child.get("class", "").lower() == "static" and child.get("id") == "65535":
            return child.get("text", "")
    return None


class Robot:
    def __init__(self, exe, centres):
        self.exe = exe
        self.centres = centres
        self.list_times = []  # seconds per "list": what one robot call costs
        self.last = ""  # what the last call ended with, for a failed check

    def run(self, *args, timeout=10.0):
        command = ["wine", self.exe] + list(args) + ["--timeout", "%g" % timeout]
        started = time.time()
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout + 60)
        self.last = "%s: exit code %d after %.1f s\n%s%s" % (
            args[0], done.returncode, time.time() - started, done.stdout.decode("utf-8", "replace")[-2000:],
            done.stderr.decode("utf-8", "replace")[-2000:])
        if args[0] == "list":
            self.list_times.append(time.time() - started)
        return done.returncode, parse_listing(done.stdout.decode("utf-8", "replace"))

    def boxes(self, exe="launcher.exe"):
        _, windows = self.run("list", "--exe", exe, "--box", timeout=0)
        return windows

    def windows(self, exe):
        _, windows = self.run("list", "--exe", exe, timeout=0)
        return windows

    def wait_box(self, exe="launcher.exe", timeout=20.0):
        code, windows = self.run("wait", "--exe", exe, "--box", timeout=timeout)
        return windows[0] if code == 0 and windows else None

    def press(self, box, button="OK"):
        code, _ = self.run("press", "--exe", box["exe"], "--box", "--caption", box["caption"],
                           "--button", button, timeout=5)
        return code == 0

    def wait_window(self, exe, window_class, timeout=20.0):
        code, windows = self.run("wait", "--exe", exe, "--class", window_class, timeout=timeout)
        return windows[0] if code == 0 and windows else None

    def gone(self, exe, timeout=20.0):
        """None when no window of exe is left, else what is still there."""
        code, windows = self.run("gone", "--exe", exe, timeout=timeout)
        return None if code == 0 else [(w.get("exe"), w.get("class"), w.get("caption")) for w in windows]

    def click(self, control, exe="launcher.exe", timeout=20.0):
        """Clicks a control of the launcher's control window (the owned one)."""
        x, y = self.centres[control]
        code, _ = self.run("click", "--exe", exe, "--class", "PlatformForm", "--owned", "--at", "%d,%d" % (x, y),
                           timeout=timeout)
        return code == 0

    def close(self, exe, window_class, timeout=10.0):
        code, _ = self.run("close", "--exe", exe, "--class", window_class, timeout=timeout)
        return code == 0


# ---------------------------------------------------------------------------
# The sites.

def make_game(folder, big=True, small_count=40):
    """A game: a critical client (a stand-in), a once-only settings file, both localization
    files, a Cyrillic folder, an empty file, many small files and (big) one
    over 9 MiB as bzip2."""
    rnd = random.Random(7)
    files = {
        "bin/client.exe": b"MZ stand-in client\r\n",
        "bin/eu/localization.ini": b"[Language]\r\nName=eu\r\n",
        "bin/ru/localization.ini": b"[Language]\r\nName=ru\r\n",
        "bin/user.cfg": b"resolution=1280x1024\r\n",
        "data/empty.txt": b"",
        "data/\u043a\u0430\u0440\u0442\u044b/\u043c\u0438\u0440.map": b"map " * 3000,
    }
    for i in range(small_count):
        files["data/small/f%02d.txt" % i] = (b"line %d\r\n" % i) * rnd.randint(1, 300)
    if big:
        files["data/big.pak"] = rnd.randbytes(10 * 1024 * 1024)
    for path, data in files.items():
        write(os.path.join(folder, path), data)
    return files


def publish(env, game, site, self_exe=None, timestamp=None):
    command = [env.site_tool, "--game", game, "--out", site, "--critical", "bin\\client.exe",
               "--once", "bin\\user.cfg", "--strict", "--jobs", "2"]
    if self_exe:
        command += ["--self", self_exe]
    if timestamp:
        command += ["--timestamp", str(timestamp)]
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if done.returncode != 0:
        raise RuntimeError("launcher-site failed: " + done.stdout.decode(errors="replace"))


def manifest(site):
    """path -> (hash, timestamp) of files.xml, and the self entry's path and hash."""
    tree = ElementTree.parse(os.path.join(site, "files.xml"))
    entries, self_entry = {}, None
    for node in tree.getroot():
        if node.tag == "self":
            self_entry = (node.get("path"), node.get("hash"))
        else:
            entries[node.get("path")] = (node.get("hash"), int(node.get("timestamp"), 16))
    return entries, self_entry


def data_dat_for(site):
    """The bytes data.dat must hold once the whole site is installed: the
    newest timestamp: the manifest's 64-bit pattern, compared as a double
    (for the positive patterns of a site the same order as integers), little
    endian."""
    entries, _ = manifest(site)
    return struct.pack("<Q", max(t for _, t in entries.values()))


class RealSite:
    """nginx and PHP-FPM serving a published site."""

    def __init__(self, env, name):
        self.state = os.path.join(env.work, name + "-nginx")
        self.site = os.path.join(env.work, name + "-site")
        self.env = env

    def start(self):
        subprocess.run(["bash", os.path.join(SUPPORT, "nginx-site.sh"), "start", self.state, self.env.pki,
                        self.site], check=True, stdout=subprocess.DEVNULL)
        info = dict(line.strip().split("=", 1) for line in open(os.path.join(self.state, "nginx-site.info"))
                    if "=" in line)
        self.base = "https://127.0.0.1:%s/" % info["port"]
        self.log_path = os.path.join(self.state, "nginx-access.log")

    def stop(self):
        subprocess.run(["bash", os.path.join(SUPPORT, "nginx-site.sh"), "stop", self.state])

    def clear_log(self):
        open(self.log_path, "w").close()

    def requests(self):
        """(method, path) of each request since the log was cleared."""
        out = []
        for line in open(self.log_path, encoding="utf-8", errors="replace"):
            m = re.search(r'"(GET|POST|HEAD) (\S+) HTTP/[\d.]+"', line)
            if m:
                out.append((m.group(1), m.group(2)))
        return out


class FixtureServer:
    """The fixture server: one folder, a good port, a refused one, fault
    prefixes."""

    def __init__(self, env):
        self.state = os.path.join(env.work, "fixture")
        self.env = env

    def start(self):
        subprocess.run(["bash", os.path.join(SUPPORT, "server-ctl.sh"), "start", self.state, self.env.pki],
                       check=True)
        info = dict(line.strip().split("=", 1) for line in open(os.path.join(self.state, "server.info"))
                    if "=" in line)
        self.root = info["root"]
        self.log_path = info["log"]
        self.good = "https://127.0.0.1:%s/" % info["good"]
        self.refused = "https://127.0.0.1:%s/" % info["refused"]

    def stop(self):
        subprocess.run(["bash", os.path.join(SUPPORT, "server-ctl.sh"), "stop", self.state])

    def requests(self, folder):
        """(method, path, items) of each request below /folder/."""
        out = []
        for line in open(self.log_path, encoding="utf-8", errors="replace"):
            parts = line.rstrip("\n").split(" ")
            if len(parts) >= 3 and parts[2].startswith("/" + folder + "/"):
                items = None
                for p in parts[3:]:
                    if p.startswith("items="):
                        items = p[len("items="):].split("*")
                out.append((parts[1], parts[2], items))
        return out


# ---------------------------------------------------------------------------
# The launcher.

class Env:
    pass


def pack_launcher(env, out, base, fallback=None, shortcut="", source=None, news=""):
    command = [env.moltrane, "--launcher", source or env.launcher, "--out", out, "--base-address", base,
               "--news-address", news, "--shortcut-name", shortcut, "--game-path", GAME_PATH,
               "--skip-shortcut", "0" if shortcut else "1", "--spare-flag", "0",
               "--pack-file", env.pack, "--ca-bundle", env.ca]
    if fallback:
        command += ["--fallback-address", fallback]
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if done.returncode != 0:
        raise RuntimeError("Moltrane failed: " + done.stdout.decode(errors="replace"))


class Launcher:
    """One launcher process under Wine, started from another current folder."""

    def __init__(self, env, folder, name="launcher.exe"):
        self.env = env
        self.folder = folder
        self.log_path = os.path.join(env.work, "launcher-%d.log" % env.next_id())
        env.launchers.append(self)
        # Output to a file, not a pipe: whatever the launcher starts inherits
        # it, and a pipe would keep readers waiting for all of them.
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen(["wine", winpath(os.path.join(folder, name))], cwd=env.elsewhere,
                                            stdout=log, stderr=subprocess.STDOUT)

    def exit_code(self, timeout):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def running(self):
        return self.process.poll() is None

    def state(self):
        """"running", or the exit code with the end of what the process wrote."""
        if self.running():
            return "running"
        with open(self.log_path, "rb") as log:
            tail = log.read()[-600:].decode("utf-8", "replace").strip()
        return "ended with %s%s" % (self.process.returncode, ", output: %r" % tail if tail else ", no output")

    def end(self):
        if self.running():
            self.process.kill()
            self.process.wait()


def read_boxes(r, robot, name, launcher, expected, timeout=30.0):
    """Reads the launcher's boxes in order, pressing OK on each: expected is a
    list of (caption, text, icon); text None means "not checked"."""
    for i, (caption, text, icon) in enumerate(expected):
        box = robot.wait_box(timeout=timeout)
        if not r.check("%s: box %d shown" % (name, i + 1), box is not None,
                       "no box within %g s (launcher %s)" % (timeout, launcher.state())):
            return False
        seen = (box["caption"], box_text(box), box["icon"])
        want = (caption, text if text is not None else seen[1], icon)
        r.check("%s: box %d is %r" % (name, i + 1, want), seen == want, "shown %r" % (seen,))
        print("      (icon told by its %s)" % box.get("iconby", "?"), flush=True)
        r.require("%s: box %d pressed" % (name, i + 1), robot.press(box))
        # The next box may be the same caption: wait for this one to go.
        wait_until(lambda: all(b["hwnd"] != box["hwnd"] for b in robot.boxes()), 10, 0.2)
    return True


def no_more_boxes(r, robot, name, launcher, timeout):
    """Waits for the launcher to end, checking that no further box comes."""
    end = time.time() + timeout
    while time.time() < end and launcher.running():
        extra = robot.boxes()
        if extra:
            r.check("%s: no further box" % name, False,
                    "shown %r" % [(b["caption"], box_text(b)) for b in extra])
            for b in extra:
                robot.press(b)
        time.sleep(0.3)
    return launcher.exit_code(0.1)


def installed_as(folder, files):
    """The files that differ from what the site publishes."""
    wrong = []
    for path, data in files.items():
        local = os.path.join(folder, path)
        if not os.path.isfile(local) or read(local) != data:
            wrong.append(path)
    return wrong


def shortcut_files():
    prefix = os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine"))
    return glob.glob(os.path.join(prefix, "drive_c", "users", "*", "Desktop", SHORTCUT + ".lnk"))


def click_until(robot, control, condition, timeout, settle=1.0):
    """Clicks a control until condition holds: a disabled button ignores the
    click, so this waits for the job that disables it to end. Each click is
    given settle seconds to show its effect before the next."""
    end = time.time() + timeout
    while time.time() < end:
        robot.click(control, timeout=5)
        if wait_until(condition, settle, 0.1):
            return True
    return False


def ended_job_then_close(r, robot, name, launcher, timeout=30):
    """Closes the launcher with its Close button; it ends with exit code 0."""
    r.check("%s: Close clicked" % name, robot.click("CloseBtn"), robot.last)
    code = launcher.exit_code(timeout)
    r.check("%s: Close ends the launcher with exit code 0" % name, code == 0, "exit code %r" % code)


# ---------------------------------------------------------------------------
# The paths.

def path_first_start(env, r, robot):
    name = "first start"
    folder = os.path.join(env.work, "first")
    os.makedirs(folder)
    shutil.copy(env.real_launcher, os.path.join(folder, "launcher.exe"))
    env.real.clear_log()
    for old in shortcut_files():
        os.remove(old)
    launcher = Launcher(env, folder)
    data_dat = os.path.join(folder, "bin", "data.dat")
    done = wait_until(lambda: written(data_dat, DATA_DAT_SIZE) or not launcher.running(), 120)
    r.require("%s: data.dat written" % name, done and written(data_dat, DATA_DAT_SIZE) is not None,
              "launcher %s" % launcher.state())
    r.check("%s: no box" % name, not robot.boxes(), repr(robot.boxes()))
    shown = [(w["class"], w["caption"], w["owned"]) for w in robot.windows("launcher.exe")]
    r.check("%s: the two windows: background, and the control window it owns" % name,
            sorted(shown) == [("PlatformForm", "VARNHOLT", "0"), ("PlatformForm", "VARNHOLT", "1")], repr(shown))
    r.check("%s: every file as published" % name, installed_as(folder, env.real_files) == [],
            repr(installed_as(folder, env.real_files)[:5]))
    r.check("%s: data.dat holds the newest timestamp" % name, read(data_dat) == env.real_data_dat,
            "%r, want %r" % (read(data_dat), env.real_data_dat))
    r.check("%s: nothing lands in the starting folder" % name, os.listdir(env.elsewhere) == [],
            repr(os.listdir(env.elsewhere)))
    r.check("%s: no update.bat, no launcher.exe.new" % name,
            not os.path.exists(os.path.join(folder, "update.bat"))
            and not os.path.exists(os.path.join(folder, "launcher.exe.new")))
    r.check("%s: no custom.dat before a language is chosen" % name,
            not os.path.exists(os.path.join(folder, "bin", "custom.dat")))
    links = shortcut_files()
    r.check("%s: desktop shortcut written" % name, len(links) == 1, repr(links))
    if links:
        link = read(links[0])
        target = winpath(os.path.join(folder, "launcher.exe"))
        r.check("%s: the shortcut points at the launcher" % name,
                link[:4] == b"L\0\0\0" and (target.encode("utf-16-le") in link or target.encode() in link
                                             or b"launcher.exe" in link), repr(link[:80]))
        home = os.path.realpath(os.environ.get("HOME", "/nonexistent"))
        prefix = os.path.realpath(os.environ.get("WINEPREFIX", "/nonexistent"))
        real = os.path.realpath(links[0])
        r.check("%s: the shortcut is in the temporary HOME or prefix" % name,
                real.startswith(home + os.sep) or real.startswith(prefix + os.sep), real)
    ended_job_then_close(r, robot, name, launcher)
    requests = env.real.requests()
    methods = [m for m, _ in requests]
    r.check("%s: the site saw files.xml, the large file alone, then batches" % name,
            requests[:2] == [("GET", "/files.xml"), ("GET", "/data/big.pak.bz2")]
            and methods.count("POST") >= 1 and all(p == "/download.php" for m, p in requests if m == "POST")
            and len(requests) == 2 + methods.count("POST"), repr(requests))
    env.installed = folder


def copy_installed(env, label):
    if not getattr(env, "installed", None):
        raise PathFailed("needs the first start's folder")
    folder = os.path.join(env.work, label)
    shutil.copytree(env.installed, folder, symlinks=True)
    return folder


def path_second_start(env, r, robot):
    name = "second start"
    folder = copy_installed(env, "second")
    before = {p: os.stat(os.path.join(folder, p)).st_mtime_ns for p in env.real_files}
    env.real.clear_log()
    launcher = Launcher(env, folder)
    r.require("%s: files.xml fetched" % name,
              wait_until(lambda: ("GET", "/files.xml") in env.real.requests(), 60))
    # The job ends with the Start and Full-check buttons enabled: nothing
    # else is fetched meanwhile. (A click on Full check would start another
    # job, so the end is awaited by a quiet interval.)
    time.sleep(3)
    r.check("%s: no box" % name, not robot.boxes(), repr(robot.boxes()))
    r.check("%s: only files.xml fetched" % name, env.real.requests() == [("GET", "/files.xml")],
            repr(env.real.requests()))
    after = {p: os.stat(os.path.join(folder, p)).st_mtime_ns for p in env.real_files}
    r.check("%s: no game file written" % name, before == after)
    ended_job_then_close(r, robot, name, launcher)


def path_chunked_patch(env, r, robot):
    name = "a patch of a large file, as chunks"
    folder = copy_installed(env, "patched")
    # The next version of the site: the large file edited in three places
    # (an overwrite, an insertion, a deletion), everything else as it was,
    # published later than the installed version.
    game = os.path.join(env.work, "patch-game")
    shutil.copytree(os.path.join(env.work, "real-game"), game)
    files = dict(env.real_files)
    big = bytearray(files["data/big.pak"])
    size = len(big)
    big[size // 5:size // 5 + 4000] = random.Random(5).randbytes(4000)
    big[size // 2:size // 2] = b"patched " * 1000
    del big[4 * size // 5:4 * size // 5 + 3000]
    files["data/big.pak"] = bytes(big)
    write(os.path.join(game, "data", "big.pak"), files["data/big.pak"])
    patch = RealSite(env, "patch")
    publish(env, game, patch.site, timestamp=1700000100)
    patch.start()
    patch.clear_log()  # the start's own checks
    try:
        pack_launcher(env, os.path.join(folder, "launcher.exe"), patch.base)
        data_dat = os.path.join(folder, "bin", "data.dat")
        launcher = Launcher(env, folder)
        done = wait_until(lambda: read(data_dat) == data_dat_for(patch.site) or not launcher.running(), 120)
        r.require("%s: data.dat advanced" % name, done and read(data_dat) == data_dat_for(patch.site),
                  "launcher %s" % launcher.state())
        r.check("%s: no box" % name, not robot.boxes(), repr(robot.boxes()))
        r.check("%s: every file as published" % name, installed_as(folder, files) == [],
                repr(installed_as(folder, files)))
        requests = patch.requests()
        chunks = [p for m, p in requests if m == "GET" and p.startswith("/chunks/") and not p.endswith(".idx")]
        r.check("%s: the site saw files.xml, the index and a few chunks, nothing else" % name,
                requests[:2] == [("GET", "/files.xml"), ("GET", "/chunks/index/data/big.pak.idx")]
                and 1 <= len(chunks) <= 6 and len(requests) == 2 + len(chunks), repr(requests))
        ended_job_then_close(r, robot, name, launcher)
    finally:
        patch.stop()


def path_critical_repaired(env, r, robot):
    name = "damaged critical file"
    folder = copy_installed(env, "critical")
    client = os.path.join(folder, "bin", "client.exe")
    damaged = bytearray(read(client))
    damaged[100] ^= 0xFF
    write(client, bytes(damaged))
    env.real.clear_log()
    launcher = Launcher(env, folder)
    r.check("%s: repaired at start" % name,
            wait_until(lambda: read(client) == env.real_files[GAME_PATH.replace("\\", "/")], 60))
    r.check("%s: only that file fetched" % name,
            wait_until(lambda: env.real.requests() == [("GET", "/files.xml"), ("POST", "/download.php")], 10),
            repr(env.real.requests()))
    r.check("%s: no box" % name, not robot.boxes(), repr(robot.boxes()))
    ended_job_then_close(r, robot, name, launcher)
    r.check("%s: every file as published" % name, installed_as(folder, env.real_files) == [],
            repr(installed_as(folder, env.real_files)))


def path_full_check(env, r, robot):
    name = "damaged ordinary file, Full check"
    folder = copy_installed(env, "fullcheck")
    target = "data/small/f05.txt"
    path = os.path.join(folder, target)
    data = bytearray(read(path))
    data[0] ^= 0x20
    write(path, bytes(data))
    env.real.clear_log()
    launcher = Launcher(env, folder)
    r.require("%s: files.xml fetched" % name,
              wait_until(lambda: ("GET", "/files.xml") in env.real.requests(), 60))
    repaired = click_until(robot, "FullCheckBtn", lambda: read(path) == env.real_files[target], 60)
    r.check("%s: repaired by Full check" % name, repaired)
    r.check("%s: the quick start left it alone, Full check fetched it" % name,
            wait_until(lambda: env.real.requests() == [("GET", "/files.xml"), ("GET", "/files.xml"),
                                                       ("POST", "/download.php")], 10),
            repr(env.real.requests()))
    r.check("%s: no box" % name, not robot.boxes(), repr(robot.boxes()))
    ended_job_then_close(r, robot, name, launcher)
    r.check("%s: every file as published" % name, installed_as(folder, env.real_files) == [],
            repr(installed_as(folder, env.real_files)))


def fixture_site(env, label, files=None, self_exe=None):
    """A small game published below /label/ on the fixture server."""
    game = os.path.join(env.work, label + "-game")
    files = files or make_game(game, big=False, small_count=12)
    site = os.path.join(env.fixture.root, label)
    publish(env, game, site, self_exe=self_exe)
    return files, site


def fresh_folder(env, label, launcher_exe):
    folder = os.path.join(env.work, label)
    os.makedirs(folder)
    shutil.copy(launcher_exe, os.path.join(folder, "launcher.exe"))
    return folder


def path_fallback(env, r, robot):
    name = "primary refused, fallback"
    files, site = fixture_site(env, "fallback")
    exe = os.path.join(env.work, "fallback-launcher.exe")
    pack_launcher(env, exe, env.fixture.refused + "fallback/", fallback=env.fixture.good + "fallback/")
    folder = fresh_folder(env, "fallback", exe)
    launcher = Launcher(env, folder)
    data_dat = os.path.join(folder, "bin", "data.dat")
    r.check("%s: updated from the fallback" % name,
            wait_until(lambda: written(data_dat, DATA_DAT_SIZE) or not launcher.running(), 60)
            and written(data_dat, DATA_DAT_SIZE) is not None)
    r.check("%s: no box" % name, not robot.boxes(), repr(robot.boxes()))
    r.check("%s: every file as published" % name, installed_as(folder, files) == [],
            repr(installed_as(folder, files)))
    r.check("%s: data.dat" % name, os.path.exists(data_dat) and read(data_dat) == data_dat_for(site))
    methods = [(m, p) for m, p, _ in env.fixture.requests("fallback")]
    r.check("%s: the fallback served files.xml and a batch" % name,
            methods == [("GET", "/fallback/files.xml"), ("POST", "/fallback/download.php")], repr(methods))
    ended_job_then_close(r, robot, name, launcher)


def path_both_refused(env, r, robot):
    name = "both refused"
    exe = os.path.join(env.work, "refused-launcher.exe")
    pack_launcher(env, exe, env.fixture.refused + "one/", fallback=env.fixture.refused + "two/")
    folder = fresh_folder(env, "refused", exe)
    launcher = Launcher(env, folder)
    read_boxes(r, robot, name, launcher, [("Unable to download...", "", "error")])
    # The window stays, and says no more.
    time.sleep(3)
    r.check("%s: one box only" % name, not robot.boxes(), repr(robot.boxes()))
    r.check("%s: the window stays" % name, launcher.running()
            and any(w["class"] == "PlatformForm" for w in robot.windows("launcher.exe")))
    r.check("%s: nothing written" % name, sorted(os.listdir(folder)) == ["launcher.exe"],
            repr(os.listdir(folder)))
    ended_job_then_close(r, robot, name, launcher)


def path_missing_twice(env, r, robot):
    name = "batch answered Missing twice"
    files, site = fixture_site(env, "missing")
    # The fault prefix serves the same site with "Missing" in place of the
    # first item of every batch: the launcher asks again from that entry on,
    # and meets "Missing" for it a second time.
    exe = os.path.join(env.work, "missing-launcher.exe")
    pack_launcher(env, exe, env.fixture.good + "missing-at-0/missing/")
    folder = fresh_folder(env, "missing", exe)
    stored = struct.pack("<Q", 0x1000)
    write(os.path.join(folder, "bin", "data.dat"), stored)
    launcher = Launcher(env, folder)
    posts = lambda: [items for m, p, items in env.fixture.requests("missing-at-0") if m == "POST"]
    read_boxes(r, robot, name, launcher, [("Unable to download...", None, "error")])
    code = launcher.exit_code(30)
    r.check("%s: the launcher ends with exit code 0" % name, code == 0, "exit code %r" % code)
    r.check("%s: data.dat unchanged" % name, read(os.path.join(folder, "bin", "data.dat")) == stored)
    batches = posts()
    r.check("%s: the batch was asked for twice" % name, len(batches) == 2, repr(batches))
    if len(batches) == 2:
        # The second request starts at the entry that was missing, and the
        # box names it.
        missing = batches[0][0]
        r.check("%s: the second batch starts at the missing entry" % name, batches[1][0] == missing,
                repr(batches))
        r.check("%s: the box names the entry" % name,
                env.box_texts and env.box_texts[-1] == missing[:-len(".bz2")] + "\n" + TEXT_PATH_CASE,
                repr(env.box_texts[-1:]))


def path_hash_mismatch(env, r, robot):
    name = "data not matching its hash"
    files, site = fixture_site(env, "mismatch")
    victim = "data/small/f03.txt"
    xml_path = os.path.join(site, "files.xml")
    text = open(xml_path, encoding="utf-8").read()
    right = hashlib.md5(files[victim]).hexdigest()
    wrong = hashlib.md5(b"other data").hexdigest()
    pattern = re.compile(r'(<\w+ [^>]*path="%s"[^>]*hash=")%s(")' % (re.escape(victim.replace("/", "\\")), right),
                         re.IGNORECASE)
    text, count = pattern.subn(r"\g<1>%s\g<2>" % wrong, text)
    r.require("%s: the manifest entry changed" % name, count == 1, "%d matches" % count)
    write(xml_path, text.encode("utf-8"))
    exe = os.path.join(env.work, "mismatch-launcher.exe")
    pack_launcher(env, exe, env.fixture.good + "mismatch/")
    folder = fresh_folder(env, "mismatch", exe)
    launcher = Launcher(env, folder)
    read_boxes(r, robot, name, launcher, [(victim.replace("/", "\\"), "Hashes mismatch!", "error")])
    others = {p: d for p, d in files.items() if p != victim}
    r.check("%s: the other files arrive" % name, wait_until(lambda: installed_as(folder, others) == [], 30),
            repr(installed_as(folder, others)))
    time.sleep(2)
    r.check("%s: no further box" % name, not robot.boxes(), repr(robot.boxes()))
    r.check("%s: no data.dat: the next start checks again" % name,
            not os.path.exists(os.path.join(folder, "bin", "data.dat")))
    ended_job_then_close(r, robot, name, launcher)


def path_stalled_batch(env, r, robot):
    name = "batch stalls over older files"
    # (Not "stall": a folder of that name is the fixture server's own fault.)
    files, site = fixture_site(env, "held")
    # The fixture server sends half of the batch answer, then nothing while
    # it holds the connection (15 s), then closes it: the entry being written
    # never ends.
    half = sum(os.path.getsize(os.path.join(d, f)) for d, _, names in os.walk(site) for f in names
               if f.endswith(".bz2")) // 2
    exe = os.path.join(env.work, "held-launcher.exe")
    pack_launcher(env, exe, env.fixture.good + "hold-after-%d/held/" % half)
    folder = fresh_folder(env, "held", exe)
    older = {p: b"the older version of " + p.encode("utf-8") for p in files}
    for path, data in older.items():
        write(os.path.join(folder, path), data)
    stored = struct.pack("<Q", 0x1000)
    write(os.path.join(folder, "bin", "data.dat"), stored)
    launcher = Launcher(env, folder)
    read_boxes(r, robot, name, launcher, [("Unable to download...", None, "error")], timeout=60)
    r.check("%s: the box names an entry" % name,
            bool(env.box_texts) and env.box_texts[-1].replace("\\", "/") in files, repr(env.box_texts[-1:]))
    code = launcher.exit_code(30)
    r.check("%s: the launcher ends with exit code 0" % name, code == 0, "exit code %r" % code)
    kept = [p for p in files if read(os.path.join(folder, p)) not in (older[p], files[p])]
    r.check("%s: every file whole, older or new" % name, kept == [], repr(kept))
    r.check("%s: the entry being written keeps its older version" % name,
            bool(env.box_texts) and read(os.path.join(folder, env.box_texts[-1].replace("\\", "/")))
            == older.get(env.box_texts[-1].replace("\\", "/")))
    unfinished = [os.path.join(d, f) for d, _, names in os.walk(folder) for f in names if "\uffff" in f]
    r.check("%s: no unfinished file left" % name, unfinished == [], repr(unfinished))
    r.check("%s: data.dat unchanged" % name, read(os.path.join(folder, "bin", "data.dat")) == stored)
    # The next start, from the site as it is, brings every new version.
    pack_launcher(env, os.path.join(folder, "launcher.exe"), env.fixture.good + "held/")
    launcher = Launcher(env, folder)
    data_dat = os.path.join(folder, "bin", "data.dat")
    r.check("%s: the next start completes" % name,
            wait_until(lambda: read(data_dat) == data_dat_for(site) or not launcher.running(), 60)
            and read(data_dat) == data_dat_for(site))
    # bin/user.cfg is published once: the player's own copy stays.
    published = {p: d for p, d in files.items() if p != "bin/user.cfg"}
    r.check("%s: then every file as published" % name, installed_as(folder, published) == [],
            repr(installed_as(folder, published)))
    r.check("%s: the player's settings kept" % name,
            read(os.path.join(folder, "bin", "user.cfg")) == older["bin/user.cfg"])
    ended_job_then_close(r, robot, name, launcher)


def path_fatal(env, r, robot, label, exe, boxes):
    name = "fatal start-up: " + label
    folder = fresh_folder(env, "fatal-" + re.sub(r"\W+", "-", label), exe)
    launcher = Launcher(env, folder)
    read_boxes(r, robot, name, launcher, boxes)
    code = no_more_boxes(r, robot, name, launcher, 30)
    r.check("%s: exit code 1" % name, code == 1, "exit code %r" % code)
    r.check("%s: nothing written" % name, sorted(os.listdir(folder)) == ["launcher.exe"], repr(os.listdir(folder)))


def path_fatal_startups(env, r, robot):
    base = env.fixture.good + "fatal/"
    packed = os.path.join(env.work, "fatal-packed.exe")
    pack_launcher(env, packed, base)

    def patched(command, *args):
        out = os.path.join(env.work, "fatal-%s.exe" % command)
        subprocess.run([env.patch_tool, command, packed, out] + list(args), check=True)
        return out

    path_fatal(env, r, robot, "no settings record", env.launcher,
               [("Error", "No settings. Please use Moltrane.exe", "error"), ("launcher", "No resource!", "error")])
    path_fatal(env, r, robot, "base address without /", patched("base-address", base.rstrip("/"), GAME_PATH),
               [("Error", 'Address is not ending with "/"! (Did you use Moltrane?)', "error")])
    path_fatal(env, r, robot, "damaged image pack", patched("damage-pack"), [])
    path_fatal(env, r, robot, "missing font", patched("drop-rcdata", "CALADEA"),
               [("FindResource", "Failure", "error")])


def path_start(env, r, robot, russian):
    name = "Start in " + ("Russian" if russian else "English")
    folder = copy_installed(env, "start-ru" if russian else "start-en")
    custom = os.path.join(folder, "bin", "custom.dat")
    env.real.clear_log()
    launcher = Launcher(env, folder)
    # The quick check of an installed folder ends right after the manifest;
    # Start is enabled then.
    r.require("%s: files.xml fetched" % name,
              wait_until(lambda: ("GET", "/files.xml") in env.real.requests(), 60))
    time.sleep(1)
    if russian:
        r.check("%s: language switched" % name,
                click_until(robot, "SwitchBtn_RU", lambda: written(custom), 30))
        r.check("%s: custom.dat holds 100" % name, os.path.exists(custom) and read(custom) == b"100\r\n",
                repr(read(custom)) if os.path.exists(custom) else "missing")
    # Under Wine the launcher takes seconds to close after Start, and its
    # control window takes clicks meanwhile: a second click would start a
    # second client. So each click waits for the launcher to end.
    started = click_until(robot, "StartBtn", lambda: not launcher.running(), 60, settle=10)
    r.check("%s: Start ends the launcher" % name, started)
    code = launcher.exit_code(10)
    r.check("%s: exit code 0" % name, code == 0, "exit code %r" % code)
    language = "ru" if russian else "eu"
    ini = os.path.join(folder, "bin", "localization.ini")
    r.check("%s: localization.ini is the %s one" % (name, language),
            os.path.exists(ini) and read(ini) == env.real_files["bin/%s/localization.ini" % language])
    client = robot.wait_window("client.exe", "VarnholtSampleClient", timeout=20)
    r.check("%s: the game client runs" % name, client is not None)
    clients = robot.windows("client.exe")
    r.check("%s: one game client" % name, len(clients) == 1, repr(clients))
    left = robot.gone("launcher.exe", timeout=10)
    r.check("%s: the launcher's windows are gone" % name, left is None, repr(left))
    if client:
        r.check("%s: the game client asked to close" % name, robot.close("client.exe", "VarnholtSampleClient"))
        left = robot.gone("client.exe", timeout=15)
        r.check("%s: the game client closed" % name, left is None, repr(left))


def path_start_double_click(env, r, robot):
    """Two clicks on Start, as a double-click gives them: one game client."""
    name = "Start clicked twice"
    # Under Wine the launcher's windows stay up for about 2 s after Start (the
    # time Wine takes to hide a window), and the second click lands in that
    # time: Start must no longer take it.
    folder = copy_installed(env, "start-twice")
    env.real.clear_log()
    launcher = Launcher(env, folder)
    r.require("%s: files.xml fetched" % name,
              wait_until(lambda: ("GET", "/files.xml") in env.real.requests(), 60))
    time.sleep(1)
    robot.click("StartBtn")
    robot.click("StartBtn", timeout=2)
    code = launcher.exit_code(30)
    r.require("%s: the launcher ends with exit code 0" % name, code == 0, "exit code %r" % code)
    r.require("%s: the game client runs" % name,
              robot.wait_window("client.exe", "VarnholtSampleClient", timeout=20) is not None)
    # A second client would be up by the time the launcher has ended; allow
    # it a moment more to show its window.
    time.sleep(2)
    clients = robot.windows("client.exe")
    r.check("%s: one game client" % name, len(clients) == 1, "%d clients" % len(clients))
    for _ in clients:
        robot.close("client.exe", "VarnholtSampleClient", timeout=2)
    left = robot.gone("client.exe", timeout=15)
    if left:
        robot.close("client.exe", "VarnholtSampleClient", timeout=2)
        left = robot.gone("client.exe", timeout=15)
    r.require("%s: the game clients closed" % name, left is None, repr(left))


def path_close_during_job(env, r, robot):
    name = "Close during a running job"
    game = os.path.join(env.work, "slow-game")
    files = make_game(game, big=False, small_count=10)
    # Below the large-file limit, so it travels in a batch: at the slow
    # prefix's pace, several seconds.
    files["data/slow.bin"] = random.Random(3).randbytes(3 * 1024 * 1024)
    write(os.path.join(game, "data", "slow.bin"), files["data/slow.bin"])
    publish(env, game, os.path.join(env.fixture.root, "slowsite"))
    exe = os.path.join(env.work, "slow-launcher.exe")
    pack_launcher(env, exe, env.fixture.good + "slow/slowsite/")
    folder = fresh_folder(env, "slow", exe)
    launcher = Launcher(env, folder)
    r.require("%s: the batch is being sent" % name,
              wait_until(lambda: any(m == "POST" for m, _, _ in env.fixture.requests("slow")), 60))
    r.check("%s: still running" % name, launcher.running())
    ended_job_then_close(r, robot, name, launcher, timeout=15)
    r.check("%s: no data.dat" % name, not os.path.exists(os.path.join(folder, "bin", "data.dat")))
    r.check("%s: not every file arrived" % name, installed_as(folder, files) != [])
    r.check("%s: no box" % name, not robot.boxes(), repr(robot.boxes()))


def path_self_replacement(env, r, robot):
    name = "self-replacement"
    game = os.path.join(env.work, "self-game")
    files = make_game(game, big=False, small_count=6)
    site = os.path.join(env.fixture.root, "self")
    base = env.fixture.good + "self/"
    exe_a = os.path.join(env.work, "self-a", "launcher.exe")
    exe_b = os.path.join(env.work, "self-b", "launcher.exe")
    os.makedirs(os.path.dirname(exe_a))
    os.makedirs(os.path.dirname(exe_b))
    pack_launcher(env, exe_a, base)
    # B differs from A by what Moltrane wrote into it.
    pack_launcher(env, exe_b, base, news="https://127.0.0.1/news-b")
    r.require("%s: A and B differ" % name, read(exe_a) != read(exe_b))
    publish(env, game, site, self_exe=exe_b)
    _, self_entry = manifest(site)
    r.require("%s: the manifest names B" % name,
              self_entry == ("launcher.exe", hashlib.md5(read(exe_b)).hexdigest()), repr(self_entry))
    folder = fresh_folder(env, "self", exe_a)
    launcher = Launcher(env, folder)
    code = launcher.exit_code(60)
    r.check("%s: A ends with exit code 0" % name, code == 0, "exit code %r" % code)
    data_dat = os.path.join(folder, "bin", "data.dat")
    r.check("%s: B updates the game" % name, wait_until(lambda: written(data_dat, DATA_DAT_SIZE), 90))
    r.check("%s: launcher.exe is B" % name, read(os.path.join(folder, "launcher.exe")) == read(exe_b))
    r.check("%s: update.bat removed itself" % name,
            wait_until(lambda: not os.path.exists(os.path.join(folder, "update.bat")), 15))
    r.check("%s: no launcher.exe.new left" % name, not os.path.exists(os.path.join(folder, "launcher.exe.new")))
    r.check("%s: every file as published" % name, installed_as(folder, files) == [],
            repr(installed_as(folder, files)))
    r.check("%s: no box" % name, not robot.boxes(), repr(robot.boxes()))
    requests = [(m, p) for m, p, _ in env.fixture.requests("self")]
    r.check("%s: the site saw A's manifest and B's download, then B's manifest and batch" % name,
            requests == [("GET", "/self/files.xml"), ("GET", "/self/launcher.exe.bz2"), ("GET", "/self/files.xml"),
                         ("POST", "/self/download.php")], repr(requests))
    # B was started by the script: it is closed through its window.
    r.check("%s: B's Close clicked" % name, robot.click("CloseBtn"))
    left = robot.gone("launcher.exe", timeout=20)
    r.check("%s: B closed" % name, left is None, repr(left))


def path_robot(env, r, robot):
    """The robot against boxes of another process, one per icon kind, with a
    Cyrillic text over two lines: what it reads and presses in the
    launcher's. The four boxes are up at once, side by side: the robot tells
    an icon by the pixels on the screen, and with the boxes piled up in the
    centre a loaded machine's screen could still show the icon of the box
    that was on top a moment ago when the robot had raised another (seen
    once: the error box read as "information")."""
    name = "robot"
    kinds = ("error", "warning", "information", "question")
    corners = ("40,40", "680,40", "40,560", "680,560")
    text = "\u041f\u0440\u043e\u0432\u0435\u0440\u043a\u0430 %s\n\ttabbed \\ line"
    showers = {kind: subprocess.Popen(["wine", robot.exe, "show-box", "--icon", kind, "--caption",
                                       "robot check " + kind, "--text", text % kind, "--at", at],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
               for kind, at in zip(kinds, corners)}
    try:
        for kind in kinds:
            caption = "robot check " + kind
            code, windows = robot.run("wait", "--box", "--caption", caption, timeout=20)
            if not r.check("%s: %s box found" % (name, kind), code == 0 and len(windows) == 1, repr(windows)):
                continue
            box = windows[0]
            r.check("%s: %s box read" % (name, kind), (box["exe"], box["icon"], box_text(box)) ==
                    ("uirobot.exe", kind, text % kind), repr((box["exe"], box["icon"], box_text(box))))
            code, _ = robot.run("press", "--box", "--caption", caption, "--button", "Cancel", timeout=2)
            r.check("%s: %s box has no Cancel" % (name, kind), code == 4, "exit code %d" % code)
            r.check("%s: %s box pressed" % (name, kind), robot.press(box))
        for kind in kinds:
            try:
                code = showers[kind].wait(timeout=20)
            except subprocess.TimeoutExpired:
                code = None
            r.check("%s: %s box answered OK" % (name, kind), code == 0, "show-box exit code %r" % code)
    finally:
        for shower in showers.values():
            if shower.poll() is None:
                shower.kill()
                shower.wait()


PATHS = [
    ("robot", path_robot),
    ("first-start", path_first_start),
    ("second-start", path_second_start),
    ("chunked-patch", path_chunked_patch),
    ("critical", path_critical_repaired),
    ("full-check", path_full_check),
    ("fallback", path_fallback),
    ("both-refused", path_both_refused),
    ("missing-twice", path_missing_twice),
    ("hash-mismatch", path_hash_mismatch),
    ("stalled-batch", path_stalled_batch),
    ("fatal", path_fatal_startups),
    ("start-english", lambda env, r, robot: path_start(env, r, robot, False)),
    ("start-russian", lambda env, r, robot: path_start(env, r, robot, True)),
    ("start-double-click", path_start_double_click),
    ("close-during-job", path_close_during_job),
    ("self-replacement", path_self_replacement),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--client", required=True)
    parser.add_argument("--robot", required=True)
    parser.add_argument("--native", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--only", nargs="*")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        print("no DISPLAY: skipped (run through scripts/with-wine.sh)")
        return 77
    # A time-out of the test runner ends the suite through its clean-up, so
    # that the servers it started are stopped.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    started = time.time()
    env = Env()
    env.launcher = os.path.abspath(args.launcher)
    env.moltrane = os.path.join(args.native, "tools", "moltrane", "Moltrane")
    env.site_tool = os.path.join(args.native, "tools", "site", "launcher-site")
    env.patch_tool = os.path.join(args.native, "tests", "e2e", "e2e_pe_patch")
    env.pki = os.path.join(args.native, "tests", "pki")
    env.ca = os.path.join(env.pki, "test-ca.pem")
    env.pack = os.path.join(args.native, "resources", "art", "default.pack")
    for needed in (env.launcher, args.client, args.robot, env.moltrane, env.site_tool, env.patch_tool, env.ca,
                   env.pack):
        if not os.path.exists(needed):
            print("missing %s: build the native and windows presets first" % needed)
            return 1
    env.work = os.path.abspath(args.out)
    shutil.rmtree(env.work, ignore_errors=True)
    os.makedirs(env.work)
    env.elsewhere = os.path.join(env.work, "elsewhere")
    os.makedirs(env.elsewhere)
    counter = iter(range(1, 1000))
    env.next_id = lambda: next(counter)
    env.box_texts = []
    env.launchers = []

    r = Results()
    robot = Robot(args.robot, layout_centres())
    original_press = robot.press

    def press_and_remember(box, button="OK"):
        env.box_texts.append(box_text(box))
        return original_press(box, button)
    robot.press = press_and_remember

    # The real site: the game with its client, and the launcher packed for it
    # published as the self entry.
    env.real = RealSite(env, "real")
    env.fixture = FixtureServer(env)
    timings = []
    try:
        game = os.path.join(env.work, "real-game")
        env.real_files = make_game(game)
        env.real_files[GAME_PATH.replace("\\", "/")] = read(args.client)
        write(os.path.join(game, GAME_PATH.replace("\\", "/")), read(args.client))
        os.makedirs(env.real.site)
        env.real.start()
        env.real_launcher = os.path.join(env.work, "real-launcher", "launcher.exe")
        os.makedirs(os.path.dirname(env.real_launcher))
        pack_launcher(env, env.real_launcher, env.real.base, shortcut=SHORTCUT)
        publish(env, game, env.real.site, self_exe=env.real_launcher, timestamp=1700000000)
        env.real_data_dat = data_dat_for(env.real.site)
        env.fixture.start()
        print("set-up: %.1f s" % (time.time() - started), flush=True)

        for label, run in PATHS:
            if args.only and label not in args.only:
                continue
            path_started = time.time()
            expected_before = r.expected
            print("--- %s" % label, flush=True)
            try:
                run(env, r, robot)
            except PathFailed as e:
                print("      (path stopped: %s)" % e, flush=True)
            except Exception:
                r.check(label + ": ran to its end", False, traceback.format_exc())
            finally:
                # Whatever the path left running of its own launchers.
                for launcher in env.launchers:
                    launcher.end()
                env.launchers.clear()
                if r.known:
                    known, r.known = r.known, None
                    # A known fault that no longer shows: the mark must go.
                    r.check("%s: shows its known fault" % label, r.expected > expected_before,
                            "XPASS: %s no longer happens; remove the mark" % known)
            timings.append((label, time.time() - path_started))
    finally:
        env.fixture.stop()
        env.real.stop()
    for label, seconds in timings:
        print("time %-18s %6.1f s" % (label, seconds))
    if robot.list_times:
        times = sorted(robot.list_times)
        print("robot list: %d calls, median %.2f s" % (len(times), times[len(times) // 2]))
    print("suite time: %.1f s" % (time.time() - started))
    print("%d passed, %d failed, %d expected failures" % (r.passed, r.failed, r.expected))
    return 0 if r.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
