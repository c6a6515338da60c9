#!/usr/bin/env python3
"""Writes the starting corpus of every fuzz target into tests/fuzz/corpus/.

Small, well-formed examples of what each target reads (and a few near
misses), so that the fuzzer starts from the formats rather than from
nothing. The output is the same on every run: delete the folder and run
this again to regenerate it.

    python3 tests/fuzz/make_corpus.py [output folder]
"""
import bz2
import hashlib
import os
import random
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# --- manifest -------------------------------------------------------------

def md5hex(data):
    return hashlib.md5(data).hexdigest()


def manifests():
    h = md5hex(b"x")
    yield "canonical.xml", (
        '<?xml version="1.0" encoding="UTF-8"?>\n<files>\n'
        f'<self path="launcher.exe" size="1200" hash="{h}" />\n'
        f'<normal path="data\\a.txt" size="35" hash="{h}" timestamp="65A1b2C3" />\n'
        f'<critical path="bin\\game.exe" size="900" hash="{h.upper()}" timestamp="1" />\n'
        f'<normal path="eu\\localization.ini" size="40" hash="{h}" timestamp="2" once="once" />\n'
        "</files>\n")
    yield "crlf-entities.xml", (
        "<files>\r\n"
        f'<normal path="R&amp;D\\&#x444;.txt" size="10" hash="{h}" />\r\n'
        f'<normal path="data\\A.TXT" size="1" hash="{h}" />\r\n'
        f'<normal path="Data\\a.txt" size="2" hash="{h}" />\r\n'
        "</files>")
    yield "bom-cyrillic.xml", ("\ufeff<files>\n"
                               f'<normal path="игра\\файл.dat" size="5" hash="{h}" />\n'
                               "</files>\n")
    yield "utf16.xml", ("\ufeff<files>\n"
                        f'<normal path="a.txt" size="5" hash="{h}" />\n</files>\n').encode("utf-16-le")
    yield "self-late.xml", ("<list>\n"
                            f'<normal path="a" size="1" hash="{h}" />\n'
                            f'<self path="b" hash="{h}" once="" timestamp="ff" />\n'
                            "</list>\n")
    yield "timestamp-element.xml", f'<files><normal path="a" hash="{h}"><timestamp/></normal></files>'
    yield "bad-hash.xml", '<files><normal path="a" size="1" hash="0123456789abcdefg123456789abcdef" /></files>'
    yield "bad-timestamp.xml", f'<files><normal path="a" size="1" hash="{h}" timestamp="0x10" /></files>'
    yield "dotdot.xml", f'<files><normal path="a\\..\\..\\b" size="1" hash="{h}" /></files>'
    yield "cdata-text.xml", f'<files><![CDATA[x]]>text<critical path="c:d" hash="{h}"/></files>'
    yield "long-path.xml", f'<files><normal path="{"d" * 4100}" size="1" hash="{h}" /></files>'


# --- settings record ------------------------------------------------------

