"""One palette, taken from the label colours: bronze, olive, taupe,
parchment, near-black, and one warm accent for Start and the progress peak."""

import os

from artkit import colour

PAL = {name: colour(v) for name, v in {
    'black': '#050403',
    'plate': '#1d1813',
    'plate_dark': '#120f0c',
    'status': '#0b0a08',
    'well': '#0d0b09',
    'bronze': '#8a6a40',
    'bronze_dark': '#3b2a18',
    'bronze_light': '#e3c48a',
    'parchment': '#f1e8cf',
    'parch_shade': '#b3a27c',
    'olive': '#98976f',
    'khaki': '#aeab93',
    'taupe': '#665c52',
    'gold_hi': '#fff1c8',
    'gold': '#e6bd6a',
    'gold_deep': '#8e5f28',
    'gold_lo': '#d6a656',
    'title_edge': '#1c120a',
    'glow': '#ffa040',
    'ember': '#ff7a1e',
    'sky_top': '#0c1119',
    'sky_mid': '#262a36',
    'sky_low': '#6a4a45',
    'horizon': '#c98348',
    'sun': '#ffc27a',
    'cloud_dark': '#2a2630',
    'cloud_lit': '#e0945a',
    'star': '#f4efe0',
    'mount_far': '#4c4350',
    'haze': '#8a6656',
    'mount_mid': '#2a242b',
    'mount_near': '#0f0c0e',
    'mist': '#9c7c6c',
    'silhouette': '#120e12',
    'window': '#ffb14a',
    'moon': '#f3e6c4',
}.items()}

FONT_DIRS = ['/usr/share/fonts/truetype', '/usr/share/fonts/opentype']


def _find(name):
    for root in FONT_DIRS:
        for dirpath, _, files in os.walk(root):
            if name in files:
                return os.path.join(dirpath, name)
    raise FileNotFoundError('font file not installed: ' + name)


class _Fonts(dict):
    files = {
        # Display face of the title mark and the Start words (Latin and Cyrillic).
        'title': 'OldStandard-Bold.ttf',
        # The launcher's own label faces, for the preview on the contact sheet.
        'en_bold': 'Caladea-Bold.ttf',
        'en': 'Caladea-Regular.ttf',
        'ru_bold': 'PTF75F.ttf',
        'ru': 'PTF55F.ttf',
        'sheet': 'Caladea-Regular.ttf',
    }

    def __missing__(self, key):
        path = _find(self.files[key])
        self[key] = path
        return path


fonts = _Fonts()
