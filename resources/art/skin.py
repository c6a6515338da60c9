"""The window skin (pack image -1): silhouette, scene, title mark, console."""

import numpy as np

import artkit as k
from palette import PAL, fonts

W, H = 950, 800

# Start's medallion centre on the skin (the button is 104 x 99 at 425, 543).
START_CX, START_CY = 477.0, 592.5
START_WELL_R = 50.0

# Plates behind the labels.
STATUS_PLATE = (186, 484, 768, 548)
PARCHMENT_LEFT = (221, 549, 362, 581)
PARCHMENT_RIGHT = (565, 549, 731, 581)
ICON_BAR = (190, 426, 326, 458)
CONSOLE = (176, 412, 778, 652)


def silhouette(X, Y):
    portal = k.sd_box(X, Y, 110, 24, 840, 470, 26)
    # The frame narrows at 45 degrees into the console's shoulders.
    s2 = np.float32(np.sqrt(2.0))
    portal = np.maximum(portal, ((Y - 404) - (X - 110)) / s2)
    portal = np.maximum(portal, ((Y - 404) - (840 - X)) / s2)
    console = k.sd_box(X, Y, 164, 400, 790, 664, 22)
    boss = k.sd_circle(X, Y, START_CX, START_CY, 68)
    finial = k.sd_polygon(X, Y, [(437, 650), (517, 650), (477, 722)])
    crest = k.sd_circle(X, Y, 475, 30, 29)
    d = k.smin(portal, console, 16)
    d = k.smin(d, boss, 12)
    d = k.smin(d, finial - 2, 10)
    d = k.smin(d, crest, 10)
    return d


def metal(shade, base, lo, hi):
    """Bronze lit by a bevel: dark where it turns away, bright where it faces."""
    s = np.clip(shade, -1, 1)[..., None]
    up = np.clip(s, 0, 1)
    dn = np.clip(-s, 0, 1)
    return base * (1 - up - dn) + hi * up + lo * dn


def bronze_rim(img, d, width, X, Y, rng_tex, strength=1.0, base=None):
    """Paint a bevelled bronze band on the inner `width` pixels of shape d."""
    base = PAL['bronze'] if base is None else base
    band = k.cov(d) * (1 - k.cov(d + width))
    shade = k.bevel_shade(d, width * 0.8) * 1.6 * strength
    # Brushed-metal streaks and a vertical sheen.
    grain = (rng_tex - 0.5) * 0.10
    sheen = 0.08 * np.cos((Y / H) * 6.0 + X / 300.0)
    base = base * (1.12 - 0.4 * (Y / H))[..., None]
    col = metal(shade, base, PAL['bronze_dark'], PAL['bronze_light'])
    col = col * (1 + grain + sheen)[..., None]
    k.paint(img, np.clip(col, 0, 1), band)
    # A dark hairline on the outer edge keeps the outline crisp on any desktop.
    k.paint(img, PAL['bronze_dark'] * 0.5, k.cov(d) * (1 - k.cov(d + 1.0)) * 0.8)


def ridge(X, rng, base, amp, cell):
    line = k.fbm(W, 1, rng, cell=cell, octaves=5)[0]
    return base + amp * (line - 0.5) * 2.0


