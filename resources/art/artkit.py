"""Drawing kit for the launcher artwork.

Pictures are numpy float32 arrays in premultiplied RGBA, values 0..1, shape
(height, width, 4). Shapes are signed distance fields sampled at pixel
centres, so straight edges that lie on whole pixel coordinates come out crisp
and curves come out anti-aliased without a separate filter.
"""

import struct
import zlib

import numpy as np
from PIL import Image, ImageDraw, ImageFont


# --- canvases -------------------------------------------------------------

def canvas(w, h):
    return np.zeros((h, w, 4), np.float32)


def grid(w, h, ox=0.0, oy=0.0, ss=1):
    """Pixel-centre coordinates of a w x h area (ss samples per pixel)."""
    xs = (np.arange(w * ss, dtype=np.float32) + 0.5) / ss + ox
    ys = (np.arange(h * ss, dtype=np.float32) + 0.5) / ss + oy
    return np.meshgrid(xs, ys)


def downsample(a, ss):
    if ss == 1:
        return a
    h, w = a.shape[0] // ss, a.shape[1] // ss
    return a.reshape(h, ss, w, ss, *a.shape[2:]).mean(axis=(1, 3))


def colour(hexstr):
    hexstr = hexstr.lstrip('#')
    return np.array([int(hexstr[i:i + 2], 16) / 255.0 for i in (0, 2, 4)], np.float32)


def paint(dst, rgb, a):
    """Source-over of a colour (3-vector or HxWx3 array) with coverage a."""
    a = np.asarray(a, np.float32)
    rgb = np.asarray(rgb, np.float32)
    if a.ndim == 2 and a.size > 4096:
        # Most strokes cover a small part of the canvas: paint only the rows
        # and columns they touch.
        rows = np.flatnonzero(a.any(axis=1))
        if rows.size == 0:
            return dst
        cols = np.flatnonzero(a.any(axis=0))
        ys = slice(rows[0], rows[-1] + 1)
        xs = slice(cols[0], cols[-1] + 1)
        if rows[-1] + 1 - rows[0] < a.shape[0] or cols[-1] + 1 - cols[0] < a.shape[1]:
            sub_rgb = rgb[ys, xs] if rgb.ndim == 3 else rgb
            paint(dst[ys, xs], sub_rgb, a[ys, xs])
            return dst
    if a.ndim == 2:
        a3 = a[..., None]
    else:
        a3 = a
    dst[..., :3] = rgb * a3 + dst[..., :3] * (1.0 - a3)
    dst[..., 3] = a + dst[..., 3] * (1.0 - a)
    return dst


def over(dst, src, x=0, y=0):
    """Source-over of a premultiplied picture placed at (x, y) (clipped)."""
    h, w = src.shape[:2]
    H, W = dst.shape[:2]
    x0, y0 = max(x, 0), max(y, 0)
    x1, y1 = min(x + w, W), min(y + h, H)
    if x1 <= x0 or y1 <= y0:
        return dst
    s = src[y0 - y:y1 - y, x0 - x:x1 - x]
    d = dst[y0:y1, x0:x1]
    d[...] = s + d * (1.0 - s[..., 3:4])
    return dst


def unpremultiply(p):
    a = p[..., 3:4]
    rgb = np.where(a > 1e-6, p[..., :3] / np.maximum(a, 1e-6), 0.0)
    return np.concatenate([np.clip(rgb, 0, 1), np.clip(a, 0, 1)], axis=-1)


def opaque(rgb):
    h, w = rgb.shape[:2]
    p = np.ones((h, w, 4), np.float32)
    p[..., :3] = rgb
    return p


# --- signed distances ------------------------------------------------------

def sd_box(X, Y, x0, y0, x1, y1, r=0.0):
    cx, cy = (x0 + x1) / 2.0, (y0 + y1) / 2.0
    hx, hy = (x1 - x0) / 2.0 - r, (y1 - y0) / 2.0 - r
    qx = np.abs(X - cx) - hx
    qy = np.abs(Y - cy) - hy
    return (np.hypot(np.maximum(qx, 0), np.maximum(qy, 0))
            + np.minimum(np.maximum(qx, qy), 0) - r)


def sd_circle(X, Y, cx, cy, r):
    return np.hypot(X - cx, Y - cy) - r


def sd_ellipse(X, Y, cx, cy, rx, ry):
    # Good enough near the outline for anti-aliasing.
    k0 = np.hypot((X - cx) / rx, (Y - cy) / ry)
    k1 = np.hypot((X - cx) / (rx * rx), (Y - cy) / (ry * ry))
    return k0 * (k0 - 1.0) / np.maximum(k1, 1e-6)


def sd_segment(X, Y, ax, ay, bx, by, r=0.0):
    px, py = X - ax, Y - ay
    vx, vy = bx - ax, by - ay
    t = np.clip((px * vx + py * vy) / max(vx * vx + vy * vy, 1e-9), 0, 1)
    return np.hypot(px - vx * t, py - vy * t) - r


