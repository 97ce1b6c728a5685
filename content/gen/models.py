"""Every object of the show, built from the shapes of meshes.py."""
import math
import random

from meshes import Mesh, flat, gouraud, tex, texg, alpha, env, add

# 5x7 letters of the title.
FONT = {
    "M": ["X...X", "XX.XX", "X.X.X", "X.X.X", "X...X", "X...X", "X...X"],
    "I": ["XXXXX", "..X..", "..X..", "..X..", "..X..", "..X..", "XXXXX"],
    "R": ["XXXX.", "X...X", "X...X", "XXXX.", "X.X..", "X..X.", "X...X"],
    "V": ["X...X", "X...X", "X...X", "X...X", ".X.X.", ".X.X.", "..X.."],
    "E": ["XXXXX", "X....", "X....", "XXXX.", "X....", "X....", "XXXXX"],
    "L": ["X....", "X....", "X....", "X....", "X....", "X....", "XXXXX"],
}


def letter(ch):
    m = Mesh("LET_" + ch, crease=100)
    chrome = env("chrome")
    rows = FONT[ch]
    for r, row in enumerate(rows):
        c = 0
        while c < 5:
            if row[c] != "X":
                c += 1
                continue
            start = c
            while c < 5 and row[c] == "X":
                c += 1
            w = c - start
            m.box(chrome, ((start + w / 2 - 2.5) * 1.0, (3 - r) * 1.0, 0), (w * 1.0, 1.0, 1.2))
    return m


def stars(name, count, radius, seed):
    m = Mesh(name)
    rnd = random.Random(seed)
    colours = [flat((255, 255, 255)), flat((180, 200, 255)), flat((255, 230, 180)), flat((130, 130, 160))]
    for _ in range(count):
        z = rnd.uniform(-1, 1)
        a = rnd.uniform(0, 2 * math.pi)
        r = math.sqrt(1 - z * z)
        d = (r * math.cos(a), z, r * math.sin(a))
        p = tuple(x * radius for x in d)
        # two directions across the line of sight
        up = (0, 1, 0) if abs(d[1]) < 0.9 else (1, 0, 0)
        s1 = cross(d, up)
        s1 = norm(s1)
        s2 = cross(d, s1)
        size = radius * rnd.choice((0.0028, 0.0035, 0.0035, 0.005, 0.008))
        a_ = add(p, tuple(s1[i] * size for i in range(3)))
        b_ = add(p, tuple((-0.5 * s1[i] + 0.87 * s2[i]) * size for i in range(3)))
        c_ = add(p, tuple((-0.5 * s1[i] - 0.87 * s2[i]) * size for i in range(3)))
        col = rnd.choice(colours)
        # face the centre, where the camera is
        if dot(cross(sub(b_, a_), sub(c_, a_)), d) < 0:
            m.tri(col, a_, b_, c_)
        else:
            m.tri(col, a_, c_, b_)
    return m


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def dot(a, b):
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]


def sub(a, b):
    return (a[0] - b[0], a[1] - b[1], a[2] - b[2])


def norm(a):
    l = math.sqrt(dot(a, a))
    return (a[0] / l, a[1] / l, a[2] / l)