def scene(img, X, Y, rng):
    """Dusk over a fortress on a crag, painted into the portal."""
    h = Y / 470.0
    sky = np.empty((H, W, 3), np.float32)
    stops = [(0.00, PAL['sky_top']), (0.38, PAL['sky_mid']),
             (0.62, PAL['sky_low']), (0.72, PAL['horizon'])]
    for i in range(3):
        t0, c0 = stops[i]
        t1, c1 = stops[i + 1]
        m = (h >= t0) & (h < t1) if i < 2 else (h >= t0)
        t = np.clip((h - t0) / (t1 - t0), 0, 1)[..., None]
        seg = c0 * (1 - t) + c1 * t
        sky[m] = seg[m]
    # Sun behind the fortress.
    sx, sy = 612.0, 278.0
    r = np.hypot((X - sx) / 1.6, Y - sy)
    glow = np.exp(-(r / 95.0) ** 2) * 0.85 + np.exp(-(r / 260.0) ** 2) * 0.35
    sky += glow[..., None] * (PAL['sun'] - sky) * 0.9
    # Clouds: stretched noise lit from below.
    cl = k.fbm(W, H, rng, cell=128, octaves=5)
    cl = np.asarray(cl, np.float32)
    cloud_stretch = k.value_noise(W, H, 48, rng)
    dens = np.clip((cl * 0.8 + cloud_stretch * 0.2 - 0.52) * 3.2, 0, 1)
    dens *= k.smoothstep(80, 180, Y) * (1 - k.smoothstep(250, 300, Y))
    lit = PAL['cloud_dark'] + (PAL['cloud_lit'] - PAL['cloud_dark']) * np.clip(glow * 1.6, 0, 1)[..., None]
    sky = sky * (1 - dens[..., None] * 0.75) + lit * dens[..., None] * 0.75
    # Stars in the upper sky where there is no cloud.
    stars = np.zeros((H, W), np.float32)
    n = 260
    xs = rng.uniform(125, 825, n)
    ys = rng.uniform(38, 200, n) ** 1.0
    br = rng.uniform(0.2, 1.0, n) ** 3
    for x, y, b in zip(xs, ys, br):
        xi, yi = int(x), int(y)
        stars[yi, xi] = max(stars[yi, xi], b)
        if b > 0.55:
            for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                stars[yi + dy, xi + dx] = max(stars[yi + dy, xi + dx], b * 0.35)
    stars *= (1 - dens) * (1 - k.smoothstep(120, 230, Y))
    sky += stars[..., None] * (PAL['star'] - sky) * 0.9
    k.paint(img, sky, np.ones((H, W), np.float32))

    # A thin crescent moon balances the sun on the left.
    mx, my = 262.0, 112.0
    moon = np.maximum(k.sd_circle(X, Y, mx, my, 15), -k.sd_circle(X, Y, mx + 6.5, my - 4, 13.5))
    halo = np.exp(-(np.hypot(X - mx, Y - my) / 40.0) ** 2) * 0.22
    k.paint(img, PAL['moon'], halo)
    k.paint(img, PAL['moon'], k.cov(moon) * 0.95)

    # A few birds crossing towards the fortress.
    for bx, by, s in ((452, 196, 4.0), (470, 186, 3.2), (486, 202, 3.6), (505, 190, 2.6),
                      (437, 210, 2.8)):
        wing = np.minimum(k.sd_arc(X, Y, bx - s, by + s * 0.9, s, -2.6, -0.55, 0.9),
                          k.sd_arc(X, Y, bx + s, by + s * 0.9, s, -2.6, -0.55, 0.9))
        k.paint(img, PAL['silhouette'], k.cov(wing) * 0.85)

    # Far range, hazy and lit by the sun.
    far = ridge(X, rng, 268, 30, 160)
    m_far = k.cov(far[None, :] - Y)
    far_col = PAL['mount_far'] + (PAL['sun'] - PAL['mount_far']) * (glow * 0.35)[..., None]
    k.paint(img, far_col, m_far)
    # Haze over the far range.
    haze = k.smoothstep(240, 330, Y) * (1 - k.smoothstep(330, 420, Y)) * 0.35
    k.paint(img, PAL['haze'], haze)

    # Fortress on its crag, on the sun.
    fort = np.full((H, W), 1e9, np.float32)

    def add(d):
        nonlocal fort
        fort = np.minimum(fort, d)
    add(k.sd_polygon(X, Y, [(520, 334), (531, 321), (537, 313), (541, 304), (547, 299),
                            (551, 288), (558, 282), (566, 272), (652, 270), (659, 277),
                            (666, 281), (670, 292), (677, 297), (683, 309), (690, 314),
                            (697, 325), (708, 334)]))
    add(k.sd_box(X, Y, 556, 242, 664, 276))  # curtain wall
    for x in range(556, 664, 7):  # merlons
        add(k.sd_box(X, Y, x, 237, x + 4, 243))
    add(k.sd_box(X, Y, 589, 198, 617, 276))  # keep
    for x in range(589, 617, 6):
        add(k.sd_box(X, Y, x, 193, x + 3, 199))
    add(k.sd_polygon(X, Y, [(600, 193), (606, 193), (603, 168)]))  # spire
    add(k.sd_box(X, Y, 562, 218, 578, 276))  # west tower
    add(k.sd_polygon(X, Y, [(559, 219), (581, 219), (570, 194)]))
    add(k.sd_box(X, Y, 632, 212, 648, 276))  # east tower
    add(k.sd_polygon(X, Y, [(629, 213), (651, 213), (640, 186)]))
    add(k.sd_box(X, Y, 543, 256, 553, 280))
    k.paint(img, PAL['silhouette'], k.cov(fort))
    # Rim light on the crag and walls from the sun behind.
    rim = k.cov(fort) * (1 - k.cov(fort + 1.2)) * np.exp(-(np.hypot(X - sx, Y - sy) / 120) ** 2)
    k.paint(img, PAL['sun'], rim * 0.6)
    # Lit windows.
    for wx, wy in ((600, 212), (607, 212), (603, 226), (568, 232), (639, 226),
                   (590, 254), (626, 256), (572, 252)):
        k.paint(img, PAL['window'], k.cov(k.sd_box(X, Y, wx, wy, wx + 2, wy + 3)) * 0.95)

    # Middle range.
    mid = ridge(X, rng, 318, 36, 110)
    xr = X[0]
    mid = np.where((xr > 520) & (xr < 705), np.maximum(mid, 326), mid)
    k.paint(img, PAL['mount_mid'], k.cov(mid[None, :] - Y))
    mist = k.fbm(W, H, rng, cell=96, octaves=4)
    band = np.exp(-((Y - 330) / 26.0) ** 2) * np.clip((mist - 0.35) * 1.8, 0, 1) * 0.55
    k.paint(img, PAL['mist'], band)
    # Near hills, almost black, with a warm edge.
    near = ridge(X, rng, 372, 28, 150)
    m_near = k.cov(near[None, :] - Y)
    k.paint(img, PAL['mount_near'], m_near)
    edge = m_near * (1 - k.cov(near[None, :] - Y + 1.5))
    k.paint(img, PAL['sun'], edge * 0.25 * np.exp(-((X - sx) / 260) ** 2))


