#!/usr/bin/python3
"""download.php under load: concurrent clients post real batches to nginx
and PHP-FPM over HTTPS on 127.0.0.1, and static GETs of the same files
through nginx alone serve as the reference measured in the same run.

    bench-download-php.py --builder <launcher-site> [--clients 50]
        [--seconds 15] [--rounds 3] [--work DIR] [--pki DIR]

Builds (once; later runs reuse it) a generated game folder of about 110 MB
into an update site with launcher-site, starts tests/support/nginx-site.sh
on a free loopback port (the pool it configures: 4 static PHP-FPM workers,
memory_limit 16M), and then, --rounds times, runs two phases of --seconds
each with --clients clients:

  batches  each client POSTs download.php batches made as the launcher makes
           them (entries in path order, a batch closed once its files add up
           to more than 18 MiB; also small update batches of a few files) on
           one kept-alive connection, and checks every answer byte for byte
           (length and MD5 of the concatenated streams);
  static   the same clients GET the same .bz2 files one by one, as the
           launcher fetches large entries, checked the same way.

Prints requests, errors, bytes, throughput and latency per phase and round,
the medians, and the peak memory of each PHP-FPM worker (RSS and PSS, from
/proc) during the batch phases. Exits 1 when any request failed. Ends only
the servers it started.
"""
import argparse
import bz2  # noqa: F401  (the batch list is compressed as the launcher does)
import hashlib
import http.client
import os
import platform
import random
import re
import ssl
import statistics
import subprocess
import sys
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
NGINX_SITE = os.path.join(ROOT, "tests", "support", "nginx-site.sh")
MAKE_PKI = os.path.join(ROOT, "tests", "support", "make-test-pki.sh")
LARGE_FILE_LIMIT = 9 * 1024 * 1024
BATCH_LIMIT = 18 * 1024 * 1024


def make_game(game, rng):
    """About 110 MB: many small files, some medium, a few near 9 MiB; half
    of each file random, half repeated text, so bzip2 halves it."""
    sizes = ([rng.randint(1 << 10, 64 << 10) for _ in range(900)] +
             [rng.randint(256 << 10, 3 << 20) for _ in range(40)] +
             [rng.randint(6 << 20, 8 << 20) for _ in range(3)])
    for k, size in enumerate(sizes):
        folder = os.path.join(game, "data%02d" % (k % 17))
        os.makedirs(folder, exist_ok=True)
        half = size // 2
        text = (b"VARNHOLT game data %d " % k) * (half // 20 + 1)
        with open(os.path.join(folder, "file%04d.pak" % k), "wb") as f:
            f.write(rng.randbytes(half) + text[: size - half])


def read_manifest(site_root):
    with open(os.path.join(site_root, "files.xml"), encoding="utf-8") as f:
        text = f.read()
    entries = []
    for m in re.finditer(r'<(?:normal|critical) path="([^"]*)" size="(\d+)"', text):
        entries.append((m.group(1).replace("&amp;", "&"), int(m.group(2))))
    return entries


def launcher_batches(entries):
    """Batches as the launcher closes them; entries over 9 MiB go by GET."""
    batches, batch, total = [], [], 0
    for path, size in entries:
        if size > LARGE_FILE_LIMIT:
            continue
        batch.append(path + ".bz2")
        total += size
        if total > BATCH_LIMIT:
            batches.append(batch)
            batch, total = [], 0
    if batch:
        batches.append(batch)
    return batches


def expected_answer(site_root, items):
    digest, length = hashlib.md5(), 0
    for item in items:
        with open(os.path.join(site_root, *item.split("\\")), "rb") as f:
            data = f.read()
        digest.update(data)
        length += len(data)
    return length, digest.hexdigest()


class Client(threading.Thread):
    def __init__(self, index, port, context, work, deadline, stats, lock):
        super().__init__(daemon=True)
        self.index, self.port, self.context = index, port, context
        self.work, self.deadline, self.stats, self.lock = work, deadline, stats, lock
        self.conn = None

    def connect(self):
        if self.conn is None:
            self.conn = http.client.HTTPSConnection("127.0.0.1", self.port, context=self.context, timeout=120)
        return self.conn

    def one(self, method, path, body, headers, want):
        started = time.monotonic()
        try:
            conn = self.connect()
            conn.request(method, path, body=body, headers=headers)
            response = conn.getresponse()
            digest, length = hashlib.md5(), 0
            while True:
                chunk = response.read(1 << 20)
                if not chunk:
                    break
                digest.update(chunk)
                length += len(chunk)
            ok = response.status == 200 and (length, digest.hexdigest()) == want
            detail = "status %d, %d bytes of %d" % (response.status, length, want[0])
            if response.will_close:
                self.conn.close()
                self.conn = None
        except (OSError, http.client.HTTPException) as e:
            ok, length, detail = False, 0, "%s: %s" % (type(e).__name__, e)
            if self.conn:
                self.conn.close()
            self.conn = None
        with self.lock:
            self.stats["requests"] += 1
            self.stats["bytes"] += length
            self.stats["latency"].append(time.monotonic() - started)
            if not ok:
                self.stats["errors"] += 1
                if len(self.stats["failures"]) < 5:
                    self.stats["failures"].append("%s %s: %s" % (method, path, detail))

    def run(self):
        k = self.index
        while time.monotonic() < self.deadline:
            self.work(self, k)
            k += 1
        if self.conn:
            self.conn.close()


def worker_pids(master):
    pids = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[1]) == master:
                pids.append(int(name))
        except (OSError, IndexError, ValueError):
            pass
    return pids


