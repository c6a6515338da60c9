#!/usr/bin/python3
"""The update site of the tests: static files over HTTPS on 127.0.0.1.

Serves one folder on three ports that differ only in their certificate
(trusted, trusted but for another host name, from an untrusted CA) and names a
fourth port where nothing listens. Paths below /404/ answer 404 with an HTML
body; paths below /chunked/ are sent without Content-Length. Every request is
logged as "<port kind> <method> <path> <user agent>"; a batch request adds
" items=<item>*<item>...".

A POST to <folder>/download.php answers a batch as the update site does: the
.bz2 files of the listed items back to back, or "Missing <item>" for one it
cannot deliver. Faults the real site cannot be asked for come from the first
folder of the path:
  /missing-at-<k>/...        "Missing" in place of item k (0-based), always
  /missing-once-at-<k>/...   the same, but only for the first such request
  /garbage-after/...         the streams, then bytes that are no bzip2 data
  /slow/...                  the streams in 1000-byte pieces, 2 ms apart
Faults of the network and of stock web servers, for GET and POST alike:
  /cut-at-<n>/...            only the first n bytes, as a complete answer
  /cut-once-at-<n>/...       the same for the first request of that path only
  /drop-after-<n>/...        the full Content-Length, n bytes, then the
                             connection is closed
  /drop-once-after-<n>/...   drop-after for the first request of each path
                             only
  /hold-after-<n>/...        the full Content-Length, n bytes, then nothing
                             more while the connection stays open
  /long-length-at-<n>/...    a Content-Length of 10000000000, n bytes, then
                             the connection is closed
  (these leave files.xml alone; /drop-xml-after-<n>/ drops files.xml
  only)
  /status-<code>/...         that status with a well-formed HTML page (and a
                             Location to another host for 3xx)
  /html200/...               an HTML page with status 200
  /gzip/...                  the answer gzip-compressed, Content-Encoding set
  /endless/...               a chunked answer that never ends
  /stall/...                 the request is read and never answered
A GET of a file honours "Range: bytes=N-" and "bytes=N-M" with 206 and its
Content-Range (the log line then ends with " range=bytes=N-[M]"), except
below these, which
may stand before a fault folder:
  /no-range/...              the whole file, 200, as servers without ranges
  /range-from-0/...          206 with the whole file, "bytes 0-", whatever
                             was asked
A "files-" before html200, gzip, stall or status-<code> keeps files.xml out of
the fault, so that it hits the game files only; a "store-" before
drop-once-after-<n> or status-<code> makes it hit the chunk store (chunks/,
not chunks/index/) only.
The "silent" port accepts connections and never says a word.

Writes "key=value" lines to --info once it listens, and runs until killed.
"""
import argparse
import bz2
import gzip
import re
import shutil
import time
import urllib.parse
import http.server
import os
import socket
import ssl
import sys
import threading


answered_once = set()
FAULT_PREFIX = re.compile(r"^/(missing-at-\d+|missing-once-at-\d+|garbage-after|slow|cut-at-\d+|cut-once-at-\d+|"
                          r"drop-after-\d+|hold-after-\d+|long-length-at-\d+|drop-xml-after-\d+|status-\d+|html200|gzip|endless|stall|"
                          r"drop-once-after-\d+|files-(?:html200|gzip|stall|status-\d+)|store-(?:drop-once-after-\d+|status-\d+))/")


def fault_for(fault, path):
    """The fault that applies to this path ("files-" faults spare files.xml)."""
    if fault.startswith("files-"):
        return "" if path.split("?", 1)[0].endswith("/files.xml") else fault[len("files-"):]
    if fault.startswith("store-"):
        in_store = "/chunks/" in path and "/chunks/index/" not in path
        return fault[len("store-"):] if in_store else ""
    return fault
HTML_PAGE = (b"<html><head><title>%d %s</title></head><body><h1>%d %s</h1></body></html>\r\n")


