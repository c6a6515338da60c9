#!/usr/bin/env python3
"""Checks the built artwork against the window's picture table.

    check_art.py ART_DIR

Every picture exists with its size and PNG pixel format (8-bit RGBA, RGB or
palette); Start's strips decode to 90 distinct frames that share frame 0's
alpha and loop without a jump; all states of a button keep one alpha mask;
the skin is opaque under the controls and fades out before its border; no
picture holds the control window's key colour (pure white); every label's
text colour reaches 4.5:1 against the skin and the progress bar wherever its
text can appear (the ratios are printed); the font collections hold the
right faces. Exits 1 and lists every problem otherwise.
"""

import os
import sys

import numpy as np
from PIL import Image

sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from artkit import colour, contrast, luminance, png_header  # noqa: E402
from pictures import (LABELS, LAYOUT, PACK, PLACES, PNG_COLOUR_TYPE, START_FRAMES,  # noqa: E402
                      START_H, START_W, TEXT_AREAS, layout_file, pack_file)

MIN_CONTRAST = 4.5


def check_picture(art, rel, size, fmt, problems):
    path = os.path.join(art, rel)
    if not os.path.exists(path):
        problems.append('%s: missing' % rel)
        return
    w, h, depth, ctype = png_header(path)
    if (w, h) != size:
        problems.append('%s: %dx%d, expected %dx%d' % (rel, w, h, size[0], size[1]))
    if depth != 8 or ctype != PNG_COLOUR_TYPE[fmt]:
        problems.append('%s: bit depth %d colour type %d, expected 8-bit %s'
                        % (rel, depth, ctype, fmt))


def load(art, rel):
    return np.asarray(Image.open(os.path.join(art, rel)).convert('RGBA'))


def decode_strip(strip):
    frames = [strip[:START_H].copy()]
    for i in range(1, START_FRAMES):
        f = frames[-1].copy()
        f[..., :3] ^= strip[i * START_H:(i + 1) * START_H, :, :3]
        frames.append(f)
    return frames


def check_strips(art, problems):
    for lang in (0, 100):
        dis = load(art, pack_file(lang + 57))
        for pid in (lang + 58, lang + 59):
            strip = load(art, pack_file(pid))
            if strip.shape[:2] != (START_H * START_FRAMES, START_W):
                continue  # reported by the size check
            frames = decode_strip(strip)
            distinct = {f[..., :3].tobytes() for f in frames}
            if len(distinct) != START_FRAMES:
                problems.append('%d: %d distinct frames of %d' % (pid, len(distinct), START_FRAMES))
            # The loop must close: the last frame leads back to the first
            # without a jump larger than the steps inside the loop.
            step = [np.abs(frames[i][..., :3].astype(int) - frames[i - 1][..., :3]).mean()
                    for i in range(1, START_FRAMES)]
            wrap = np.abs(frames[0][..., :3].astype(int) - frames[-1][..., :3]).mean()
            if wrap > 2 * max(step):
                problems.append('%d: the loop jumps from the last frame to the first' % pid)
            if not np.array_equal(frames[0][..., 3], dis[..., 3]):
                problems.append('%d: alpha differs from the disabled picture %d' % (pid, lang + 57))
        for pid in (lang + 53, lang + 54):
            if not np.array_equal(load(art, pack_file(pid))[..., 3],
                                  load(art, pack_file(lang + 52))[..., 3]):
                problems.append('%d: alpha differs from %d' % (pid, lang + 52))
    for a, b in ((50, 51), (55, 56)):
        if not np.array_equal(load(art, pack_file(a))[..., 3], load(art, pack_file(b))[..., 3]):
            problems.append('%d and %d: alpha masks differ' % (a, b))


def check_skin(art, problems):
    """The skin is opaque wherever the control window draws it (controls and
    labels) and fades out with soft edges before the picture's border."""
    a = load(art, pack_file(-1))[..., 3]
    rects = [(x, y, w, h) for x, y, w, h in PLACES.values()]
    rects += [(x, y, w, h) for x, y, w, h, _ in LABELS.values()]
    for x, y, w, h in rects:
        if a[y:y + h, x:x + w].min() != 255:
            problems.append('-1: not opaque under the control at %d,%d %dx%d' % (x, y, w, h))
    border = np.concatenate([a[0], a[-1], a[:, 0], a[:, -1]])
    if border.max() != 0:
        problems.append('-1: the silhouette touches the picture border')
    partial = np.count_nonzero((a > 0) & (a < 255))
    if partial < 20000:
        problems.append('-1: only %d partly transparent pixels: no soft edge or shadow' % partial)