def counted(text):
    units = text.encode("utf-16-le")
    return struct.pack("<H", len(units) // 2) + units


def record(fields, extra=None, tail=b""):
    out = b"".join(counted(f) for f in fields)
    if extra is not None:
        out += counted("extra-fields/1") + struct.pack("<H", len(extra))
        for name, value in extra:
            out += counted(name) + counted(value)
    return out + tail


def settings_records():
    six = ["https://news.example/", "https://update.example/game/", "Varnholt", "0", "1", "bin\\game.exe"]
    yield "six-fields.bin", record(six)
    yield "extra-fields.bin", record(six, [("fallbackAddress", "https://mirror.example/game/"),
                                           ("WebsiteBtn", "https://varnholt.example/"),
                                           ("ForumBtn", ""), ("FutureField", "value")])
    yield "bad-link.bin", record(six, [("ShopBtn", "file:///c:/windows/calc.exe")])
    yield "cut-short.bin", record(six)[:-3]
    yield "odd-tail.bin", record(six, tail=b"\x01")
    yield "empty-texts.bin", record(["", "", "", "", "", ""])
    yield "cut-extra.bin", record(six, [("fallbackAddress", "https://m.example/")])[:-5]
    yield "manifest-key.bin", record(six, [("manifestKey", "79b5562e8fe654f94078b112e8a98ba7901f853ae695bed7e0e3910bad049664")])


# --- files.xml.sig ----------------------------------------------------------

# The fuzz target's fixed key (private key bytes 01 02 .. 20) and manifest.
SIG_PRIVATE_KEY = bytes(range(1, 33))
SIG_MANIFEST = (b'<?xml version="1.0" encoding="UTF-8"?>\n<files>\n'
                b'<normal path="a.txt" size="14" hash="9dd4e461268c8034f5c8564e155c67a6" timestamp="65000001" />\n'
                b'</files>\n')
SIG_FORMAT = b"launcher-manifest-signature/1"


def ed25519_sign(message):
    """Signs with the fixed key through the openssl command (Ed25519 is deterministic)."""
    der = bytes.fromhex("302e020100300506032b657004220420") + SIG_PRIVATE_KEY
    with tempfile.TemporaryDirectory() as folder:
        key = os.path.join(folder, "key.der")
        data = os.path.join(folder, "message")
        with open(key, "wb") as f:
            f.write(der)
        with open(data, "wb") as f:
            f.write(message)
        return subprocess.run(["openssl", "pkeyutl", "-sign", "-keyform", "DER", "-inkey", key, "-rawin",
                               "-in", data], check=True, capture_output=True).stdout


def signature_file(expires=None, signatures=None, crlf=False):
    expiry = str(expires).encode() if expires is not None else b"never"
    if signatures is None:
        signatures = [ed25519_sign(SIG_FORMAT + b"\nexpires: " + expiry + b"\n" + SIG_MANIFEST)]
    lines = [SIG_FORMAT]
    if expires is not None:
        lines.append(b"expires: " + expiry)
    lines += [b"ed25519: " + signature.hex().encode() for signature in signatures]
    end = b"\r\n" if crlf else b"\n"
    return end.join(lines) + end


def signature_files():
    yield "genuine.sig", signature_file()
    yield "genuine-expires-later.sig", signature_file(expires=1800000000)
    yield "genuine-expired.sig", signature_file(expires=1600000000, crlf=True)
    yield "other-signature.sig", signature_file(expires=1800000000, signatures=[bytes(range(64))])
    genuine = ed25519_sign(SIG_FORMAT + b"\nexpires: never\n" + SIG_MANIFEST)
    yield "two-signatures.sig", signature_file(signatures=[bytes(64), genuine])
    yield "five-signatures.sig", signature_file(signatures=[genuine] * 5)
    moved = signature_file(expires=1600000000).replace(b"1600000000", b"1800000000")
    yield "expiry-moved.sig", moved
    yield "version-2.sig", signature_file().replace(b"/1\n", b"/2\n")
    yield "leading-zero.sig", signature_file(expires=1800000000).replace(b"expires: ", b"expires: 0")
    yield "cut.sig", signature_file()[:100]


# --- PNG ------------------------------------------------------------------

def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def png(width, height, color_type, bit_depth, pixel, palette=None, trns=None, interlace=False):
    """pixel(x, y) gives the samples of one pixel as a tuple of ints."""
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[color_type]

    def row_bytes(xs, y):
        if bit_depth < 8:
            bits, n = 0, 0
            out = bytearray()
            for x in xs:
                bits = (bits << bit_depth) | pixel(x, y)[0]
                n += bit_depth
                if n == 8:
                    out.append(bits)
                    bits, n = 0, 0
            if n:
                out.append(bits << (8 - n))
            return bytes(out)
        out = bytearray()
        for x in xs:
            for s in pixel(x, y)[:channels]:
                out += struct.pack(">H", s) if bit_depth == 16 else bytes([s])
        return bytes(out)

    raw = bytearray()
    passes = ADAM7 if interlace else [(0, 0, 1, 1)]
    for x0, y0, dx, dy in passes:
        xs = list(range(x0, width, dx))
        if not xs:
            continue
        for y in range(y0, height, dy):
            raw += b"\x00" + row_bytes(xs, y)
    out = b"\x89PNG\r\n\x1a\n"
    out += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, bit_depth, color_type, 0, 0, 1 if interlace else 0))
    if palette:
        out += chunk(b"PLTE", bytes(c for rgb in palette for c in rgb))
    if trns is not None:
        out += chunk(b"tRNS", trns)
    out += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    out += chunk(b"IEND", b"")
    return out