def memory_kib(pid):
    """(RSS, PSS) of a process in KiB; None when it is gone."""
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            text = f.read()
        rss = int(re.search(r"^Rss:\s+(\d+)", text, re.M).group(1))
        pss = int(re.search(r"^Pss:\s+(\d+)", text, re.M).group(1))
        return rss, pss
    except (OSError, AttributeError):
        return None


class MemorySampler(threading.Thread):
    def __init__(self, master):
        super().__init__(daemon=True)
        self.master, self.peak, self.stop = master, {}, threading.Event()

    def run(self):
        while not self.stop.wait(0.2):
            for pid in worker_pids(self.master):
                m = memory_kib(pid)
                if m:
                    old = self.peak.get(pid, (0, 0))
                    self.peak[pid] = (max(old[0], m[0]), max(old[1], m[1]))


def run_phase(name, clients, seconds, port, context, work):
    stats = {"requests": 0, "errors": 0, "bytes": 0, "latency": [], "failures": []}
    lock = threading.Lock()
    deadline = time.monotonic() + seconds
    started = time.monotonic()
    threads = [Client(i, port, context, work, deadline, stats, lock) for i in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(seconds + 300)
    elapsed = time.monotonic() - started
    stats["elapsed"] = elapsed
    stats["mbps"] = stats["bytes"] / elapsed / 1e6
    stats["rps"] = stats["requests"] / elapsed
    lat = sorted(stats["latency"]) or [0]
    stats["p50"] = lat[len(lat) // 2]
    stats["p95"] = lat[min(len(lat) - 1, int(len(lat) * 0.95))]
    print("  %-8s %5d requests, %d errors, %7.1f MB in %5.1f s: %6.1f MB/s, %6.1f requests/s, "
          "latency median %.2f s, 95%% %.2f s" % (name, stats["requests"], stats["errors"], stats["bytes"] / 1e6,
                                                  elapsed, stats["mbps"], stats["rps"], stats["p50"], stats["p95"]))
    for failure in stats["failures"]:
        print("    failed: " + failure)
    sys.stdout.flush()
    return stats


def machine():
    model = "?"
    try:
        with open("/proc/cpuinfo") as f:
            model = re.search(r"model name\s*:\s*(.*)", f.read()).group(1)
    except (OSError, AttributeError):
        pass
    with open("/proc/meminfo") as f:
        mem = int(re.search(r"MemTotal:\s+(\d+)", f.read()).group(1)) // 1024
    return "%s, %d logical processors, %d MiB, Linux %s, load average %s at start" % (
        model, os.cpu_count(), mem, platform.release(), " ".join("%.2f" % x for x in os.getloadavg()))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--builder", required=True, help="the launcher-site program")
    parser.add_argument("--clients", type=int, default=50)
    parser.add_argument("--seconds", type=float, default=15.0, help="length of each phase")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--work", default="/var/tmp/launcher-bench-download-php")
    parser.add_argument("--pki", help="folder made by make-test-pki.sh (default: made in --work)")
    args = parser.parse_args()
    if not (1 <= args.clients <= 200 and 1 <= args.rounds <= 10 and 1 <= args.seconds <= 300):
        parser.error("--clients 1-200, --rounds 1-10, --seconds 1-300")

    work = os.path.abspath(args.work)
    game, site_root, state = (os.path.join(work, n) for n in ("game", "site", "state"))
    os.makedirs(work, exist_ok=True)
    pki = args.pki or os.path.join(work, "pki")
    if not os.path.exists(os.path.join(pki, "server.pem")):
        subprocess.run(["bash", MAKE_PKI, pki], check=True, stdout=subprocess.DEVNULL)
    if not os.path.isdir(game):
        print("making the game folder in %s" % game)
        make_game(game + ".part", random.Random(8))
        os.rename(game + ".part", game)
    subprocess.run([args.builder, "--game", game, "--out", site_root], check=True)

    entries = read_manifest(site_root)
    full = launcher_batches(sorted(entries, key=lambda e: e[0].lower()))
    rng = random.Random(9)
    updates = []
    for _ in range(40):  # a small update: a few changed files
        chosen = sorted(rng.sample(entries, rng.randint(1, 12)), key=lambda e: e[0].lower())
        updates += launcher_batches(chosen)
    batches = full + updates
    answers = [expected_answer(site_root, b) for b in batches]
    bodies = ["files=" + urllib.parse.quote_from_bytes(bz2.compress("*".join(b).encode("utf-8"), 9), safe="")
              for b in batches]
    files = [path + ".bz2" for path, _ in entries]
    file_answers = {item: expected_answer(site_root, [item]) for item in files}
    site_bytes = sum(size for _, size in entries)
    print("site: %d files, %.1f MB of .bz2; %d full batches (%s items), %d small update batches"
          % (len(entries), site_bytes / 1e6, len(full), "/".join(str(len(b)) for b in full), len(updates)))

    # A full batch is about 18 MiB and an update batch some hundred KB: mix
    # them as a crowd of players does (one full download per ten updates).
    order = []
    for k in range(len(full) * 10):
        order.append(k % len(full) if k % 11 == 0 else len(full) + k % len(updates))
    form = {"Content-Type": "application/x-www-form-urlencoded", "User-Agent": "davodozedururoz"}

    def batch_work(client, k):
        b = order[(k * 7 + client.index) % len(order)]
        client.one("POST", "/download.php", bodies[b], form, answers[b])

    # The reference: the same files, one static GET each.
    def static_work(client, k):
        b = order[(k * 7 + client.index) % len(order)]
        for item in batches[b]:
            if time.monotonic() >= client.deadline:
                return
            url = "/" + urllib.parse.quote(item.replace("\\", "/").encode(), safe="/")
            client.one("GET", url, None, {"User-Agent": "davodozedururoz"}, file_answers[item])

    print("machine: " + machine())
    starter = subprocess.run(["bash", NGINX_SITE, "start", state, pki, site_root], capture_output=True, text=True)
    if starter.returncode != 0:
        print(starter.stdout + starter.stderr)
        return 1
    errors = 0
    try:
        with open(os.path.join(state, "nginx-site.info")) as f:
            port = int(re.search(r"port=(\d+)", f.read()).group(1))
        with open(os.path.join(state, "php-fpm.started-pid")) as f:
            master = int(f.read().strip())
        with open(os.path.join(state, "php-fpm.conf")) as f:
            pool = f.read()
        print("pool: " + ", ".join(line.strip() for line in pool.splitlines()
                                   if re.match(r"pm|php_admin_value\[memory_limit\]", line)))
        context = ssl.create_default_context(cafile=os.path.join(pki, "test-ca.pem"))
        sampler = MemorySampler(master)
        sampler.start()
        results = {"batches": [], "static": []}
        print("%d clients, %d rounds of %.0f s per phase" % (args.clients, args.rounds, args.seconds))
        for r in range(args.rounds):
            print("round %d" % (r + 1))
            results["batches"].append(run_phase("batches", args.clients, args.seconds, port, context, batch_work))
            results["static"].append(run_phase("static", args.clients, args.seconds, port, context, static_work))
        sampler.stop.set()
        sampler.join()
        for name in ("batches", "static"):
            runs = results[name]
            errors += sum(s["errors"] for s in runs)
            print("median %-8s %6.1f MB/s, %6.1f requests/s, %d requests, %d errors in all"
                  % (name, statistics.median(s["mbps"] for s in runs), statistics.median(s["rps"] for s in runs),
                     sum(s["requests"] for s in runs), sum(s["errors"] for s in runs)))
        peaks = sorted(sampler.peak.values())
        if peaks:
            print("PHP-FPM workers: %d; peak RSS per worker %s MiB; peak PSS per worker %s MiB"
                  % (len(peaks), " ".join("%.1f" % (p[0] / 1024) for p in peaks),
                     " ".join("%.1f" % (p[1] / 1024) for p in peaks)))
        php_errors = os.path.join(state, "php-errors.log")
        if os.path.exists(php_errors) and os.path.getsize(php_errors):
            print("PHP logged errors:")
            with open(php_errors) as f:
                print(f.read()[-2000:])
            errors += 1
    finally:
        subprocess.run(["bash", NGINX_SITE, "stop", state])
    print("zero errors" if errors == 0 else "%d errors" % errors)
    return 0 if errors == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