def check_no_key_colour(art, problems):
    """Pure white is the control window's transparent colour."""
    for rel in [pack_file(i) for i in PACK] + [layout_file(n) for n in LAYOUT]:
        px = load(art, rel)
        white = (px[..., 0] == 255) & (px[..., 1] == 255) & (px[..., 2] == 255) & (px[..., 3] > 0)
        if white.any():
            problems.append('%s: %d pure white pixels' % (rel, int(white.sum())))


def check_contrast(art, problems):
    """The labels draw no box of their own: the skin, and where the status
    line meets it the progress bar, carry their contrast. Checked with the
    bar empty and full, over the area each text can cover."""
    skin = load(art, pack_file(-1)).astype(np.float64) / 255.0
    bx, by, bw, bh = PLACES['total_progress']
    deco = load(art, layout_file('total_progress.Decoration')).astype(np.float64) / 255.0
    screens = []
    for fill in ('total_progress.Background', 'total_progress.Bar'):
        screen = skin[..., :3].copy()
        screen[by:by + bh, bx:bx + bw] = load(art, layout_file(fill))[..., :3] / 255.0
        under = screen[by:by + bh, bx:bx + bw]
        under[...] = deco[..., :3] * deco[..., 3:4] + under * (1 - deco[..., 3:4])
        screens.append(np.round(screen * 255) / 255)
    for name, (x, y, w, h) in TEXT_AREAS.items():
        text = float(luminance(colour(LABELS[name][4])))
        ratio = min(min(contrast(text, float(lum.min())), contrast(text, float(lum.max())))
                    for lum in (luminance(s[y:y + h, x:x + w]) for s in screens))
        print('check_art: contrast %-15s %s over x %d-%d, y %d-%d: %.2f:1'
              % (name, LABELS[name][4], x, x + w - 1, y, y + h - 1, ratio))
        if ratio < MIN_CONTRAST:
            problems.append('%s: text contrast %.2f:1 below %.1f:1' % (name, ratio, MIN_CONTRAST))


def check_fonts(art, problems):
    try:
        from fontTools.ttLib import TTCollection
    except ImportError:
        problems.append('fontTools is not installed')
        return
    want = {'caladea.ttc': [('Caladea', 'Regular'), ('Caladea', 'Bold')],
            'ptserif.ttc': [('PT Serif', 'Regular'), ('PT Serif', 'Bold')]}
    for name, faces in want.items():
        path = os.path.join(art, 'fonts', name)
        if not os.path.exists(path):
            problems.append('fonts/%s: missing' % name)
            continue
        with open(path, 'rb') as f:
            if f.read(4) != b'ttcf':
                problems.append('fonts/%s: not a TrueType collection' % name)
                continue
        got = []
        for font in TTCollection(path).fonts:
            t = font['name']
            got.append((t.getName(1, 3, 1, 0x409).toUnicode(), t.getName(2, 3, 1, 0x409).toUnicode()))
        if got != faces:
            problems.append('fonts/%s: faces %r, expected %r' % (name, got, faces))


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    art = sys.argv[1]
    problems = []
    for pid, (w, h, fmt) in sorted(PACK.items()):
        check_picture(art, pack_file(pid), (w, h), fmt, problems)
    for name, (w, h, fmt) in LAYOUT.items():
        check_picture(art, layout_file(name), (w, h), fmt, problems)
    if not os.path.exists(os.path.join(art, 'contact-sheet.png')):
        problems.append('contact-sheet.png: missing')
    if not problems:
        check_strips(art, problems)
        check_skin(art, problems)
        check_no_key_colour(art, problems)
        check_contrast(art, problems)
    check_fonts(art, problems)
    for p in problems:
        print('check_art: ' + p)
    checked = len(PACK) + len(LAYOUT)
    print('check_art: %d pictures and 2 font collections checked, %d problems'
          % (checked, len(problems)))
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