def build():
    ms = {}

    def keep(m):
        ms[m.name] = m
        return m

    # intro and space: the star field, the title, a ringed planet, a moon, a ship
    keep(stars("STARS", 900, 300, 1))
    neb = keep(Mesh("NEBULA"))
    neb.sphere(tex("nebula"), (0, 0, 0), 400, seg=16, rings=10, uvrepeat=(3, 2), inside=True)
    for ch in "MIREL" + "V":
        keep(letter(ch))
    planet = keep(Mesh("PLANET"))
    planet.sphere(texg("planet"), (0, 0, 0), 20, seg=24, rings=16)
    rings = keep(Mesh("RINGS"))
    rings.annulus(alpha("ring"), 26, 44, seg=40)
    moon = keep(Mesh("MOON"))
    moon.sphere(gouraud(), (0, 0, 0), 3, seg=12, rings=8)
    ship = keep(Mesh("SHIP", crease=30))
    hull = texg("hull")
    glow = tex("engine")
    # fuselage pointing along -z
    ship.block(hull, [(-1.2, -0.6, -1), (1.2, -0.6, -1), (1.4, -0.7, 4), (-1.4, -0.7, 4),
                      (-0.8, 0.5, -1), (0.8, 0.5, -1), (1.0, 0.7, 4), (-1.0, 0.7, 4)])
    ship.block(hull, [(-0.3, -0.3, -6), (0.3, -0.3, -6), (1.2, -0.6, -1), (-1.2, -0.6, -1),
                      (-0.2, 0.0, -6), (0.2, 0.0, -6), (0.8, 0.5, -1), (-0.8, 0.5, -1)])
    for side in (-1, 1):
        ship.block(hull, [(side * 1.3, -0.2, 0.5), (side * 6, -0.35, 3.2), (side * 6, -0.35, 4), (side * 1.3, -0.2, 4),
                          (side * 1.3, 0.1, 0.5), (side * 6, -0.25, 3.2), (side * 6, -0.25, 4), (side * 1.3, 0.1, 4)][::1] if side > 0 else
                   [(side * 6, -0.35, 3.2), (side * 1.3, -0.2, 0.5), (side * 1.3, -0.2, 4), (side * 6, -0.35, 4),
                    (side * 6, -0.25, 3.2), (side * 1.3, 0.1, 0.5), (side * 1.3, 0.1, 4), (side * 6, -0.25, 4)])
        ship.cylinder(hull, (side * 6, -0.3, 2.5), 0.25, 2.0, seg=6)
    ship.quad(glow, (-0.9, -0.5, 4.01), (0.9, -0.5, 4.01), (0.8, 0.5, 4.01), (-0.8, 0.5, 4.01))
    canopy = keep(Mesh("CANOPY", crease=80))
    canopy.sphere(env("glass"), (0, 0, 0), (0.6, 0.4, 1.5), seg=8, rings=5)

    # car: body, cabin, four wheels, the road, grass, trees
    car = keep(Mesh("SPORTCAR", crease=40))
    paint = env("paint")
    car.block(paint, [(-1.0, 0.3, -2.3), (1.0, 0.3, -2.3), (1.05, 0.3, 2.2), (-1.05, 0.3, 2.2),
                      (-0.9, 0.6, -2.4), (0.9, 0.6, -2.4), (1.05, 0.9, 2.25), (-1.05, 0.9, 2.25)])
    cabin = keep(Mesh("CABIN", crease=40))
    cabin.block(env("glass"), [(-0.9, 0.0, -0.6), (0.9, 0.0, -0.6), (0.95, 0.0, 1.4), (-0.95, 0.0, 1.4),
                               (-0.7, 0.45, 0.0), (0.7, 0.45, 0.0), (0.75, 0.5, 1.1), (-0.75, 0.5, 1.1)])
    spoiler = keep(Mesh("SPOILER"))
    spoiler.box(flat((30, 30, 30)), (0, 1.15, 2.1), (2.0, 0.06, 0.4))
    for side in (-0.8, 0.8):
        spoiler.box(flat((30, 30, 30)), (side, 1.0, 2.1), (0.06, 0.3, 0.2))
    wheel = keep(Mesh("WHEEL", crease=60))
    # axle along x: a cylinder turned on its side
    seg = 14
    tire = tex("tire")
    rim = gouraud()
    r, w = 0.42, 0.3
    ring_pts = [(math.cos(2 * math.pi * j / seg) * r, math.sin(2 * math.pi * j / seg) * r) for j in range(seg)]
    for j in range(seg):
        k = (j + 1) % seg
        (y0, z0), (y1, z1) = ring_pts[j], ring_pts[k]
        wheel.quad(rim, (-w / 2, y0, z0), (-w / 2, y1, z1), (w / 2, y1, z1), (w / 2, y0, z0))
        for sx in (-w / 2, w / 2):
            uv = lambda y, z: (0.5 + z / (2 * r), 0.5 - y / (2 * r))
            if sx > 0:
                wheel.tri(tire, (sx, 0, 0), (sx, y1, z1), (sx, y0, z0), uv(0, 0), uv(y1, z1), uv(y0, z0))
            else:
                wheel.tri(tire, (sx, 0, 0), (sx, y0, z0), (sx, y1, z1), uv(0, 0), uv(y0, z0), uv(y1, z1))
    road = keep(Mesh("ROAD"))
    road.grid(tex("road"), -4, -440, 4, 60, 2, 125, uvrepeat=(1, 31.25))
    field = keep(Mesh("FIELD"))
    cols = [4, 6, 9, 14, 22, 40]
    rows = 50
    for sgn in (-1, 1):
        for c in range(len(cols) - 1):
            xa, xb = sgn * cols[c], sgn * cols[c + 1]
            x0, x1 = min(xa, xb), max(xa, xb)
            field.grid(texg("grass"), x0, -440, x1, 60, 1, rows, y=-0.02, uvrepeat=((x1 - x0) / 8, 60))
    tree = keep(Mesh("TREE", crease=50))
    tree.cylinder(texg("bark"), (0, 0, 0), 0.3, 2.0, seg=6, caps=False)
    tree.cylinder(texg("grass"), (0, 1.5, 0), 2.0, 5.0, seg=8, top_radius=0.0, uvrepeat=2.0)
    sky = keep(Mesh("SKYDOME"))
    sky_dome(sky, tex("sky"), 500)
    ground_ring(sky, flat((70, 110, 45)), -30)
    hillsm = keep(Mesh("HILLS", crease=60))
    for j in range(24):
        a0, a1 = 2 * math.pi * j / 24, 2 * math.pi * (j + 1) / 24
        h0 = 25 + 18 * math.sin(j * 1.7) ** 2
        h1 = 25 + 18 * math.sin((j + 1) * 1.7) ** 2
        R = 420
        p = lambda a, y: (R * math.cos(a), y, -R * math.sin(a))
        hillsm.quad(gouraud(), p(a1, -10), p(a0, -10), p(a0, h0), p(a1, h1))

    # pond: bed, water, reeds, lilies, flowers, stones
    # The bed and the water are discs that end where the bank begins, on the bank's own 24 sides:
    # nothing of them lies under the bank, where the depth sort could put them in front of it.
    seg, shore = 24, 21
    pbed = keep(Mesh("PONDBED"))
    pbed.disc(texg("bed"), (0, 6, 12, 16, 18.5, shore), seg, y=-1.2, uv=lambda x, z: ((x + 30) / 10, (z + 30) / 10),
              height=lambda r: min(1.0, max(0.0, (r - 16) * 0.2)))
    water = keep(Mesh("WATER"))
    water.disc(alpha("water"), (0, 5, 10, 15, shore), seg, uv=lambda x, z: ((x + 22) / 11, (z + 22) / 11))
    bank = keep(Mesh("BANK"))
    # the bank rings the water and leaves it free
    radii = (shore, 26, 32, 40, 60, 120)
    for j in range(seg):
        a0, a1 = 2 * math.pi * j / seg, 2 * math.pi * (j + 1) / seg
        for r0, r1 in zip(radii, radii[1:]):
            p = lambda r, a: (r * math.cos(a), 0.0 if r < 50 else 1.5, -r * math.sin(a))
            uv = lambda r, a: (r * math.cos(a) / 8, r * math.sin(a) / 8)
            bank.quad(texg("grass"), p(r0, a0), p(r1, a0), p(r1, a1), p(r0, a1), (uv(r0, a0), uv(r1, a0), uv(r1, a1), uv(r0, a1)))
    reeds = keep(Mesh("REEDS"))
    rnd = random.Random(5)
    for i in range(40):
        a = rnd.uniform(0, 2 * math.pi)
        d = rnd.uniform(15, 24)
        c = (d * math.cos(a), -0.3, d * math.sin(a))
        h = rnd.uniform(3, 6)
        for turn in (0, 90):
            reeds.card(alpha("reed"), c, h * 0.7, h, heading=turn + rnd.uniform(0, 90))
    lilies = keep(Mesh("LILIES"))
    for i in range(22):
        a = rnd.uniform(0, 2 * math.pi)
        d = rnd.uniform(3, 16)
        lilies.flat_card(alpha("lily"), (d * math.cos(a), 0.3, d * math.sin(a)), rnd.uniform(1.6, 2.8), turn=rnd.uniform(0, 360))
    for i in range(6):
        f = keep(Mesh(f"FLOWER{i}"))
        for k in range(3):
            f.flat_card(alpha("flower"), (0, 0.15 + k * 0.12, 0), 1.1 - k * 0.25, turn=k * 40, two_sided=False)
    stones = keep(Mesh("STONES", crease=70))
    for i in range(14):
        a = 2 * math.pi * i / 14 + rnd.uniform(-0.1, 0.1)
        stones.sphere(texg("stone"), (25 * math.cos(a), 0.0, 25 * math.sin(a)), (rnd.uniform(1, 2), rnd.uniform(0.5, 1.2), rnd.uniform(1, 2)), seg=6, rings=4)
    fly = keep(Mesh("DRAGONFL"))
    fly.box(gouraud(), (0, 0, 0), (0.1, 0.1, 1.0))
    fly.quad(flat((180, 220, 255)), (-0.8, 0, -0.25), (0, 0, -0.15), (0, 0, 0.05), (-0.8, 0, 0.0))
    fly.quad(flat((180, 220, 255)), (0, 0, -0.15), (0.8, 0, -0.25), (0.8, 0, 0.0), (0, 0, 0.05))

    # attic: the room, beams, the swinging lamp, crates, a rocking chair, dust
    room = keep(Mesh("ROOM"))
    W, D, H = 12, 16, 7
    room.grid(texg("wood"), -W, -D, W, D, 8, 10, uvrepeat=(4, 5))                  # floor
    room_walls(room, texg("wood"), W, D, H)
    beams = keep(Mesh("BEAMS"))
    for z in range(-12, 13, 6):
        beams.box(texg("beam"), (0, H - 0.4, z), (2 * W, 0.8, 0.8))
    beams.box(texg("beam"), (0, H + 2.4, 0), (0.8, 0.8, 2 * D))
    win = keep(Mesh("WINDOW"))
    win.quad(tex("window"), (3, 2, -D + 0.05), (8, 2, -D + 0.05), (8, 6, -D + 0.05), (3, 6, -D + 0.05))
    crates = keep(Mesh("CRATES"))
    crates.box(texg("crate"), (-7, 1.25, -10), (2.5, 2.5, 2.5))
    crates.box(texg("crate"), (-6.5, 3.25, -10.3), (1.5, 1.5, 1.5))
    crates.box(texg("crate"), (8, 1.0, 9), (2, 2, 2))
    chest = keep(Mesh("CHEST", crease=40))
    chest.box(texg("beam"), (6, 0.8, -9), (3.5, 1.6, 2))
    chest.cylinder(texg("beam"), (4.25, 1.6, -9), 1.0, 0.1, seg=8)
    pivot = keep(Mesh("PIVOT"))
    pivot.box(flat((40, 40, 40)), (0, 0, 0), (0.3, 0.3, 0.3))
    cord = keep(Mesh("CORD"))
    cord.box(flat((20, 20, 20)), (0, -1.5, 0), (0.08, 3.0, 0.08))
    shade = keep(Mesh("SHADE", crease=60))
    shade.cylinder(texg("cloth"), (0, -4.0, 0), 1.4, 1.0, seg=12, caps=False, top_radius=0.4)
    shade.cylinder(texg("cloth"), (0, -3.0, 0), 0.4, 0.0001, seg=12, caps=False, top_radius=0.4)
    shade_inner(shade, texg("cloth"), (0, -4.0, 0), 1.4, 1.0, 0.4)
    bulb = keep(Mesh("BULB"))
    bulb.sphere(flat((255, 250, 200)), (0, -3.9, 0), 0.35, seg=8, rings=5)
    chair = keep(Mesh("CHAIR", crease=40))
    cm = texg("wood")
    chair.box(cm, (0, 1.2, 0), (2, 0.2, 2))
    chair.box(cm, (0, 2.6, 0.9), (2, 2.8, 0.2))
    for sx in (-0.9, 0.9):
        for sz in (-0.9, 0.9):
            chair.box(cm, (sx, 0.6, sz), (0.2, 1.2, 0.2))
    for i in range(8):
        d = keep(Mesh(f"DUST{i}"))
        rr = random.Random(40 + i)
        for k in range(10):
            p = (rr.uniform(-3, 3), rr.uniform(-2, 2), rr.uniform(-3, 3))
            s = 0.05
            col = flat((255, 235, 190))
            d.tri(col, p, add(p, (s, s * 2, 0)), add(p, (-s, s * 2, 0)))
            d.tri(col, p, add(p, (-s, s * 2, 0)), add(p, (s, s * 2, 0)))

    # burns: logs, stones, flames, embers
    logs = keep(Mesh("LOGS", crease=50))
    for k, (ang, tilt) in enumerate(((0, 20), (120, 25), (240, 18), (60, 30))):
        log_mesh(logs, texg("bark"), ang, tilt)
    hearth = keep(Mesh("HEARTH", crease=70))
    for i in range(12):
        a = 2 * math.pi * i / 12
        hearth.sphere(texg("stone"), (4.2 * math.cos(a), 0.3, 4.2 * math.sin(a)), (1.0, 0.7, 0.9), seg=7, rings=4)
    ground = keep(Mesh("ASHES"))
    ground.grid(texg("stone"), -30, -30, 30, 30, 12, 12, uvrepeat=(8, 8))
    for i in range(5):
        fl = keep(Mesh(f"FLAME{i}"))
        for turn in (0, 60, 120):
            fl.card(alpha("flame"), (0, 0, 0), 3.0 - i * 0.3, 5.5 - i * 0.6, heading=turn + i * 17)
    for i in range(6):
        e = keep(Mesh(f"EMBERS{i}"))
        rr = random.Random(70 + i)
        for k in range(12):
            p = (rr.uniform(-2.5, 2.5), rr.uniform(0, 3), rr.uniform(-2.5, 2.5))
            s = rr.uniform(0.06, 0.12)
            col = flat(rr.choice(((255, 200, 60), (255, 140, 30), (255, 90, 20))))
            e.tri(col, p, add(p, (s, s * 1.7, 0)), add(p, (-s, s * 1.7, 0)))
            e.tri(col, p, add(p, (-s, s * 1.7, 0)), add(p, (s, s * 1.7, 0)))
            e.tri(col, p, add(p, (0, s * 1.7, s)), add(p, (0, s * 1.7, -s)))
            e.tri(col, p, add(p, (0, s * 1.7, -s)), add(p, (0, s * 1.7, s)))

    # the hidden part: a cartoon duck on its own sky
    duck = keep(Mesh("DUCK", crease=70))
    fea = texg("feathers", outline=True)
    duck.sphere(fea, (0, 1.6, 0.3), (1.5, 1.1, 2.0), seg=14, rings=9)
    duck.sphere(fea, (0, 1.5, 2.3), (0.5, 0.45, 0.5), seg=8, rings=5)           # tail
    head = keep(Mesh("DUCKHEAD", crease=70))
    head.sphere(fea, (0, 0, 0), 1.0, seg=14, rings=9)
    bk = keep(Mesh("BEAK", crease=50))
    bk.sphere(texg("beak", outline=True), (0, -0.15, -1.1), (0.55, 0.22, 0.7), seg=10, rings=6)
    eyes = keep(Mesh("EYES", crease=70))
    for sx in (-0.45, 0.45):
        eyes.sphere(texg("eye", outline=True), (sx, 0.3, -0.75), (0.28, 0.32, 0.2), seg=8, rings=6)
    for side in (-1, 1):
        wg = keep(Mesh("WING_L" if side < 0 else "WING_R", crease=70))
        wg.sphere(fea, (side * 0.3, -0.3, 0.9), (0.35, 0.7, 1.2), seg=8, rings=6)
    feet = keep(Mesh("FEET"))
    for sx in (-0.6, 0.6):
        feet.flat_card(gouraud(outline=True), (sx, 0.05, -0.2), 1.0, turn=45, two_sided=True)
        feet.cylinder(gouraud(outline=True), (sx, 0.05, 0.2), 0.12, 0.7, seg=6, caps=False)
    sduck = keep(Mesh("SKYDUCK"))
    sky_dome(sduck, tex("skyduck"), 500)
    ground_ring(sduck, flat((80, 170, 60)), -12)
    patch = keep(Mesh("LAWN"))
    patch.grid(texg("hills"), -24, -24, 24, 24, 16, 16, uvrepeat=(8, 8))
    return ms


