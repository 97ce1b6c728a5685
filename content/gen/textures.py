"""The show's textures, painted procedurally: every texture is a function of its texel."""
import math
import random

from pngfile import write_png


class Noise:
    """Tileable value noise on a grid of `cells` per side, smooth between lattice points."""

    def __init__(self, seed, cells):
        rnd = random.Random(seed)
        self.cells = cells
        self.grid = [[rnd.random() for _ in range(cells)] for _ in range(cells)]

    def at(self, u, v):  # u, v in [0, 1)
        x, y = u * self.cells, v * self.cells
        x0, y0 = int(math.floor(x)), int(math.floor(y))
        fx, fy = x - x0, y - y0
        fx, fy = fx * fx * (3 - 2 * fx), fy * fy * (3 - 2 * fy)
        c = self.cells
        g = self.grid
        a = g[y0 % c][x0 % c] + (g[y0 % c][(x0 + 1) % c] - g[y0 % c][x0 % c]) * fx
        b = g[(y0 + 1) % c][x0 % c] + (g[(y0 + 1) % c][(x0 + 1) % c] - g[(y0 + 1) % c][x0 % c]) * fx
        return a + (b - a) * fy


def fractal(seed, octaves=4, base=4):
    layers = [Noise(seed * 31 + i, base << i) for i in range(octaves)]

    def f(u, v):
        total, weight, w = 0.0, 0.0, 1.0
        for n in layers:
            total += n.at(u, v) * w
            weight += w
            w *= 0.5
        return total / weight
    return f


def mix(a, b, t):
    t = max(0.0, min(1.0, t))
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def paint(size, fn):
    px = []
    for y in range(size):
        for x in range(size):
            c = fn((x + 0.5) / size, (y + 0.5) / size)
            px.append(c if len(c) == 4 else (c[0], c[1], c[2], 255))
    return px


# --- environment maps: u from the normal's x, v from its y (v = 0 looks up) ---------------------

def chrome(u, v):
    d = v - 0.5
    if d < 0:  # sky above the horizon
        c = mix((255, 255, 255), (40, 70, 160), -d * 2.2)
    else:      # dark ground with a bright rim at the horizon
        c = mix((255, 220, 170), (30, 20, 40), d * 3.0)
    r = math.hypot(u - 0.32, v - 0.28)
    glow = max(0.0, 1 - r * 6)
    return mix(c, (255, 255, 255), glow)


def paint_env(u, v):  # red car paint reflecting the sky
    base = chrome(u, v)
    lum = (base[0] + base[1] + base[2]) / 765
    return (40 + 215 * lum ** 1.5, 5 + 180 * lum ** 6, 5 + 160 * lum ** 6)


def glass_env(u, v):
    base = chrome(u, v)
    return (base[0] * 0.35, base[1] * 0.45, base[2] * 0.6)


water_n = fractal(7, 3, 4)


def water(u, v):  # sky reflection with ripples, partly see-through
    n = water_n(u, v)
    c = mix((40, 90, 120), (150, 200, 220), n * 1.4 - 0.2)
    return (c[0], c[1], c[2], 150 + 60 * n)


# --- surfaces ------------------------------------------------------------------------------------

planet_n = fractal(3, 4, 4)


def planet(u, v):
    t = v + 0.06 * (planet_n(u, v) - 0.5)
    bands = [(230, 190, 140), (200, 120, 70), (240, 220, 180), (170, 90, 60), (220, 170, 110), (250, 235, 200)]
    k = (math.sin(t * 2 * math.pi * 5.0) + math.sin(t * 2 * math.pi * 13.0) * 0.4) * 0.5 + 0.5
    i = int(t * 11) % len(bands)
    c = mix(bands[i], bands[(i + 1) % len(bands)], k)
    storm = math.hypot((u - 0.3) * 2.0, (v - 0.62) * 4.0)
    if storm < 0.12:
        c = mix((190, 70, 50), c, storm / 0.12)
    return c


def ring(u, v):  # u runs from the inner to the outer edge
    k = 0.5 + 0.5 * math.sin(u * 70) * math.sin(u * 23 + 1)
    a = 0 if (0.48 < u < 0.53) else 120 + 120 * k
    c = mix((180, 160, 130), (240, 230, 210), k)
    return (c[0], c[1], c[2], a)