def title(img, X, Y):
    """The word mark: engraved gold capitals with a warm halo."""
    m = k.text_mask('VARNHOLT', fonts['title'], 88, tracking=11, ss=4)
    mask = k.place(m, W, H, 475, 338)
    ys = np.nonzero(mask.max(axis=1) > 0)[0]
    top, bot = ys.min(), ys.max()
    halo = k.blur(mask, 14)
    k.paint(img, PAL['glow'], np.clip(halo * 0.55, 0, 1))
    shadow = np.roll(k.blur(mask, 4), 4, axis=0)
    k.paint(img, PAL['black'], np.clip(shadow * 0.9, 0, 1))
    outline = np.clip(k.blur(k.dilate(mask, 1.6), 0.6), 0, 1)
    k.paint(img, PAL['title_edge'], outline)
    t = np.clip((Y - top) / max(bot - top, 1), 0, 1)
    g = np.empty((H, W, 3), np.float32)
    stops = [(0.0, PAL['gold_hi']), (0.46, PAL['gold']), (0.52, PAL['gold_deep']),
             (1.0, PAL['gold_lo'])]
    for i in range(len(stops) - 1):
        t0, c0 = stops[i]
        t1, c1 = stops[i + 1]
        sel = (t >= t0) & (t <= t1)
        u = np.clip((t - t0) / (t1 - t0), 0, 1)[..., None]
        g[sel] = (c0 * (1 - u) + c1 * u)[sel]
    # Bevel inside the letters.
    hgt = k.blur(mask, 1.4)
    gy, gx = np.gradient(hgt)
    shade = np.clip(-(gx * -0.5 + gy * -0.85) * 3.0, -1, 1)[..., None]
    g = np.where(shade > 0, g + (PAL['gold_hi'] - g) * shade, g * (1 + shade * 0.45))
    k.paint(img, np.clip(g, 0, 1), mask)
    # Ornamental rule beneath the mark.
    ry = bot + 14
    line = k.cov(np.abs(Y - ry - 0.5) - 0.5) * k.smoothstep(0, 1, 1 - np.abs(X - 475) / 210)
    k.paint(img, PAL['gold'], line * 0.85)
    dia = k.sd_polygon(X, Y, [(475, ry - 5), (481, ry + 0.5), (475, ry + 6), (469, ry + 0.5)])
    k.paint(img, PAL['title_edge'], k.cov(dia - 1.2))
    k.paint(img, PAL['gold_hi'], k.cov(dia))
    return ry