def sky_dome(m, material, radius):
    """Inside of a dome from the zenith down to a little below the horizon; v = 0 at the top."""
    seg, rings = 16, 6
    grid = []
    for i in range(rings + 1):
        el = math.pi / 2 - (math.pi / 2 + 0.15) * i / rings
        grid.append([(radius * math.cos(el) * math.cos(2 * math.pi * j / seg), radius * math.sin(el),
                      -radius * math.cos(el) * math.sin(2 * math.pi * j / seg)) for j in range(seg + 1)])
    for i in range(rings):
        for j in range(seg):
            u0, u1 = j / seg * 4, (j + 1) / seg * 4
            v0, v1 = i / rings * 0.98 + 0.01, (i + 1) / rings * 0.98 + 0.01
            a, b, c, d = grid[i][j], grid[i + 1][j], grid[i + 1][j + 1], grid[i][j + 1]
            # seen from inside: reverse of the outward winding
            m.tri(material, a, c, b, (u0, 1 - v0), (u1, 1 - v1), (u0, 1 - v1))
            if i > 0:
                m.tri(material, a, d, c, (u0, 1 - v0), (u1, 1 - v0), (u1, 1 - v1))


def ground_ring(m, material, y):
    """Far ground under a dome, so that whatever the near ground leaves out is not black."""
    seg, radii = 24, (12, 40, 120, 480)
    for j in range(seg):
        a0, a1 = 2 * math.pi * j / seg, 2 * math.pi * (j + 1) / seg
        for r0, r1 in zip(radii, radii[1:]):
            p = lambda r, a: (r * math.cos(a), y, -r * math.sin(a))
            m.quad(material, p(r0, a0), p(r1, a0), p(r1, a1), p(r0, a1))