def sd_polygon(X, Y, pts):
    pts = [(float(a), float(b)) for a, b in pts]
    d = np.full(X.shape, 1e9, np.float32)
    s = np.ones(X.shape, np.float32)
    n = len(pts)
    for i in range(n):
        ax, ay = pts[i]
        bx, by = pts[i - 1]
        ex, ey = bx - ax, by - ay
        wx, wy = X - ax, Y - ay
        t = np.clip((wx * ex + wy * ey) / (ex * ex + ey * ey), 0, 1)
        d = np.minimum(d, (wx - ex * t) ** 2 + (wy - ey * t) ** 2)
        c1 = Y >= ay
        c2 = Y < by
        c3 = ex * wy > ey * wx
        flip = (c1 & c2 & c3) | (~c1 & ~c2 & ~c3)
        s = np.where(flip, -s, s)
    return s * np.sqrt(d)


def sd_arc(X, Y, cx, cy, r, a0, a1, width):
    """Ring arc from angle a0 to a1 (radians, y down, clockwise positive)."""
    ang = np.arctan2(Y - cy, X - cx)
    mid = (a0 + a1) / 2.0
    half = (a1 - a0) / 2.0
    rel = np.angle(np.exp(1j * (ang - mid)))
    ring = np.abs(np.hypot(X - cx, Y - cy) - r) - width / 2.0
    inside = np.abs(rel) <= half
    ex0, ey0 = cx + r * np.cos(a0), cy + r * np.sin(a0)
    ex1, ey1 = cx + r * np.cos(a1), cy + r * np.sin(a1)
    cap = np.minimum(np.hypot(X - ex0, Y - ey0), np.hypot(X - ex1, Y - ey1)) - width / 2.0
    return np.where(inside, ring, cap)


def smin(a, b, k):
    h = np.clip(0.5 + 0.5 * (b - a) / k, 0, 1)
    return b * (1 - h) + a * h - k * h * (1 - h)


def cov(d, soft=1.0):
    return np.clip(0.5 - d / soft, 0.0, 1.0).astype(np.float32)


def smoothstep(e0, e1, x):
    t = np.clip((x - e0) / (e1 - e0), 0, 1)
    return t * t * (3 - 2 * t)


def bevel_shade(d, width, light=(-0.55, -0.83)):
    """Light falling on a rim that rises over `width` pixels inside the edge.

    Returns a signed value per pixel: positive where the rim faces the
    light, negative where it turns away, 0 on flat ground."""
    hgt = smoothstep(0.0, width, -d)
    gy, gx = np.gradient(hgt)
    return -(gx * light[0] + gy * light[1]) * width


# --- texture and blur ------------------------------------------------------

def value_noise(w, h, cell, rng):
    gw, gh = w // cell + 4, h // cell + 4
    g = rng.random((gh, gw)).astype(np.float32)
    im = Image.fromarray(g, 'F').resize((gw * cell, gh * cell), Image.BICUBIC)
    a = np.asarray(im, np.float32)[cell:cell + h, cell:cell + w]
    return a


def fbm(w, h, rng, cell=64, octaves=5, gain=0.5):
    total = np.zeros((h, w), np.float32)
    amp, norm = 1.0, 0.0
    for _ in range(octaves):
        total += amp * value_noise(w, h, max(cell, 1), rng)
        norm += amp
        amp *= gain
        cell = max(cell // 2, 1)
    return total / norm


def _kernel(sigma):
    r = max(int(np.ceil(sigma * 3)), 1)
    x = np.arange(-r, r + 1, dtype=np.float32)
    k = np.exp(-0.5 * (x / sigma) ** 2)
    return k / k.sum(), r


def blur(a, sigma):
    """Separable Gaussian blur of a 2-D or 3-D array (edges clamp to 0)."""
    if sigma <= 0:
        return a.copy()
    k, r = _kernel(sigma)
    out = a.astype(np.float32)
    for axis in (0, 1):
        pad = [(0, 0)] * out.ndim
        pad[axis] = (r, r)
        p = np.pad(out, pad)
        acc = np.zeros_like(out)
        n = out.shape[axis]
        for i, kv in enumerate(k):
            sl = [slice(None)] * out.ndim
            sl[axis] = slice(i, i + n)
            acc += kv * p[tuple(sl)]
        out = acc
    return out


# --- text ------------------------------------------------------------------

def text_mask(text, font_path, size, tracking=0.0, ss=4):
    """Anti-aliased coverage of a line of text, tight to its ink.

    Returns (mask, left, top) where left/top are the ink's offset from the
    pen origin at the baseline's ascender line, in pixels."""
    font = ImageFont.truetype(font_path, int(round(size * ss)))
    adv = [font.getlength(c) for c in text]
    width = int(sum(adv) + tracking * ss * (len(text) - 1) + size * ss * 2)
    height = int(size * ss * 2.2)
    im = Image.new('L', (width, height), 0)
    d = ImageDraw.Draw(im)
    x = size * ss * 0.5
    for c, a in zip(text, adv):
        d.text((x, size * ss * 0.3), c, font=font, fill=255)
        x += a + tracking * ss
    m = np.asarray(im, np.float32) / 255.0
    ys, xs = np.nonzero(m > 0)
    y0, y1 = ys.min(), ys.max() + 1
    x0, x1 = xs.min(), xs.max() + 1
    # Pad to whole output pixels before downsampling.
    y0 -= y0 % ss
    x0 -= x0 % ss
    y1 += (-y1) % ss
    x1 += (-x1) % ss
    m = m[y0:y1, x0:x1]
    return downsample(m, ss)


def place(mask, w, h, cx, cy):
    """Put a small mask centred at (cx, cy) on a w x h field (whole pixels)."""
    out = np.zeros((h, w), np.float32)
    mh, mw = mask.shape
    x = int(round(cx - mw / 2.0))
    y = int(round(cy - mh / 2.0))
    x0, y0 = max(x, 0), max(y, 0)
    x1, y1 = min(x + mw, w), min(y + mh, h)
    out[y0:y1, x0:x1] = mask[y0 - y:y1 - y, x0 - x:x1 - x]
    return out


def dilate(m, r):
    """Max filter by a disc of radius r (r small)."""
    out = m.copy()
    ri = int(np.ceil(r))
    h, w = m.shape
    p = np.pad(m, ri)
    for dy in range(-ri, ri + 1):
        for dx in range(-ri, ri + 1):
            if dx * dx + dy * dy <= r * r + 0.01:
                out = np.maximum(out, p[ri + dy:ri + dy + h, ri + dx:ri + dx + w])
    return out


# --- colour science --------------------------------------------------------

def srgb_to_linear(c):
    c = np.asarray(c, np.float64)
    return np.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)