def crest(img, X, Y):
    """The V medallion set into the top of the frame: a bevelled bronze bezel
    around a dark face, so it reads as one piece and not as a hole in the
    frame."""
    ring = k.sd_circle(X, Y, 475, 30, 24.5)
    k.paint(img, PAL['black'], np.roll(k.blur(k.cov(ring), 2.0), 2, axis=0) * 0.75)
    k.paint(img, metal(k.bevel_shade(ring, 3.5) * 1.6, PAL['bronze'], PAL['bronze_dark'],
                       PAL['bronze_light']), k.cov(ring))
    d = ring + 3.5
    k.paint(img, PAL['plate_dark'], k.cov(d))
    k.paint(img, PAL['black'], k.cov(d) * (1 - k.cov(d + 2.5)) * 0.7)
    m = k.text_mask('V', fonts['title'], 30, ss=4)
    mask = k.place(m, W, H, 475, 31)
    k.paint(img, PAL['black'], np.roll(k.blur(mask, 1.5), 1, axis=0) * 0.8)
    k.paint(img, PAL['gold'], mask)


def stud(img, X, Y, cx, cy, r):
    d = k.sd_circle(X, Y, cx, cy, r)
    k.paint(img, PAL['black'], k.cov(d - 1.0) * 0.6)
    shade = k.bevel_shade(d, r) * 1.5
    col = metal(shade, PAL['bronze'], PAL['bronze_dark'], PAL['bronze_light'])
    k.paint(img, col, k.cov(d))


def inset_plate(img, X, Y, box, r, fill, rng, depth=3.0, tex=0.03):
    """A recessed plate: rim shadow falls on its upper left edge."""
    x0, y0, x1, y1 = box
    d = k.sd_box(X, Y, x0, y0, x1, y1, r)
    m = k.cov(d)
    col = fill[None, None, :] * (1 + (rng - 0.5) * tex * 2)[..., None]
    k.paint(img, np.clip(col, 0, 1), m)
    # Inner shadow: the plate sits below the surface, light from the top left.
    sh = k.blur(1 - k.cov(d + 0.0), depth)
    off = np.roll(np.roll(sh, 2, axis=0), 1, axis=1)
    k.paint(img, PAL['black'], np.clip(off * m * 0.55, 0, 1))
    # Lit lower right lip.
    lip = k.cov(d) * (1 - k.cov(d + 1.0))
    facing = np.clip((Y - (y0 + y1) / 2) / ((y1 - y0) / 2), 0, 1)
    k.paint(img, PAL['bronze_light'], lip * facing * 0.7)
    return d


def raised_plate(img, X, Y, box, r, fill, rng, tex=0.025):
    """A raised plate with a bevel: parchment on the console."""
    x0, y0, x1, y1 = box
    d = k.sd_box(X, Y, x0, y0, x1, y1, r)
    sh = k.blur(k.cov(d), 2.0)
    k.paint(img, PAL['black'], np.roll(sh, 2, axis=0) * 0.7)
    frame = k.sd_box(X, Y, x0 - 2, y0 - 2, x1 + 2, y1 + 2, r + 2)
    shade = k.bevel_shade(frame, 2.0) * 1.4
    k.paint(img, metal(shade, PAL['bronze'], PAL['bronze_dark'], PAL['bronze_light']),
            k.cov(frame))
    k.paint(img, PAL['bronze_dark'], k.cov(d + 0.0) * (1 - k.cov(d + 1.0)))
    inner = d + 1.0
    t = np.clip((Y - y0) / (y1 - y0), 0, 1)[..., None]
    col = fill * (1.02 - 0.05 * t) * (1 + (rng - 0.5) * tex * 2)[..., None]
    k.paint(img, np.clip(col, 0, 1), k.cov(inner))
    # A faint inner shade along the top edge keeps it from looking flat.
    k.paint(img, PAL['parch_shade'], k.cov(inner) * (1 - k.cov(inner + 2.5)) * 0.35)
    return d


