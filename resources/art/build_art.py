#!/usr/bin/env python3
"""Builds the launcher's artwork: the image pack pictures, the pictures
stored with the window layout, and a contact sheet of all of them.

    build_art.py OUT_DIR

Writes OUT_DIR/pack/<id>.png, OUT_DIR/layout/<Control>.<Slot>.png and
OUT_DIR/contact-sheet.png. Prints the contrast of every status label against
the plate rendered behind the area its text can cover, and where the longest
speed and amount texts reach; fails when a ratio is below 4.5:1 or such a
text would run into a plate's motif.
"""

import os
import sys

import numpy as np
from PIL import Image, ImageDraw, ImageFont

sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import artkit as k  # noqa: E402
import controls as c  # noqa: E402
import skin as sk  # noqa: E402
from palette import PAL, fonts  # noqa: E402
from pictures import (LABELS, LONGEST_TEXTS, PLACES, START_H, START_W, START_FRAMES,  # noqa: E402
                      TEXT_AREAS)

MIN_CONTRAST = 4.5

# The texts the window shows while downloading and once up to date (the
# speed and the amount are hidden then, and their plates show their idle
# face).
SAMPLE_TEXTS = {
    0: {'lblStatus': 'Downloading data\\world.pak', 'Percentage': '64%',
        'speedStatus': '2.4 MB/s', 'downloadStatus': '812 MB / 1.3 GB'},
    100: {'lblStatus': 'Загрузка завершена, можно начинать играть', 'Percentage': '100%',
          'speedStatus': '', 'downloadStatus': ''},
}
LABEL_FONT = {'lblStatus': 15, 'Percentage': 15, 'speedStatus': 12, 'downloadStatus': 12}
RIGHT_ALIGNED = {'Percentage', 'downloadStatus'}

# Flag frames inside their buttons (left, top, right, bottom): both flags
# share one line on the skin although their buttons' tops differ.
FLAG_BOX = {'SwitchBtn_EN': (1, 1, 24, 15), 'SwitchBtn_RU': (1, 3, 23, 17)}


def make_all(rng):
    skin_img, _ = sk.render(rng)
    out = {'skin': skin_img}
    for lang in (0, 100):
        dis, normal, hover = c.start_pictures(skin_img, lang)
        out[('start', lang)] = (dis, normal, hover)
        for pid, mode in ((52, 'disabled'), (53, 'normal'), (54, 'hover')):
            out[lang + pid] = c.full_check(skin_img, lang, mode)
    out[50] = c.flag_button(skin_img, 'SwitchBtn_EN', c.flag_uk, FLAG_BOX['SwitchBtn_EN'], False)
    out[51] = c.flag_button(skin_img, 'SwitchBtn_EN', c.flag_uk, FLAG_BOX['SwitchBtn_EN'], True)
    out[55] = c.flag_button(skin_img, 'SwitchBtn_RU', c.flag_ru, FLAG_BOX['SwitchBtn_RU'], False)
    out[56] = c.flag_button(skin_img, 'SwitchBtn_RU', c.flag_ru, FLAG_BOX['SwitchBtn_RU'], True)

    lay = {}
    lay['CloseBtn.Picture'] = c.close_btn(skin_img, 'normal')
    lay['CloseBtn.OverPict'] = c.close_btn(skin_img, 'hover')
    lay['MinBtn.Picture'] = c.min_btn('normal')
    lay['MinBtn.OverPict'] = c.min_btn('hover')
    lay['engBtn.Picture'] = c.small_flag(c.flag_uk, 19, 12)
    lay['secondlangBtn.Picture'] = c.small_flag(c.flag_ru, 19, 12)
    links = {'WebsiteBtn': c.glyph_globe, 'DiscordBtn': c.glyph_chat, 'ShopBtn': c.glyph_bag}
    for name, g in links.items():
        lay[name + '.Picture'] = c.link_icon(skin_img, name, g, 'normal')
        lay[name + '.OverPict'] = c.link_icon(skin_img, name, g, 'hover')
    hidden = {'AccountBtn': (77, c.glyph_person), 'FacebookBtn': (34, c.glyph_people),
              'InstagramBtn': (34, c.glyph_camera), 'SettingsBtn': (34, c.glyph_gear)}
    for name, (size, g) in hidden.items():
        lay[name + '.OverPict'] = c.square_coin(size, g(size), 'hover')
        lay[name + '.DownPict'] = c.square_coin(size, g(size), 'down')
    bg, bar, peak, deco = c.total_progress(skin_img)
    lay['total_progress.Background'] = bg
    lay['total_progress.Bar'] = bar
    lay['total_progress.Peak'] = peak
    lay['total_progress.Decoration'] = deco
    fbg, fbar, fpeak = c.file_progress()
    lay['file_progress.Background'] = fbg
    lay['file_progress.Bar'] = fbar
    lay['file_progress.Peak'] = fpeak
    out['layout'] = lay
    return out