def room_walls(m, material, W, D, H):
    """Walls and a pitched roof seen from inside."""
    n = 6
    for k in range(n):
        x0, x1 = -W + 2 * W * k / n, -W + 2 * W * (k + 1) / n
        u0, u1 = k / n * 3, (k + 1) / n * 3
        m.quad(material, (x0, 0, -D), (x1, 0, -D), (x1, H, -D), (x0, H, -D), ((u0, 0), (u1, 0), (u1, 1), (u0, 1)))   # back
        m.quad(material, (x1, 0, D), (x0, 0, D), (x0, H, D), (x1, H, D), ((u1, 0), (u0, 0), (u0, 1), (u1, 1)))       # front
    for k in range(8):
        z0, z1 = -D + 2 * D * k / 8, -D + 2 * D * (k + 1) / 8
        u0, u1 = k / 8 * 4, (k + 1) / 8 * 4
        m.quad(material, (-W, 0, z1), (-W, 0, z0), (-W, H, z0), (-W, H, z1), ((u0, 0), (u1, 0), (u1, 1), (u0, 1)))
        m.quad(material, (W, 0, z0), (W, 0, z1), (W, H, z1), (W, H, z0), ((u0, 0), (u1, 0), (u1, 1), (u0, 1)))
        ridge = H + 3
        m.quad(material, (-W, H, z0), (-W, H, z1), (0, ridge, z1), (0, ridge, z0), ((u0, 0), (u1, 0), (u1, 2), (u0, 2)))
        m.quad(material, (0, ridge, z0), (0, ridge, z1), (W, H, z1), (W, H, z0), ((u0, 2), (u1, 2), (u1, 0), (u0, 0)))
    for k in range(2):  # gables
        for sgn, z in ((1, -D), (-1, D)):
            pts = [(-W, H, z), (W, H, z), (0, H + 3, z)]
            if sgn > 0:
                m.tri(material, pts[0], pts[1], pts[2], (0, 0), (2, 0), (1, 0.6))
            else:
                m.tri(material, pts[1], pts[0], pts[2], (2, 0), (0, 0), (1, 0.6))
        break