def pngs():
    yield "rgba.png", png(5, 3, 6, 8, lambda x, y: (x * 40, y * 80, 7, 255 - x * 50))
    yield "rgb.png", png(4, 4, 2, 8, lambda x, y: (x * 60, y * 60, 200))
    yield "palette-trns.png", png(6, 2, 3, 4, lambda x, y: ((x + y) % 3,),
                                  palette=[(255, 0, 0), (0, 255, 0), (0, 0, 255)], trns=b"\x00\x80")
    yield "gray1.png", png(9, 2, 0, 1, lambda x, y: ((x ^ y) & 1,))
    yield "gray16-interlaced.png", png(9, 9, 0, 16, lambda x, y: (x * 7000 + y,), interlace=True)
    yield "gray-alpha.png", png(3, 3, 4, 8, lambda x, y: (x * 100, y * 100))
    yield "rgb-trns.png", png(2, 2, 2, 8, lambda x, y: (x * 255, 0, 0), trns=struct.pack(">HHH", 255, 0, 0))
    yield "strip.png", png(2, 40, 6, 8, lambda x, y: (y, y, y, 255))


# --- image pack -----------------------------------------------------------

def plain_pack(images):
    """images: (id, png bytes); stored in order, index after them."""
    body, entries = b"", b""
    for image_id, data in images:
        entries += struct.pack("<iII", image_id, len(data), len(body))
        body += data
    return body + entries


def image_packs():
    small = dict(pngs())
    yield "one-image.bin", plain_pack([(-1, small["rgba.png"])])
    yield "window-ids.bin", plain_pack([(-1, small["rgba.png"]), (50, small["rgb.png"]),
                                        (51, small["palette-trns.png"]), (157, small["strip.png"])])
    yield "duplicate-id.bin", plain_pack([(-1, small["rgb.png"]), (52, small["gray1.png"]),
                                          (52, small["gray-alpha.png"])])
    # An offset past the images, and an image that is not a PNG.
    yield "odd-offsets.bin", (small["rgb.png"] + b"not a picture" +
                              struct.pack("<iII", -1, 0, 0) + struct.pack("<iII", 7, 0, 100000) +
                              struct.pack("<iII", 8, 0, len(small["rgb.png"])))


# --- download write callback ----------------------------------------------
# The target reads its input with libFuzzer's FuzzedDataProvider: numbers
# from the end backwards, texts from the front. These encode the choices the
# target makes, in the order it makes them.

class Provider:
    def __init__(self):
        self.front = b""
        self.back = []

    def text(self, data):
        self.front += data.replace(b"\\", b"\\\\") + b"\\E"

    def number(self, value, lo, hi):
        span, offset, out = hi - lo, 0, []
        while offset < 64 and (span >> offset) > 0:
            out.append(0)
            offset += 8
        v = value - lo
        for i in range(len(out)):
            out[len(out) - 1 - i] = (v >> (8 * i)) & 0xFF
        self.back += out

    def flag(self, value):
        self.number(1 if value else 0, 0, 255)

    def bytes(self):
        return self.front + bytes(reversed(self.back))