def write_all(art, outdir):
    os.makedirs(os.path.join(outdir, 'pack'), exist_ok=True)
    os.makedirs(os.path.join(outdir, 'layout'), exist_ok=True)
    k.save_rgba(art['skin'], os.path.join(outdir, 'pack', '-1.png'))
    for pid in (50, 51, 55, 56, 52, 53, 54, 152, 153, 154):
        k.save_rgba(art[pid], os.path.join(outdir, 'pack', '%d.png' % pid))
    for lang in (0, 100):
        dis, normal, hover = art[('start', lang)]
        Image.fromarray(dis, 'RGBA').save(os.path.join(outdir, 'pack', '%d.png' % (lang + 57)),
                                          compress_level=9)
        for pid, frames in ((58, normal), (59, hover)):
            strip = c.encode_strip(frames)
            Image.fromarray(strip, 'RGBA').save(
                os.path.join(outdir, 'pack', '%d.png' % (lang + pid)), compress_level=9)
    fmt = {}
    from pictures import LAYOUT
    for name, pic in art['layout'].items():
        fmt[name] = LAYOUT[name][2]
        path = os.path.join(outdir, 'layout', name + '.png')
        if fmt[name] == 'RGBA':
            k.save_rgba(pic, path)
        elif fmt[name] == 'RGB':
            k.save_rgb(pic, path)
        else:
            k.save_palette(pic, path)


# --- the window as the player sees it ----------------------------------------

def as_float(rgba8):
    p = rgba8.astype(np.float32) / 255.0
    p[..., :3] *= p[..., 3:4]
    return p


def quantised(p, fmt):
    """What the window gets back from a saved picture."""
    b = k.to_bytes(p, alpha=True)
    if fmt == 'RGB':
        b[..., 3] = 255
    return as_float(b)


