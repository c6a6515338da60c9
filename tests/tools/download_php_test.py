#!/usr/bin/python3
"""download.php on a real web server: nginx and PHP-FPM over HTTPS on
127.0.0.1 (tests/support/nginx-site.sh), serving a site that launcher-site
built from a small game folder.

    download_php_test.py --builder <launcher-site> --work <scratch dir> [--pki <dir>]

Without --pki the test makes its own certificates. Prints one line per check
and a closing "N passed, N failed"; exits 1 when a check failed.
"""
import argparse
import bz2
import hashlib
import http.client
import os
import re
import shutil
import ssl
import subprocess
import sys
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
SUPPORT = os.path.join(HERE, "..", "support")
NGINX_SITE = os.path.join(SUPPORT, "nginx-site.sh")
# Over the pool's 16M memory_limit several times, under the answer cap.
LARGE_BYTES = 48 * 1024 * 1024


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, name, ok, detail=""):
        if ok:
            self.passed += 1
            print("ok     %s" % name)
        else:
            self.failed += 1
            print("FAILED %s%s" % (name, (": " + detail) if detail else ""))
        sys.stdout.flush()
        return ok


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def make_game(game):
    files = {
        "data/a.dat": b"alpha " * 100,
        "b.ini": b"[section]\nkey=value\n",
        "empty.bin": b"",
        "\u041f\u0430\u043f\u043a\u0430/\u0444\u0430\u0439\u043b.txt": "\u0438\u0433\u0440\u0430".encode(),
        "Tom & Jerry's.txt": b"cartoon",
        "data/mid.bin": os.urandom(300000),
    }
    for path, data in files.items():
        write(os.path.join(game, path), data)
    return files


class Site:
    def __init__(self, port, pki):
        self.port = port
        self.context = ssl.create_default_context(cafile=os.path.join(pki, "test-ca.pem"))

    def connect(self):
        return http.client.HTTPSConnection("127.0.0.1", self.port, context=self.context, timeout=120)

    def request(self, method, path, body=None, headers=None):
        """(status, headers, body) of one request."""
        conn = self.connect()
        try:
            conn.request(method, path, body=body, headers=headers or {})
            response = conn.getresponse()
            return response.status, dict((k.lower(), v) for k, v in response.getheaders()), response.read()
        finally:
            conn.close()

    def batch(self, items, headers=None, raw_field=None):
        """POSTs a list as the launcher does: "*"-joined UTF-8 items,
        bzip2-compressed, percent-encoded in the form field "files"."""
        if raw_field is None:
            raw_field = bz2.compress("*".join(items).encode("utf-8"), 9)
        body = "files=" + urllib.parse.quote_from_bytes(raw_field, safe="")
        all_headers = {"Content-Type": "application/x-www-form-urlencoded"}
        all_headers.update(headers or {})
        return self.request("POST", "/download.php", body, all_headers)


def stream_of(site_root, item):
    return read(os.path.join(site_root, *item.split("\\")))


def php_constant(site_root, name):
    text = read(os.path.join(site_root, "download.php")).decode()
    return int(eval(re.search(r"const %s = ([0-9 *]+);" % name, text).group(1)))  # digits and * only


def answer_cap(site_root):
    return php_constant(site_root, "MAX_ANSWER_BYTES")