INT64_QUARTER = (2 ** 63 - 1) // 4


def download_input(files, raw=None, launcher=False, block=9, damages=(), chunks=()):
    """files: (plain, repeat, digest right, published size or None)."""
    p = Provider()
    p.flag(raw is not None)
    p.number(len(files), 1, 3)
    p.flag(launcher)
    p.number(block, 1, 9)
    for plain, repeat, right, published in files:
        p.text(plain)
        p.number(repeat, 1, 80)
        p.flag(right)
        p.flag(published is None)
        if published is not None:
            p.number(published, 1, INT64_QUARTER)
    answer_length = 0
    if raw is not None:
        p.text(raw)
    else:
        answer_length = sum(len(bz2.compress(plain * repeat, block)) for plain, repeat, _, _ in files)
        p.number(len(damages), 0, 3)
        for at, kind, arg in damages:
            p.number(at, 0, answer_length - 1)
            p.number(kind, 0, 3)
            if kind == 0:
                p.number(arg, 1, 255)
            elif kind == 1:
                p.number(arg, 1, 64)
            elif kind == 2:
                p.text(arg)
    for length in chunks:
        p.number(length, 1, 70000)
    return p.bytes()


def downloads():
    rnd = random.Random(8)
    text = b"first file\r\n" + bytes(rnd.randrange(256) for _ in range(300))
    zeros = b"\0" * 1000
    yield "one-file.bin", download_input([(b"hello", 1, True, None)])
    yield "three-files-chunked.bin", download_input(
        [(text, 1, True, None), (zeros, 80, True, None), (b"third", 1, True, 77)], chunks=(1, 7, 100, 3, 4000))
    yield "mismatch-launcher.bin", download_input(
        [(b"new launcher", 3, False, None), (b"x", 1, True, None)], launcher=True, block=1)
    yield "damaged.bin", download_input(
        [(text, 2, True, None), (b"second", 1, True, None)], damages=((40, 0, 0x55), (10, 3, 0)), chunks=(20,))
    yield "junk-inserted.bin", download_input(
        [(b"abc" * 50, 1, True, None), (b"def", 1, True, None)], damages=((30, 2, b"Missing def.bz2"),))
    yield "raw-missing.bin", download_input([(b"a", 1, True, None)], raw=b"Missing a.bz2")
    yield "raw-trailing.bin", download_input([(b"abc", 1, True, None)], raw=bz2.compress(b"abc") + b"tail",
                                             chunks=(5,))
    yield "raw-two-streams.bin", download_input([(b"abc", 1, True, None), (b"de", 1, True, None)],
                                                raw=bz2.compress(b"abc") + bz2.compress(b"de"), chunks=(37, 1))


# --- PE images ------------------------------------------------------------