def ss_cover(box, fn, ss=4):
    """Coverage of a distance-field shape inside box (x0, y0, x1, y1) on the
    skin, with ss x ss samples per pixel: small motifs stay crisp."""
    x0, y0, x1, y1 = box
    Xs, Ys = k.grid(x1 - x0, y1 - y0, ox=x0, oy=y0, ss=ss)
    out = np.zeros((H, W), np.float32)
    out[y0:y1, x0:x1] = k.downsample(k.cov(fn(Xs, Ys) * ss), ss)
    return out


def engrave(img, m, depth=0.42):
    """Cut a motif of coverage m into parchment: the groove darkens, and the
    lip on its lower right catches the light from the top left."""
    lip = np.clip(np.roll(np.roll(m, 1, axis=0), 1, axis=1) - m, 0, 1)
    k.paint(img, PAL['gold_hi'], lip * 0.75)
    k.paint(img, PAL['bronze_dark'], m * depth)


def gauge_motif(cx, cy):
    """A speed dial: arc, ticks, a needle swung towards the top speed."""
    def fn(X, Y):
        d = k.sd_arc(X, Y, cx, cy, 11.0, -np.pi - 0.32, 0.32, 1.3)
        for a in np.linspace(-np.pi - 0.16, 0.16, 7):
            d = np.minimum(d, k.sd_segment(X, Y, cx + 6.6 * np.cos(a), cy + 6.6 * np.sin(a),
                                           cx + 8.6 * np.cos(a), cy + 8.6 * np.sin(a), 0.5))
        a = -0.62
        tip = (cx + 9.0 * np.cos(a), cy + 9.0 * np.sin(a))
        nx, ny = -np.sin(a) * 1.4, np.cos(a) * 1.4
        d = np.minimum(d, k.sd_polygon(X, Y, [tip, (cx + nx, cy + ny), (cx - nx, cy - ny)]))
        d = np.minimum(d, k.sd_circle(X, Y, cx, cy, 2.1))
        return d
    return fn


def arrow_motif(cx, top, bottom):
    """A download arrow falling into a tray."""
    def fn(X, Y):
        d = k.sd_segment(X, Y, cx, top, cx, bottom - 8.0, 0.85)
        d = np.minimum(d, k.sd_polygon(X, Y, [(cx - 4.6, bottom - 9.5), (cx + 4.6, bottom - 9.5),
                                              (cx, bottom - 4.0)]))
        for seg in (((cx - 7, bottom - 5), (cx - 7, bottom)), ((cx - 7, bottom), (cx + 7, bottom)),
                    ((cx + 7, bottom), (cx + 7, bottom - 5))):
            d = np.minimum(d, k.sd_segment(X, Y, *seg[0], *seg[1], 0.65))
        return d
    return fn


