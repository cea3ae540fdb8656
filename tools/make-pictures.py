#!/usr/bin/python3
"""Draws the game's ten pictures as 8-bit RGBA PNG files under Pictures/.

    /usr/bin/python3 tools/make-pictures.py [output folder]

The output folder defaults to the repository's Pictures folder. Everything is drawn
from code (shapes lit from the upper left, quantised to a small palette, with dark
outlines), so each run writes exactly the same bytes. Needs Pillow (python3-pil).

Sheets and their cells (cells are numbered row by row):
  Characters/Robo.png   256x192, 4x3 cells of 64: 0-3 walk (0 stands), 4-7 dash
                        (4 is also the throw), 8 in the air rising, 9 falling,
                        10-11 empty. Faces right; feet on the bottom row.
  Characters/Boss.png   192x144, 4x3 cells of 48: 0-3 attack wind-up, 4-6 float,
                        7 empty, 8-10 thunder casting, 11 thunder finish. Faces
                        left; the casting hand is about 17 px left of the centre.
  Systems/Battery.png   128x32, 4 cells of 32: charge 0 (empty) to 3 (full).
  Systems/Arrow.png     32x32, points up.
  Systems/Caution.png   32x32, warning sign.
  Systems/Forbidden.png 32x32, wall tile that repeats vertically.
  Stage/Orb.png         32x32, shield orb resting on the bottom row.
  Stage/Cloud.png       32x32.
  Stage/Star.png        160x32, 5 cells of 32: twinkle frames 0-4.
  Stage/Mapchip.png     128x64, 4x2 cells of 32: 0 floor A, 1 platform middle,
                        2 platform right end, 3 platform left end, 4 pillar left
                        half, 5 narrow pillar (spare), 6 pillar right half, 7 floor B.

Pixels that are not part of a picture are fully transparent; no visible pixel is
pure black, so the pictures also draw right where black is the transparent colour.
"""

import math
import os
import random
import sys

from PIL import Image

# ---------------------------------------------------------------------------
# Palette

OUTLINE = (28, 18, 44)

STEEL = [(78, 86, 134), (134, 148, 198), (198, 210, 238), (246, 249, 255)]
BLUE = [(34, 50, 124), (52, 98, 198), (92, 158, 242), (168, 214, 255)]
IRON = [(46, 46, 76), (76, 78, 116), (114, 118, 158), (156, 162, 196)]
GLASS = [(20, 24, 54), (32, 42, 84), (52, 68, 120)]
CYAN = [(40, 170, 200), (120, 250, 240), (232, 255, 255)]
RED = [(132, 24, 52), (214, 54, 74), (255, 124, 116), (255, 206, 196)]
GOLD = [(134, 78, 26), (214, 152, 38), (255, 214, 92), (255, 246, 196)]
GREEN = [(24, 100, 62), (52, 176, 84), (132, 236, 108), (220, 255, 190)]
PURPLE = [(44, 22, 70), (78, 40, 112), (120, 66, 160), (170, 114, 212)]
PLUM = [(30, 14, 48), (54, 26, 80), (86, 44, 116)]
MAGENTA = [(112, 20, 84), (196, 48, 140), (255, 116, 196), (255, 214, 240)]
STONE = [(40, 36, 70), (64, 58, 104), (94, 88, 142), (132, 126, 180), (180, 174, 222)]
CLOUD = [(140, 128, 196), (186, 180, 230), (226, 224, 250), (250, 250, 255)]
FLAME = [(236, 96, 36), (255, 170, 52), (255, 236, 140), (255, 255, 232)]
SPARK = [(70, 110, 230), (140, 210, 255), (236, 250, 255)]

LIGHT = (-0.6, -0.8, 0.9)
_len = math.sqrt(sum(c * c for c in LIGHT))
LIGHT = tuple(c / _len for c in LIGHT)


def darker(ramp, steps=1):
    """The same ramp moved down: used for the far limbs of a character."""
    return [ramp[max(0, i - steps)] for i in range(len(ramp))]


# ---------------------------------------------------------------------------
# Canvas and shapes. Coordinates are in pixel-edge units: pixel (x, y) covers
# x..x+1, y..y+1 and is tested at its centre.