def progress_view(art, position, maximum=100):
    lay = art['layout']
    bg = quantised(lay['total_progress.Background'], 'RGB')
    bar = quantised(lay['total_progress.Bar'], 'RGB')
    peak = quantised(lay['total_progress.Peak'], 'RGBA')
    deco = quantised(lay['total_progress.Decoration'], 'RGBA')
    w, h = 566, 32
    buf = bg.copy()
    if position > 0 and maximum > 0:
        f = min(position * w // maximum, w)
        buf[:, :f] = bar[:, :f]
        if position < maximum:
            pw, ph = peak.shape[1], peak.shape[0]
            left, top = f - pw // 2, (h - ph) // 2
            right = f + pw // 2
            sq = np.asarray(Image.fromarray(k.to_bytes(peak), 'RGBA').resize(
                (right - left, ph), Image.BILINEAR), np.uint8)
            k.over(buf, as_float(sq), left, top)
    k.over(buf, deco)
    return buf


def window_view(art, lang, position, texts=None, hover=False, enabled=True):
    """The control window over the skin: controls at their places."""
    img = quantised(art['skin'], 'RGBA').copy()
    lay = art['layout']
    x, y = PLACES['total_progress'][:2]
    pv = progress_view(art, position)
    img[y:y + 32, x:x + 566] = pv
    pics = {
        'CloseBtn': lay['CloseBtn.OverPict' if hover else 'CloseBtn.Picture'],
        'FullCheckBtn': art[lang + (52 if not enabled else 54 if hover else 53)],
        'SwitchBtn_EN': art[51 if lang == 0 else 50],
        'SwitchBtn_RU': art[56 if lang == 100 else 55],
        'WebsiteBtn': lay['WebsiteBtn.OverPict' if hover else 'WebsiteBtn.Picture'],
        'DiscordBtn': lay['DiscordBtn.Picture'],
        'ShopBtn': lay['ShopBtn.Picture'],
    }
    for name, pic in pics.items():
        px, py = PLACES[name][:2]
        fmt = 'RGB' if name in ('WebsiteBtn', 'DiscordBtn', 'ShopBtn') else 'RGBA'
        k.over(img, quantised(pic, fmt), px, py)
    dis, normal, hov = art[('start', lang)]
    frame = dis if not enabled else (hov if hover else normal)[20]
    k.over(img, as_float(frame), *PLACES['StartBtn'][:2])
    if texts:
        draw_labels(img, lang, texts)
    return img


def draw_labels(img, lang, texts):
    rgb = Image.fromarray(k.to_bytes(img)[..., :3], 'RGB')
    d = ImageDraw.Draw(rgb)
    face = fonts['en_bold'] if lang == 0 else fonts['ru_bold']
    for name, (x, y, w, h, col) in LABELS.items():
        font = ImageFont.truetype(face, LABEL_FONT[name])
        text = texts[name]
        if not text:
            continue
        tw = d.textlength(text, font=font)
        tx = x + w - tw if name in RIGHT_ALIGNED else x
        d.text((tx, y), text, font=font, fill=col)
    a = np.asarray(rgb, np.float32) / 255.0
    img[..., :3] = a * img[..., 3:4]


def contrast_report(art):
    """Worst case over the area each label's text can cover, in every state
    of the bar."""
    views = [window_view(art, 0, pos) for pos in (0, 37, 64, 100)]
    worst_ok = True
    lines = []
    for name, (x, y, w, h) in TEXT_AREAS.items():
        col = LABELS[name][4]
        lt = float(k.luminance(k.colour(col)))
        ratios = []
        for v in views:
            rgb = k.unpremultiply(v)[y:y + h, x:x + w, :3]
            rgb = np.round(rgb * 255) / 255
            lum = k.luminance(rgb)
            ratios.append(min(k.contrast(lt, float(lum.max())), k.contrast(lt, float(lum.min()))))
        ratio = min(ratios)
        ok = ratio >= MIN_CONTRAST
        worst_ok &= ok
        lines.append('contrast %-15s %s on its plate: %.2f:1 (worst pixel of %dx%d at %d,%d) %s'
                     % (name, col, ratio, w, h, x, y, 'ok' if ok else 'TOO LOW'))
    return worst_ok, lines


# GDI rounds every glyph's advance to whole pixels: allow a few pixels more
# than the outlines' own widths.
REACH_SLACK = 5


def reach_report():
    """The longest speed and amount texts, in both languages' bold faces,
    stay inside the areas kept clear for them (the plates' motifs sit beyond)."""
    ok = True
    lines = []
    for name, texts in LONGEST_TEXTS.items():
        lx, _, lw, _, _ = LABELS[name]
        ax, _, aw, _ = TEXT_AREAS[name]
        for key in ('en_bold', 'ru_bold'):
            font = ImageFont.truetype(fonts[key], LABEL_FONT[name])
            text = max(texts, key=font.getlength)
            width = int(np.ceil(font.getlength(text))) + REACH_SLACK
            if name in RIGHT_ALIGNED:
                start, end = lx + lw - width, lx + lw
            else:
                start, end = lx, lx + width
            fits = start >= ax and end <= ax + aw
            ok &= fits
            lines.append('reach    %-15s "%s" in %s: x %d-%d, text area x %d-%d %s'
                         % (name, text, os.path.basename(fonts[key]), start, end - 1, ax, ax + aw - 1,
                            'ok' if fits else 'OUTSIDE'))
    return ok, lines


# --- contact sheet ---------------------------------------------------------------

def checker(w, h, a='#2b6f7e', b='#245f6c', cell=8):
    yy, xx = np.mgrid[0:h, 0:w]
    m = ((xx // cell + yy // cell) % 2 == 0)[..., None]
    return k.opaque(np.where(m, k.colour(a), k.colour(b)).astype(np.float32))


def contact_sheet(art, path):
    lay = art['layout']
    margin = 24
    sheet_w = 950 * 2 + margin * 3
    font = ImageFont.truetype(fonts['sheet'], 15)
    big = ImageFont.truetype(fonts['sheet'], 22)
    items = []  # (label, picture premultiplied, zoom)

    def add(label, pic, zoom):
        items.append((label, pic, zoom))

    for pid in (50, 51, 55, 56):
        add('%d' % pid, art[pid], 4)
    for pid in (52, 53, 54, 152, 153, 154):
        add('%d' % pid, art[pid], 3)
    for lang in (0, 100):
        dis, normal, hover = art[('start', lang)]
        add('%d (disabled)' % (lang + 57), as_float(dis), 2)
        add('%d (frame 0)' % (lang + 58), as_float(normal[0]), 2)
        add('%d (frame 0)' % (lang + 59), as_float(hover[0]), 2)
    for name, pic in lay.items():
        w = pic.shape[1]
        zoom = 1 if w > 200 else (2 if w > 40 else 4)
        add(name, pic, zoom)

    # Lay the pictures out in rows.
    rows, row, x = [], [], margin
    def cell_w(it):
        label = '%s  %dx%d' % (it[0], it[1].shape[1], it[1].shape[0])
        return max(it[1].shape[1] * it[2], int(font.getlength(label)) + 4)

    for it in items:
        w = cell_w(it)
        if x + w + margin > sheet_w and row:
            rows.append(row)
            row, x = [], margin
        row.append(it)
        x += w + margin
    rows.append(row)
    row_h = [max(it[1].shape[0] * it[2] for it in r) + 30 for r in rows]
    strip_scale = 0.5
    fw, fh = int(START_W * strip_scale), int(START_H * strip_scale)
    per_row = 30
    strip_rows = 2 * 3 * ((START_FRAMES + per_row - 1) // per_row)
    top = 46 + 800 + margin + 40
    sheet_h = top + sum(row_h) + margin + 40 + strip_rows * (fh + 6) + 4 * 30 + margin
    sheet = k.opaque(np.broadcast_to(k.colour('#1b1d21'), (sheet_h, sheet_w, 3)).copy())

    texts = []
    # The two windows as players see them, over a coloured desktop.
    states = {0: (64, False, False), 100: (100, True, True)}
    for i, lang in enumerate((0, 100)):
        pos, enabled, hover = states[lang]
        view = window_view(art, lang, pos, SAMPLE_TEXTS[lang], hover=hover, enabled=enabled)
        x0 = margin + i * (950 + margin)
        desk = checker(950, 800)
        # Only the skin's silhouette plus the controls: the desktop shows
        # through transparent skin pixels.
        k.over(desk, view)
        sheet[46:846, x0:x0 + 950] = desk
        texts.append(((x0, 14), ('English, updating: Start and Full check disabled' if lang == 0 else
                                 'Russian, updated: hover on Start, Full check, Close, Website; '
                                 'speed and amount hidden'), big))

    y = top
    texts.append(((margin, y - 34), 'Pictures (zoomed, over a checkerboard)', big))
    for r, rh in zip(rows, row_h):
        x = margin
        for label, pic, zoom in r:
            ph, pw = pic.shape[0] * zoom, pic.shape[1] * zoom
            bgd = checker(pw, ph, '#4a4e57', '#3b3f47', cell=6)
            up = np.repeat(np.repeat(pic, zoom, axis=0), zoom, axis=1)
            k.over(bgd, up)
            sheet[y:y + ph, x:x + pw] = bgd
            texts.append(((x, y + ph + 4), '%s  %dx%d' % (label, pic.shape[1], pic.shape[0]), font))
            x += cell_w((label, pic, zoom)) + margin
        y += rh + 6
    y += 20
    for lang in (0, 100):
        dis, normal, hover = art[('start', lang)]
        for title, frames in (('normal %d' % (lang + 58), normal), ('hover %d' % (lang + 59), hover)):
            texts.append(((margin, y), 'Start %s: all %d frames, 1 of 2 scale' % (title, START_FRAMES), font))
            y += 22
            for i, fr in enumerate(frames):
                im = Image.fromarray(fr, 'RGBA').resize((fw, fh), Image.LANCZOS)
                p = as_float(np.asarray(im))
                cx = margin + (i % per_row) * (fw + 6)
                cy = y + (i // per_row) * (fh + 6)
                bgd = k.opaque(np.broadcast_to(k.colour('#2a2420'), (fh, fw, 3)).copy())
                k.over(bgd, p)
                sheet[cy:cy + fh, cx:cx + fw] = bgd
            y += ((START_FRAMES + per_row - 1) // per_row) * (fh + 6) + 8
    im = Image.fromarray(k.to_bytes(sheet)[..., :3], 'RGB')
    d = ImageDraw.Draw(im)
    for (tx, ty), text, f in texts:
        d.text((tx, ty), text, font=f, fill=(225, 220, 205))
    im = im.crop((0, 0, sheet_w, min(y + margin, sheet_h)))
    im.save(path, compress_level=6)


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    outdir = sys.argv[1]
    rng = np.random.default_rng(20261215)  # random seed of the textures
    art = make_all(rng)
    write_all(art, outdir)
    ok, lines = contrast_report(art)
    reach_ok, reach_lines = reach_report()
    for line in lines + reach_lines:
        print(line)
    contact_sheet(art, os.path.join(outdir, 'contact-sheet.png'))
    if not ok:
        print('build_art: a label does not reach %.1f:1 against its plate' % MIN_CONTRAST,
              file=sys.stderr)
        return 1
    if not reach_ok:
        print('build_art: a speed or amount text reaches past the area kept clear for it',
              file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
