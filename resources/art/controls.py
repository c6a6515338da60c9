"""Button and progress bar pictures.

Visible buttons are composed over the skin pixels they cover, so their soft
edges melt into the skin exactly; every state of one button shares one alpha
mask, because the window cuts its region once, from the picture shown at
start-up, and a later state must not need pixels that were cut away.
"""

import numpy as np

import artkit as k
from palette import PAL, fonts
from pictures import PLACES, START_FRAMES, START_W, START_H
import skin as sk


def skin_crop(skin_img, name):
    x, y, w, h = PLACES[name]
    return skin_img[y:y + h, x:x + w].copy()


def metal(shade, base=None):
    return sk.metal(shade, PAL['bronze'] if base is None else base,
                    PAL['bronze_dark'], PAL['bronze_light'])


def desaturate(rgb, amount):
    grey = (rgb[..., 0:1] * 0.3 + rgb[..., 1:2] * 0.59 + rgb[..., 2:3] * 0.11)
    return rgb * (1 - amount) + grey * amount


def finish(under, pic, alpha):
    """Picture composed over the skin beneath it, cut to `alpha`."""
    out = under.copy()
    k.over(out, pic)
    out = k.unpremultiply(out)
    out[..., 3] = alpha
    out[..., :3] *= alpha[..., None]
    return out


# --- Start ----------------------------------------------------------------

START_CX, START_CY = 52.0, 49.5
# The medallion stays clear of the picture's edges (49.5 pixels above and
# below the centre), so its glow never meets a border of the picture.
START_RING = 46.0
START_FACE = 39.5
START_ALPHA_R = 50.5
WORDS = {0: ('PLAY', 23, 2.5), 100: ('ИГРАТЬ', 16, 0.8)}


def start_word(lang):
    text, size, tracking = WORDS[lang]
    m = k.text_mask(text, fonts['title'], size, tracking=tracking, ss=4)
    return k.place(m, START_W, START_H, START_CX, START_CY + 1)