def start_server(state, pki, root, env=None):
    return subprocess.Popen(["bash", NGINX_SITE, "start", state, pki, root], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


def server_port(state):
    with open(os.path.join(state, "nginx-site.info")) as f:
        info = dict(line.strip().split("=", 1) for line in f if "=" in line)
    return int(info["port"]), info["root"]


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False


def started_pids(state):
    pids = []
    for name in ("nginx.started-pid", "php-fpm.started-pid"):
        with open(os.path.join(state, name)) as f:
            pids.append(int(f.read().strip()))
    return pids


def check_command_line(checks, builder, game, work):
    """Exit codes of launcher-site: 0 done, 2 bad input, 1 site not writable."""
    write(os.path.join(work, "plain-file"), b"in the way")
    write(os.path.join(work, "100%.exe"), b"MZ")
    cases = [
        ("--help", ["--help"], 0, "Usage: launcher-site"),
        ("no options", [], 2, "--game and --out are required"),
        ("unknown option", ["--game", game, "--out", work + "/x", "--bogus"], 2, "unknown option --bogus"),
        ("missing value", ["--game", game, "--out"], 2, "missing value after --out"),
        ("missing game folder", ["--game", work + "/nowhere", "--out", work + "/x"], 2, "game folder not found"),
        ("site inside the game", ["--game", game, "--out", game + "/site"], 2, "must not be inside the game"),
        ("site below a file", ["--game", game, "--out", work + "/plain-file/site"], 1, "cannot create"),
        ("bad --jobs", ["--game", game, "--out", work + "/x", "--jobs", "0"], 2, "--jobs"),
        ("--self not an executable", ["--game", game, "--out", work + "/x", "--self", work + "/plain-file"], 2,
         "is not a Windows executable"),
        ("--self name the update script cannot take",
         ["--game", game, "--out", work + "/x", "--self", work + "/100%.exe"], 2, "holds \"%\""),
        ("pattern matching nothing: a warning", ["--game", game, "--out", work + "/x", "--critical", "*.exx"], 0,
         "warning: --critical pattern \"*.exx\" matches no file"),
        ("pattern matching nothing with --strict",
         ["--game", game, "--out", work + "/y", "--once", "*.cfgg", "--strict"], 2,
         "--once pattern \"*.cfgg\" matches no file"),
    ]
    for name, arguments, code, text in cases:
        result = subprocess.run([builder] + arguments, capture_output=True, text=True)
        output = result.stdout + result.stderr
        checks.check("launcher-site %s: exit %d" % (name, code), result.returncode == code and text in output,
                     "exit %d: %s" % (result.returncode, output[-200:]))
    checks.check("--strict refused before writing anything", not os.path.exists(os.path.join(work, "y")))


def run(args, checks):
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    pki = args.pki
    if not pki:
        pki = os.path.join(work, "pki")
        subprocess.run(["bash", os.path.join(SUPPORT, "make-test-pki.sh"), pki], check=True)
    game, site_root = os.path.join(work, "game"), os.path.join(work, "site")
    make_game(game)
    check_command_line(checks, args.builder, game, work)
    subprocess.run([args.builder, "--game", game, "--out", site_root], check=True)

    # Beside what the builder made: one large stream (download.php never
    # looks inside the streams, so random bytes stand in for a bzip2 file of
    # that size), a file just outside the root, and a link out of the root.
    large = os.path.join(site_root, "large.bin.bz2")
    with open(large, "wb") as f:
        for _ in range(LARGE_BYTES // (8 << 20)):
            f.write(os.urandom(8 << 20))
    # Two streams that together fill one answer to exactly the cap.
    cap = answer_cap(site_root)
    write(os.path.join(site_root, "cap", "one.bin.bz2"), os.urandom(40 << 20))
    write(os.path.join(site_root, "cap", "two.bin.bz2"),
          os.urandom(cap - (40 << 20) - len(stream_of(site_root, "b.ini.bz2"))))
    secret = b"SECRET outside the site root"
    write(os.path.join(work, "secret.bz2"), secret)
    os.symlink(os.path.join(work, "secret.bz2"), os.path.join(site_root, "escape.bz2"))

    # Two servers started at the same time must not meet. The second runs
    # PHP without open_basedir, so that only download.php's own checks keep
    # requests inside the root.
    states = [os.path.join(work, "state-a"), os.path.join(work, "state-b")]
    starters = [start_server(states[0], pki, site_root),
                start_server(states[1], pki, site_root, dict(os.environ, NGINX_SITE_OPEN_BASEDIR="off"))]
    outputs = [p.communicate()[0].decode(errors="replace") for p in starters]
    if not checks.check("two servers start in parallel", all(p.returncode == 0 for p in starters),
                        " / ".join(outputs)):
        return
    try:
        (port_a, root_a), (port_b, _) = server_port(states[0]), server_port(states[1])
        checks.check("info names the site root", root_a == os.path.realpath(site_root), root_a)
        checks.check("the two servers have their own ports", port_a != port_b, "%d %d" % (port_a, port_b))
        site = Site(port_a, pki)
        unconfined = Site(port_b, pki)

        run_checks(checks, site, site_root, secret, states[0])
        check_refusals(checks, unconfined, site_root, secret, "without open_basedir")

        pids_b = started_pids(states[1])
        subprocess.run(["bash", NGINX_SITE, "stop", states[1]], check=True)
        deadline = time.time() + 10
        while any(alive(p) for p in pids_b) and time.time() < deadline:
            time.sleep(0.1)
        checks.check("stop ends the processes it started", not any(alive(p) for p in pids_b), str(pids_b))
        checks.check("the other server keeps running", site.request("GET", "/b.ini.bz2")[0] == 200)
    finally:
        for state in states:
            subprocess.run(["bash", NGINX_SITE, "stop", state])


def check_refusals(checks, site, site_root, secret, setting):
    """Names that are not plain relative names of .bz2 files below the root
    are answered "Missing <item>" after the streams before them."""
    b = "b.ini.bz2"
    passwd = read("/etc/passwd")
    traversal = [
        "..\\..\\etc\\passwd.bz2", "/etc/passwd.bz2", "\\etc\\passwd.bz2", "C:\\x.bz2", "c:x.bz2",
        "data\\..\\..\\x.bz2", "data\\..\\b.ini.bz2", "..\\secret.bz2", "data\\..\\..\\secret.bz2",
        "escape.bz2", ".\\b.ini.bz2", "data\\\\a.dat.bz2", "b.ini.bz2\0.bz2", "files.xml", "download.php",
        ".site-state", "../" * 12 + "etc/passwd",
    ]
    for item in traversal:
        status, _, body = site.batch([b, item])
        expected = stream_of(site_root, b) + b"Missing " + item.encode()
        leaked = secret in body or passwd[:64] in body or b"<?php" in body or b"<files>" in body
        checks.check("refused %s: %r" % (setting, item), status == 200 and body == expected and not leaked,
                     "status %d, body %r" % (status, body[-80:]))


def run_checks(checks, site, site_root, secret, state):
    a, b, empty = "data\\a.dat.bz2", "b.ini.bz2", "empty.bin.bz2"
    cyrillic = "\u041f\u0430\u043f\u043a\u0430\\\u0444\u0430\u0439\u043b.txt.bz2"
    amp = "Tom & Jerry's.txt.bz2"
    s = lambda item: stream_of(site_root, item)  # noqa: E731

    # Batches as the launcher sends them.
    table = [
        ("three items in order", [a, b, empty], s(a) + s(b) + s(empty)),
        ("the same three reversed", [empty, b, a], s(empty) + s(b) + s(a)),
        ("Cyrillic and reserved characters", [cyrillic, amp, a], s(cyrillic) + s(amp) + s(a)),
        ("missing item after two streams", [a, b, "data\\absent.dat.bz2", empty],
         s(a) + s(b) + b"Missing data\\absent.dat.bz2"),
        ("missing first item", ["nope.bz2", a], b"Missing nope.bz2"),
        ("missing Cyrillic item", [a, "\u043d\u0435\u0442.bz2"],
         s(a) + b"Missing " + "\u043d\u0435\u0442.bz2".encode()),
        ("trailing separator: an empty item", [a, ""], s(a) + b"Missing "),
    ]
    for name, items, expected in table:
        status, headers, body = site.batch(items)
        checks.check("batch: " + name, status == 200 and body == expected,
                     "status %d, %d bytes, expected %d" % (status, len(body), len(expected)))
    status, headers, _ = site.batch([a])
    checks.check("batch answers application/octet-stream", headers.get("content-type") == "application/octet-stream",
                 str(headers.get("content-type")))

    check_refusals(checks, site, site_root, secret, "with open_basedir")

    # Requests that are not batches.
    cap = php_constant(site_root, "MAX_ITEMS")
    names = [a, b] + ["absent\\n%d.bz2" % k for k in range(cap - 2)]
    status, _, body = site.batch(names + ["one.more.bz2"])
    checks.check("%d items: over the cap, 400" % (cap + 1), status == 400 and b"items" in body, "status %d" % status)
    status, _, body = site.batch(names)
    checks.check("%d items: at the cap, served up to the first missing one" % cap,
                 status == 200 and body == s(a) + s(b) + b"Missing absent\\n0.bz2",
                 "status %d, %d bytes" % (status, len(body)))

    # Each item once: a short request must not make the server send one
    # file over and over. Refused before anything is sent.
    duplicates = [
        ("the same item twice", [a, b, a]),
        ("the same item at once", [b, b]),
        ("one file under two spellings", [a, "data/a.dat.bz2"]),
        ("a repeat after a large item", [b, "cap\\one.bin.bz2", b]),
    ]
    for name, items in duplicates:
        status, headers, body = site.batch(items)
        checks.check("duplicate refused, 400: " + name,
                     status == 400 and b"more than once" in body
                     and headers.get("content-type", "").startswith("text/plain"),
                     "status %d, body %r" % (status, body[:120]))
    status, _, body = site.batch([b] * 100000)
    checks.check("100000 repeats of one item: 400 and a short answer", status == 400 and len(body) < 1000,
                 "status %d, %d bytes" % (status, len(body)))
    # Missing stops the answer: a repeat after it is never sent, so never refused.
    status, _, body = site.batch([b, "nope.bz2", b])
    checks.check("a repeat after a missing item: served up to the missing one",
                 status == 200 and body == s(b) + b"Missing nope.bz2", "status %d, body %r" % (status, body[:80]))

    # One answer carries at most MAX_ANSWER_BYTES.
    one, two = "cap\\one.bin.bz2", "cap\\two.bin.bz2"
    answer_cap_bytes = answer_cap(site_root)
    status, _, body = site.batch([one, two, b])
    checks.check("an answer of exactly the cap (%d bytes) is sent" % answer_cap_bytes,
                 status == 200 and len(body) == answer_cap_bytes and body == s(one) + s(two) + s(b),
                 "status %d, %d bytes" % (status, len(body)))
    for name, items in [("a few bytes over", [one, two, b, empty]), ("far over", [one, two, "large.bin.bz2"]),
                        ("over before a missing item", [one, two, b, a, "nope.bz2"])]:
        status, headers, body = site.batch(items)
        checks.check("answer over the cap refused before sending, 400: " + name,
                     status == 400 and b"bytes" in body and len(body) < 1000
                     and headers.get("content-type", "").startswith("text/plain"),
                     "status %d, %d bytes: %r" % (status, len(body), body[:120]))
    status, headers, _ = site.request("GET", "/download.php")
    checks.check("GET: 405 with Allow: POST", status == 405 and headers.get("allow") == "POST", "status %d" % status)
    form = {"Content-Type": "application/x-www-form-urlencoded"}
    compressed = bz2.compress(b"b.ini.bz2")
    bad_requests = [
        ("no body", ""),
        ("other field only", "other=1"),
        ("empty field", "files="),
        ("field as array", "files[]=" + urllib.parse.quote_from_bytes(compressed, safe="")),
        ("not bzip2", "files=" + urllib.parse.quote("data\\a.dat.bz2")),
        ("cut bzip2 stream", "files=" + urllib.parse.quote_from_bytes(compressed[:-6], safe="")),
        ("bzip2 of nothing", "files=" + urllib.parse.quote_from_bytes(bz2.compress(b""), safe="")),
    ]
    for name, body_text in bad_requests:
        status, headers, body = site.request("POST", "/download.php", body_text, form)
        checks.check("400 for " + name, status == 400 and headers.get("content-type", "").startswith("text/plain"),
                     "status %d, body %r" % (status, body[:80]))

    # PHP must not wrap the answer: the pool turns zlib.output_compression on.
    status, headers, body = site.batch([a, b], headers={"Accept-Encoding": "gzip, deflate"})
    checks.check("no output compression even when the client accepts gzip",
                 status == 200 and body == s(a) + s(b) and "content-encoding" not in headers,
                 str(headers.get("content-encoding")))

    # 48 MB through a pool with memory_limit 16M: only a streaming script
    # gets through.
    pool = read(os.path.join(state, "php-fpm.conf")).decode()
    checks.check("the pool limits PHP to 16M", "php_admin_value[memory_limit] = 16M" in pool)
    conn = site.connect()
    raw_field = bz2.compress("*".join([a, "large.bin.bz2", b]).encode())
    conn.request("POST", "/download.php", "files=" + urllib.parse.quote_from_bytes(raw_field, safe=""), form)
    response = conn.getresponse()
    got = hashlib.md5()
    total = 0
    head = b""
    while True:
        chunk = response.read(1 << 20)
        if not chunk:
            break
        if len(head) < 4096:
            head += chunk[:4096]
        got.update(chunk)
        total += len(chunk)
    conn.close()
    expected_total = len(s(a)) + LARGE_BYTES + len(s(b))
    want = hashlib.md5(s(a))
    large_path = os.path.join(site_root, "large.bin.bz2")
    with open(large_path, "rb") as f:
        for chunk in iter(lambda: f.read(8 << 20), b""):
            want.update(chunk)
    want.update(s(b))
    checks.check("48 MB stream with 16M of PHP memory",
                 response.status == 200 and total == expected_total and got.hexdigest() == want.hexdigest(),
                 "status %d, %d of %d bytes" % (response.status, total, expected_total))
    errors_path = os.path.join(state, "php-errors.log")
    errors = read(errors_path).decode(errors="replace") if os.path.exists(errors_path) else ""
    checks.check("PHP logged no errors", errors.strip() == "", errors[-400:])

    # Static files, fetched as the launcher fetches a large entry.
    for item in [a, cyrillic, amp]:
        url = "/" + urllib.parse.quote(item.replace("\\", "/").encode(), safe="/")
        status, headers, body = site.request("GET", url)
        checks.check("static GET %s" % url,
                     status == 200 and body == s(item) and headers.get("content-length") == str(len(s(item))),
                     "status %d, length %s" % (status, headers.get("content-length")))
    status, headers, _ = site.request("HEAD", "/large.bin.bz2")
    checks.check("static large stream has its Content-Length",
                 status == 200 and headers.get("content-length") == str(LARGE_BYTES), str(headers.get("content-length")))
    for path in ["/.site-state", "/download.php.bz2", "/nothing.bz2"]:
        status, _, _ = site.request("GET", path)
        checks.check("GET %s: 404" % path, status == 404, "status %d" % status)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--builder", required=True, help="the launcher-site program")
    parser.add_argument("--work", required=True, help="scratch folder (emptied first)")
    parser.add_argument("--pki", help="folder made by make-test-pki.sh")
    args = parser.parse_args()
    checks = Checks()
    try:
        run(args, checks)
    except Exception as e:  # a crash is a failure, not a skipped check
        checks.check("test ran to the end", False, "%s: %s" % (type(e).__name__, e))
    print("%d passed, %d failed" % (checks.passed, checks.failed))
    return 1 if checks.failed or checks.passed == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