def make_handler(root, kind, log, lock):
    class Handler(http.server.BaseHTTPRequestHandler):
        partial = None  # (first, last byte, size) of the part of a file being sent
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def record(self):
            asked = self.headers.get("Range")
            with lock:
                log.write("%s %s %s %s%s\n" % (kind, self.command, self.path, self.headers.get("User-Agent", ""),
                                               " range=" + asked if asked else ""))
                log.flush()

        def range_of(self, mode, size):
            """The part of a file a GET's answer holds: (first, last byte) of a
            "Range: bytes=N-" or "bytes=N-M" the server honours (None for the
            whole file)."""
            m = re.match(r"bytes=(\d+)-(\d*)$", self.headers.get("Range", ""))
            if not m or mode == "no-range" or int(m.group(1)) >= size:
                return None
            last = min(int(m.group(2)), size - 1) if m.group(2) else size - 1
            if last < int(m.group(1)):
                return None
            return (0, size - 1) if mode == "range-from-0" else (int(m.group(1)), last)

        def send_response(self, code, message=None):
            # A 200 for the part of a file a range asked for is a 206.
            if code == 200 and self.partial:
                start, last, size = self.partial
                super().send_response(206, message)
                self.send_header("Content-Range", "bytes %d-%d/%d" % (start, last, size))
                return
            super().send_response(code, message)

        def send_body(self, status, body, content_type, chunked=False):
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            if chunked:
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                for i in range(0, len(body), 1000):
                    part = body[i:i + 1000]
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
                self.wfile.write(b"0\r\n\r\n")
            else:
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        def hold_open(self):
            """Keeps the connection open and says nothing until the client goes."""
            self.connection.settimeout(1)
            # Far longer than the clients in the tests wait, and short
            # enough that no connection outlives a test run.
            deadline = time.time() + 15
            while time.time() < deadline:
                try:
                    if not self.connection.recv(1):
                        break
                except socket.timeout:
                    continue
                except (OSError, ssl.SSLError):
                    break
            self.close_connection = True

        def network_fault(self, fault, path):
            """Answers that do not depend on the content; True when sent."""
            m = re.match(r"status-(\d+)$", fault)
            if m:
                code = int(m.group(1))
                reason = self.responses.get(code, ("Status",))[0].encode()
                self.send_response(code)
                if 300 <= code < 400:
                    self.send_header("Location", "https://elsewhere.example/files.xml")
                body = HTML_PAGE % (code, reason, code, reason)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return True
            if fault == "html200":
                self.send_body(200, HTML_PAGE % (200, b"OK", 200, b"OK"), "text/html")
                return True
            if fault == "stall":
                self.hold_open()
                return True
            if fault == "endless":
                self.send_response(200)
                self.send_header("Content-Type", "text/xml")
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                part = b"<normal path=\"a\" />\n" * 3000
                try:
                    self.wfile.write(b"<files>\n")
                    while True:
                        self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
                except (OSError, ssl.SSLError):
                    pass
                self.close_connection = True
                return True
            return False

        def deliver(self, fault, path, body, chunked=False):
            """The content, changed as the fault asks."""
            is_manifest = path.split("?", 1)[0].endswith("/files.xml")
            if fault.startswith("drop-xml-after-"):
                fault = "drop-after-" + fault[len("drop-xml-after-"):] if is_manifest else ""
            elif fault.startswith(("cut-", "drop-", "hold-", "long-length-")) and is_manifest:
                fault = ""
            m = re.match(r"cut-(once-)?at-(\d+)$", fault)
            if m:
                with lock:
                    seen = (fault, path) in answered_once
                    answered_once.add((fault, path))
                if not (m.group(1) and seen):
                    body = body[:int(m.group(2))]
                self.send_body(200, body, "application/octet-stream")
                return
            # Part of the answer, then the connection is closed (drop-after:
            # with the true length; long-length-at: with a length far beyond
            # it) or held open without another byte (hold-after).
            m = re.match(r"drop-once-after-(\d+)$", fault)
            if m:
                with lock:
                    seen = (fault, path) in answered_once
                    answered_once.add((fault, path))
                fault = "" if seen else "drop-after-" + m.group(1)
            m = re.match(r"(drop-after|hold-after|long-length-at)-(\d+)$", fault)
            if m:
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", "10000000000" if m.group(1) == "long-length-at" else str(len(body)))
                self.end_headers()
                self.wfile.write(body[:int(m.group(2))])
                self.wfile.flush()
                if m.group(1) == "hold-after":
                    self.hold_open()
                else:
                    self.close_connection = True
                    self.connection.shutdown(socket.SHUT_RDWR)
                return
            if fault == "gzip":
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Encoding", "gzip")
                packed = gzip.compress(body)
                self.send_header("Content-Length", str(len(packed)))
                self.end_headers()
                self.wfile.write(packed)
                return
            self.send_body(200, body, "application/octet-stream", chunked)

        def do_GET(self):
            self.partial = None
            self.record()
            path = self.path.split("?", 1)[0]
            if path.startswith("/404/"):
                # What a stock web server answers: HTML, but not well-formed XML.
                self.send_body(404, b"<html>\r\n<head><title>404 Not Found</title></head>\r\n<body>\r\n"
                                    b"<center><h1>404 Not Found</h1></center>\r\n<hr><center>nginx</center>\r\n"
                                    b"</body>\r\n</html>\r\n", "text/html")
                return
            chunked = path.startswith("/chunked/")
            if chunked:
                path = path[len("/chunked"):]
            range_mode = ""
            for mode in ("no-range", "range-from-0"):
                if path.startswith("/%s/" % mode):
                    range_mode, path = mode, path[len(mode) + 1:]
            fault_match = FAULT_PREFIX.match(path)
            fault = fault_for(fault_match.group(1), path) if fault_match else ""
            if self.network_fault(fault, path):
                return
            path = FAULT_PREFIX.sub("/", path)
            local = os.path.normpath(os.path.join(root, *[p for p in urllib.parse.unquote(path).split("/") if p]))
            if not local.startswith(os.path.normpath(root) + os.sep) or not os.path.isfile(local):
                self.send_body(404, b"not found", "text/plain")
                return
            size = os.path.getsize(local)
            asked = self.range_of(range_mode, size)
            start, last = asked if asked else (0, size - 1)
            if asked:
                self.partial = (start, last, size)
            if chunked or fault:
                with open(local, "rb") as f:
                    # The fault then hits the part that was asked for.
                    body = f.read()[start:last + 1]
                self.deliver(fault, path, body, chunked)
                return
            # Streamed: benchmark files run to gigabytes.
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(last + 1 - start))
            self.end_headers()
            with open(local, "rb") as f:
                f.seek(start)
                remaining = last + 1 - start
                while remaining > 0:
                    block = f.read(min(remaining, 1 << 20))
                    if not block:
                        break
                    self.wfile.write(block)
                    remaining -= len(block)

        def do_POST(self):
            self.partial = None
            length = int(self.headers.get("Content-Length", "0"))
            form = urllib.parse.parse_qs(self.rfile.read(length).decode("latin-1"), keep_blank_values=True,
                                         encoding="latin-1")
            try:
                listing = bz2.decompress(form["files"][0].encode("latin-1")).decode("utf-8")
            except (KeyError, OSError, ValueError):
                self.record()
                self.send_body(400, b"bad request", "text/plain")
                return
            items = listing.split("*")
            with lock:
                log.write("%s POST %s %s items=%s\n" % (kind, self.path,
                                                         self.headers.get("User-Agent", ""), listing))
                log.flush()
            parts = [p for p in self.path.split("?", 1)[0].split("/") if p]
            if parts and parts[0] in ("no-range", "range-from-0"):
                parts = parts[1:]  # ranges do not concern batches
            fault = parts[0] if parts else ""
            folder = parts[1:-1] if FAULT_PREFIX.match("/" + fault + "/") else parts[:-1]
            if not FAULT_PREFIX.match("/" + fault + "/"):
                fault = ""
            fault = fault_for(fault, self.path)
            missing_at = None
            m = re.match(r"missing-(once-)?at-(\d+)$", fault)
            if m:
                key = self.path
                with lock:
                    seen = key in answered_once
                    answered_once.add(key)
                if not (m.group(1) and seen):
                    missing_at = int(m.group(2))
            body = b""
            for index, item in enumerate(items):
                local = os.path.join(root, *folder, *item.split("\\"))
                real = os.path.realpath(local)
                if index == missing_at or not real.startswith(os.path.realpath(root) + os.sep) \
                        or not os.path.isfile(real):
                    body += ("Missing " + item).encode("utf-8")
                    break
                with open(real, "rb") as f:
                    body += f.read()
            if fault == "garbage-after":
                body += b"this is not bzip2 data"
            if self.network_fault(fault, self.path):
                return
            if fault.startswith(("cut-", "drop-", "gzip", "hold-", "long-length-")):
                self.deliver(fault, self.path, body)
                return
            if fault == "slow":
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                for i in range(0, len(body), 1000):
                    self.wfile.write(body[i:i + 1000])
                    self.wfile.flush()
                    time.sleep(0.002)
                return
            self.send_body(200, body, "application/octet-stream")

    return Handler


