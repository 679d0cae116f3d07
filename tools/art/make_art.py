#!/usr/bin/python3
"""Draws the launcher's pixel art and copies its fonts into assets/.

Run from anywhere: tools/art/make_art.py [--out DIR]
                   tools/art/make_art.py --loop DIR   (the demo's background loop frames)
Everything is drawn from code with a fixed random seed, so a run gives the same
files again. Needs Debian's python3-pil, python3-fonttools, fonts-dotgothic16,
fonts-inter and fonts-dejavu-core.
"""
import argparse
import random
import shutil
import subprocess
from pathlib import Path

from PIL import Image

ROOT = Path(__file__).resolve().parents[2]

# The interface palette (the same values as data/pixel_art.json's ui_palette).
GOLD = (0xE0, 0xB4, 0x52)
GOLD_LIGHT = (0xF6, 0xDC, 0x8E)
GOLD_DARK = (0x9C, 0x6F, 0x2A)
BRONZE = (0x6B, 0x45, 0x18)
TEXT = (0xDD, 0xD2, 0xBC)
TEXT_DIM = (0x9A, 0x8E, 0x7C)
BG_DEEP = (0x0A, 0x08, 0x0C)
INK = (0x1A, 0x12, 0x08)
EMBER = (0xD6, 0x60, 0x46)

BAYER4 = [[0, 8, 2, 10], [12, 4, 14, 6], [3, 11, 1, 9], [15, 7, 13, 5]]


def rgba(c, a=255):
    return (c[0], c[1], c[2], a)


def mix(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(len(a)))


def dither_pick(colours, t, x, y):
    """Picks from a list of colour stops by t in [0,1] with ordered dithering,
    so a gradient becomes bands with pixel-art edges."""
    t = max(0.0, min(1.0, t)) * (len(colours) - 1)
    i = int(t)
    if i >= len(colours) - 1:
        return colours[-1]
    frac = t - i
    return colours[i + 1] if frac * 16 > BAYER4[y % 4][x % 4] + 0.5 else colours[i]


def upscale(img, factor):
    return img.resize((img.width * factor, img.height * factor), Image.NEAREST)


# ---------------------------------------------------------------------------
# Key art: a dusk landscape, drawn at 320 x 180 and scaled 8 times.

def ridge(rng, width, base, rough, smooth_passes=2):
    """A mountain line: midpoint displacement, then a little smoothing."""
    n = 1
    while n < width:
        n *= 2
    pts = [0.0] * (n + 1)
    pts[0] = rng.uniform(-1, 1)
    pts[n] = rng.uniform(-1, 1)
    step, amp = n, 1.0
    while step > 1:
        half = step // 2
        for i in range(half, n, step):
            pts[i] = (pts[i - half] + pts[i + half]) / 2 + rng.uniform(-amp, amp)
        step, amp = half, amp * 0.55
    for _ in range(smooth_passes):
        pts = [pts[0]] + [(pts[i - 1] + 2 * pts[i] + pts[i + 1]) / 4 for i in range(1, n)] + [pts[n]]
    return [int(base + pts[x] * rough) for x in range(width)]


