#!/usr/bin/env python3
"""Builds the launcher's two font resources as TrueType collections.

    build_fonts.py OUT_DIR

caladea.ttc holds Caladea Regular and Bold (Latin, for the English texts);
ptserif.ttc holds PT Serif Regular and Bold (Cyrillic, for the Russian
texts). Each collection carries a real bold face, so bold labels are not
synthesised. The faces come from Debian's font packages
(fonts-crosextra-caladea, fonts-paratype); their licence texts are copied
beside the collections. The build fails when a face is missing, lacks a
letter of its language, or its names are not what the string table asks for.
"""

import os
import sys

from fontTools.ttLib import TTCollection, TTFont

FONT_DIRS = ['/usr/share/fonts/truetype', '/usr/share/fonts/opentype']

COLLECTIONS = {
    'caladea.ttc': ('Caladea', [('Caladea-Regular.ttf', 'Regular'), ('Caladea-Bold.ttf', 'Bold')]),
    'ptserif.ttc': ('PT Serif', [('PTF55F.ttf', 'Regular'), ('PTF75F.ttf', 'Bold')]),
}

# The licences travel with the fonts: Debian's copyright file of each package.
LICENCES = {
    'caladea-LICENSE.txt': '/usr/share/doc/fonts-crosextra-caladea/copyright',
    'ptserif-LICENSE.txt': '/usr/share/doc/fonts-paratype/copyright',
}

# Letters every face must draw: the two languages' alphabets.
LATIN = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789%./'
CYRILLIC = ''.join(chr(c) for c in range(0x410, 0x450)) + 'Ёё'


def find(name):
    for root in FONT_DIRS:
        for dirpath, _, files in os.walk(root):
            if name in files:
                return os.path.join(dirpath, name)
    raise SystemExit('build_fonts: %s is not installed (see scripts/install-packages.sh)' % name)


def name_of(font, name_id):
    """A name record, preferring the Windows Unicode English one GDI reads."""
    table = font['name']
    rec = table.getName(name_id, 3, 1, 0x409) or table.getName(name_id, 1, 0, 0)
    return rec.toUnicode() if rec else None


def check_face(font, family, style, letters, label):
    problems = []
    fam = name_of(font, 1)
    sub = name_of(font, 2)
    if fam != family:
        problems.append('%s: family %r, expected %r' % (label, fam, family))
    if sub != style:
        problems.append('%s: style %r, expected %r' % (label, sub, style))
    bold = bool(font['OS/2'].fsSelection & 0x20)
    if bold != (style == 'Bold'):
        problems.append('%s: bold flag %s for style %s' % (label, bold, style))
    cmap = font.getBestCmap()
    missing = [ch for ch in letters if ord(ch) not in cmap]
    if missing:
        problems.append('%s: no glyphs for %s' % (label, ''.join(missing)))
    return problems


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    problems = []
    for out, (family, faces) in COLLECTIONS.items():
        letters = LATIN + (CYRILLIC if out == 'ptserif.ttc' else '')
        coll = TTCollection()
        for fname, style in faces:
            # Keep the faces' own dates: the same sources give the same bytes.
            font = TTFont(find(fname), recalcTimestamp=False)
            problems += check_face(font, family, style, letters, fname)
            coll.fonts.append(font)
        path = os.path.join(outdir, out)
        coll.save(path)
        # Read back what was written: the collection is what ships.
        back = TTCollection(path)
        got = [(name_of(f, 1), name_of(f, 2)) for f in back.fonts]
        want = [(family, style) for _, style in faces]
        if got != want:
            problems.append('%s holds %r, expected %r' % (out, got, want))
        print('font %s: %s (%d bytes)' % (out, ', '.join('%s %s' % g for g in got),
                                         os.path.getsize(path)))
    for out, src in LICENCES.items():
        if not os.path.exists(src):
            problems.append('licence file %s is missing' % src)
            continue
        with open(src, 'rb') as f, open(os.path.join(outdir, out), 'wb') as g:
            g.write(f.read())
    for p in problems:
        print('build_fonts: ' + p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
