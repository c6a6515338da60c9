"""Every picture the launcher window loads: file, size and pixel format.

One table for the generator and the check. Formats are the PNG colour types:
'RGBA' (truecolour with alpha), 'RGB' (truecolour) and 'P' (8-bit palette).
"""

START_FRAMES = 90
START_W, START_H = 104, 99

# Image pack: id -> (width, height, format).
PACK = {
    -1: (950, 800, 'RGBA'),
    50: (25, 17, 'RGBA'), 51: (25, 17, 'RGBA'),
    55: (24, 17, 'RGBA'), 56: (24, 17, 'RGBA'),
}
for _base in (0, 100):
    for _k in (52, 53, 54):
        PACK[_base + _k] = (26, 26, 'RGBA')
    PACK[_base + 57] = (START_W, START_H, 'RGBA')  # disabled: one frame
    PACK[_base + 58] = (START_W, START_H * START_FRAMES, 'RGBA')  # normal: strip
    PACK[_base + 59] = (START_W, START_H * START_FRAMES, 'RGBA')  # hover: strip

# Pictures stored with the window layout: "Control.Slot" -> (w, h, format).
LAYOUT = {
    'CloseBtn.Picture': (26, 26, 'RGBA'),
    'CloseBtn.OverPict': (26, 26, 'RGBA'),
    'MinBtn.Picture': (22, 22, 'RGBA'),
    'MinBtn.OverPict': (22, 22, 'RGBA'),
    'engBtn.Picture': (19, 12, 'P'),
    'secondlangBtn.Picture': (19, 12, 'P'),
    'WebsiteBtn.Picture': (20, 17, 'RGB'),
    'WebsiteBtn.OverPict': (20, 17, 'RGB'),
    'AccountBtn.OverPict': (77, 77, 'RGBA'),
    'AccountBtn.DownPict': (77, 77, 'RGBA'),
    'DiscordBtn.Picture': (21, 17, 'RGB'),
    'DiscordBtn.OverPict': (21, 17, 'RGB'),
    'FacebookBtn.OverPict': (34, 34, 'RGBA'),
    'FacebookBtn.DownPict': (34, 34, 'RGBA'),
    'InstagramBtn.OverPict': (34, 34, 'RGBA'),
    'InstagramBtn.DownPict': (34, 34, 'RGBA'),
    'ShopBtn.Picture': (18, 16, 'RGB'),
    'ShopBtn.OverPict': (18, 16, 'RGB'),
    'SettingsBtn.OverPict': (34, 34, 'RGBA'),
    'SettingsBtn.DownPict': (34, 34, 'RGBA'),
    'file_progress.Background': (553, 7, 'RGB'),
    'file_progress.Bar': (553, 7, 'RGB'),
    'file_progress.Peak': (62, 9, 'P'),
    'total_progress.Background': (566, 32, 'RGB'),
    'total_progress.Bar': (566, 32, 'RGB'),
    'total_progress.Peak': (76, 32, 'RGBA'),
    'total_progress.Decoration': (566, 32, 'RGBA'),
}

# Where the visible controls sit on the skin (left, top, width, height).
PLACES = {
    'total_progress': (194, 511, 566, 32),
    'CloseBtn': (535, 544, 26, 26),
    'StartBtn': (425, 543, START_W, START_H),
    'FullCheckBtn': (393, 544, 26, 26),
    'WebsiteBtn': (250, 432, 20, 17),
    'DiscordBtn': (273, 431, 21, 17),
    'ShopBtn': (297, 430, 18, 16),
    'SwitchBtn_EN': (197, 436, 25, 17),
    'SwitchBtn_RU': (224, 434, 24, 17),
}

# Labels drawn over the skin: name -> (left, top, width, height, colour).
LABELS = {
    'lblStatus': (228, 493, 433, 19, '#98976F'),
    'Percentage': (664, 493, 58, 19, '#AEAB93'),
    'speedStatus': (229, 554, 124, 21, '#665C52'),
    'downloadStatus': (573, 554, 149, 21, '#665C52'),
}

# The longest texts the speed and amount labels show: the speed and amount
# formats at their widest ("%.1f MB/s" past 1 GB/s; "%.1lf GB / %.1lf GB";
# the manifest's "%.1lf MB de %.1f MB", three digits under its 256 MiB
# limit). Measured in the bold faces the labels get, they fix how far the
# texts can reach on their plates.
LONGEST_TEXTS = {
    'speedStatus': ['9999.9 MB/s', '999 KB/s'],
    'downloadStatus': ['999.9 GB / 999.9 GB', '1000 MB / 1000 MB', '999.9 MB de 999.9 MB'],
}

# Where label text can appear (left, top, width, height): the status line
# and the percentage anywhere in their rectangles; the speed text (left
# aligned) and the amount (right aligned) only as far as their longest texts
# reach, plus a margin. The plates keep their text contrast here; their idle
# motifs sit beside these spans, inside the labels' rectangles.
TEXT_AREAS = {
    'lblStatus': LABELS['lblStatus'][:4],
    'Percentage': LABELS['Percentage'][:4],
    'speedStatus': (229, 554, 76, 21),      # x 229-304
    'downloadStatus': (590, 554, 132, 21),  # x 590-721, to the label's right edge
}

PNG_COLOUR_TYPE = {'RGB': 2, 'P': 3, 'RGBA': 6}


def pack_file(pid):
    return 'pack/%d.png' % pid


def layout_file(name):
    return 'layout/%s.png' % name


def all_files():
    files = [pack_file(i) for i in sorted(PACK)]
    files += [layout_file(n) for n in LAYOUT]
    files.append('contact-sheet.png')
    return files