def shade_inner(m, material, base, r0, h, r1):
    seg = 12
    for j in range(seg):
        k = (j + 1) % seg
        a0, a1 = 2 * math.pi * j / seg, 2 * math.pi * k / seg
        b0 = add(base, (r0 * math.cos(a0), 0, -r0 * math.sin(a0)))
        b1 = add(base, (r0 * math.cos(a1), 0, -r0 * math.sin(a1)))
        t0 = add(base, (r1 * math.cos(a0), h, -r1 * math.sin(a0)))
        t1 = add(base, (r1 * math.cos(a1), h, -r1 * math.sin(a1)))
        m.quad(material, b1, b0, t0, t1, ((0, 0), (1, 0), (1, 1), (0, 1)))


def log_mesh(m, material, heading, tilt):
    """A log lying across the fire, raised at its inner end."""
    seg, length, r = 7, 6.0, 0.45
    h, t = math.radians(heading), math.radians(tilt)
    axis = (math.cos(h) * math.cos(t), math.sin(t), -math.sin(h) * math.cos(t))
    start = (-axis[0] * 3.0, 0.45, -axis[2] * 3.0)
    side1 = norm(cross(axis, (0, 1, 0)))
    side2 = cross(side1, axis)
    ring = lambda p, j: add(p, tuple((side1[i] * math.cos(2 * math.pi * j / seg) + side2[i] * math.sin(2 * math.pi * j / seg)) * r for i in range(3)))
    end = add(start, tuple(axis[i] * length for i in range(3)))
    for j in range(seg):
        a, b = ring(start, j), ring(start, j + 1)
        c, d = ring(end, j + 1), ring(end, j)
        m.quad(material, a, d, c, b, ((j / seg, 0), (j / seg, 2), ((j + 1) / seg, 2), ((j + 1) / seg, 0)))