def plate_faces(img, X, Y):
    """The parchment plates' idle face: an engraved frame and a pictogram of
    what each plate reports, beside where its text can reach, so that the
    plates read as dials of the console while they are empty."""
    for box in (PARCHMENT_LEFT, PARCHMENT_RIGHT):
        x0, y0, x1, y1 = box
        # Inner shading: the parchment dims towards its edges, as if bowed
        # under the bronze frame; faint where the text sits.
        inner = k.sd_box(X, Y, x0 + 1, y0 + 1, x1 - 1, y1 - 1, 2.0)
        edge = k.smoothstep(-6.0, 0.0, inner) ** 2 * k.cov(inner)
        k.paint(img, PAL['parch_shade'], edge * 0.45)
        # A hairline frame inside the plate's edge, on rows the text never
        # reaches (label rows are 554-574).
        frame = ss_cover((x0, y0, x1 + 1, y1 + 1),
                         lambda X, Y: np.abs(k.sd_box(X, Y, x0 + 3, y0 + 3, x1 - 3, y1 - 3, 2.0)) - 0.4)
        engrave(img, frame, depth=0.38)
    gx, gy = 339.0, 570.0
    engrave(img, ss_cover((322, 552, 358, 578), gauge_motif(gx, gy)))
    engrave(img, ss_cover((568, 552, 590, 578), arrow_motif(579.5, 557.0, 573.0)))