def luminance(rgb):
    """WCAG relative luminance of sRGB values in 0..1 (last axis RGB)."""
    lin = srgb_to_linear(rgb)
    return 0.2126 * lin[..., 0] + 0.7152 * lin[..., 1] + 0.0722 * lin[..., 2]


def contrast(l1, l2):
    hi, lo = max(l1, l2), min(l1, l2)
    return (hi + 0.05) / (lo + 0.05)


# --- output ----------------------------------------------------------------

def to_bytes(p, alpha=True):
    """Premultiplied float picture to 8-bit straight RGBA/RGB.

    The control window keys out pure white (255, 255, 255), so no pixel may be
    exactly white: such pixels lose one step of blue."""
    s = unpremultiply(p)
    b = np.clip(np.round(s * 255.0), 0, 255).astype(np.uint8)
    white = (b[..., 0] == 255) & (b[..., 1] == 255) & (b[..., 2] == 255)
    b[..., 2][white] = 254
    if not alpha:
        return b[..., :3].copy()
    return b


def save_rgba(p, path):
    Image.fromarray(to_bytes(p), 'RGBA').save(path, optimize=False, compress_level=9)


def save_rgb(p, path):
    flat = p.copy()
    flat[..., 3] = 1.0
    Image.fromarray(to_bytes(flat, alpha=False), 'RGB').save(path, compress_level=9)


def save_palette(p, path):
    """8-bit indexed PNG with a tRNS chunk when the picture has transparency."""
    b = to_bytes(p)
    flat = b.reshape(-1, 4)
    for rgb_step, a_step in ((1, 1), (4, 17), (8, 17), (16, 51), (32, 85)):
        q = flat.astype(np.int32)
        q[:, :3] = np.minimum((q[:, :3] + rgb_step // 2) // rgb_step * rgb_step, 255)
        q[:, 3] = np.minimum((q[:, 3] + a_step // 2) // a_step * a_step, 255)
        q[q[:, 3] == 0] = 0
        uniq, inv = np.unique(q, axis=0, return_inverse=True)
        if len(uniq) <= 256:
            break
    else:
        raise ValueError('too many colours for a palette picture: ' + path)
    # Palette entries with alpha first keeps tRNS short; fully opaque after.
    order = np.argsort(uniq[:, 3] == 255, kind='stable')
    uniq = uniq[order]
    remap = np.empty(len(order), np.int64)
    remap[order] = np.arange(len(order))
    idx = remap[inv].astype(np.uint8).reshape(b.shape[:2])
    im = Image.fromarray(idx, 'P')
    palette = uniq[:, :3].astype(np.uint8).reshape(-1).tolist()
    im.putpalette(palette)
    params = {'bits': 8, 'compress_level': 9}
    alphas = [int(v) for v in uniq[:, 3] if v != 255]
    if alphas:
        params['transparency'] = bytes(alphas)
    im.save(path, **params)


def png_header(path):
    """(width, height, bit depth, colour type) from a PNG's IHDR chunk."""
    with open(path, 'rb') as f:
        head = f.read(33)
    if head[:8] != b'\x89PNG\r\n\x1a\n' or head[12:16] != b'IHDR':
        raise ValueError(path + ': not a PNG')
    w, h, depth, ctype = struct.unpack('>IIBB', head[16:26])
    if zlib.crc32(head[12:29]) != struct.unpack('>I', head[29:33])[0]:
        raise ValueError(path + ': damaged IHDR')
    return w, h, depth, ctype