def hull(u, v):
    x, y = int(u * 64), int(v * 64)
    c = (150, 155, 165)
    if x % 16 == 0 or y % 16 == 0:
        c = (90, 95, 105)
    if 20 <= y <= 25 and x % 8 in (2, 3, 4):
        c = (255, 230, 120)
    n = random.Random(x // 16 * 7 + y // 16).random()
    return mix(c, (120, 130, 150), n * 0.4)


def engine(u, v):
    r = math.hypot(u - 0.5, v - 0.5) * 2
    return mix((255, 255, 255), (40, 120, 255), r * 1.2)


stars_n = fractal(11, 4, 4)


def nebula(u, v):
    n = stars_n(u, v)
    c = mix((0, 0, 8), (70, 20, 90), (n - 0.45) * 3)
    c = mix(c, (30, 60, 120), (stars_n(v, u) - 0.55) * 3)
    return c


def tire(u, v):
    r = math.hypot(u - 0.5, v - 0.5) * 2
    a = math.atan2(v - 0.5, u - 0.5)
    if r > 0.72:
        return (30, 30, 32) if int(a * 30) % 2 else (45, 45, 48)
    if r < 0.16:
        return (90, 90, 95)
    spoke = abs(math.sin(a * 2.5)) < 0.25
    return (210, 210, 220) if spoke else (60, 60, 70)


asphalt_n = fractal(5, 3, 8)


def road(u, v):
    g = 60 + 40 * asphalt_n(u, v)
    c = (g, g, g + 4)
    if abs(u - 0.5) < 0.03 and (v % 0.5) < 0.3:
        c = (230, 220, 150)
    if u < 0.04 or u > 0.96:
        c = (220, 220, 220)
    return c


grass_n = fractal(9, 4, 8)


def grass(u, v):
    n = grass_n(u, v)
    return mix((40, 80, 20), (110, 160, 50), n * 1.3 - 0.1)


sky_n = fractal(13, 4, 4)


def sky(u, v):  # v = 0 at the zenith, 1 at the horizon
    c = mix((40, 80, 190), (190, 215, 240), v ** 1.5)
    cloud = sky_n(u, v * 0.5) - 0.5
    if cloud > 0:
        c = mix(c, (255, 255, 255), cloud * 3 * (0.3 + 0.7 * v))
    return c


def skyduck(u, v):
    c = mix((110, 190, 255), (230, 245, 255), v ** 1.2)
    for cx, cy in ((0.2, 0.55), (0.55, 0.7), (0.8, 0.5)):
        for dx, dy, r in ((-0.05, 0, 0.06), (0.0, -0.03, 0.08), (0.06, 0, 0.06)):
            if math.hypot(u - cx - dx, (v - cy - dy) * 2) < r:
                c = (255, 255, 255)
    return c


bed_n = fractal(17, 4, 8)


def bed(u, v):
    n = bed_n(u, v)
    c = mix((70, 60, 40), (140, 120, 80), n)
    if n > 0.62:
        c = (110, 110, 100)
    return c


def reed(u, v):  # blades growing up from the bottom edge
    out = (0, 0, 0, 0)
    for i, (x, h) in enumerate(((0.15, 0.9), (0.35, 0.7), (0.5, 1.0), (0.7, 0.8), (0.85, 0.6))):
        height = 1 - v
        w = 0.05 * (1 - height / h)
        bend = x + 0.06 * math.sin(i) * height * height
        if height < h and abs(u - bend) < w:
            out = (mix((40, 90, 20), (150, 190, 80), height / h)) + (255,)
    if out[3] == 0 and abs(u - 0.5) < 0.035 and 0.0 < v < 0.15:  # the bulrush head
        out = (90, 55, 30, 255)
    return out


def lily(u, v):
    dx, dy = u - 0.5, v - 0.5
    r = math.hypot(dx, dy) * 2
    a = math.atan2(dy, dx)
    if r > 0.95 or (abs(a) < 0.25 and r > 0.1):
        return (0, 0, 0, 0)
    vein = abs(math.sin(a * 7)) < 0.08
    c = mix((40, 110, 40), (90, 160, 60), r)
    return (c[0] * (0.8 if vein else 1), c[1] * (0.8 if vein else 1), c[2], 255)


def flower(u, v):
    dx, dy = u - 0.5, v - 0.5
    r = math.hypot(dx, dy) * 2
    a = math.atan2(dy, dx)
    petal = 0.6 + 0.35 * abs(math.cos(a * 3))
    if r > petal:
        return (0, 0, 0, 0)
    if r < 0.18:
        return (255, 220, 60, 255)
    return mix((255, 255, 255), (240, 120, 180), r / petal) + (255,)


wood_n = fractal(19, 3, 4)


def wood(u, v):
    plank = int(u * 4)
    grain = math.sin((v * 9 + wood_n(u, v) * 3 + plank * 1.7) * math.pi * 2)
    c = mix((90, 60, 35), (150, 105, 60), 0.5 + 0.3 * grain + 0.2 * random.Random(plank).random())
    if (u * 4) % 1 < 0.04:
        c = (40, 25, 15)
    return c


def beam(u, v):
    g = math.sin((u * 3 + wood_n(v, u) * 2) * math.pi * 2)
    return mix((55, 35, 20), (95, 65, 40), 0.5 + 0.4 * g)


def window(u, v):
    if abs(u - 0.5) < 0.05 or abs(v - 0.5) < 0.05 or u < 0.08 or u > 0.92 or v < 0.08 or v > 0.92:
        return (60, 40, 25)
    return mix((255, 250, 220), (170, 200, 255), v)


crate_n = fractal(23, 3, 4)


def crate(u, v):
    c = mix((130, 95, 50), (180, 140, 80), crate_n(u, v))
    if u < 0.1 or u > 0.9 or v < 0.1 or v > 0.9 or abs(u - v) < 0.07:
        c = mix(c, (70, 45, 20), 0.6)
    return c


def cloth(u, v):  # the lamp shade
    k = 0.5 + 0.5 * math.sin(u * 40)
    return mix((120, 30, 20), (200, 70, 40), k)


def flame(u, v):
    h = 1 - v  # 0 at the bottom
    width = 0.42 * (1 - h) ** 0.8 * (1 + 0.25 * math.sin(h * 9))
    d = abs(u - 0.5 - 0.05 * math.sin(h * 7))
    if d > width or h > 0.97:
        return (0, 0, 0, 0)
    core = 1 - d / max(width, 1e-6)
    c = mix((200, 30, 0), (255, 200, 40), core * (1 - h) * 1.5)
    c = mix(c, (255, 255, 200), core ** 3 * (1 - h))
    return c + (90 + 165 * core * (1 - h * 0.7),)


bark_n = fractal(29, 3, 4)


def bark(u, v):
    n = bark_n(u * 0.5, v * 2)
    c = mix((45, 30, 20), (110, 75, 45), n)
    if (u * 8) % 1 < 0.1:
        c = mix(c, (20, 12, 8), 0.7)
    return c


stone_n = fractal(31, 4, 4)


def stone(u, v):
    n = stone_n(u, v)
    return mix((70, 65, 60), (150, 140, 130), n * 1.2)


def feathers(u, v):  # the duck: warm yellow, cartoon-flat with a soft band
    return mix((255, 215, 40), (255, 190, 20), 0.5 + 0.5 * math.sin(v * 12))


def beak(u, v):
    return mix((255, 140, 20), (240, 100, 10), v)


def eye(u, v):
    r = math.hypot(u - 0.5, v - 0.5) * 2
    return (20, 20, 30) if r < 0.45 else (255, 255, 255)


def hills(u, v):
    return mix((90, 190, 70), (60, 150, 50), grass_n(u, v))


TEXTURES = [
    # name, side, painter: numbers follow this order
    ("chrome", 64, chrome), ("paint", 64, paint_env), ("glass", 64, glass_env), ("water", 64, water),
    ("planet", 256, planet), ("ring", 64, ring), ("hull", 64, hull), ("engine", 32, engine),
    ("nebula", 64, nebula), ("tire", 64, tire), ("road", 64, road), ("grass", 64, grass),
    ("sky", 64, sky), ("skyduck", 64, skyduck), ("bed", 64, bed), ("reed", 64, reed),
    ("lily", 64, lily), ("flower", 32, flower), ("wood", 64, wood), ("beam", 64, beam),
    ("window", 64, window), ("crate", 64, crate), ("cloth", 64, cloth), ("flame", 64, flame),
    ("bark", 64, bark), ("stone", 64, stone), ("feathers", 64, feathers), ("beak", 32, beak),
    ("eye", 32, eye), ("hills", 64, hills),
]


def write_all(folder):
    paths = []
    for name, size, fn in TEXTURES:
        path = f"{folder}/{name}.png"
        write_png(path, size, paint(size, fn))
        paths.append(path)
    return paths


def sizes():
    return {name: size for name, size, _ in TEXTURES}
