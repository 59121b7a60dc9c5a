#!/usr/bin/python3
"""Draws the community's artwork and writes it into the source tree.

    /usr/bin/python3 tools/make_artwork.py

Needs Debian's python3-pil and fonts-nanum. Writes:
  launcher/prism/catpacks/brambleholt/bramble.png  1280x720 RGB, launcher background
  launcher/prism/icons/brambleholt.png             128x128 RGBA, instance icon
  launcher/BrambleHolt.ico                         seven PNG images, 16 to 256 px

Everything is pixel art: each picture is drawn on a small grid and enlarged
by whole pixels. The output depends only on this file, so running it again
gives the same pictures.
"""

import io
import math
import os
import random
import struct
import sys

from PIL import Image, ImageDraw, ImageFont

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FONT = "/usr/share/fonts/truetype/nanum/NanumSquareRoundB.ttf"
TAGLINE = "노을빛 마을에서 시작되는 우리의 모험"


def hexrgb(h):
    h = h.lstrip("#")
    return tuple(int(h[i : i + 2], 16) for i in (0, 2, 4))


def mix(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


BAYER4 = [[0, 8, 2, 10], [12, 4, 14, 6], [3, 11, 1, 9], [15, 7, 13, 5]]


def dither(x, y, t):
    """True where an ordered dither of coverage t (0..1) sets the pixel."""
    return t * 16 > BAYER4[y % 4][x % 4] + 0.5


class Grid:
    """A low-resolution RGB(A) canvas addressed in art pixels."""

    def __init__(self, w, h, mode="RGB", fill=(0, 0, 0)):
        self.w, self.h = w, h
        self.img = Image.new(mode, (w, h), fill)
        self.px = self.img.load()
        self.draw = ImageDraw.Draw(self.img)

    def put(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[x, y] = c

    def get(self, x, y):
        return self.px[x, y]

    def rect(self, x0, y0, x1, y1, c):
        """Fills the inclusive rectangle."""
        for y in range(max(0, y0), min(self.h, y1 + 1)):
            for x in range(max(0, x0), min(self.w, x1 + 1)):
                self.px[x, y] = c

    def enlarge(self, k):
        return self.img.resize((self.w * k, self.h * k), Image.NEAREST)


# ---------------------------------------------------------------------------
# The background: a village at sunset, drawn on 320x180 and enlarged 4 times.

SKY = [hexrgb(c) for c in (
    "#1c1433", "#2a1a45", "#3d2053", "#57265c", "#7a2f5f", "#a03d5c",
    "#c4504f", "#df6d48", "#ef9048", "#f6b458", "#fbd27a", "#fde6a4")]


def sky(g, horizon):
    # Discrete bands blended by ordered dithering, the way pixel artists do
    # gradients with a small palette.
    for y in range(horizon + 1):
        f = (y / horizon) ** 1.15 * (len(SKY) - 1)
        i = min(int(f), len(SKY) - 2)
        t = f - i
        for x in range(g.w):
            g.put(x, y, SKY[i + 1] if dither(x, y, t) else SKY[i])
    rnd = random.Random(7)
    for _ in range(70):
        x, y = rnd.randrange(g.w), rnd.randrange(0, 42)
        if 150 < x < 318 and 6 < y < 70:
            continue  # keep the title's sky clear
        c = hexrgb("#fff4dc") if rnd.random() < 0.3 else hexrgb("#b9a3d6")
        g.put(x, y, c)
        if rnd.random() < 0.12:  # a few brighter twinkles
            for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                g.put(x + dx, y + dy, hexrgb("#8f74b8"))


def sun(g, cx, cy, r):
    glow = [(r + 9, 0.35, "#fde6a4"), (r + 5, 0.6, "#fde6a4"), (r + 2, 1.0, "#fff0c0")]
    for rad, cover, col in glow:
        c = hexrgb(col)
        for y in range(cy - rad, cy + rad + 1):
            for x in range(cx - rad, cx + rad + 1):
                if (x - cx) ** 2 + (y - cy) ** 2 <= rad * rad and dither(x, y, cover):
                    g.put(x, y, mix(g.get(x, y), c, 0.5) if cover < 1 else g.get(x, y))
    core, rim = hexrgb("#fff6d6"), hexrgb("#ffd77a")
    for y in range(cy - r, cy + r + 1):
        for x in range(cx - r, cx + r + 1):
            d = (x - cx) ** 2 + (y - cy) ** 2
            if d <= r * r:
                g.put(x, y, rim if d > (r - 2) ** 2 or y > cy + r * 0.45 else core)
    # Thin strips of haze across the lower half of the sun.
    haze = hexrgb("#f6b458")
    for k, yy in enumerate((cy + 5, cy + 9, cy + 12)):
        for x in range(cx - r, cx + r + 1):
            if (x - cx) ** 2 + (yy - cy) ** 2 <= r * r:
                g.put(x, yy, haze)
                if k == 2:
                    g.put(x, yy + 1, haze)


def cloud(g, x0, y0, length, seed, size=5):
    """A flat-bottomed cloud lit from below by the low sun."""
    rnd = random.Random(seed)
    puffs = []
    x = x0 + size
    while x < x0 + length - size:
        r = rnd.uniform(size * 0.5, size)
        if puffs and rnd.random() < 0.4:
            r *= 1.3
        puffs.append((x, r))
        x += r * rnd.uniform(0.9, 1.4)
    cells = set()
    for px, r in puffs:
        for yy in range(int(y0 - 2 * r), y0 + 1):
            for xx in range(int(px - r * 1.6), int(px + r * 1.6) + 1):
                if ((xx - px) / 1.6) ** 2 + (yy - (y0 - r * 0.6)) ** 2 <= r * r:
                    cells.add((xx, yy))
    shade, body, lit, glow = (hexrgb(c) for c in ("#6e3464", "#a9506e", "#ee8a7a", "#ffd0a0"))
    for xx, yy in cells:
        if (xx, yy - 1) not in cells:
            c = shade
        elif (xx, yy + 1) not in cells:
            c = glow
        elif (xx, yy + 2) not in cells or (xx, yy + 3) not in cells:
            c = lit
        else:
            c = body
        g.put(xx, yy, c)


def ridge(g, base, amp, waves, color, rim=None, rim_color=None, seed=0):
    """Fills a hill line below y = base - amp*f(x); returns the heights."""
    rnd = random.Random(seed)
    phases = [rnd.uniform(0, math.tau) for _ in waves]
    tops = []
    for x in range(g.w):
        h = sum(a * math.sin(x / p + ph) for (a, p), ph in zip(waves, phases))
        top = int(round(base - amp - h))
        tops.append(top)
        for y in range(max(top, 0), g.h):
            g.put(x, y, color)
        if rim is not None and rim(x):
            g.put(x, top, rim_color)
    return tops


def tree(g, x, ground, h, dark, mid, light, trunk):
    g.rect(x, ground - h // 2, x, ground, trunk)
    r = h // 2
    cy = ground - h // 2 - r + 1
    for y in range(cy - r, cy + r + 1):
        for xx in range(x - r, x + r + 1):
            d = (xx - x) ** 2 + (y - cy) ** 2
            if d <= r * r + r:
                # Lit from the sun on the left, shaded on the right.
                lit = (xx - x) + (y - cy) < -r // 2
                g.put(xx, y, light if lit else (dark if (xx - x) > r // 3 else mid))


def house(g, x, ground, w, h, roof, roof_dark, wall, wall_dark, lit_window, chimney=True):
    # Walls, with the side away from the sun in shadow.
    g.rect(x, ground - h, x + w - 1, ground, wall)
    g.rect(x + w - 2, ground - h, x + w - 1, ground, wall_dark)
    # A pitched roof one pixel wider than the walls on each side.
    peak = h // 2 + w // 2
    for i in range(w // 2 + 2):
        y = ground - h - 1 - i
        x0, x1 = x - 1 + i, x + w - i
        if x0 > x1:
            break
        g.rect(x0, y, x1, y, roof)
        g.put(x1, y, roof_dark)
        g.put(x1 - 1, y, roof_dark)
    g.rect(x - 1, ground - h - 1, x + w, ground - h - 1, roof_dark)
    if chimney:
        # The roof covers the chimney's column up to three rows above the
        # walls; the stack rises three more rows above that.
        cx = x + w - 3
        top = ground - h - 7
        g.rect(cx, top, cx + 1, ground - h - 4, hexrgb("#7a625a"))
        g.put(cx + 1, top, hexrgb("#4a3430"))
        g.rect(cx - 1 + 0, top - 1, cx + 2, top - 1, hexrgb("#4a3430"))
        smoke, smoke_lit = hexrgb("#a88aa8"), hexrgb("#e8c8c0")
        sy = top - 3
        for k, (dx, dy) in enumerate(((0, 0), (1, -3), (3, -6), (4, -10))):
            size = 1 + k // 2
            g.rect(cx + dx, sy + dy - size + 1, cx + dx + size, sy + dy, smoke)
            g.put(cx + dx, sy + dy - size + 1, smoke_lit)
    # A lit window and a door.
    wy = ground - h + 2
    g.rect(x + 1, wy, x + 2, wy + 1, lit_window)
    if w >= 8:
        g.rect(x + w - 5, wy, x + w - 4, wy + 1, lit_window)
    g.rect(x + w // 2 - 1, ground - 2, x + w // 2, ground, hexrgb("#3e2418"))


def clock_tower(g, x, ground, w, h):
    stone, stone_dark, stone_lit = hexrgb("#9a8474"), hexrgb("#5e4c48"), hexrgb("#d8b48c")
    g.rect(x, ground - h, x + w - 1, ground, stone)
    g.rect(x + w - 3, ground - h, x + w - 1, ground, stone_dark)
    g.rect(x, ground - h, x, ground, stone_lit)
    # Courses of stone.
    for y in range(ground - h + 3, ground, 4):
        for xx in range(x + 1, x + w - 3):
            if (xx + y // 4) % 4 == 0:
                g.put(xx, y, stone_dark)
    # A ledge under the belfry and the clock face.
    g.rect(x - 1, ground - h + 12, x + w, ground - h + 12, stone_dark)
    cx, cy = x + w // 2 - 1, ground - h + 6
    face, ring = hexrgb("#fbf0d0"), hexrgb("#3a2a26")
    for y in range(cy - 4, cy + 5):
        for xx in range(cx - 4, cx + 5):
            d = (xx - cx) ** 2 + (y - cy) ** 2
            if d <= 16:
                g.put(xx, y, face)
            elif d <= 25:
                g.put(xx, y, ring)
    g.rect(cx, cy - 3, cx, cy, ring)  # hour hand at twelve,
    g.rect(cx, cy, cx + 2, cy, ring)  # minute hand at three: six o'clock-ish light
    g.put(cx + 3, cy + 1, ring)
    # A tall pointed roof with a weather vane.
    roof, roof_dark = hexrgb("#7a2e2a"), hexrgb("#4a1c1e")
    top = ground - h - 1
    half = w // 2 + 1
    rh = 16
    for i in range(rh):
        y = top - i
        spread = half - i * half / rh
        x0, x1 = int(round(x + w / 2 - 0.5 - spread)), int(round(x + w / 2 - 0.5 + spread))
        g.rect(x0, y, x1, y, roof)
        g.rect(max(x0, (x0 + x1) // 2 + 1), y, x1, y, roof_dark)
    vane = hexrgb("#2a1a1c")
    tx = x + w // 2 - 1
    g.rect(tx, top - rh - 4, tx, top - rh, vane)
    g.rect(tx + 1, top - rh - 4, tx + 3, top - rh - 3, hexrgb("#ecbe5c"))
    # A window in the shaft below the ledge.
    g.rect(cx - 1, ground - h + 17, cx, ground - h + 20, hexrgb("#ffd870"))
    g.rect(cx - 1, ground - 4, cx + 1, ground, hexrgb("#3e2418"))


def field(g, poly, base, row, slope, spacing=3):
    """Fills a field polygon with crop rows that lean toward the path."""
    light = mix(base, hexrgb("#fff0c0"), 0.25)
    mask = Image.new("1", (g.w, g.h), 0)
    ImageDraw.Draw(mask).polygon(poly, fill=1)
    m = mask.load()
    for y in range(g.h):
        for x in range(g.w):
            if m[x, y]:
                k = int(x + slope * (y - 120))
                g.put(x, y, row if k % spacing == 0 else (light if k % spacing == 1 else base))


def catmull(points, steps):
    pts = [points[0]] + list(points) + [points[-1]]
    out = []
    for i in range(1, len(pts) - 2):
        p0, p1, p2, p3 = pts[i - 1], pts[i], pts[i + 1], pts[i + 2]
        for s in range(steps):
            t = s / steps
            out.append(tuple(
                0.5 * (2 * b + (-a + c) * t + (2 * a - 5 * b + 4 * c - d) * t * t
                       + (-a + 3 * b - 3 * c + d) * t ** 3)
                for a, b, c, d in zip(p0, p1, p2, p3)))
    out.append(points[-1])
    return out


def path(g, points, fill, edge, pebble):
    """Paints a winding path through (x, y, width) points."""
    samples = catmull(points, 40)
    rows = {}
    for cx, cy, w in samples:
        y = int(round(cy))
        x0, x1 = int(round(cx - w / 2)), int(round(cx + w / 2))
        if y in rows:
            x0, x1 = min(x0, rows[y][0]), max(x1, rows[y][1])
        rows[y] = (x0, x1)
    for y, (x0, x1) in rows.items():
        g.rect(x0, y, x1, y, fill)
    for y, (x0, x1) in rows.items():
        g.put(x0 - 1, y, edge)
        g.put(x1 + 1, y, edge)
        if x1 - x0 > 12:  # worn wheel ruts on the wide part
            g.put(x0 + (x1 - x0) // 3, y, pebble)
            g.put(x1 - (x1 - x0) // 3, y, pebble)
    rnd = random.Random(3)
    for y, (x0, x1) in rows.items():
        if x1 - x0 > 8 and rnd.random() < 0.5:
            g.put(rnd.randint(x0 + 2, x1 - 2), y, hexrgb("#e8be88"))


def fence(g, x0, x1, ground, post, rail):
    for x in range(x0, x1 + 1):
        g.put(x, ground - 4, rail)
        g.put(x, ground - 2, rail)
    for x in range(x0, x1 + 1, 5):
        g.rect(x, ground - 6, x, ground, post)


def bramble(g, cx, cy, r, seed):
    """A bramble bush with berries, the community's namesake."""
    rnd = random.Random(seed)
    dark, mid, light = hexrgb("#1e3420"), hexrgb("#2f5230"), hexrgb("#58803c")
    for y in range(cy - r, cy + r + 1):
        for x in range(cx - 2 * r, cx + 2 * r + 1):
            d = ((x - cx) / 2) ** 2 + (y - cy) ** 2
            if d <= r * r and y <= cy + r // 2:
                lit = (x - cx) / 2 + (y - cy) < -r * 0.6
                g.put(x, y, light if lit else (mid if d < (r - 1) ** 2 else dark))
    for _ in range(r * 3):
        x, y = cx + rnd.randint(-2 * r + 2, 2 * r - 2), cy + rnd.randint(-r + 2, r // 2 - 1)
        if ((x - cx) / 2) ** 2 + (y - cy) ** 2 < (r - 1) ** 2:
            g.put(x, y, hexrgb("#5a1e3c"))
            g.put(x, y - 1, hexrgb("#b0385a"))
    for _ in range(r):
        x, y = cx + rnd.randint(-2 * r + 2, 2 * r - 2), cy + rnd.randint(-r + 2, r // 2 - 1)
        if ((x - cx) / 2) ** 2 + (y - cy) ** 2 < (r - 1) ** 2:
            g.put(x, y, hexrgb("#f0e0c0"))  # a white blossom


def scene():
    g = Grid(320, 180)
    sky(g, 112)
    sun(g, 78, 96, 20)
    cloud(g, 6, 42, 74, 1, 7)
    cloud(g, 92, 60, 50, 2, 5)
    cloud(g, 128, 76, 34, 3, 3)
    cloud(g, 208, 90, 80, 4, 4)
    cloud(g, 290, 72, 40, 5, 3)
    birds = hexrgb("#3a1e3a")
    for bx, by in ((120, 30), (128, 26), (134, 33)):
        g.put(bx - 1, by - 1, birds)
        g.put(bx, by, birds)
        g.put(bx + 1, by - 1, birds)

    # Hills: far haze, then two nearer ridges lit along their tops.
    ridge(g, 104, 6, ((5, 31), (3, 13)), hexrgb("#8a4a6e"), seed=11)
    ridge(g, 110, 4, ((6, 47), (2, 11)), hexrgb("#5e3a5e"),
          rim=lambda x: x % 3 != 0, rim_color=hexrgb("#b8607a"), seed=12)
    ridge(g, 121, 2, ((5, 29), (2, 9)), hexrgb("#33422e"),
          rim=lambda x: True, rim_color=hexrgb("#a0704a"), seed=13)

    # Distant trees on the ridge.
    for tx, th in ((14, 10), (24, 8), (250, 9), (262, 12), (276, 8), (300, 11), (312, 9)):
        tree(g, tx, 121, th, hexrgb("#22301f"), hexrgb("#33462b"), hexrgb("#8a7a3a"),
             hexrgb("#2a1c16"))

    # The village meadow, and the village on it.
    meadow, meadow_lit = hexrgb("#4a5a32"), hexrgb("#8a8a3e")
    g.rect(0, 124, g.w - 1, 131, meadow)
    for x in range(g.w):
        if dither(x, 124, 0.5):
            g.put(x, 124, meadow_lit)
    walls = [(hexrgb("#e8c89a"), hexrgb("#9a7458")), (hexrgb("#d8b488"), hexrgb("#8a6450"))]
    roofs = [(hexrgb("#b0402c"), hexrgb("#6e2420")), (hexrgb("#8e3a2a"), hexrgb("#56221c")),
             (hexrgb("#c0583a"), hexrgb("#7a3024"))]
    window = hexrgb("#ffd870")
    for i, (hx, hw, hh) in enumerate(((112, 10, 7), (126, 8, 6), (188, 12, 8), (203, 9, 6),
                                      (216, 10, 7), (90, 9, 6), (248, 11, 7))):
        wall, wall_dark = walls[i % 2]
        roof, roof_dark = roofs[i % 3]
        house(g, hx, 128, hw, hh, roof, roof_dark, wall, wall_dark, window, chimney=i % 2 == 0)
    clock_tower(g, 150, 128, 11, 40)
    house(g, 168, 129, 11, 7, *roofs[0], *walls[1], window)
    tree(g, 140, 129, 10, hexrgb("#24361f"), hexrgb("#3a5a2a"), hexrgb("#9a8a3a"),
         hexrgb("#3a2418"))
    tree(g, 236, 129, 12, hexrgb("#24361f"), hexrgb("#3a5a2a"), hexrgb("#9a8a3a"),
         hexrgb("#3a2418"))

    # Fields, from the meadow to the bottom edge, split by the path.
    wheat, wheat_row = hexrgb("#d8a448"), hexrgb("#a8782e")
    green, green_row = hexrgb("#6e8a34"), hexrgb("#4e6a2a")
    earth, earth_row = hexrgb("#8a5434"), hexrgb("#62382a")
    lav, lav_row = hexrgb("#8a5a9a"), hexrgb("#5e3e72")
    hedge = hexrgb("#2a3a22")
    grass, grass_dark = hexrgb("#5a7a30"), hexrgb("#48642a")
    for y in range(131, g.h):
        for x in range(g.w):
            g.put(x, y, grass_dark if dither(x, y, 0.3) else grass)
    g.rect(0, 131, g.w - 1, 132, hedge)
    field(g, [(0, 133), (150, 133), (128, 150), (0, 150)], wheat, wheat_row, 1.6)
    field(g, [(0, 152), (126, 152), (100, 179), (0, 179)], green, green_row, 1.9)
    field(g, [(176, 133), (320, 133), (320, 147), (186, 147)], lav, lav_row, -1.5)
    field(g, [(188, 149), (320, 149), (320, 163), (196, 163)], wheat, wheat_row, -1.7)
    field(g, [(198, 165), (320, 165), (320, 179), (206, 179)], earth, earth_row, -1.9, 4)
    g.rect(0, 150, 128, 151, hedge)
    g.rect(186, 147, 319, 148, hedge)
    g.rect(196, 163, 319, 164, hedge)
    # Hedge tops catch the low sun.
    for x in range(g.w):
        for y in (131, 147, 150, 163):
            if g.get(x, y) == hedge and x % 2 == 0:
                g.put(x, y, hexrgb("#4e6a30"))

    # The path from the bottom edge up to the clock tower.
    path(g, [(146, 182, 60), (164, 162, 36), (148, 146, 18), (160, 136, 8), (155, 129, 3)],
         hexrgb("#d4a06a"), hexrgb("#7a4e34"), hexrgb("#b8885a"))
    fence(g, 186, 212, 160, hexrgb("#4a2e20"), hexrgb("#7a5236"))
    fence(g, 96, 124, 152, hexrgb("#4a2e20"), hexrgb("#7a5236"))

    # Brambles in the corners frame the view.
    bramble(g, 14, 172, 9, 21)
    bramble(g, 44, 176, 6, 22)
    bramble(g, 300, 172, 10, 23)
    bramble(g, 270, 177, 6, 24)
    # Grass tufts along the path.
    tuft = hexrgb("#3e5a2a")
    for tx, ty in ((120, 170), (132, 160), (182, 170), (176, 156), (112, 176), (190, 176)):
        g.put(tx, ty, tuft)
        g.put(tx - 1, ty - 1, tuft)
        g.put(tx + 1, ty - 1, tuft)
        g.put(tx, ty - 2, tuft)
    return g


# Title letters on a 6x7 grid; each cell becomes 3x3 art pixels.
GLYPHS = {
    "Z": ["######", "    ##", "   ## ", "  ##  ", " ##   ", "##    ", "######"],
    "E": ["######", "##    ", "##    ", "##### ", "##    ", "##    ", "######"],
    "L": ["##    ", "##    ", "##    ", "##    ", "##    ", "##    ", "######"],
    "K": ["##  ##", "## ## ", "####  ", "###   ", "####  ", "## ## ", "##  ##"],
    "O": [" #### ", "##  ##", "##  ##", "##  ##", "##  ##", "##  ##", " #### "],
    "R": ["##### ", "##  ##", "##  ##", "##### ", "## ## ", "##  ##", "##  ##"],
    "A": [" #### ", "##  ##", "##  ##", "######", "##  ##", "##  ##", "##  ##"],
}


def title(g, text, right, top, cell):
    width = len(text) * 6 * cell + (len(text) - 1) * cell
    x = right - width
    mask = set()
    for ch in text:
        for r, row in enumerate(GLYPHS[ch]):
            for c, on in enumerate(row):
                if on == "#":
                    for dy in range(cell):
                        for dx in range(cell):
                            mask.add((x + c * cell + dx, top + r * cell + dy))
        x += 7 * cell
    shadow, outline = hexrgb("#24122a"), hexrgb("#3a1a38")
    for mx, my in mask:
        for dx, dy in ((2, 2), (1, 2), (2, 1), (2, 3), (3, 2)):
            g.put(mx + dx, my + dy, shadow)
    for mx, my in mask:
        for dx in (-1, 0, 1):
            for dy in (-1, 0, 1):
                if (mx + dx, my + dy) not in mask:
                    g.put(mx + dx, my + dy, outline)
    height = 7 * cell
    hi, pale, warm = hexrgb("#ffffff"), hexrgb("#fff4dc"), hexrgb("#f8dcaa")
    for mx, my in mask:
        t = (my - top) / height
        c = pale if t < 0.55 else warm
        if (mx, my - 1) not in mask:
            c = hi
        g.put(mx, my, c)
    return x - 7 * cell + 6 * cell, top + height


def tagline(img, text, right, top):
    """Writes the Korean tagline in crisp pixels (drawn at half size, doubled)."""
    font = ImageFont.truetype(FONT, 18)
    w = int(font.getlength(text)) + 8
    small = Image.new("L", (w, 26), 0)
    d = ImageDraw.Draw(small)
    d.fontmode = "1"
    d.text((3, 2), text, font=font, fill=255)
    glyph = small.point(lambda v: 255 if v else 0).resize((w * 2, 52), Image.NEAREST)
    outline = small.point(lambda v: 255 if v else 0)
    grown = Image.new("L", small.size, 0)
    for dx in (-1, 0, 1):
        for dy in (-1, 0, 1):
            grown.paste(255, (dx, dy), outline)
    grown = grown.resize((w * 2, 52), Image.NEAREST)
    x = right - w * 2 + 6
    img.paste(hexrgb("#2a1430"), (x + 2, top + 4), grown)
    img.paste(hexrgb("#3a1a38"), (x, top), grown)
    img.paste(hexrgb("#ffe6b4"), (x, top), glyph)


def make_background():
    g = scene()
    title(g, "ZELKORA", 308, 12, 3)
    img = g.enlarge(4)
    tagline(img, TAGLINE, 308 * 4, 12 * 4 + 21 * 4 + 22)
    return img


# ---------------------------------------------------------------------------
# The instance icon: a house with a red roof on green ground, in a wooden
# frame with rounded corners. Drawn on 32x32 and enlarged 4 times.


def rounded_inset(n, x, y, radius, k):
    """True when pixel (x, y) of an n-square lies inside the rounded square
    inset by k pixels."""
    r = max(radius - k, 0)
    lo, hi = k, n - 1 - k
    if not (lo <= x <= hi and lo <= y <= hi):
        return False
    cx = min(max(x, lo + r), hi - r)
    cy = min(max(y, lo + r), hi - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r + r * 0.8


def ring_depth(n, x, y, radius, limit):
    """How many pixels deep (x, y) lies inside the rounded square, up to
    limit; -1 outside it."""
    depth = -1
    for k in range(limit + 1):
        if not rounded_inset(n, x, y, radius, k):
            break
        depth = k
    return depth


def house_icon():
    n = 32
    g = Grid(n, n, "RGBA", (0, 0, 0, 0))
    P = {k: hexrgb(v) + (255,) for k, v in dict(
        outline="#2a180c", wood="#9a6638", grain="#74482a", wood_hi="#c89058",
        inner="#4a2c18", sky0="#6cb8e8", sky1="#9ad2f0", sky2="#cdeef8",
        cloud="#ffffff", cloud_sh="#d4ecf6", hill="#9ccc6a", grass_hi="#9ad85a",
        grass="#5eac3a", grass_dk="#3e8230", roof="#d83c2a", roof_tile="#b82e20",
        roof_hi="#f4704e", roof_line="#5c1610", wall="#f4e0b4", wall_sh="#d0ae7c",
        beam="#7a4a28", door="#7a4424", knob="#ecbe5c", glass="#ffd870",
        glass_hi="#fff4c0", brick="#a0523e", brick_dk="#5e2c22", path="#dcae74",
        path_dk="#b88a58", bush="#2e6e2a", bush_hi="#4e9a36").items()}

    # The scene inside the frame (interior 4..27).
    for y in range(n):
        t = y / 20
        for x in range(n):
            band = P["sky0"] if t < 0.35 else (P["sky1"] if t < 0.7 else P["sky2"])
            if 0.3 < t < 0.4 and dither(x, y, 0.5):
                band = P["sky1"]
            if 0.65 < t < 0.75 and dither(x, y, 0.5):
                band = P["sky2"]
            g.put(x, y, band)
    for x, y, c in ((20, 6, "cloud"), (21, 6, "cloud"), (22, 6, "cloud"), (19, 7, "cloud"),
                    (20, 7, "cloud"), (21, 7, "cloud"), (22, 7, "cloud"), (23, 7, "cloud"),
                    (24, 7, "cloud"), (19, 8, "cloud_sh"), (20, 8, "cloud_sh"),
                    (21, 8, "cloud_sh"), (22, 8, "cloud_sh"), (23, 8, "cloud_sh"),
                    (24, 8, "cloud_sh"), (7, 9, "cloud"), (8, 9, "cloud"), (6, 10, "cloud"),
                    (7, 10, "cloud"), (8, 10, "cloud"), (9, 10, "cloud"), (6, 11, "cloud_sh"),
                    (7, 11, "cloud_sh"), (8, 11, "cloud_sh"), (9, 11, "cloud_sh")):
        g.put(x, y, P[c])
    for x in range(n):
        top = 18 - round(1.5 * math.sin(x / 4.0 + 1.0))
        g.rect(x, top, x, 20, P["hill"])
    g.rect(0, 21, n - 1, n - 1, P["grass"])
    g.rect(0, 21, n - 1, 21, P["grass_hi"])
    for x, y in ((5, 24), (8, 26), (22, 25), (25, 23), (19, 27), (6, 22), (26, 26)):
        g.put(x, y, P["grass_dk"])
        g.put(x + 1, y - 1, P["grass_dk"])

    # Path from the door to the bottom of the frame.
    for y in range(22, n):
        half = 1 + (y - 22) // 3
        g.rect(15 - half, y, 16 + half, y, P["path"])
        g.put(15 - half, y, P["path_dk"])
        g.put(16 + half, y, P["path_dk"])

    # Walls 9..22 x 14..21, shaded on the right, with timber corners.
    g.rect(9, 14, 22, 21, P["wall"])
    g.rect(20, 14, 22, 21, P["wall_sh"])
    g.rect(8, 13, 8, 21, P["beam"])
    g.rect(23, 13, 23, 21, P["beam"])
    g.rect(8, 21, 23, 21, P["beam"])
    # Door and two lit windows.
    g.rect(14, 16, 17, 21, P["beam"])
    g.rect(15, 17, 16, 21, P["door"])
    g.put(16, 19, P["knob"])
    for wx in (10, 19):
        g.rect(wx, 15, wx + 2, 18, P["beam"])
        g.rect(wx + 1, 16, wx + 1, 17, P["glass"])
        g.put(wx + 1, 16, P["glass_hi"])

    # Chimney on the right slope, then the roof over it.
    g.rect(20, 5, 21, 9, P["brick"])
    g.rect(21, 5, 21, 9, P["brick_dk"])
    g.rect(19, 4, 22, 4, P["brick_dk"])
    for k in range(9):  # apex at row 4, eaves at row 12
        y = 4 + k
        x0, x1 = 15 - k - 1, 16 + k + 1
        if k == 0:
            x0, x1 = 15, 16
        g.rect(x0, y, x1, y, P["roof"] if k % 2 == 0 else P["roof_tile"])
        g.rect(x0, y, min(x0 + 1, x1), y, P["roof_line"])
        g.rect(max(x1 - 1, x0), y, x1, y, P["roof_line"])
        if 0 < k < 8:
            g.put(x0 + 2, y, P["roof_hi"])
    g.rect(6, 13, 25, 13, P["roof_line"])
    g.rect(7, 12, 24, 12, P["roof_line"])
    g.rect(8, 12, 23, 12, P["roof_tile"])
    for x in range(10, 22, 3):
        g.put(x, 9 + (x % 2), P["roof_hi"])
    # Bushes against the walls.
    for bx in (5, 25):
        g.rect(bx - 1, 19, bx + 2, 21, P["bush"])
        g.rect(bx, 18, bx + 1, 18, P["bush"])
        g.put(bx, 19, P["bush_hi"])
        g.put(bx + 1, 18, P["bush_hi"])

    # The frame: outline, light bevel at the top and left, wood with grain,
    # and a dark inner edge; outside the rounded corners stays transparent.
    for y in range(n):
        for x in range(n):
            d = ring_depth(n, x, y, 6, 4)
            if d < 0:
                g.put(x, y, (0, 0, 0, 0))
            elif d == 0:
                g.put(x, y, P["outline"])
            elif d == 1:
                g.put(x, y, P["wood_hi"] if x + y < n - 1 else P["wood"])
            elif d == 2:
                grain = (y if x in (2, n - 3) else x) % 5 == 0
                g.put(x, y, P["grain"] if grain else P["wood"])
            elif d == 3:
                g.put(x, y, P["inner"])
    return g.enlarge(4)


# ---------------------------------------------------------------------------
# The program's icon: a seedling with two leaves growing from a mound of
# earth, three golden sparkles, on a dark-brown rounded square with a
# golden-orange border. Each size is drawn on its own pixel grid, so that
# the small ones stay crisp instead of being shrunk from a big picture.

ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)

SEED = {k: hexrgb(v) + (255,) for k, v in dict(
    edge="#1a0e06", border="#e89a2c", border_hi="#ffcc62", border_dk="#a8621a",
    bg="#3e2616", bg_dk="#2c190e",
    soil="#8a5430", soil_hi="#b47846", soil_dk="#5a341c", pebble="#c8946a",
    stem="#4e9a2e", stem_hi="#86cc4e", leaf="#62b83a", leaf_hi="#a6e262",
    leaf_dk="#3a8028", vein="#3a7a24", ink="#14280c",
    spark="#ffd24a", spark_hi="#fff6d0", spark_dk="#e8a020").items()}


def leaf_shape(px, py, bx, by, angle, length, width):
    """True inside a pointed leaf that grows from (bx, by) along angle."""
    dx, dy = px - bx, py - by
    ca, sa = math.cos(angle), math.sin(angle)
    u = dx * ca + dy * sa  # along the leaf
    v = -dx * sa + dy * ca  # across it
    if u < 0 or u > length:
        return False
    half = width * math.sin(math.pi * (u / length) ** 0.8) / 2
    return abs(v) <= half


def sparkle(g, cx, cy, arm, colors):
    """A four-pointed star. Small ones are a cross with a bright centre; from
    an arm of 4 up the star has curved sides that pinch toward the points."""
    spark, hi, dk = colors
    if arm < 4:
        for k in range(1, arm + 1):
            c = spark if k < arm or arm == 1 else dk
            for x, y in ((cx + k, cy), (cx - k, cy), (cx, cy + k), (cx, cy - k)):
                g.put(x, y, c)
        if arm == 3:
            for x, y in ((cx + 1, cy + 1), (cx - 1, cy - 1), (cx + 1, cy - 1), (cx - 1, cy + 1)):
                g.put(x, y, spark)
        g.put(cx, cy, hi)
        return
    limit = math.sqrt(arm + 0.5)
    for dy in range(-arm, arm + 1):
        for dx in range(-arm, arm + 1):
            f = math.sqrt(abs(dx)) + math.sqrt(abs(dy))
            if f <= limit:
                g.put(cx + dx, cy + dy, hi if f <= limit * 0.45 else spark)


def icon_radius(n):
    return max(2, round(n * 0.2))


def icon_base(n):
    """The rounded square with its border; returns the grid and the depth
    at which the dark field starts."""
    g = Grid(n, n, "RGBA", (0, 0, 0, 0))
    P = SEED
    radius = icon_radius(n)
    border = max(1, round(n / 14))
    outline = n >= 24  # a dark rim reads well from 24 pixels up

    # Background square and a border with a bevel.
    for y in range(n):
        for x in range(n):
            d = ring_depth(n, x, y, radius, border + 1)
            if d < 0:
                continue
            if outline and d == 0:
                c = P["edge"]
            elif d < border + (1 if outline else 0):
                # A bevel on the outer ring: lit at the top and left.
                c = P["border"]
                if n >= 24 and d == (1 if outline else 0):
                    c = P["border_hi"] if x + y < n - 1 else P["border_dk"]
            else:
                t = y / n
                fade = n >= 48 and t > 0.6 and dither(x, y, (t - 0.6) / 0.15)
                c = P["bg_dk"] if t > 0.75 or fade else P["bg"]
            g.put(x, y, c)

    return g, border + (1 if outline else 0)


def seedling_icon(n):
    g, inner = icon_base(n)
    P = SEED
    radius = icon_radius(n)
    # Mound of earth: a flattened half disc on the bottom of the square.
    mound_w = n * 0.36
    mound_h = n * 0.17
    mx, my = (n - 1) / 2, n - inner - max(1, n * 0.1)
    soil = set()
    for y in range(n):
        for x in range(n):
            ex, ey = (x - mx) / mound_w, (y - my) / mound_h
            if ey <= 0.05 and ex * ex + ey * ey <= 1:
                soil.add((x, y))
    top_of = {}
    for x, y in soil:
        top_of[x] = min(top_of.get(x, n), y)

    # Stem and leaves.
    stem_w = max(1, round(n / 18))
    stem_top = round(n * 0.44)
    stem_base = round(my - mound_h) + 1
    sx = round(mx - stem_w / 2 + 0.5)
    plant = {}
    for y in range(stem_top, stem_base + 1):
        for x in range(sx, sx + stem_w):
            plant[(x, y)] = P["stem_hi"] if x == sx and stem_w > 1 else P["stem"]
    leaf_len, leaf_w = n * (0.27 if n < 32 else 0.3), n * 0.16
    fork = (mx, stem_top + max(1, n * 0.03))
    leaves = (
        (fork[0] - stem_w / 2, fork[1], math.radians(200), 1.0),
        (fork[0] + stem_w / 2, fork[1] - n * 0.02, math.radians(-25), 1.1),
    )
    for y in range(n):
        for x in range(n):
            for bx, by, ang, scale in leaves:
                if leaf_shape(x + 0.5, y + 0.5, bx, by, ang, leaf_len * scale, leaf_w * scale):
                    # Light on the upper edge of each leaf, shade below.
                    ca, sa = math.cos(ang), math.sin(ang)
                    v = -(x + 0.5 - bx) * sa + (y + 0.5 - by) * ca
                    upper = v < 0 if math.cos(ang) > 0 else v > 0
                    plant[(x, y)] = P["leaf_hi"] if upper and n >= 16 else P["leaf"]
    # Leaf edges: the pixels of a leaf that border the open air get shade on
    # the lower side; big sizes also get a midrib.
    for (x, y), c in list(plant.items()):
        if c in (P["leaf"], P["leaf_hi"]) and (x, y + 1) not in plant and n >= 24:
            plant[(x, y)] = P["leaf_dk"]
    if n >= 48:
        for bx, by, ang, scale in leaves:
            for k in range(2, int(leaf_len * scale * 0.8)):
                x = int(bx + k * math.cos(ang))
                y = int(by + k * math.sin(ang))
                if (x, y) in plant:
                    plant[(x, y)] = P["vein"]

    # Dark outline round the plant and the mound, so they stand off the
    # background at every size.
    shape = set(plant) | soil
    if n >= 24:
        for x, y in shape:
            for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                q = (x + dx, y + dy)
                if q not in shape and ring_depth(n, q[0], q[1], radius, inner) >= inner:
                    g.put(q[0], q[1], P["ink"] if q[1] < stem_base else P["soil_dk"])
    for (x, y), c in plant.items():
        g.put(x, y, c)
    rnd = random.Random(n)
    for x, y in soil:
        depth = y - top_of[x]
        c = P["soil_hi"] if depth == 0 else (P["soil_dk"] if y > my - mound_h * 0.15 else P["soil"])
        if x > mx + mound_w * 0.55 and depth > 0:
            c = P["soil_dk"]
        g.put(x, y, c)
    if n >= 32:
        for _ in range(n // 8):
            x = round(mx + rnd.uniform(-0.7, 0.7) * mound_w)
            y = round(my - rnd.uniform(0.25, 0.7) * mound_h)
            if (x, y) in soil and (x, y - 1) in soil:
                g.put(x, y, P["pebble"])

    # Three sparkles round the seedling.
    colors = (P["spark"], P["spark_hi"], P["spark_dk"])
    if n <= 16:
        spots = ((0.25, 0.3, 1), (0.76, 0.24, 1), (0.8, 0.6, 0))
    else:
        big = max(1, round(n / 14))
        spots = ((0.22, 0.22, big), (0.78, 0.17, max(1, big - 1)), (0.8, 0.56, max(1, big - 1)))
    for fx, fy, arm in spots:
        cx, cy = round(fx * (n - 1)), round(fy * (n - 1))
        if arm == 0:
            g.put(cx, cy, P["spark"])
        else:
            sparkle(g, cx, cy, arm, colors)
    return g


# The two smallest sizes are drawn by hand, since every pixel counts there:
# 16 whole, 24 as the plant and sparkles over the drawn square ("." keeps
# the square).
ICON16 = (
    "  BBBBBBBBBBBB  ",
    " BbbSbbbbbbSbbB ",
    "BbbSsSbbbbSsSbbB",
    "BbbbSbbbbbbSbbbB",
    "BbbbbbbbbbbbbbbB",
    "BbllbbbbbbbllbbB",
    "BblllLbbbLlllbbB",
    "BbbkLLLTLLLkbbbB",
    "BbbbbkkTkkbbSbbB",
    "BbbbbbbTbbbSsSbB",
    "BbbbbbbTbbbbSbbB",
    "BbbbbmmTmmbbbbbB",
    "BddmmMMMMMmmdddB",
    "BdMMMMMMMnnnnddB",
    " BnnnnnnnnnnnnB ",
    "  BBBBBBBBBBBB  ",
)
ICON24 = (
    "........................",
    "........................",
    "........................",
    ".......S.......S........",
    ".......S......SsS.......",
    ".....SSsSS.....S........",
    ".......S................",
    ".......S.........lll....",
    "....lll........lllLL....",
    "....LLlll.....llLLLk....",
    "....kLLLll.tTLLLLkk.....",
    ".....kkLLLLtTkkkk.......",
    ".......kkkktT......S....",
    "...........tT.....SsS...",
    "...........tT......S....",
    "...........tT...........",
    "........mmmtTmmm........",
    "......mmMMMMMMMpmm......",
    "....mmMMpMMMMMMnnnmm....",
    "...nMMMMMpMMMnnnnnnnn...",
    "...nnnnnnnnnnnnnnnnnn...",
    "........................",
    "........................",
    "........................",
)
ART_KEYS = dict(B="border", b="bg", d="bg_dk", S="spark", s="spark_hi", l="leaf_hi",
                L="leaf", k="leaf_dk", i="ink", t="stem_hi", T="stem", m="soil_hi",
                M="soil", n="soil_dk", p="pebble")


def paint(g, art):
    for y, row in enumerate(art):
        for x, ch in enumerate(row):
            if ch not in " .":
                g.put(x, y, SEED[ART_KEYS[ch]])
    return g


def icon_image(size):
    if size == 16:
        return paint(Grid(16, 16, "RGBA", (0, 0, 0, 0)), ICON16).img
    if size == 24:
        return paint(icon_base(24)[0], ICON24).img
    # The two big sizes are pixel art on a coarser grid, enlarged by whole
    # pixels, so that they keep the look of the small ones.
    if size == 128:
        return seedling_icon(64).enlarge(2)
    if size == 256:
        return seedling_icon(128).enlarge(2)
    return seedling_icon(size).img


def ico_file(images):
    """An ICO file of PNG images: header, 16-byte directory entries, then
    the images back to back."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for img in images:
        buf = io.BytesIO()
        img.save(buf, "PNG", optimize=True)
        data = buf.getvalue()
        w = img.width if img.width < 256 else 0
        entries += struct.pack("<BBBBHHII", w, w, 0, 0, 0, 32, len(data), offset)
        blobs += data
        offset += len(data)
    return header + entries + blobs


def save_png(img, path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    img.save(path, "PNG", optimize=True)


def main():
    save_png(make_background(), os.path.join(ROOT, "launcher/prism/catpacks/brambleholt/bramble.png"))
    save_png(house_icon(), os.path.join(ROOT, "launcher/prism/icons/brambleholt.png"))
    with open(os.path.join(ROOT, "launcher/BrambleHolt.ico"), "wb") as f:
        f.write(ico_file([icon_image(s) for s in ICON_SIZES]))


if __name__ == "__main__":
    sys.exit(main())