def resource_directory(resources, section_rva):
    """resources: (type, name, language, data); keys are ints or strings.
    Returns the section's bytes with the directory at its start."""
    def key_sort(k):
        return (0, k, 0) if isinstance(k, str) else (1, "", k)

    tree = {}
    for rtype, name, lang, data in resources:
        tree.setdefault(rtype, {}).setdefault(name, []).append((lang, data))

    tables, strings, leaves, blobs = [], [], [], []
    # Layout: all tables first (breadth first), then leaves, strings, data.
    order = []

    def plan(level, items):
        table = {"entries": []}
        order.append(table)
        for key, child in items:
            table["entries"].append([key, child, level])
        return table

    root = plan(0, sorted(tree.items(), key=lambda kv: key_sort(kv[0])))
    queue = [root]
    while queue:
        table = queue.pop(0)
        for entry in table["entries"]:
            key, child, level = entry
            if level == 0:
                entry.append(plan(1, sorted(child.items(), key=lambda kv: key_sort(kv[0]))))
                queue.append(entry[3])
            elif level == 1:
                entry.append(plan(2, sorted(child, key=lambda ld: ld[0])))
                queue.append(entry[3])
            else:
                entry.append(None)

    offset = 0
    for table in order:
        table["offset"] = offset
        offset += 16 + 8 * len(table["entries"])
    for table in order:
        for entry in table["entries"]:
            if entry[2] == 2:
                entry[3] = {"leaf": offset}
                offset += 16
    names = {}
    for table in order:
        for entry in table["entries"]:
            if isinstance(entry[0], str) and entry[0] not in names:
                names[entry[0]] = offset
                offset += 2 + 2 * len(entry[0])
    offset = (offset + 3) & ~3
    data_at = {}
    for table in order:
        for entry in table["entries"]:
            if entry[2] == 2:
                data_at[id(entry)] = offset
                offset += (len(entry[1]) + 3) & ~3
    out = bytearray(offset)
    for table in order:
        named = sum(1 for e in table["entries"] if isinstance(e[0], str))
        struct.pack_into("<IIHHHH", out, table["offset"], 0, 0, 4, 0, named, len(table["entries"]) - named)
        for i, entry in enumerate(table["entries"]):
            key, child, level, sub = entry
            name_field = (0x80000000 | names[key]) if isinstance(key, str) else key
            target = sub["leaf"] if level == 2 else (0x80000000 | sub["offset"])
            struct.pack_into("<II", out, table["offset"] + 16 + 8 * i, name_field, target)
            if level == 2:
                struct.pack_into("<IIII", out, sub["leaf"], section_rva + data_at[id(entry)], len(child), 1252, 0)
                out[data_at[id(entry)]:data_at[id(entry)] + len(child)] = child
    for name, at in names.items():
        units = name.encode("utf-16-le")
        out[at:at + 2 + len(units)] = struct.pack("<H", len(units) // 2) + units
    return bytes(out)


def pe_image(resources, plus=True, file_align=0x200, section_align=0x1000, rsrc_last=True):
    optional_size = 240 if plus else 224
    sections = [(b".text", b"\xc3" * 16)]
    rsrc_index = 1
    if not rsrc_last:
        sections.append((b".data", b"\0" * 8))
        rsrc_index = 1
    headers_end = 0x40 + 4 + 20 + optional_size + 40 * (len(sections) + 1)
    headers_size = (headers_end + 40 + file_align - 1) // file_align * file_align  # room for one more header

    def align(v, a):
        return (v + a - 1) // a * a

    layout, rva, raw = [], align(headers_size, section_align), headers_size
    rsrc_rva = None
    all_sections = list(sections)
    all_sections.insert(rsrc_index, (b".rsrc", None))
    for name, data in all_sections:
        if data is None:
            rsrc_rva = rva
            data = resource_directory(resources, rva)
        layout.append((name, data, rva, raw))
        rva = align(rva + max(len(data), 1), section_align)
        raw += align(len(data), file_align)
    size_of_image = rva

    out = bytearray(raw)
    out[0:2] = b"MZ"
    struct.pack_into("<I", out, 0x3C, 0x40)
    out[0x40:0x44] = b"PE\0\0"
    coff = 0x44
    struct.pack_into("<HHIIIHH", out, coff, 0x8664 if plus else 0x14C, len(layout), 0, 0, 0, optional_size,
                     0x22 if plus else 0x102)
    opt = coff + 20
    struct.pack_into("<H", out, opt, 0x20B if plus else 0x10B)
    struct.pack_into("<I", out, opt + 16, layout[0][2])  # entry point
    struct.pack_into("<II", out, opt + 32, section_align, file_align)
    struct.pack_into("<HH", out, opt + 48, 6, 0)  # subsystem version
    struct.pack_into("<II", out, opt + 56, size_of_image, headers_size)
    struct.pack_into("<H", out, opt + 68, 2)  # GUI subsystem
    count_at, dirs = (opt + 108, opt + 112) if plus else (opt + 92, opt + 96)
    struct.pack_into("<I", out, count_at, 16)
    rsrc = next(l for l in layout if l[0] == b".rsrc")
    struct.pack_into("<II", out, dirs + 8 * 2, rsrc[2], len(rsrc[1]))
    table = opt + optional_size
    for i, (name, data, srva, sraw) in enumerate(layout):
        flags = 0x60000020 if name == b".text" else 0x40000040
        struct.pack_into("<8sIIIIIIHHI", out, table + 40 * i, name, len(data), srva, align(len(data), file_align),
                         sraw, 0, 0, 0, 0, flags)
        out[sraw:sraw + len(data)] = data
    return bytes(out)


def pe_images():
    six = record(["https://news.example/", "https://update.example/", "Varnholt", "0", "0", "game.exe"])
    resources = [
        (10, 64832, 0, six),
        (10, 1, 0, b"pack bytes"),
        (6, 1, 1033, counted("Checking files") + counted("") * 15),
        ("PNG", "LOGO", 1049, b"\x89PNG"),
        (24, 1, 1033, b"<assembly/>"),
    ]
    yield "pe32plus.exe", pe_image(resources)
    yield "pe32.exe", pe_image(resources[:3], plus=False)
    yield "small-alignment.exe", pe_image(resources[1:2], file_align=16, section_align=16)
    yield "rsrc-not-last.exe", pe_image([(10, 64832, 1033, b"old"), (10, 64832, 1049, b"old ru")],
                                        rsrc_last=False, file_align=16, section_align=16)
    yield "no-resources.exe", pe_image([], file_align=16, section_align=16)


# --- chunk index ----------------------------------------------------------

def chunk_index(version=2, chunk_lengths=(300000, 70000), part_length=65536, parts_per_stream=1):
    lines = [b"launcher-chunk-index %d" % version, b"md5 " + md5hex(b"file").encode(),
             b"size %d" % sum(chunk_lengths), b"chunks %d" % len(chunk_lengths)]
    offset = 0
    for n, length in enumerate(chunk_lengths):
        sha = hashlib.sha256(b"chunk %d" % n).hexdigest().encode()
        parts = [min(part_length, length - at) for at in range(0, length, part_length)]
        lines.append(b"%d %d %s" % (offset, length, sha) + (b" %d" % len(parts) if version == 2 else b""))
        if version == 2:
            for k, part in enumerate(parts):
                digest = hashlib.sha256(b"part %d %d" % (n, k)).hexdigest()[:32].encode()
                packed = part // 2 + 14 if k % parts_per_stream == 0 else 0
                lines.append(b"%d %d %s" % (part, packed, digest))
        offset += length
    return b"\n".join(lines) + b"\n"


def chunk_indexes():
    yield "two-chunks.idx", chunk_index()
    yield "first-version.idx", chunk_index(version=1)
    yield "one-part.idx", chunk_index(chunk_lengths=(1,))
    yield "largest-parts.idx", chunk_index(chunk_lengths=(4194304,), part_length=262144)
    yield "no-chunks.idx", chunk_index(chunk_lengths=())
    yield "parts-short.idx", chunk_index().replace(b"\n4464 ", b"\n4463 ")
    yield "cut.idx", chunk_index()[:200]
    yield "streams-of-parts.idx", chunk_index(parts_per_stream=3)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "corpus")
    for target, items in [("manifest_fuzzer", manifests()), ("settings_record_fuzzer", settings_records()),
                          ("png_fuzzer", pngs()), ("image_pack_fuzzer", image_packs()),
                          ("download_write_fuzzer", downloads()), ("pe_resources_fuzzer", pe_images()),
                          ("signature_file_fuzzer", signature_files()), ("chunk_index_fuzzer", chunk_indexes())]:
        for name, data in items:
            write(os.path.join(out, target), name, data)


if __name__ == "__main__":
    main()
