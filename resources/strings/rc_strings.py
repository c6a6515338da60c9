#!/usr/bin/python3
"""Turns the launcher's string table (strings.rc) into a C++ table for the
headless build, which has no resource compiler: the same texts, byte for byte,
registered as the string resources the Windows build carries.

Reads only the STRINGTABLE form that strings.rc uses: one "<id> "<text>""
entry a line, with the escapes \\n, \\t, \\\\, \\" and a doubled "" for a
quote. Anything else inside the table is an error, so that the two builds
never silently differ.

usage: rc_strings.py strings.rc out.cpp
"""
import re
import sys

ENTRY = re.compile(r'^\s*(\d+)\s*,?\s*"(.*)"\s*$')


def unescape(body, where):
    out = []
    i = 0
    while i < len(body):
        c = body[i]
        if c == "\\":
            if i + 1 >= len(body):
                raise SystemExit("%s: lone backslash" % where)
            e = body[i + 1]
            mapped = {"n": "\n", "t": "\t", "\\": "\\", '"': '"'}.get(e)
            if mapped is None:
                raise SystemExit("%s: unsupported escape \\%s" % (where, e))
            out.append(mapped)
            i += 2
        elif c == '"':
            if body[i + 1:i + 2] != '"':
                raise SystemExit("%s: stray quote" % where)
            out.append('"')
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def cpp_literal(text):
    parts = []
    for ch in text:
        code = ord(ch)
        if ch == "\\" or ch == '"':
            parts.append("\\" + ch)
        elif 0x20 <= code < 0x7F:
            parts.append(ch)
        elif code <= 0xFFFF:
            parts.append("\\u%04X" % code)
        else:
            raise SystemExit("text outside the basic plane: %r" % text)
    return 'u"' + "".join(parts) + '"'


def main():
    source, target = sys.argv[1], sys.argv[2]
    entries = []
    inside = False
    with open(source, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            where = "%s:%d" % (source, number)
            stripped = line.strip()
            if stripped == "BEGIN":
                inside = True
                continue
            if stripped == "END":
                inside = False
                continue
            if not inside or not stripped or stripped.startswith("//"):
                continue
            m = ENTRY.match(line)
            if not m:
                raise SystemExit("%s: not a string entry" % where)
            entries.append((int(m.group(1)), unescape(m.group(2), where)))
    ids = [i for i, _ in entries]
    if len(set(ids)) != len(ids):
        raise SystemExit("%s: an id appears twice" % source)
    with open(target, "w", encoding="ascii") as out:
        out.write("// Generated from strings.rc by rc_strings.py; do not edit.\n")
        out.write('#include "LauncherStrings.h"\n\n')
        out.write("const std::vector<LauncherString>& LauncherStrings() {\n")
        out.write("  static const std::vector<LauncherString> table = {\n")
        for i, text in entries:
            out.write("      {%d, %s},\n" % (i, cpp_literal(text)))
        out.write("  };\n  return table;\n}\n")


main()