def start_frame(under, lang, phase, mode, word):
    """One frame of Start: mode 'normal', 'hover' or 'disabled'."""
    X, Y = k.grid(START_W, START_H)
    img = k.canvas(START_W, START_H)
    r = np.hypot(X - START_CX, Y - START_CY)
    ang = np.arctan2(Y - START_CY, X - START_CX)
    pulse = 0.5 - 0.5 * np.cos(2 * np.pi * phase)
    lit = {'normal': 1.0, 'hover': 1.0, 'disabled': 0.0}[mode]
    boost = 1.0 if mode == 'hover' else 0.0

    # Halo in the well, breathing with the pulse.
    halo = (np.exp(-((r - START_RING) / 1.8) ** 2) * (r > START_RING - 2)
            * (1 - k.smoothstep(47.8, 49.3, r)))
    halo_amt = lit * (0.30 + 0.35 * pulse + 0.35 * boost)
    k.paint(img, PAL['glow'], np.clip(halo * halo_amt, 0, 1))

    # Bronze ring with a highlight running round it once per loop.
    ring = k.sd_circle(X, Y, START_CX, START_CY, START_RING)
    k.paint(img, PAL['black'], k.cov(ring - 1.5) * 0.7)
    shade = k.bevel_shade(ring, 5.5) * 1.7
    base = PAL['bronze'] if mode != 'disabled' else desaturate(PAL['bronze'][None], 0.7)[0] * 0.75
    col = metal(shade, base)
    theta = 2 * np.pi * phase - np.pi * 0.75
    da = np.angle(np.exp(1j * (ang - theta)))
    sheen = np.exp(-(da / 0.42) ** 2) * (r > START_FACE)
    sheen_amt = (0.85 + 0.15 * boost) * (1.0 if mode != 'disabled' else 0.0)
    col = col + (PAL['gold_hi'] - col) * (sheen * sheen_amt)[..., None]
    if mode == 'disabled':
        col = desaturate(col, 0.6) * 0.8
    elif mode == 'hover':
        col = np.clip(col * 1.12, 0, 1)
    k.paint(img, col, k.cov(ring))

    # Face: dark enamel with embers glowing from the centre.
    face = k.sd_circle(X, Y, START_CX, START_CY, START_FACE)
    k.paint(img, PAL['black'], k.cov(face + 0) * (1 - k.cov(face + 2)) * 0.9)
    ember_amt = lit * (0.45 + 0.4 * pulse + 0.45 * boost)
    rr = r / START_FACE
    enamel = PAL['well'] * (1 - rr[..., None]) + PAL['plate'] * rr[..., None]
    warm = np.exp(-(rr / 0.75) ** 2)[..., None] * PAL['ember'] * 0.55 * ember_amt
    facecol = np.clip(enamel + warm, 0, 1)
    if mode == 'disabled':
        facecol = desaturate(facecol, 0.8)
    k.paint(img, facecol, k.cov(face + 1.5))
    # Inner shadow under the ring's lip.
    lipshadow = k.blur(1 - k.cov(face + 1.5), 2.5) * k.cov(face + 1.5)
    k.paint(img, PAL['black'], np.clip(np.roll(lipshadow, 2, axis=0) * 0.8, 0, 1))
    # A faint sweep of light across the enamel, in step with the ring.
    sweep_pos = np.cos(theta) * (X - START_CX) + np.sin(theta) * (Y - START_CY)
    sweep = np.exp(-((sweep_pos - 18) / 9.0) ** 2) * k.cov(face + 2) * 0.10 * lit
    k.paint(img, PAL['gold_hi'], np.clip(sweep, 0, 1))

    # The word.
    glow_amt = lit * (0.35 + 0.45 * pulse + 0.3 * boost)
    k.paint(img, PAL['glow'], np.clip(k.blur(word, 3.0) * 1.6 * glow_amt, 0, 1))
    k.paint(img, PAL['title_edge'], np.clip(k.blur(k.dilate(word, 1.2), 0.5), 0, 1) * 0.95)
    t = np.clip((Y - 36) / 28.0, 0, 1)[..., None]
    if mode == 'disabled':
        wcol = PAL['taupe'] * (1.25 - 0.3 * t)
    else:
        wcol = PAL['gold_hi'] * (1 - t) + PAL['gold'] * t
        wcol = wcol + (PAL['gold_hi'] - wcol) * (0.35 * pulse + 0.4 * boost)
    k.paint(img, np.clip(wcol, 0, 1), word)

    alpha = k.cov(k.sd_circle(X, Y, START_CX, START_CY, START_ALPHA_R))
    return finish(under, img, alpha)


def encode_strip(frames):
    """Frames (8-bit RGBA) to the strip: block 0 = frame 0, block k = frame k
    XOR frame k-1 in the colour samples; later blocks carry opaque alpha."""
    blocks = [frames[0]]
    for i in range(1, len(frames)):
        b = np.empty_like(frames[i])
        b[..., :3] = frames[i][..., :3] ^ frames[i - 1][..., :3]
        b[..., 3] = 255
        blocks.append(b)
    return np.concatenate(blocks, axis=0)