class Canvas:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [[None] * w for _ in range(h)]

    def get(self, x, y):
        if 0 <= x < self.w and 0 <= y < self.h:
            return self.px[y][x]
        return None

    def set(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = c

    def filled(self, x, y):
        return self.get(x, y) is not None


def shade(normal, ramp, bias=0.0):
    d = sum(a * b for a, b in zip(normal, LIGHT)) + bias
    n = len(ramp)
    if n == 2:
        cuts = [0.25]
    elif n == 3:
        cuts = [0.05, 0.62]
    elif n == 4:
        cuts = [-0.05, 0.45, 0.86]
    else:
        cuts = [-0.35, 0.05, 0.45, 0.86]
    i = 0
    while i < len(cuts) and d >= cuts[i]:
        i += 1
    return ramp[i]


def paint(cv, shape, colour, bias=0.0):
    """Fills the pixels inside shape; shape(px, py) gives a surface normal or None.
    colour is a ramp (list, lit by the normal) or one RGB tuple."""
    for y in range(cv.h):
        for x in range(cv.w):
            n = shape(x + 0.5, y + 0.5)
            if n is None:
                continue
            if isinstance(colour, list):
                cv.px[y][x] = shade(n, colour, bias)
            else:
                cv.px[y][x] = colour


def ellipse(cx, cy, rx, ry):
    def f(px, py):
        u, v = (px - cx) / rx, (py - cy) / ry
        r2 = u * u + v * v
        if r2 > 1.0:
            return None
        return (u, v, math.sqrt(1.0 - r2))
    return f


def rrect(x0, y0, x1, y1, rad, bevel=None):
    """Rounded rectangle with a flat face and edges rounded over `bevel` pixels."""
    if bevel is None:
        bevel = max(rad, 1.0)

    def f(px, py):
        if px < x0 or px > x1 or py < y0 or py > y1:
            return None
        qx = min(max(px, x0 + rad), x1 - rad)
        qy = min(max(py, y0 + rad), y1 - rad)
        if rad > 0 and (px - qx) ** 2 + (py - qy) ** 2 > rad * rad:
            return None
        bx = min(max(px, x0 + bevel), x1 - bevel)
        by = min(max(py, y0 + bevel), y1 - bevel)
        u, v = (px - bx) / bevel, (py - by) / bevel
        r2 = u * u + v * v
        if r2 > 1.0:
            s = 1.0 / math.sqrt(r2)
            u, v, r2 = u * s, v * s, 1.0
        return (u, v, math.sqrt(1.0 - r2))
    return f


def _closest(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    L2 = dx * dx + dy * dy
    t = 0.0 if L2 == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / L2))
    return ax + t * dx, ay + t * dy, t


def capsule(ax, ay, bx, by, ra, rb=None):
    """A limb from a to b, radius ra at a and rb at b, lit as a cylinder."""
    if rb is None:
        rb = ra

    def f(px, py):
        qx, qy, t = _closest(px, py, ax, ay, bx, by)
        r = ra + (rb - ra) * t
        d2 = (px - qx) ** 2 + (py - qy) ** 2
        if d2 > r * r:
            return None
        u, v = (px - qx) / r, (py - qy) / r
        return (u, v, math.sqrt(max(0.0, 1.0 - u * u - v * v)))
    return f


def polygon(pts, normal=(0.0, 0.0, 1.0)):
    def f(px, py):
        inside = False
        j = len(pts) - 1
        for i in range(len(pts)):
            xi, yi = pts[i]
            xj, yj = pts[j]
            if (yi > py) != (yj > py) and px < (xj - xi) * (py - yi) / (yj - yi) + xi:
                inside = not inside
            j = i
        return normal if inside else None
    return f


def with_normal(inside, normal_shape):
    """Cut of `inside`, lit with the normals of `normal_shape` (or flat outside it)."""
    def f(px, py):
        if inside(px, py) is None:
            return None
        n = normal_shape(px, py)
        return n if n is not None else (0.0, 0.0, 1.0)
    return f


def line(cv, x0, y0, x1, y1, c):
    x0, y0, x1, y1 = int(round(x0)), int(round(y0)), int(round(x1)), int(round(y1))
    dx, dy = abs(x1 - x0), -abs(y1 - y0)
    sx = 1 if x0 < x1 else -1
    sy = 1 if y0 < y1 else -1
    err = dx + dy
    while True:
        cv.set(x0, y0, c)
        if x0 == x1 and y0 == y1:
            break
        e2 = 2 * err
        if e2 >= dy:
            err += dy
            x0 += sx
        if e2 <= dx:
            err += dx
            y0 += sy


def blit(dst, src, ox=0, oy=0, outline=OUTLINE):
    """Puts layer src on dst, first ringing it with the outline colour."""
    if outline is not None:
        for y in range(-1, src.h + 1):
            for x in range(-1, src.w + 1):
                if src.filled(x, y):
                    continue
                if (src.filled(x - 1, y) or src.filled(x + 1, y)
                        or src.filled(x, y - 1) or src.filled(x, y + 1)):
                    dst.set(x + ox, y + oy, outline)
    for y in range(src.h):
        for x in range(src.w):
            c = src.px[y][x]
            if c is not None:
                dst.set(x + ox, y + oy, c)


def layer(w, h, *ops):
    """A new layer with the given (shape, colour[, bias]) fills painted in order."""
    cv = Canvas(w, h)
    for op in ops:
        paint(cv, *op)
    return cv


# ---------------------------------------------------------------------------
# The robot (64 x 64 cells, faces right, feet on row 63)

def robot_leg(cv_out, hip, foot, far, bend=1.0):
    """A leg from the hip to the ankle (knee pushed by `bend`) with its boot; the sole
    of a boot on the ground line is row 62 and its outline row 63."""
    hx, hy = hip
    fx, fy = foot
    kx = (hx + fx) / 2 + bend * 1.5
    ky = (hy + fy) / 2
    metal = darker(IRON) if far else IRON
    leg = layer(64, 64,
                (capsule(hx, hy, kx, ky, 3.2, 3.0), metal),
                (capsule(kx, ky, fx, fy - 1, 3.0, 2.8), metal))
    blit(cv_out, leg)
    boot = layer(64, 64, (rrect(fx - 4.5, fy - 2.0, fx + 6.0, fy + 4.0, 2.5, 2.0),
                          darker(BLUE) if far else BLUE))
    sole = int(fy + 3)
    for x in range(64):
        if boot.filled(x, sole):
            boot.set(x, sole, IRON[0] if far else IRON[1])
    blit(cv_out, boot)