def render(rng):
    X, Y = k.grid(W, H)
    img = k.canvas(W, H)
    sil = silhouette(X, Y)
    grain = k.fbm(W, H, rng, cell=8, octaves=3)
    grain = np.asarray(k.blur(grain, 0.6), np.float32)
    streak = k.value_noise(W, H, 2, rng)
    streak = k.blur(streak, 0.5)

    # Drop shadow: a wide soft one and a tight contact one.
    body = k.cov(sil)
    wide = np.roll(k.blur(body, 13), 12, axis=0)
    tight = np.roll(k.blur(body, 3), 3, axis=0)
    k.paint(img, PAL['black'], np.clip(wide * 0.62, 0, 1))
    k.paint(img, PAL['black'], np.clip(tight * 0.45, 0, 1))

    # Body.
    k.paint(img, PAL['plate'], body)
    bronze_rim(img, sil, 9.0, X, Y, streak)
    groove = k.cov(np.abs(sil + 9.5) - 0.6)
    k.paint(img, PAL['black'], groove * 0.8)

    # Portal: the scene, framed.
    portal = k.sd_box(X, Y, 122, 36, 828, 462, 16)
    portal = np.maximum(portal, ((Y - 404) - (X - 122)) / np.float32(np.sqrt(2.0)))
    portal = np.maximum(portal, ((Y - 404) - (828 - X)) / np.float32(np.sqrt(2.0)))
    sc = k.canvas(W, H)
    scene(sc, X, Y, rng)
    ry = title(sc, X, Y)
    # Vignette inside the frame.
    vig = k.blur(1 - k.cov(portal + 2), 22)
    k.paint(sc, PAL['black'], np.clip(vig * 1.3, 0, 0.85))
    pm = k.cov(portal)
    img[...] = sc * pm[..., None] + img * (1 - pm[..., None])
    inner_rim = k.cov(portal + 0) * (1 - k.cov(portal + 2))
    k.paint(img, PAL['black'], inner_rim * 0.7)

    crest(img, X, Y)

    # Console: a raised dark plate over the portal's foot.
    con = k.sd_box(X, Y, *CONSOLE, 14)
    k.paint(img, PAL['black'], np.roll(k.blur(k.cov(con), 6), 5, axis=0) * 0.85)
    bronze_rim(img, con + 0.0, 6.0, X, Y, streak, base=PAL['bronze'])
    face = con + 6.0
    t = np.clip((Y - CONSOLE[1]) / float(CONSOLE[3] - CONSOLE[1]), 0, 1)[..., None]
    leather = PAL['plate'] * (1.15 - 0.3 * t) * (1 + (grain - 0.5) * 0.22)[..., None]
    k.paint(img, np.clip(leather, 0, 1), k.cov(face))
    k.paint(img, PAL['black'], k.cov(face) * (1 - k.cov(face + 1)) * 0.8)
    # Engraved double line inside the console face, broken by Start's boss.
    boss_gap = k.cov(-(k.sd_circle(X, Y, START_CX, START_CY, START_WELL_R + 12)))
    eng = k.cov(np.abs(face + 5.5) - 0.5) * boss_gap
    k.paint(img, PAL['black'], eng * 0.55)
    eng2 = k.cov(np.abs(face + 6.5) - 0.5) * boss_gap
    k.paint(img, PAL['bronze'], eng2 * 0.35)
    for cx, cy in ((193, 629), (761, 629), (761, 426)):
        stud(img, X, Y, cx, cy, 3.5)
    # Engraved rules with a lozenge under the parchment plates.
    for x0, x1, ry in ((206, 398, 612), (556, 748, 612), (338, 748, 442)):
        outer = x0 if x1 < 400 else x1
        line = k.cov(np.abs(Y - ry - 0.5) - 0.5) * k.smoothstep(0, 40, np.minimum(X - x0, x1 - X))
        k.paint(img, PAL['black'], line * 0.8)
        k.paint(img, PAL['bronze'], np.roll(line, 1, axis=0) * 0.45)
        loz = k.sd_polygon(X, Y, [(outer, ry - 4), (outer + 5, ry + 0.5), (outer, ry + 5),
                                  (outer - 5, ry + 0.5)])
        k.paint(img, PAL['black'], k.cov(loz - 1.0) * 0.8)
        k.paint(img, metal(k.bevel_shade(loz, 2.5) * 1.5, PAL['bronze'], PAL['bronze_dark'],
                           PAL['bronze_light']), k.cov(loz))

    # Rail through the studs and Start's boss.
    rail = k.sd_box(X, Y, 355, 553, 572, 561, 3)
    k.paint(img, PAL['black'], np.roll(k.blur(k.cov(rail), 2), 2, axis=0) * 0.7)
    k.paint(img, metal(k.bevel_shade(rail, 3.5) * 1.5, PAL['bronze'], PAL['bronze_dark'],
                       PAL['bronze_light']), k.cov(rail))

    # Start's boss: a bronze ring around a dark well, tucked under the
    # status plate.
    boss = k.sd_circle(X, Y, START_CX, START_CY, START_WELL_R + 7)
    k.paint(img, PAL['black'], np.roll(k.blur(k.cov(boss), 5), 4, axis=0) * 0.8)
    bronze_rim(img, boss, 7.0, X, Y, streak)
    well = k.sd_circle(X, Y, START_CX, START_CY, START_WELL_R)
    k.paint(img, PAL['well'], k.cov(well))
    k.paint(img, PAL['black'], k.cov(well) * (1 - k.cov(well + 2.5)) * 0.8)

    # Sockets for Full check and Close.
    for cx, cy in ((406.0, 557.0), (548.0, 557.0)):
        d = k.sd_circle(X, Y, cx, cy, 15.5)
        k.paint(img, PAL['black'], np.roll(k.blur(k.cov(d), 1.5), 1, axis=0) * 0.6)
        k.paint(img, metal(k.bevel_shade(d, 3) * 1.6, PAL['bronze'], PAL['bronze_dark'],
                           PAL['bronze_light']), k.cov(d))
        k.paint(img, PAL['well'], k.cov(d + 3))

    # Icon bar behind the language flags and link icons.
    inset_plate(img, X, Y, ICON_BAR, 5, PAL['plate_dark'], grain, depth=2.0)

    # Status plate: the status line and the progress track sit on it.
    inset_plate(img, X, Y, STATUS_PLATE, 6, PAL['status'], grain, depth=2.5, tex=0.02)

    # Parchment plates for the speed and amount texts.
    raised_plate(img, X, Y, PARCHMENT_LEFT, 3, PAL['parchment'], grain)
    raised_plate(img, X, Y, PARCHMENT_RIGHT, 3, PAL['parchment'], grain)
    plate_faces(img, X, Y)

    # Finial with an amber stone.
    gem = k.sd_polygon(X, Y, [(477, 672), (486, 686), (477, 701), (468, 686)])
    k.paint(img, PAL['black'], k.cov(gem - 1.5) * 0.9)
    gy = np.clip((Y - 672) / 29.0, 0, 1)[..., None]
    gcol = PAL['glow'] * (1.1 - 0.6 * gy)
    k.paint(img, np.clip(gcol, 0, 1), k.cov(gem))
    k.paint(img, PAL['gold_hi'], k.cov(k.sd_circle(X, Y, 475, 680, 1.6)) * 0.9)

    return img, sil