def key_art_small(embers=True):
    """The scene at its own 320 x 180 pixels, and its stars as (x, y, colour)."""
    W, H = 320, 180
    rng = random.Random(472)
    img = Image.new("RGB", (W, H))
    px = img.load()
    sky = [(10, 8, 12), (20, 13, 28), (38, 20, 42), (70, 28, 48), (118, 44, 48),
           (168, 72, 52), (206, 112, 62), (232, 164, 88)]
    horizon = 118
    for y in range(H):
        for x in range(W):
            px[x, y] = dither_pick(sky, (y / horizon) ** 1.35, x, y)
    # Stars in the upper, darker sky.
    stars = []
    for _ in range(150):
        x, y = rng.randrange(W), rng.randrange(int(horizon * 0.55))
        b = rng.random()
        c = mix((120, 100, 110), (255, 240, 214), b)
        px[x, y] = c
        stars.append((x, y, c))
        if b > 0.93 and 1 < x < W - 2 and 1 < y:
            for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                px[x + dx, y + dy] = mix(px[x + dx, y + dy], c, 0.5)
    # The setting sun, banded near its foot.
    sx, sy, sr = 214, 92, 30
    for y in range(sy - sr, sy + sr + 1):
        for x in range(sx - sr, sx + sr + 1):
            d = ((x - sx) ** 2 + (y - sy) ** 2) ** 0.5
            if d <= sr and 0 <= x < W and 0 <= y < H:
                t = (y - (sy - sr)) / (2 * sr)
                band = y > sy + 2 and ((y - sy) % 7) < (1 + (y - sy) // 9)
                if not band:
                    px[x, y] = dither_pick([(255, 238, 170), (246, 206, 120), (236, 160, 80), (214, 110, 62)], t, x, y)
            elif sr < d <= sr + 6 and 0 <= x < W and 0 <= y < H:
                glow = 1 - (d - sr) / 6
                if glow * 16 > BAYER4[y % 4][x % 4] * 1.4:
                    px[x, y] = mix(px[x, y], (246, 190, 110), 0.35)
    # Thin clouds crossing the sun.
    for cy, cx0, cx1 in ((70, 150, 262), (77, 182, 300), (58, 120, 188), (84, 36, 140)):
        for x in range(cx0, cx1):
            for dy in range(2):
                if rng.random() < 0.92:
                    px[x, cy + dy] = mix(px[x, cy + dy], (110, 44, 52) if dy else (150, 70, 66), 0.75)
    # Mountain layers from far to near; each is darker and has a haze at its foot.
    layers = [
        (100, 16, (92, 44, 62), (120, 60, 70)),
        (112, 18, (58, 28, 46), (82, 40, 56)),
        (126, 16, (34, 18, 32), (50, 26, 42)),
    ]
    for base, rough, col, rim in layers:
        line = ridge(rng, W, base, rough)
        for x in range(W):
            top = line[x]
            for y in range(max(top, 0), H):
                px[x, y] = col
            if 0 <= top < H and (x + top) % 3 != 0:
                px[x, top] = rim
        # haze band
        for y in range(base + 6, min(H, base + 20)):
            a = 0.22 * (1 - (y - base - 6) / 14)
            for x in range(W):
                if a * 16 > BAYER4[y % 4][x % 4] * 0.9:
                    px[x, y] = mix(px[x, y], (200, 110, 80), a * 1.6)
    # A hill town on the right with warm windows.
    hill = ridge(rng, W, 150, 10, 3)
    for x in range(W):
        lift = int(22 * max(0.0, 1 - abs(x - 236) / 70) ** 1.5)
        hill[x] -= lift
    town = (22, 12, 22)
    for x in range(W):
        for y in range(max(hill[x], 0), H):
            px[x, y] = town
    buildings = []
    x = 184
    while x < 292:
        w = rng.randint(5, 10)
        h = rng.randint(8, 22) + int(14 * max(0.0, 1 - abs(x - 236) / 46))
        buildings.append((x, w, h))
        x += w + rng.randint(-1, 1)
    for bx, bw, bh in buildings:
        ground = min(hill[min(max(bx + i, 0), W - 1)] for i in range(bw))
        top = ground - bh
        for xx in range(bx, min(bx + bw, W)):
            for yy in range(top, ground + 2):
                px[xx, yy] = town
        # roof: a peak or a flat top with a chimney
        if rng.random() < 0.6:
            for i in range(bw // 2 + 1):
                for xx in (bx + i, bx + bw - 1 - i):
                    for yy in range(top - (i if i < bw // 2 else bw // 2), top):
                        if 0 <= xx < W:
                            px[xx, yy] = town
        # windows
        for wy in range(top + 3, ground - 1, 4):
            for wx in range(bx + 1, bx + bw - 1, 3):
                if rng.random() < 0.45 and wx < W:
                    px[wx, wy] = rng.choice([(246, 206, 120), (224, 180, 82), (255, 226, 150)])
    # The tower at the heart of the town.
    tx, tw, tg = 232, 7, hill[232] - 30
    for xx in range(tx, tx + tw):
        for yy in range(tg - 8, hill[232] + 1):
            px[xx, yy] = town
    for i in range(5):
        for xx in range(tx - 1 + i, tx + tw + 1 - i):
            px[xx, tg - 9 - i * 2] = town
            px[xx, tg - 10 - i * 2] = town
    px[tx + 3, tg - 20] = town
    px[tx + 3, tg - 21] = GOLD
    for wy in (tg - 4, tg + 4, tg + 12):
        px[tx + 2, wy] = (255, 226, 150)
        px[tx + 4, wy] = (255, 226, 150)
    # Foreground: a dark meadow with grass tufts and embers in the air.
    near = ridge(rng, W, 166, 6, 3)
    for x in range(W):
        for y in range(max(near[x], 0), H):
            px[x, y] = dither_pick([(18, 10, 16), (10, 8, 12)], (y - near[x]) / 12, x, y)
        if rng.random() < 0.5:
            for k in range(rng.randint(1, 3)):
                if near[x] - k >= 0:
                    px[x, near[x] - k] = (18, 10, 16)
    # A lone tree on the left, framing the scene.
    trunk_x = 44
    for yy in range(near[trunk_x] - 34, near[trunk_x] + 1):
        px[trunk_x, yy] = (14, 8, 12)
        px[trunk_x + 1, yy] = (14, 8, 12)
    for _ in range(420):
        ang = rng.uniform(0, 6.283)
        r = rng.random() ** 0.6 * 15
        import math
        xx = int(trunk_x + math.cos(ang) * r * 1.35)
        yy = int(near[trunk_x] - 40 + math.sin(ang) * r * 0.8)
        if 0 <= xx < W and 0 <= yy < H:
            px[xx, yy] = (14, 8, 12)
    if embers:
        for _ in range(60):
            x, y = rng.randrange(W), rng.randrange(104, 178)
            if px[x, y][0] < 60:
                px[x, y] = rng.choice([(246, 206, 120), (224, 180, 82), (214, 96, 70)])
    return img, stars


def key_art():
    return upscale(key_art_small()[0], 8)


def loop_frames(folder, count=24):
    """A seamless loop of the scene with twinkling stars and rising embers, for the
    demo's install folder (assets/launcher/<loop name>/f01.jpg ...)."""
    import math
    base, stars = key_art_small(embers=False)
    rng = random.Random(4720)
    embers = [(rng.randrange(320), rng.randrange(72), rng.choice((1, 2)), rng.random(),
               rng.choice([(246, 206, 120), (224, 180, 82), (214, 96, 70)])) for _ in range(70)]
    phases = [rng.random() for _ in stars]
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    for f in range(count):
        img = base.copy()
        px = img.load()
        t = f / count
        for (x, y, c), ph in zip(stars, phases):
            if px[x, y] == c:
                k = 0.5 + 0.5 * math.cos(2 * math.pi * (t + ph))
                px[x, y] = mix((40, 26, 44), c, 0.35 + 0.65 * k)
        for (x0, y0, speed, ph, c) in embers:
            y = 106 + (y0 - f * 3 * speed) % 72
            x = int(round(x0 + 2 * math.sin(2 * math.pi * (t + ph))))
            if 0 <= x < 320 and px[x, y][0] < 70:
                px[x, y] = c if math.cos(2 * math.pi * (2 * t + ph)) > -0.6 else mix(c, (40, 20, 20), 0.5)
        upscale(img, 4).save(folder / f"f{f + 1:02d}.jpg", quality=85)


# ---------------------------------------------------------------------------
# The mark: a gold Q ring holding "472".

DIGITS = {
    "4": ["1.1", "1.1", "111", "..1", "..1"],
    "7": ["111", "..1", ".1.", ".1.", ".1."],
    "2": ["11.", "..1", ".1.", "1..", "111"],
}


def draw_mark(img, ox, oy, size):
    """Draws the mark on a size x size grid at (ox, oy); size is 64 for the logo."""
    s = size / 64.0
    cx, cy = ox + 30.0 * s, oy + 29.0 * s
    r_out, r_in = 23.5 * s, 13.6 * s
    px = img.load()
    inside = set()
    for y in range(oy, oy + size):
        for x in range(ox, ox + size):
            dx, dy = x - cx, y - cy
            d = (dx * dx + dy * dy) ** 0.5
            ring = r_in <= d <= r_out
            # the tail: a slanted bar from the ring's lower right outwards
            u = (dx + dy) / 1.414
            v = (dx - dy) / 1.414
            tail = 13 * s <= u <= 37.5 * s and abs(v) <= 4.6 * s
            if ring or tail:
                inside.add((x, y))
    ys = [p[1] for p in inside]
    y0, y1 = min(ys), max(ys)
    for (x, y) in inside:
        t = (y - y0) / max(1, y1 - y0)
        px[x, y] = rgba(dither_pick([GOLD_LIGHT, GOLD, GOLD, GOLD_DARK, BRONZE], t, x, y))
    # highlight along the upper-left outer edge, shade along the inner edge
    for (x, y) in inside:
        if (x - 1, y - 1) not in inside and (x, y - 1) not in inside:
            px[x, y] = rgba((255, 244, 200))
        elif (x + 1, y + 1) not in inside and (x, y + 1) not in inside:
            px[x, y] = rgba(BRONZE)
    # dark outline around the whole shape
    for (x, y) in list(inside):
        for dx in (-1, 0, 1):
            for dy in (-1, 0, 1):
                q = (x + dx, y + dy)
                if q not in inside and ox <= q[0] < ox + size and oy <= q[1] < oy + size:
                    px[q[0], q[1]] = rgba(INK)
    # "472" inside the ring, in cream with a one-pixel shadow
    k = max(1, int(round(2 * s)))
    text_w = (3 * 3 + 2) * k
    tx = int(round(cx - text_w / 2 + 0.5))
    ty = int(round(cy - 5 * k / 2 + 0.5))
    for i, ch in enumerate("472"):
        for row, bits in enumerate(DIGITS[ch]):
            for col, b in enumerate(bits):
                if b != "1":
                    continue
                for yy in range(k):
                    for xx in range(k):
                        x = tx + (i * 4 + col) * k + xx
                        y = ty + row * k + yy
                        px[x + 1, y + 1] = rgba(INK)
        for row, bits in enumerate(DIGITS[ch]):
            for col, b in enumerate(bits):
                if b != "1":
                    continue
                for yy in range(k):
                    for xx in range(k):
                        x = tx + (i * 4 + col) * k + xx
                        y = ty + row * k + yy
                        px[x, y] = rgba(TEXT)
    # a spark at the upper right
    for dx, dy, c in ((0, 0, (255, 250, 220)), (1, 0, GOLD_LIGHT), (-1, 0, GOLD_LIGHT), (0, 1, GOLD_LIGHT),
                      (0, -1, GOLD_LIGHT), (2, 0, GOLD), (-2, 0, GOLD), (0, 2, GOLD), (0, -2, GOLD)):
        x, y = int(ox + 54 * s) + dx, int(oy + 8 * s) + dy
        px[x, y] = rgba(c)


def logo(scale):
    base = Image.new("RGBA", (64, 64), (0, 0, 0, 0))
    draw_mark(base, 0, 0, 64)
    return upscale(base, scale)


def icon():
    """The mark on a dark rounded tile, so it reads on light and dark desktops."""
    base = Image.new("RGBA", (64, 64), (0, 0, 0, 0))
    px = base.load()
    for y in range(64):
        for x in range(64):
            cx, cy = min(max(x, 8), 55), min(max(y, 8), 55)
            d = ((x - cx) ** 2 + (y - cy) ** 2) ** 0.5
            if d <= 8:
                edge = d > 6.5 or x in (0, 63) or y in (0, 63)
                px[x, y] = rgba(GOLD_DARK) if edge else rgba(dither_pick([(34, 24, 36), (16, 12, 18)], y / 63, x, y))
    mark = Image.new("RGBA", (64, 64), (0, 0, 0, 0))
    draw_mark(mark, 0, 0, 64)
    mark = mark.resize((52, 52), Image.NEAREST)
    base.alpha_composite(mark, (6, 7))
    return upscale(base, 4)


# ---------------------------------------------------------------------------
# Interface textures. Their corner sizes are the nine-slice corners the
# drawing kit uses, so the frames keep their shape at any size.

def blank(w, h):
    return Image.new("RGBA", (w, h), (0, 0, 0, 0))


def rounded_mask(w, h, cut):
    """True inside a rectangle whose corners are cut by a pixel staircase."""
    stair = {0: cut, 1: max(cut - 1, 0), 2: max(cut - 2, 0)}

    def inside(x, y):
        for (ex, ey) in ((x, y), (w - 1 - x, y), (x, h - 1 - y), (w - 1 - x, h - 1 - y)):
            if ey in stair and ex < stair[ey]:
                return False
            if ex in stair and ey < stair[ex]:
                return False
        return True
    return inside


def framed(w, h, cut, fill_rows, rings):
    """A frame: rings are colours from the outside in (one pixel each), then a
    fill whose colour depends on the row only (so edges stretch cleanly)."""
    img = blank(w, h)
    px = img.load()
    inside = rounded_mask(w, h, cut)
    for y in range(h):
        for x in range(w):
            if not inside(x, y):
                continue
            depth = min(x, y, w - 1 - x, h - 1 - y)
            # pixels on the staircase count as outer ring
            for k in range(1, len(rings) + 1):
                if depth >= k and not inside(x - k, y) or depth >= k and not inside(x + k, y):
                    depth = min(depth, k - 1)
            if depth < len(rings):
                c = rings[depth]
                if callable(c):
                    c = c(x, y)
                px[x, y] = c
            else:
                px[x, y] = fill_rows(y)
    return img


def button(face):
    w, h = 160, 44
    if face == "d":
        top, bottom = (92, 86, 80), (58, 54, 52)
        border, light, dark = (122, 114, 106), (150, 142, 132), (40, 38, 36)
    else:
        top, bottom = {"n": ((186, 132, 50), (116, 74, 28)),
                       "h": ((218, 160, 64), (150, 98, 36)),
                       "p": ((132, 86, 32), (100, 64, 22))}[face]
        border = {"n": GOLD, "h": GOLD_LIGHT, "p": GOLD_DARK}[face]
        light = {"n": GOLD_LIGHT, "h": (255, 240, 190), "p": BRONZE}[face]
        dark = {"n": (74, 44, 16), "h": (96, 60, 22), "p": (150, 104, 40)}[face]
    pressed = face == "p"

    def fill(y):
        if y <= 3:
            return rgba(light if not pressed else dark)
        if y >= h - 4:
            return rgba(dark if not pressed else light)
        return rgba(mix(top, bottom, (y - 4) / (h - 9)))

    def bevel(x, y):
        return rgba(light) if y < h // 2 else rgba(mix(border, (40, 24, 10), 0.35))

    img = framed(w, h, 3, fill, [rgba(INK), rgba(border), bevel])
    px = img.load()
    # gold studs in the four corners (inside the unstretched corner cells)
    stud = GOLD_LIGHT if face != "d" else (170, 160, 150)
    for (sx, sy) in ((6, 6), (w - 7, 6), (6, h - 7), (w - 7, h - 7)):
        px[sx, sy] = rgba(stud)
        for dx, dy in ((1, 0), (0, 1), (-1, 0), (0, -1)):
            px[sx + dx, sy + dy] = rgba(mix(stud, INK, 0.45))
    return img


def bracket_frame(w, h, corner, fill, line, accent, arm):
    """A dark frame with a thin line and gold L-brackets in its corners."""
    img = framed(w, h, 2, lambda y: fill, [rgba(INK), rgba(line)])
    px = img.load()
    for (cx, cy, sx, sy) in ((2, 2, 1, 1), (w - 3, 2, -1, 1), (2, h - 3, 1, -1), (w - 3, h - 3, -1, -1)):
        for i in range(arm):
            for t in range(2):
                px[cx + sx * i, cy + sy * t] = rgba(accent)
                px[cx + sx * t, cy + sy * i] = rgba(accent)
        px[cx + sx * 3, cy + sy * 3] = rgba(GOLD_LIGHT)
    return img


def panel():
    img = bracket_frame(72, 72, 20, (18, 14, 20, 238), (92, 70, 42), GOLD, 12)
    px = img.load()
    # an inner hairline that follows the frame at a distance of five pixels
    for i in range(5, 67):
        for (x, y) in ((i, 5), (i, 66), (5, i), (66, i)):
            if px[x, y][3] > 0 and not (x < 16 and y < 16 or x > 55 and y < 16 or x < 16 and y > 55 or x > 55 and y > 55):
                px[x, y] = (46, 36, 30, 240)
    return img


def card():
    return bracket_frame(48, 48, 12, (14, 11, 16, 214), (70, 56, 40), GOLD_DARK, 8)


def account():
    img = framed(48, 18, 2, lambda y: (34, 26, 36, 228) if y > 2 else (52, 40, 48, 228),
                 [rgba(INK), rgba((110, 86, 52))])
    px = img.load()
    for x in range(3, 45):
        px[x, 2] = rgba(GOLD_DARK)
    return img


def bar():
    return framed(32, 12, 1, lambda y: (8, 6, 10, 232), [rgba(INK), rgba((120, 92, 52)), rgba((26, 20, 22))])


def fill_tex():
    img = blank(8, 4)
    px = img.load()
    for y, c in enumerate([GOLD_LIGHT, GOLD, (200, 150, 62), GOLD_DARK]):
        for x in range(8):
            px[x, y] = rgba(c)
    return img


def gear():
    import math
    img = blank(22, 22)
    px = img.load()
    shape = set()
    for y in range(22):
        for x in range(22):
            dx, dy = x - 10.5, y - 10.5
            d = math.hypot(dx, dy)
            ang = math.atan2(dy, dx)
            tooth = (math.cos(ang * 8) > 0.35)
            if 3.2 <= d <= (9.6 if tooth else 7.4):
                shape.add((x, y))
    for (x, y) in shape:
        t = y / 21
        px[x, y] = rgba(mix(TEXT, TEXT_DIM, t))
    for (x, y) in list(shape):
        for dx in (-1, 0, 1):
            for dy in (-1, 0, 1):
                q = (x + dx, y + dy)
                if q not in shape and 0 <= q[0] < 22 and 0 <= q[1] < 22:
                    px[q] = rgba(INK, 230)
    return img


def window_button(kind, hovered):
    bg = (20, 16, 22, 200)
    line = (92, 70, 42)
    glyph = TEXT_DIM
    if hovered:
        bg, line, glyph = ((150, 56, 40, 240), (240, 140, 110), (255, 240, 214)) if kind == "close" \
            else ((64, 48, 30, 240), GOLD, GOLD_LIGHT)
    img = framed(22, 22, 2, lambda y: bg, [rgba(INK), rgba(line)])
    px = img.load()
    if kind == "min":
        for x in range(6, 16):
            for y in (14, 15):
                px[x, y] = rgba(glyph)
    else:
        for i in range(10):
            for (x, y) in ((6 + i, 6 + i), (15 - i, 6 + i)):
                px[x, y] = rgba(glyph)
                if x + 1 < 16:
                    px[x + 1, y] = rgba(glyph)
    return img


# ---------------------------------------------------------------------------
# Fonts, copied from Debian's font packages with their licences.

def fonts(out):
    dst = out / "fonts"
    dst.mkdir(parents=True, exist_ok=True)
    # The pixel font's Japanese glyphs are dropped: the launcher draws Latin
    # text, and the whole face would add four megabytes to the executable.
    subprocess.run([
        "/usr/bin/python3", "-m", "fontTools.subset",
        "/usr/share/fonts/truetype/dotgothic16/DotGothic16-Regular.ttf",
        "--unicodes=U+0020-007E,U+00A0-017F,U+2000-206F,U+20AC,U+2122,U+2190-21FF,U+2500-259F,U+25A0-25FF",
        "--layout-features=*", "--no-hinting", "--desubroutinize",
        f"--output-file={dst / 'pixel-DotGothic16-subset.ttf'}"], check=True)
    shutil.copy("/usr/share/fonts/opentype/inter/Inter-Regular.otf", dst / "inter-Inter-Regular.otf")
    shutil.copy("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", dst / "symbols-DejaVuSans.ttf")
    shutil.copy("/usr/share/doc/fonts-dotgothic16/copyright", dst / "LICENSE-DotGothic16.txt")
    shutil.copy("/usr/share/doc/fonts-inter/copyright", dst / "LICENSE-Inter.txt")
    shutil.copy("/usr/share/doc/fonts-dejavu-core/copyright", dst / "LICENSE-DejaVuSans.txt")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", default=str(ROOT / "assets"))
    ap.add_argument("--skip-fonts", action="store_true")
    ap.add_argument("--loop", metavar="DIR", help="only write the demo's background loop frames into DIR")
    args = ap.parse_args()
    if args.loop:
        loop_frames(args.loop)
        return
    out = Path(args.out)
    tex = out / "textures"
    tex.mkdir(parents=True, exist_ok=True)

    def png(img, name):
        img.convert("RGBA").save(tex / name, optimize=True)

    key_art().save(tex / "key.jpg", quality=90, optimize=True, subsampling=0)
    png(logo(8), "logo_512.png")
    png(logo(16), "logo_1024.png")
    png(icon(), "icon_256.png")
    for face in "nhpd":
        png(button(face), f"play_{face}.png")
    png(card(), "card.png")
    png(gear(), "gear.png")
    png(panel(), "panel.png")
    png(account(), "account.png")
    png(bar(), "bar.png")
    png(fill_tex(), "fill.png")
    for kind in ("min", "close"):
        png(window_button(kind, False), f"win_{kind}.png")
        png(window_button(kind, True), f"win_{kind}_h.png")
    if not args.skip_fonts:
        fonts(out)


if __name__ == "__main__":
    main()