def decode_strip(strip, h):
    frames = [strip[:h].copy()]
    for i in range(1, strip.shape[0] // h):
        f = frames[-1].copy()
        f[..., :3] ^= strip[i * h:(i + 1) * h, :, :3]
        frames.append(f)
    return frames


def start_pictures(skin_img, lang):
    """(disabled frame, normal frames, hover frames) as 8-bit RGBA arrays."""
    under = skin_crop(skin_img, 'StartBtn')
    word = start_word(lang)
    dis = k.to_bytes(start_frame(under, lang, 0.0, 'disabled', word))
    normal = [k.to_bytes(start_frame(under, lang, i / START_FRAMES, 'normal', word))
              for i in range(START_FRAMES)]
    hover = [k.to_bytes(start_frame(under, lang, i / START_FRAMES, 'hover', word))
             for i in range(START_FRAMES)]
    # Every frame shares frame 0's alpha (the strip keeps only block 0's).
    for fr in normal + hover:
        fr[..., 3] = dis[..., 3]
    return dis, normal, hover


# --- round buttons ----------------------------------------------------------

def coin(w, h, cx, cy, r, glyph, mode, under=None, ring=2.2, glow=PAL['glow']):
    """A small bronze coin with an engraved pictogram.

    mode: 'disabled', 'normal', 'hover' or 'down'."""
    X, Y = k.grid(w, h)
    img = k.canvas(w, h)
    d = k.sd_circle(X, Y, cx, cy, r)
    if under is None:
        k.paint(img, PAL['black'], np.roll(k.blur(k.cov(d), 1.2), 1, axis=0) * 0.7)
    bright = {'disabled': 0.65, 'normal': 1.0, 'hover': 1.18, 'down': 0.82}[mode]
    shade = k.bevel_shade(d, ring) * (1.6 if mode != 'down' else -1.2)
    col = metal(shade) * bright
    if mode == 'disabled':
        col = desaturate(col, 0.65)
    k.paint(img, np.clip(col, 0, 1), k.cov(d))
    face = d + ring
    fr = np.clip(np.hypot(X - cx, Y - cy) / max(r - ring, 1), 0, 1)[..., None]
    facecol = PAL['plate'] * (0.9 + 0.5 * fr) if mode != 'down' else PAL['well'] * (1 + 0.3 * fr)
    if mode == 'hover':
        facecol = facecol + glow * 0.22 * np.exp(-(fr / 0.8) ** 2)
    k.paint(img, np.clip(facecol, 0, 1), k.cov(face))
    k.paint(img, PAL['black'], k.cov(face) * (1 - k.cov(face + 1.2)) * 0.6)
    g = glyph(X, Y)
    if mode == 'hover':
        k.paint(img, glow, np.clip(k.blur(g, 1.5) * 1.2, 0, 0.8))
    gcol = {'disabled': PAL['taupe'] * 0.95, 'normal': PAL['khaki'],
            'hover': PAL['gold_hi'], 'down': PAL['gold']}[mode]
    k.paint(img, PAL['black'], np.roll(g, 1, axis=0) * 0.6 * k.cov(face))
    k.paint(img, gcol, g)
    alpha = k.cov(d - 0.0)
    if under is not None:
        return finish(under, img, alpha)
    return img


def ss_glyph(fn, ss=4):
    """Evaluate a distance-field pictogram with 4x4 samples per pixel."""
    def glyph(X, Y):
        h, w = X.shape
        Xs, Ys = k.grid(w, h, ss=ss)
        return k.downsample(k.cov(fn(Xs, Ys) * ss), ss)
    return glyph


def glyph_cross(cx, cy, s, t):
    def fn(X, Y):
        a = k.sd_segment(X, Y, cx - s, cy - s, cx + s, cy + s, t)
        b = k.sd_segment(X, Y, cx - s, cy + s, cx + s, cy - s, t)
        return np.minimum(a, b)
    return ss_glyph(fn)


def glyph_dash(cx, cy, s, t):
    return ss_glyph(lambda X, Y: k.sd_box(X, Y, cx - s, cy - t, cx + s, cy + t))


def glyph_check(cx, cy):
    """Circular arrows around a tick: check every file."""
    def fn(X, Y):
        arc1 = k.sd_arc(X, Y, cx, cy, 7.0, -2.7, -0.35, 1.6)
        arc2 = k.sd_arc(X, Y, cx, cy, 7.0, 0.45, 2.8, 1.6)
        h1 = k.sd_polygon(X, Y, [(cx + 4.6, cy - 5.6), (cx + 9.2, cy - 3.6), (cx + 5.0, cy - 0.4)])
        h2 = k.sd_polygon(X, Y, [(cx - 4.6, cy + 5.6), (cx - 9.2, cy + 3.6), (cx - 5.0, cy + 0.4)])
        tick = np.minimum(k.sd_segment(X, Y, cx - 2.6, cy + 0.2, cx - 0.6, cy + 2.3, 0.9),
                          k.sd_segment(X, Y, cx - 0.6, cy + 2.3, cx + 2.9, cy - 2.2, 0.9))
        return np.minimum.reduce([arc1, arc2, h1, h2, tick])
    return ss_glyph(fn)


def glyph_scan(cx, cy):
    """Circular arrows around a magnifier: the Russian set's Full check."""
    def fn(X, Y):
        arc1 = k.sd_arc(X, Y, cx, cy, 7.0, -2.7, -0.35, 1.6)
        arc2 = k.sd_arc(X, Y, cx, cy, 7.0, 0.45, 2.8, 1.6)
        h1 = k.sd_polygon(X, Y, [(cx + 4.6, cy - 5.6), (cx + 9.2, cy - 3.6), (cx + 5.0, cy - 0.4)])
        h2 = k.sd_polygon(X, Y, [(cx - 4.6, cy + 5.6), (cx - 9.2, cy + 3.6), (cx - 5.0, cy + 0.4)])
        lens = np.abs(k.sd_circle(X, Y, cx - 0.6, cy - 0.6, 2.2)) - 0.7
        handle = k.sd_segment(X, Y, cx + 1.2, cy + 1.2, cx + 3.0, cy + 3.0, 0.85)
        return np.minimum.reduce([arc1, arc2, h1, h2, lens, handle])
    return ss_glyph(fn)


def full_check(skin_img, lang, mode):
    under = skin_crop(skin_img, 'FullCheckBtn')
    g = glyph_check(13, 13) if lang == 0 else glyph_scan(13, 13)
    return coin(26, 26, 13, 13, 12.5, g, mode, under)


def close_btn(skin_img, mode):
    under = skin_crop(skin_img, 'CloseBtn')
    return coin(26, 26, 13, 13, 12.5, glyph_cross(13, 13, 3.6, 1.0), mode, under,
                glow=PAL['ember'])


def min_btn(mode):
    return coin(22, 22, 11, 11, 10.0, glyph_dash(11, 11, 4.0, 1.0), mode)


# --- link icons (RGB, drawn over the icon bar) ------------------------------

def glyph_globe(w, h):
    cx, cy = w / 2.0, h / 2.0

    def fn(X, Y):
        rim = np.abs(k.sd_circle(X, Y, cx, cy, 7.0)) - 0.6
        mer = np.abs(k.sd_ellipse(X, Y, cx, cy, 3.0, 7.0)) - 0.55
        eq = k.sd_box(X, Y, cx - 7, cy - 0.5, cx + 7, cy + 0.5)
        la1 = k.sd_box(X, Y, cx - 5.5, cy - 4.5, cx + 5.5, cy - 3.5)
        la2 = k.sd_box(X, Y, cx - 5.5, cy + 3.5, cx + 5.5, cy + 4.5)
        inner = k.sd_circle(X, Y, cx, cy, 7.0)
        lines = np.maximum(np.minimum.reduce([mer, eq, la1, la2]), inner)
        return np.minimum(rim, lines)
    return ss_glyph(fn)


def glyph_chat(w, h):
    """A speech bubble with three dots: the community's chat."""
    def fn(X, Y):
        bubble = k.sd_box(X, Y, 2, 2, 19, 13, 3.5)
        tail = k.sd_polygon(X, Y, [(5, 11), (10, 11), (5, 16)])
        body = np.minimum(bubble, tail)
        outline = np.abs(body + 0.75) - 0.75
        dots = np.minimum.reduce([k.sd_box(X, Y, x, 7, x + 2, 9) for x in (6, 10, 14)])
        return np.minimum(outline, dots)
    return ss_glyph(fn)


def glyph_bag(w, h):
    def fn(X, Y):
        body = k.sd_polygon(X, Y, [(3, 6), (15, 6), (16, 15), (2, 15)])
        handle = k.sd_arc(X, Y, 9, 6.0, 3.2, np.pi, 2 * np.pi, 1.3)
        clasp = np.minimum(k.sd_circle(X, Y, 6, 8.5, 0.9), k.sd_circle(X, Y, 12, 8.5, 0.9))
        return np.minimum(np.maximum(body, -clasp), handle)
    return ss_glyph(fn)


def link_icon(skin_img, name, glyph_fn, mode):
    under = skin_crop(skin_img, name)
    h, w = under.shape[:2]
    X, Y = k.grid(w, h)
    g = glyph_fn(w, h)(X, Y)
    img = under.copy()
    if mode == 'hover':
        k.paint(img, PAL['glow'], np.clip(k.blur(g, 1.4) * 0.9, 0, 0.6))
    k.paint(img, PAL['black'], np.roll(g, 1, axis=0) * 0.7)
    k.paint(img, PAL['khaki'] * 0.92 if mode == 'normal' else PAL['gold_hi'], g)
    return img


# --- language flags -----------------------------------------------------------

def flag_uk(X, Y, x0, y0, x1, y1, ss=4):
    w, h = x1 - x0, y1 - y0
    cx, cy = (x0 + x1) / 2.0, (y0 + y1) / 2.0
    blue, red, white = k.colour('#23367a'), k.colour('#c8202c'), k.colour('#f4f1ea')
    img = k.canvas(*X.shape[::-1])
    Xs, Ys = X, Y
    inside = k.cov(k.sd_box(Xs, Ys, x0, y0, x1, y1) * ss)
    k.paint(img, blue, inside)
    diag1 = k.sd_segment(Xs, Ys, x0, y0, x1, y1, 1.6)
    diag2 = k.sd_segment(Xs, Ys, x0, y1, x1, y0, 1.6)
    k.paint(img, white, k.cov(np.minimum(diag1, diag2) * ss) * inside)
    r1 = k.sd_segment(Xs, Ys, x0, y0, x1, y1, 0.55)
    r2 = k.sd_segment(Xs, Ys, x0, y1, x1, y0, 0.55)
    k.paint(img, red, k.cov(np.minimum(r1, r2) * ss) * inside)
    # Cross bars on whole pixels: odd widths about a half-pixel centre,
    # even widths about a whole one.
    def half(c, want):
        return want if (c * 2) % 2 == (want * 2) % 2 else want - 0.5
    hx_w, hy_w = half(cx, 2.5), half(cy, 2.5)
    hx_r, hy_r = half(cx, 1.5), half(cy, 1.5)
    cross_w = k.sd_box(Xs, Ys, cx - hx_w, y0, cx + hx_w, y1)
    cross_h = k.sd_box(Xs, Ys, x0, cy - hy_w, x1, cy + hy_w)
    k.paint(img, white, k.cov(np.minimum(cross_w, cross_h) * ss) * inside)
    red_w = k.sd_box(Xs, Ys, cx - hx_r, y0, cx + hx_r, y1)
    red_h = k.sd_box(Xs, Ys, x0, cy - hy_r, x1, cy + hy_r)
    k.paint(img, red, k.cov(np.minimum(red_w, red_h) * ss) * inside)
    return img


def flag_ru(X, Y, x0, y0, x1, y1, ss=4):
    img = k.canvas(*X.shape[::-1])
    white, blue, red = k.colour('#f4f1ea'), k.colour('#1c3f94'), k.colour('#d0262f')
    third = (y1 - y0) / 3.0
    for i, c in enumerate((white, blue, red)):
        k.paint(img, c, k.cov(k.sd_box(X, Y, x0, y0 + i * third, x1, y0 + (i + 1) * third) * ss))
    return img


def flag_button(skin_img, name, painter, box, highlighted):
    """Flag in a thin bronze frame; the normal state is dimmed."""
    under = skin_crop(skin_img, name)
    h, w = under.shape[:2]
    x0, y0, x1, y1 = box
    ss = 4
    Xs, Ys = k.grid(w, h, ss=ss)
    fl = painter(Xs, Ys, x0 + 1, y0 + 1, x1 - 1, y1 - 1, ss)
    fl = k.downsample(fl, ss)
    X, Y = k.grid(w, h)
    img = k.canvas(w, h)
    frame = k.sd_box(X, Y, x0, y0, x1, y1, 1.0)
    k.paint(img, PAL['black'], k.cov(frame - 1.0) * 0.8)
    fc = PAL['gold'] if highlighted else PAL['bronze'] * 0.8
    k.paint(img, fc, k.cov(frame))
    flag = fl.copy()
    if not highlighted:
        rgb = k.unpremultiply(flag)
        rgb[..., :3] = desaturate(rgb[..., :3], 0.55) * 0.62
        flag = rgb.copy()
        flag[..., :3] *= flag[..., 3:4]
    else:
        # A soft sheen over the top half.
        sheen = np.clip(1 - (Y - y0) / ((y1 - y0) * 0.6), 0, 1) * 0.18
        k.over(img, flag)
        k.paint(img, PAL['gold_hi'], sheen * k.cov(frame + 1))
        flag = None
    if flag is not None:
        k.over(img, flag)
    alpha = k.cov(frame + 0.0)
    alpha = np.maximum(alpha, k.cov(frame - 1.0) * 0.0)
    return finish(under, img, alpha)


def small_flag(painter, w, h):
    ss = 4
    Xs, Ys = k.grid(w, h, ss=ss)
    fl = k.downsample(painter(Xs, Ys, 1, 1, w - 1, h - 1, ss), ss)
    X, Y = k.grid(w, h)
    img = k.canvas(w, h)
    k.paint(img, PAL['bronze_dark'], k.cov(k.sd_box(X, Y, 0, 0, w, h)))
    k.over(img, fl)
    return img


# --- hidden square buttons -----------------------------------------------------

def glyph_person(s):
    c = s / 2.0

    def fn(X, Y):
        head = k.sd_circle(X, Y, c, c * 0.78, s * 0.14)
        body = k.sd_ellipse(X, Y, c, c * 1.42, s * 0.26, s * 0.2)
        body = np.maximum(body, Y - c * 1.42)
        return np.minimum(head, body)
    return ss_glyph(fn)


def glyph_people(s):
    c = s / 2.0

    def fn(X, Y):
        parts = []
        for dx, sc in ((-0.22, 0.8), (0.22, 0.8), (0.0, 1.0)):
            hx = c + dx * s
            parts.append(k.sd_circle(X, Y, hx, c * 0.8, s * 0.1 * sc))
            b = k.sd_ellipse(X, Y, hx, c * 1.38, s * 0.17 * sc, s * 0.15 * sc)
            parts.append(np.maximum(b, Y - c * 1.38))
        return np.minimum.reduce(parts)
    return ss_glyph(fn)


def glyph_camera(s):
    c = s / 2.0

    def fn(X, Y):
        body = k.sd_box(X, Y, c - s * 0.3, c - s * 0.22, c + s * 0.3, c + s * 0.24, s * 0.08)
        outline = np.abs(body) - s * 0.035
        lens = np.abs(k.sd_circle(X, Y, c, c + 0.01 * s, s * 0.12)) - s * 0.035
        dot = k.sd_circle(X, Y, c + s * 0.19, c - s * 0.12, s * 0.03)
        return np.minimum.reduce([outline, lens, dot])
    return ss_glyph(fn)


def glyph_gear(s):
    c = s / 2.0

    def fn(X, Y):
        ang = np.arctan2(Y - c, X - c)
        r = np.hypot(X - c, Y - c)
        teeth = s * (0.27 + 0.06 * np.clip(np.cos(ang * 8) * 2.5, -1, 1))
        ring = r - teeth
        hole = s * 0.1 - r
        return np.maximum(ring, hole)
    return ss_glyph(fn)


def square_coin(size, glyph, mode):
    c = size / 2.0
    return coin(size, size, c, c, c - 1.5, glyph, mode, ring=max(2.2, size * 0.06))


# --- progress bars ---------------------------------------------------------------

def track(under, w, h, gx0, gy0, gx1, gy1, filled):
    """The progress groove: inset, with amber fill when `filled`."""
    X, Y = k.grid(w, h)
    img = under.copy()
    outer = k.sd_box(X, Y, gx0 - 2, gy0 - 2, gx1 + 2, gy1 + 2, 4)
    k.paint(img, metal(k.bevel_shade(outer, 2.0) * 1.4) * 0.9, k.cov(outer))
    groove = k.sd_box(X, Y, gx0, gy0, gx1, gy1, 3)
    t = np.clip((Y - gy0) / (gy1 - gy0), 0, 1)[..., None]
    if filled:
        stops = [(0.0, k.colour('#ffe2a2')), (0.28, k.colour('#ffb54c')),
                 (0.62, k.colour('#e0751f')), (1.0, k.colour('#7a3310'))]
        col = np.empty((h, w, 3), np.float32)
        for i in range(len(stops) - 1):
            t0, c0 = stops[i]
            t1, c1 = stops[i + 1]
            sel = (t[..., 0] >= t0) & (t[..., 0] <= t1)
            u = np.clip((t - t0) / (t1 - t0), 0, 1)
            col[sel] = (c0 * (1 - u) + c1 * u)[sel]
        stripes = 0.06 * np.sin((X - Y) * (2 * np.pi / 14.0))
        col = np.clip(col * (1 + stripes)[..., None], 0, 1)
    else:
        col = PAL['black'] * (1 - t) + PAL['well'] * t
    k.paint(img, col, k.cov(groove))
    inner = k.blur(1 - k.cov(groove), 2.0) * k.cov(groove)
    k.paint(img, PAL['black'], np.clip(np.roll(inner, 1, axis=0) * (0.45 if filled else 0.8), 0, 1))
    return img


def total_progress(skin_img):
    under = skin_crop(skin_img, 'total_progress')
    w, h = 566, 32
    g = (4, 8, 562, 25)
    bg = track(under, w, h, *g, filled=False)
    bar = track(under, w, h, *g, filled=True)
    X, Y = k.grid(w, h)
    # Peak: a hot spark with a wide amber flare, kept off the top rows.
    px, py = 38.0, 16.5
    peak = k.canvas(76, 32)
    PX, PY = k.grid(76, 32)
    rr = np.hypot((PX - px) / 3.6, PY - py)
    # Everything fades out before the picture's sides: the peak is drawn
    # over the dark groove, where any cut edge would show.
    fade = 1 - k.smoothstep(24, 37, np.abs(PX - px))
    streak = np.exp(-(np.abs(PY - py) / 1.6) ** 2) * np.exp(-((PX - px) / 18.0) ** 2)
    flare = (np.exp(-(rr / 5.5) ** 2) * 0.8 + streak * 0.55) * fade
    core = np.exp(-(np.hypot((PX - px) / 1.2, PY - py) / 3.2) ** 2)
    keep = k.smoothstep(3, 8, PY) * (1 - k.smoothstep(25, 30, PY))
    k.paint(peak, PAL['glow'], np.clip(flare * keep * 0.9, 0, 1))
    k.paint(peak, k.colour('#fff0cc'), np.clip(core * keep, 0, 1))
    # Decoration: glass over the groove, tick marks, bronze end caps.
    deco = k.canvas(w, h)
    groove = k.sd_box(X, Y, *g, 3)
    glass = k.cov(groove) * np.clip(1 - (Y - g[1]) / ((g[3] - g[1]) * 0.5), 0, 1) * 0.16
    k.paint(deco, PAL['gold_hi'], glass)
    for frac in (0.25, 0.5, 0.75):
        x = round(g[0] + (g[2] - g[0]) * frac)
        tick = k.sd_box(X, Y, x, g[1] + 1, x + 1, g[1] + 4)
        tick = np.minimum(tick, k.sd_box(X, Y, x, g[3] - 4, x + 1, g[3] - 1))
        k.paint(deco, PAL['black'], k.cov(tick) * 0.55)
    for cx in (g[0] + 1.0, g[2] - 1.0):
        cap = k.sd_box(X, Y, cx - 4, g[1] - 1, cx + 4, g[3] + 1, 3)
        cap = np.maximum(cap, -k.sd_box(X, Y, g[0] + 4, 0, g[2] - 4, h))
        k.paint(deco, metal(k.bevel_shade(cap, 2.0) * 1.5), k.cov(cap))
    return bg, bar, peak, deco


def file_progress():
    w, h = 553, 7
    under = k.opaque(np.broadcast_to(PAL['status'], (h, w, 3)).copy())
    bg = track(under, w, h, 2, 2, 551, 5, filled=False)
    bar = track(under, w, h, 2, 2, 551, 5, filled=True)
    PX, PY = k.grid(62, 9)
    peak = k.canvas(62, 9)
    rr = np.hypot((PX - 31) / 3.0, PY - 4.5)
    k.paint(peak, PAL['glow'], np.clip(np.exp(-(rr / 3.0) ** 2) * 0.9, 0, 1))
    k.paint(peak, k.colour('#fff0cc'), np.clip(np.exp(-(np.hypot((PX - 31) / 1.5, PY - 4.5) / 1.6) ** 2), 0, 1))
    return bg, bar, peak