def serve(root, kind, pki, cert, log, lock):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(pki, cert + ".pem"), os.path.join(pki, cert + ".key"))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler(root, kind, log, lock))
    server.daemon_threads = True
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def silent_port():
    """Accepts connections and never answers (not even the TLS handshake)."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    held = []

    def accept():
        while True:
            conn, _ = listener.accept()
            held.append(conn)

    threading.Thread(target=accept, daemon=True).start()
    return listener.getsockname()[1]


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--pki", required=True)
    parser.add_argument("--info", required=True)
    args = parser.parse_args()
    os.makedirs(args.root, exist_ok=True)
    log_path = os.path.join(args.root, "requests.log")
    log = open(log_path, "a")
    lock = threading.Lock()
    ports = {
        "good": serve(args.root, "good", args.pki, "server", log, lock),
        "wronghost": serve(args.root, "wronghost", args.pki, "wronghost", log, lock),
        "otherca": serve(args.root, "otherca", args.pki, "otherca", log, lock),
        "refused": closed_port(),
        "silent": silent_port(),
    }
    tmp = args.info + ".tmp"
    with open(tmp, "w") as f:
        f.write("root=%s\nlog=%s\n" % (args.root, log_path))
        for k, v in ports.items():
            f.write("%s=%d\n" % (k, v))
    os.replace(tmp, args.info)
    threading.Event().wait()


if __name__ == "__main__":
    sys.exit(main())