def robot_arm(cv_out, shoulder, hand, ramp, hand_ramp):
    sx, sy = shoulder
    hx, hy = hand
    arm = layer(64, 64,
                (capsule(sx, sy, hx, hy, 2.6, 2.4), ramp),
                (ellipse(hx, hy + 0.5, 3.4, 3.4), hand_ramp))
    blit(cv_out, arm)


def robot(p):
    cv = Canvas(64, 64)
    bx, by = p.get('body', (0, 0))
    hx, hy = p.get('head', (0, 0))
    hx += bx
    hy += by

    if p.get('speed'):
        for (x0, y, n) in ((3, 31 + by, 9), (0, 40 + by, 12), (5, 49 + by, 7)):
            for i in range(n):
                cv.set(x0 + i, y, CLOUD[1] if i < n // 2 else CLOUD[3])

    if p.get('flame'):
        fl, fy = p['flame'], 43 + by
        fx = 17 + bx
        flame = Canvas(64, 64)
        paint(flame, ellipse(fx - fl / 2, fy, fl / 2 + 1, 3.2), FLAME[0])
        paint(flame, ellipse(fx - fl / 3 + 0.5, fy, fl / 3 + 0.5, 2.0), FLAME[1])
        paint(flame, ellipse(fx - 1.5, fy, 2.5, 1.2), FLAME[3])
        blit(cv, flame, outline=None)

    # Far limbs, drawn first and in darker colours.
    robot_arm(cv, (29 + bx, 37 + by), p['far_hand'], darker(STEEL), darker(BLUE))
    robot_leg(cv, (29 + bx, 47 + by), p['far_foot'], True, p.get('far_bend', 1.0))

    # Backpack thruster.
    pack = layer(64, 64, (rrect(15 + bx, 34 + by, 25 + bx, 47 + by, 3, 3), IRON))
    for y in (38, 41, 44):
        for x in range(17, 21):
            pack.set(x + bx, y + by, IRON[0])
    blit(cv, pack)

    robot_leg(cv, (34 + bx, 47 + by), p['near_foot'], False, p.get('near_bend', 1.0))

    # Torso with chest plate and light.
    torso = layer(64, 64,
                  (rrect(22 + bx, 32 + by, 42 + bx, 50 + by, 5, 5), STEEL),
                  (rrect(28 + bx, 36 + by, 41 + bx, 46 + by, 2.5, 2.5), BLUE))
    for (x, y, c) in ((34, 40, RED[1]), (35, 40, RED[2]), (34, 41, RED[0]), (35, 41, RED[1])):
        torso.set(x + bx, y + by, c)
    for x in range(23, 42):
        if torso.get(x + bx, 48 + by) is not None:
            torso.set(x + bx, 48 + by, IRON[2])
    blit(cv, torso)

    # Head: antenna, helmet, ear, visor and eyes.
    ant = Canvas(64, 64)
    paint(ant, capsule(27.5 + hx, 11 + hy, 25.5 + hx, 6 + hy, 1.0), IRON[2])
    paint(ant, ellipse(24.8 + hx, 4.8 + hy, 2.7, 2.7), RED)
    blit(cv, ant)
    head = layer(64, 64,
                 (rrect(16 + hx, 10 + hy, 47 + hx, 34 + hy, 9, 7), STEEL),
                 (ellipse(21.5 + hx, 24 + hy, 3.6, 4.2), BLUE))
    head.set(21 + hx, 23 + hy, BLUE[3])
    visor = layer(64, 64, (rrect(28 + hx, 16 + hy, 46 + hx, 29 + hy, 4.5, 4), GLASS))
    blit(head, visor)
    eyes = p.get('eyes', 'open')
    for ex, top, bot in ((33, 19, 25), (40, 19, 26)):
        if eyes == 'closed':
            for x in range(ex - 1, ex + 3):
                head.set(x + hx, 23 + hy, CYAN[1])
            continue
        for y in range(top, bot):
            for x in (ex, ex + 1):
                c = CYAN[1]
                if y == top or y == bot - 1:
                    c = CYAN[0]
                head.set(x + hx, y + hy, c)
        head.set(ex + hx, top + 1 + hy, CYAN[2])
    for i in range(4):
        head.set(30 + i + hx, 18 + hy + (0 if i < 3 else 1), GLASS[2])
    # Helmet shine.
    for (x, y) in ((22, 13), (23, 13), (24, 13), (21, 14), (22, 14)):
        head.set(x + hx, y + hy, STEEL[3])
    blit(cv, head)

    robot_arm(cv, (34 + bx, 37 + by), p['near_hand'], STEEL, BLUE)
    return cv


ROBOT_POSES = [
    # 0: standing (also the first walk frame)
    dict(far_hand=(27, 46), near_hand=(36, 46), far_foot=(28, 59), near_foot=(35, 59)),
    # 1: stride, near leg forward, far arm forward
    dict(body=(0, 1), far_hand=(43, 44), near_hand=(26, 46),
         far_foot=(23, 59), near_foot=(40, 59), far_bend=-0.5),
    # 2: passing, far foot lifted
    dict(body=(0, 0), far_hand=(33, 47), near_hand=(32, 47),
         far_foot=(30, 56), near_foot=(34, 59), far_bend=1.5),
    # 3: stride, far leg forward, near arm forward
    dict(body=(0, 1), far_hand=(23, 45), near_hand=(41, 45),
         far_foot=(39, 59), near_foot=(25, 59), near_bend=-0.5),
    # 4: dash / throw: leaning in, near arm thrown forward
    dict(body=(2, 1), head=(2, 1), far_hand=(21, 43), near_hand=(52, 35),
         far_foot=(21, 58), near_foot=(43, 59), far_bend=-1.0),
    # 5-7: dash cycle with the thruster lit
    dict(body=(2, 1), head=(2, 1), far_hand=(46, 42), near_hand=(24, 44),
         far_foot=(20, 56), near_foot=(42, 58), far_bend=-2.0, flame=9, speed=True),
    dict(body=(2, 0), head=(2, 1), far_hand=(35, 45), near_hand=(33, 45),
         far_foot=(29, 55), near_foot=(37, 59), far_bend=2.0, flame=12, speed=True),
    dict(body=(2, 1), head=(2, 1), far_hand=(22, 44), near_hand=(46, 42),
         far_foot=(42, 58), near_foot=(22, 56), near_bend=-2.0, flame=8, speed=True),
    # 8: in the air, rising
    dict(body=(0, -1), far_hand=(20, 31), near_hand=(47, 26),
         far_foot=(29, 55), near_foot=(38, 56), far_bend=2.5, near_bend=2.5),
    # 9: in the air, falling
    dict(body=(0, 0), head=(0, -1), far_hand=(19, 45), near_hand=(45, 46),
         far_foot=(26, 59), near_foot=(39, 59), far_bend=-1.0, near_bend=1.0),
]


def make_robot():
    sheet = Canvas(256, 192)
    for i, pose in enumerate(ROBOT_POSES):
        blit(sheet, robot(pose), (i % 4) * 64, (i // 4) * 64, outline=None)
    return sheet


# ---------------------------------------------------------------------------
# The boss (48 x 48 cells, faces left, floating; casting hand near (7, 24))

def boss_hand(cv, x, y, point, ramp=PURPLE):
    """A floating gauntlet; its claws point along the unit vector `point`."""
    px, py = point
    h = Canvas(48, 48)
    for k in (-1, 0, 1):
        ax, ay = x + px * 2.5 - py * k * 2.2, y + py * 2.5 + px * k * 2.2
        paint(h, capsule(ax, ay, ax + px * 2.8, ay + py * 2.8, 1.1, 0.6), GOLD)
    paint(h, ellipse(x, y, 3.6, 3.6), ramp)
    cx, cy = x - px * 3.0, y - py * 3.0
    paint(h, capsule(cx + py * 1.6, cy - px * 1.6, cx - py * 1.6, cy + px * 1.6, 1.3), GOLD)
    blit(cv, h)


def glow(cv, x, y, r, ramp=MAGENTA):
    g = Canvas(48, 48)
    paint(g, ellipse(x, y, r, r), ramp[1])
    if r > 2.0:
        paint(g, ellipse(x, y, r * 0.66, r * 0.66), ramp[2])
    paint(g, ellipse(x - 0.2, y - 0.2, max(0.8, r * 0.33), max(0.8, r * 0.33)), ramp[3])
    blit(cv, g, outline=ramp[0])


def bolt(cv, pts):
    """A small zigzag of lightning, light core with a blue rim."""
    b = Canvas(48, 48)
    for (x0, y0), (x1, y1) in zip(pts, pts[1:]):
        line(b, x0, y0, x1, y1, SPARK[2])
    blit(cv, b, outline=SPARK[0])


def boss(p):
    cv = Canvas(48, 48)
    dy = p.get('bob', 0)
    ph = p.get('tail', 0)

    if p.get('back_hand'):
        bx, by, bp = p['back_hand']
        boss_hand(cv, bx, by, bp, darker(PURPLE))

    # Robe with three trailing wisps (they sway with `tail`).
    w = [(0, 0), (1, -1), (0, 1)][ph]
    robe_pts = [(17, 22 + dy), (37, 22 + dy), (40, 30 + dy), (41.5 + w[0], 37 + dy),
                (44 + w[0], 44 + w[1] + dy), (37, 39 + dy), (34 + w[1], 45.5 + dy),
                (30, 39 + dy), (25 + w[0], 44 + w[1] + dy), (22, 37 + dy), (16, 33 + dy),
                (14.5, 27 + dy)]
    robe = Canvas(48, 48)
    paint(robe, with_normal(polygon(robe_pts), ellipse(27, 28 + dy, 15, 15)), PURPLE, -0.1)
    # Lining seen at the hem.
    hem = polygon([(22, 36 + dy), (30, 38.5 + dy), (37, 38.5 + dy), (41, 36 + dy),
                   (44 + w[0], 44 + w[1] + dy), (37, 39 + dy), (34 + w[1], 45.5 + dy),
                   (30, 39 + dy), (25 + w[0], 44 + w[1] + dy)])
    for y in range(48):
        for x in range(48):
            if robe.filled(x, y) and hem(x + 0.5, y + 0.5) is not None:
                robe.px[y][x] = MAGENTA[0] if y < 40 + dy else MAGENTA[1]
    # Gold trim down the front and across the chest.
    for y in range(24 + dy, 37 + dy):
        robe.set(23, y, GOLD[1])
        robe.set(24, y, GOLD[2] if y < 30 + dy else GOLD[1])
    blit(cv, robe)

    # Amulet.
    am = layer(48, 48, (ellipse(24, 28 + dy, 3.0, 3.0), GOLD),
               (ellipse(23.8, 27.8 + dy, 1.6, 1.6), MAGENTA))
    am.set(23, 27 + dy, MAGENTA[3])
    blit(cv, am)

    # Horns.
    horns = Canvas(48, 48)
    paint(horns, capsule(21, 9 + dy, 17.5, 4 + dy, 2.2, 1.6), GOLD)
    paint(horns, capsule(17.5, 4 + dy, 16, 2.0 + dy, 1.6, 0.6), GOLD)
    paint(horns, capsule(31, 8 + dy, 35, 4 + dy, 2.2, 1.6), darker(GOLD))
    paint(horns, capsule(35, 4 + dy, 35.8, 2.0 + dy, 1.6, 0.6), darker(GOLD))
    blit(cv, horns)

    # Hood with the face in its shadow.
    hood = Canvas(48, 48)
    paint(hood, ellipse(26.5, 15.5 + dy, 11.5, 10.5), PURPLE)
    paint(hood, ellipse(21.5, 17 + dy, 6.6, 6.6), PLUM[0])
    paint(hood, polygon([(15, 15 + dy), (21, 10 + dy), (28, 13 + dy), (25, 17 + dy),
                         (16, 19 + dy)]), PLUM[1])
    eye = p.get('eyes', GOLD)
    for (x, y, c) in ((17, 16, 2), (18, 16, 3), (19, 17, 2), (18, 17, 1),
                      (22, 17, 2), (23, 16, 3), (24, 16, 2), (23, 17, 1)):
        hood.set(x, y + dy, eye[min(c, len(eye) - 1)])
    # Gem on the brow and a shine on the hood.
    for (x, y, c) in ((25, 7, MAGENTA[2]), (26, 7, MAGENTA[1]), (25, 8, MAGENTA[1]),
                      (26, 8, MAGENTA[0]), (29, 7, PURPLE[3]), (30, 7, PURPLE[3]),
                      (31, 8, PURPLE[3])):
        hood.set(x, y + dy, c)
    blit(cv, hood)

    if p.get('front_hand'):
        fx, fy, fp = p['front_hand']
        boss_hand(cv, fx, fy, fp)

    for g in p.get('glows', ()):
        glow(cv, *g)
    for b in p.get('bolts', ()):
        bolt(cv, b)
    return cv


S2 = math.sqrt(0.5)
BOSS_POSES = [
    # 0-3: attack wind-up, the casting hand gathering power in front
    dict(front_hand=(15, 31, (-S2, S2)), back_hand=(41, 29, (S2, S2)),
         glows=[(12, 34, 1.6)]),
    dict(front_hand=(11, 25, (-1, 0)), back_hand=(41, 28, (S2, S2)),
         glows=[(6.5, 24.5, 2.6)]),
    dict(front_hand=(14, 15, (-S2, -S2)), back_hand=(41, 27, (S2, S2)),
         glows=[(10.5, 10, 3.6)], eyes=MAGENTA),
    dict(front_hand=(12, 24, (-1, 0)), back_hand=(41, 31, (S2, S2)),
         glows=[(6, 24, 4.8)], eyes=MAGENTA),
    # 4-6: floating
    dict(bob=0, tail=0, front_hand=(12, 30, (-S2, S2)), back_hand=(41, 30, (S2, S2))),
    dict(bob=-1, tail=1, front_hand=(12, 29, (-S2, S2)), back_hand=(41, 28, (S2, S2))),
    dict(bob=0, tail=2, front_hand=(12, 31, (-S2, S2)), back_hand=(41, 31, (S2, S2))),
    None,
    # 8-10: thunder casting, hands raised beside the hood, sparks arcing over it
    dict(tail=0, front_hand=(9, 13, (-S2, -S2)), back_hand=(40, 12, (S2, -S2)), eyes=SPARK,
         bolts=[[(8, 8), (10, 4), (14, 5), (17, 2)], [(35, 3), (38, 5), (41, 8)]]),
    dict(tail=1, front_hand=(8, 12, (-S2, -S2)), back_hand=(41, 11, (S2, -S2)), eyes=SPARK,
         bolts=[[(7, 7), (9, 3), (13, 4)], [(29, 2), (33, 4), (36, 1), (40, 3), (43, 6)]]),
    dict(tail=2, front_hand=(9, 13, (-S2, -S2)), back_hand=(40, 12, (S2, -S2)), eyes=SPARK,
         bolts=[[(9, 8), (12, 5), (11, 2)], [(19, 2), (22, 4), (26, 1)], [(38, 2), (42, 6)]]),
    # 11: thunder finish, both hands flung up, a bolt shooting up between them
    dict(tail=1, bob=1, front_hand=(7, 7, (-S2, -S2)), back_hand=(40, 6, (S2, -S2)),
         eyes=SPARK, glows=[(26, 3, 2.4, [SPARK[0], SPARK[1], SPARK[2], SPARK[2]])],
         bolts=[[(26, 3), (24, 1)], [(9, 3), (13, 5), (17, 2), (21, 4)],
                [(31, 4), (35, 2), (39, 5), (42, 2)]]),
]


def make_boss():
    sheet = Canvas(192, 144)
    for i, pose in enumerate(BOSS_POSES):
        if pose is not None:
            blit(sheet, boss(pose), (i % 4) * 48, (i // 4) * 48, outline=None)
    return sheet


# ---------------------------------------------------------------------------
# Small system pictures

def make_battery():
    sheet = Canvas(128, 32)
    fills = {3: GREEN, 2: GOLD, 1: RED}
    for hp in range(4):
        cv = Canvas(32, 32)
        body = layer(32, 32, (rrect(3, 9, 27, 24, 2.5, 2), IRON),
                     (rrect(27, 13, 30, 20, 1, 1), IRON))
        paint(body, rrect(5, 11, 25, 22, 1, 1), GLASS[0])
        for seg in range(3):
            x0 = 6 + seg * 6.5
            if seg < hp:
                paint(body, rrect(x0, 12, x0 + 5.5, 21, 1, 2), fills[hp])
                body.set(int(x0) + 1, 13, fills[hp][3])
            else:
                paint(body, rrect(x0, 12, x0 + 5.5, 21, 1, 2), GLASS[1])
        if hp == 0:
            for i in range(5):
                body.set(13 + i, 14 + i, RED[1])
                body.set(17 - i, 14 + i, RED[1])
        blit(cv, body)
        blit(sheet, cv, hp * 32, 0, outline=None)
    return sheet


def make_arrow():
    cv = Canvas(32, 32)
    a = Canvas(32, 32)
    head = [(16, 2), (29, 16), (21, 16), (21, 29), (11, 29), (11, 16), (3, 16)]
    paint(a, polygon(head), GOLD[2])
    # Shading: right half darker, a bright ridge on the left.
    for y in range(32):
        for x in range(32):
            if a.filled(x, y):
                if x >= 16:
                    a.px[y][x] = GOLD[1]
                if x >= 16 and (a.get(x + 1, y) is None or a.get(x, y + 1) is None):
                    a.px[y][x] = GOLD[0]
                if x < 16 and (a.get(x - 1, y) is None or a.get(x, y - 1) is None):
                    a.px[y][x] = GOLD[3]
    blit(cv, a)
    return cv


def make_caution():
    cv = Canvas(32, 32)
    t = Canvas(32, 32)
    paint(t, polygon([(16, 1.5), (31, 28.5), (1, 28.5)]), GOLD[1])
    paint(t, polygon([(16, 5.5), (27.2, 26.2), (4.8, 26.2)]), GOLD[2])
    paint(t, polygon([(16, 8.5), (19, 14), (13, 14)]), GOLD[3])
    paint(t, rrect(14, 10, 18, 20, 1.8, 1), OUTLINE)
    paint(t, rrect(14, 21.5, 18, 25, 1.6, 1), OUTLINE)
    blit(cv, t, outline=RED[0])
    return cv


def make_forbidden():
    cv = Canvas(32, 32)
    for y in range(32):
        for x in range(32):
            band = ((x + y) // 4) % 2
            c = RED[1] if band else RED[0]
            if x in (0, 31):
                c = OUTLINE
            elif x in (1, 30):
                c = RED[3]
            elif x in (2, 29):
                c = RED[2]
            elif y == 0:
                c = RED[2]
            elif y == 31:
                c = (84, 14, 36)
            cv.px[y][x] = c
    # A small stop sign in the middle of the panel.
    s = Canvas(32, 32)
    paint(s, ellipse(16, 16, 7.5, 7.5), RED[3])
    paint(s, ellipse(16, 16, 5.6, 5.6), RED[1])
    paint(s, rrect(11.5, 14.5, 20.5, 17.5, 1, 1), RED[3])
    blit(cv, s)
    return cv


# ---------------------------------------------------------------------------
# Stage pictures

def make_orb():
    cv = Canvas(32, 32)
    # Cradle: a gold cup whose foot stands on the bottom row.
    cradle = layer(32, 32, (rrect(9, 24, 23, 31, 2, 2), GOLD), (rrect(6, 22, 26, 26, 2, 2), GOLD))
    blit(cv, cradle)
    orb = Canvas(32, 32)
    paint(orb, ellipse(16, 13, 11, 11), MAGENTA, 0.1)
    # A rune-like inner swirl and a big shine.
    for (x, y) in ((13, 13), (14, 14), (15, 15), (16, 15), (17, 14), (18, 12), (18, 11), (17, 10)):
        orb.set(x, y, MAGENTA[3])
    for (x, y) in ((10, 7), (11, 6), (12, 6), (10, 8), (9, 9)):
        orb.set(x, y, (255, 255, 255))
    blit(cv, orb)
    return cv


def make_cloud():
    cv = Canvas(32, 32)
    c = Canvas(32, 32)
    # A flat base, then the puffs back to front, each lit as its own ball.
    paint(c, rrect(3, 18, 30, 26, 4, 4), CLOUD, -0.2)
    for (x, y, rx, ry) in ((26.5, 20.5, 4.5, 4.2), (8.5, 19.5, 6, 5.5), (22.5, 15.5, 5.8, 5.8),
                           (15, 13, 7, 7)):
        paint(c, ellipse(x, y, rx, ry), CLOUD, 0.1)
    blit(cv, c, outline=CLOUD[0])
    return cv


def star_frame(arm, diag, core, dim=False):
    cv = Canvas(32, 32)
    cx = cy = 16.0
    cols = [(255, 255, 255), (255, 240, 170), (170, 200, 255)]
    if dim:
        cols = [(255, 240, 170), (200, 210, 255), (120, 140, 220)]
    for y in range(32):
        for x in range(32):
            dx, dy = x + 0.5 - cx, y + 0.5 - cy
            r = math.hypot(dx, dy)
            on = False
            # Four main rays, wide at the centre and tapering to a point.
            if arm > 0:
                for (a, b) in ((dx, dy), (dy, dx)):
                    if abs(a) < arm and abs(b) < max(0.5, 2.2 * (1 - abs(a) / arm)):
                        on = True
            if diag > 0:
                u, v = (dx + dy) * S2, (dx - dy) * S2
                for (a, b) in ((u, v), (v, u)):
                    if abs(a) < diag and abs(b) < max(0.5, 1.2 * (1 - abs(a) / diag)):
                        on = True
            if r < core:
                on = True
            if not on:
                continue
            if r < core:
                c = cols[0]
            elif r < max(core + 2, arm * 0.45):
                c = cols[1]
            else:
                c = cols[2]
            cv.px[y][x] = c
    return cv


def make_star():
    sheet = Canvas(160, 32)
    frames = [star_frame(5, 0, 1.6), star_frame(10, 4, 2.2), star_frame(15, 8, 2.9),
              star_frame(11, 6, 2.2), star_frame(6, 0, 1.5, dim=True)]
    for i, f in enumerate(frames):
        blit(sheet, f, i * 32, 0, outline=None)
    return sheet


def speckle(cv, rng, x0, y0, x1, y1, cols, n):
    for _ in range(n):
        x, y = rng.randint(x0, x1), rng.randint(y0, y1)
        if cv.filled(x, y):
            cv.set(x, y, rng.choice(cols))


def floor_tile(rng, base):
    cv = Canvas(32, 32)
    for y in range(32):
        for x in range(32):
            cv.px[y][x] = STONE[base]
    for x in range(32):
        cv.set(x, 0, STONE[base + 1])
        cv.set(x, 1, STONE[base + 1] if x < 31 else STONE[base])
        cv.set(x, 31, STONE[base - 1])
        cv.set(x, 30, STONE[base - 1] if x > 0 else STONE[base])
    for y in range(32):
        cv.set(0, y, STONE[base + 1] if y < 31 else STONE[base - 1])
        cv.set(31, y, STONE[base - 1] if y > 0 else STONE[base + 1])
    # An engraved inner panel.
    for i in range(4, 28):
        cv.set(i, 4, STONE[base - 1])
        cv.set(4, i, STONE[base - 1])
        cv.set(i, 27, STONE[base + 1])
        cv.set(27, i, STONE[base + 1])
    cv.set(4, 27, STONE[base])
    cv.set(27, 4, STONE[base])
    speckle(cv, rng, 2, 2, 29, 29, [STONE[base - 1], STONE[base + 1]], 12)
    return cv


def platform(rng, left_end, right_end):
    cv = Canvas(32, 32)
    x0 = 2.5 if left_end else -8
    x1 = 29.5 if right_end else 40
    slab = Canvas(32, 32)
    paint(slab, rrect(x0, 0, x1, 31, 3 if (left_end or right_end) else 0, 3), STONE[1:], 0.0)
    # Face: a gold band on top, stone blocks below it.
    for y in range(32):
        for x in range(32):
            if not slab.filled(x, y):
                continue
            if y < 5:
                slab.px[y][x] = GOLD[2] if y == 1 else GOLD[1] if y < 4 else GOLD[0]
            elif y in (17,) or (y > 5 and (x + (8 if y > 17 else 0)) % 16 == 0):
                slab.px[y][x] = STONE[1]
            elif y == 29 or y == 30:
                slab.px[y][x] = STONE[1]
    if left_end:
        for y in range(32):
            for x in range(3, 6):
                if slab.filled(x, y) and slab.filled(x - 1, y) and 5 <= y < 29:
                    slab.px[y][x] = STONE[3]
                    break
    speckle(slab, rng, 0, 6, 31, 28, [STONE[1], STONE[3]], 14)
    blit(cv, slab, outline=OUTLINE)
    # Only the rounded ends carry an outline at the sides; the middle joins seamlessly.
    if not left_end:
        for y in range(32):
            if cv.px[y][0] == OUTLINE:
                cv.px[y][0] = slab.px[y][0]
    return cv


def pillar_half(rng, side):
    """side 0: left half of a 56-px shaft (x 4..31); side 1: right half (x 0..27)."""
    cv = Canvas(32, 32)
    shaft = Canvas(32, 32)
    off = 0 if side == 0 else -32
    for y in range(32):
        for x in range(32):
            gx = x - off  # 0..63 across both halves
            if gx < 4 or gx > 59:
                continue
            u = (gx + 0.5 - 32) / 28.0
            n = (u, 0.0, math.sqrt(max(0.0, 1 - u * u)))
            c = shade(n, STONE[1:], 0.15)
            # Flutes: a dark groove and a lit rim every 8 px.
            if (gx - 4) % 8 == 7:
                c = STONE[1] if u > -0.4 else STONE[2]
            elif (gx - 4) % 8 == 0 and gx > 4:
                c = STONE[4] if u < 0 else STONE[3]
            shaft.px[y][x] = c
    speckle(shaft, rng, 0, 0, 31, 31, [STONE[1]], 6)
    blit(cv, shaft)
    # The shaft repeats vertically: drop the outline on the top and bottom rows.
    for y in (0, 31):
        for x in range(32):
            if cv.px[y][x] == OUTLINE and shaft.px[y][x] is not None:
                cv.px[y][x] = shaft.px[y][x]
    return cv


def narrow_pillar(rng):
    cv = Canvas(32, 32)
    shaft = Canvas(32, 32)
    for y in range(32):
        for x in range(6, 26):
            u = (x + 0.5 - 16) / 10.0
            c = shade((u, 0.0, math.sqrt(max(0.0, 1 - u * u))), STONE[1:], 0.15)
            if x in (11, 16, 21):
                c = STONE[1]
            shaft.px[y][x] = c
    blit(cv, shaft)
    for y in (0, 31):
        for x in range(32):
            if cv.px[y][x] == OUTLINE and shaft.px[y][x] is not None:
                cv.px[y][x] = shaft.px[y][x]
    return cv


def make_mapchip():
    rng = random.Random(20240601)
    sheet = Canvas(128, 64)
    chips = [
        floor_tile(rng, 2),                 # 0 floor A
        platform(rng, False, False),        # 1 platform middle
        platform(rng, False, True),         # 2 platform right end
        platform(rng, True, False),         # 3 platform left end
        pillar_half(rng, 0),                # 4 pillar left
        narrow_pillar(rng),                 # 5 spare
        pillar_half(rng, 1),                # 6 pillar right
        floor_tile(rng, 1),                 # 7 floor B
    ]
    for i, c in enumerate(chips):
        blit(sheet, c, (i % 4) * 32, (i // 4) * 32, outline=None)
    return sheet


# ---------------------------------------------------------------------------
# Output

def to_image(cv):
    """RGBA image; transparent pixels take the colour of a visible neighbour so that
    filtered (scaled) drawing does not bleed dark fringes, with alpha 0."""
    img = Image.new('RGBA', (cv.w, cv.h), (0, 0, 0, 0))
    fill = [[None] * cv.w for _ in range(cv.h)]
    for y in range(cv.h):
        for x in range(cv.w):
            if cv.px[y][x] is not None:
                fill[y][x] = cv.px[y][x]
    for _ in range(2):
        nxt = [row[:] for row in fill]
        for y in range(cv.h):
            for x in range(cv.w):
                if fill[y][x] is None:
                    for (ax, ay) in ((x - 1, y), (x + 1, y), (x, y - 1), (x, y + 1)):
                        if 0 <= ax < cv.w and 0 <= ay < cv.h and fill[ay][ax] is not None:
                            nxt[y][x] = fill[ay][ax]
                            break
        fill = nxt
    data = []
    for y in range(cv.h):
        for x in range(cv.w):
            c = cv.px[y][x]
            if c is not None:
                data.append((c[0], c[1], c[2], 255))
            elif fill[y][x] is not None:
                f = fill[y][x]
                data.append((f[0], f[1], f[2], 0))
            else:
                data.append((0, 0, 0, 0))
    img.putdata(data)
    return img


PICTURES = [
    ('Characters/Robo.png', make_robot, (256, 192)),
    ('Characters/Boss.png', make_boss, (192, 144)),
    ('Systems/Battery.png', make_battery, (128, 32)),
    ('Systems/Arrow.png', make_arrow, (32, 32)),
    ('Systems/Caution.png', make_caution, (32, 32)),
    ('Systems/Forbidden.png', make_forbidden, (32, 32)),
    ('Stage/Orb.png', make_orb, (32, 32)),
    ('Stage/Cloud.png', make_cloud, (32, 32)),
    ('Stage/Star.png', make_star, (160, 32)),
    ('Stage/Mapchip.png', make_mapchip, (128, 64)),
]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(here), 'Pictures')
    for name, make, size in PICTURES:
        cv = make()
        assert (cv.w, cv.h) == size, name
        path = os.path.join(out, *name.split('/'))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        to_image(cv).save(path, format='PNG', optimize=False, compress_level=9)
        print(path)


if __name__ == '__main__':
    main()
