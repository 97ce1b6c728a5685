"""The show's scenes as the kit's JSON descriptions, with their animation worked out here.

Lengths are in seconds of the 70 Hz clock. Each main scene lasts exactly its section of the song
(a bar is two seconds), so the show ends as the music does.
"""
import math
import random

TICKS = 70
BAR = 2.0
# Main scenes in play order with their length in bars: the build checks that they match the song's sections.
MAIN = [("intro", 12), ("space", 16), ("car", 16), ("pond", 14), ("attic", 14), ("burns", 16)]


def frames(seconds):
    # an entry is current for (frames - 1) ticks
    return int(round(seconds * TICKS)) + 1


def look(pos, target):
    """Heading and pitch (degrees) of a camera at pos looking at target, in the kit's frame."""
    dx, dy, dz = target[0] - pos[0], target[1] - pos[1], target[2] - pos[2]
    return math.degrees(math.atan2(dx, -dz)), math.degrees(math.atan2(dy, math.hypot(dx, dz)))


def unwrap(values):
    out = []
    for v in values:
        if out:
            while v - out[-1] > 180:
                v -= 360
            while v - out[-1] < -180:
                v += 360
        out.append(v)
    return out


def path_keys(times, positions, targets, bank=None):
    """Position and rotation keys of a camera following a path and looking at targets."""
    hp = [look(p, t) for p, t in zip(positions, targets)]
    heads = unwrap([h for h, _ in hp])
    keys = {"position": [], "rotation": []}
    for i, t in enumerate(times):
        keys["position"].append({"t": round(t, 4), "v": [round(c, 4) for c in positions[i]]})
        b = bank(t) if bank else 0
        keys["rotation"].append({"t": round(t, 4), "v": [round(heads[i], 3), round(hp[i][1], 3), round(b, 3)]})
    return keys


def sample(t0, t1, step):
    n = max(1, int(round((t1 - t0) / step)))
    return [t0 + (t1 - t0) * i / n for i in range(n + 1)]


def light_angles(direction):
    """Program heading and pitch (degrees) of a light travelling along a kit-frame direction."""
    x, y, z = direction
    l = math.sqrt(x * x + y * y + z * z)
    return math.degrees(math.atan2(x, z)), math.degrees(math.asin(-y / l))


def ease(x):
    x = max(0.0, min(1.0, x))
    return x * x * (3 - 2 * x)


def fade_keys(points):
    return [{"t": t, "v": v} for t, v in points]


# --- backgrounds ------------------------------------------------------------------------------

def bspace(seconds):
    return {"frames": frames(seconds),
            "objects": [{"mesh": "NEBULA"}, {"mesh": "STARS"}],
            "camera": {"ambientLevel": 0.0}}


def sky(seconds):
    return {"frames": frames(seconds),
            "objects": [{"mesh": "SKYDOME"}, {"mesh": "HILLS"}],
            "lights": [{"colour": [200, 230, 180], "intensity": 0.9, "direction": [0.3, -0.6, -0.7]}],
            "camera": {"ambient": [60, 90, 60], "ambientLevel": 0.6}}


def skyduck(seconds):
    return {"frames": frames(seconds),
            "objects": [{"mesh": "SKYDUCK"}],
            "lights": [{"colour": [255, 255, 230], "intensity": 1.0, "direction": [0.4, -0.8, -0.4]}],
            "camera": {"ambient": [90, 120, 80], "ambientLevel": 0.7}}


# --- main scenes -------------------------------------------------------------------------------

def intro(seconds):
    word = "MIRVEL"
    objects = []
    for i, ch in enumerate(word):
        x = (i - 2.5) * 6.5
        arrive = 2.0 + i * 1.1
        start = arrive - 2.4
        spin = 540 if i % 2 else -540
        keys = {"position": [{"t": max(0, start), "v": [x * 3, 40 - i * 12, -400]},
                             {"t": arrive, "v": [x, 0, 0], "tension": 1},
                             {"t": 17.5, "v": [x, 0, 0], "tension": 1},
                             {"t": seconds - 0.4, "v": [x * 2.2, (i % 3 - 1) * 14, 60]}],
                "rotation": [{"t": max(0, start), "v": [spin, 90, 0]},
                             {"t": arrive, "v": [0, 0, 0]},
                             {"t": 9 + i * 0.4, "v": [0, 0, 0]},
                             {"t": 12 + i * 0.4, "v": [360 if i % 2 else 0, 0, 0]},
                             {"t": 17.5, "v": [360 if i % 2 else 0, 0, 0]},
                             {"t": seconds - 0.4, "v": [360 + (90 if i % 2 else -90), 60, 0]}]}
        objects.append({"name": ch, "mesh": "LET_" + ch, "keys": keys,
                        "hideKeys": [{"t": 0, "v": True}, {"t": max(start, 1 / 70), "v": False}]})
    times = sample(0, seconds, 1.0)
    pos = [(math.sin(t * 0.12) * 8, 1 + math.sin(t * 0.3) * 3, 52 - 12 * ease(t / 16) + 8 * ease((t - 18) / 6)) for t in times]
    tgt = [(0, 0, 0) for _ in times]
    cam = {"lens": 3.2, "ambientLevel": 0.0, "fade": [0, 0, 0],
           "fadeKeys": fade_keys([(0, 1.0), (3.0, 0.0), (seconds - 1.0, 0.0), (seconds, 0.9)]),
           "keys": path_keys(times, pos, tgt, bank=lambda t: 6 * math.sin(t * 0.35))}
    return {"frames": frames(seconds), "objects": objects,
            "lights": [{"colour": [255, 255, 255], "intensity": 1.0, "direction": [0, 0, -1]}], "camera": cam}


def ship_at(t):
    """The ship's path: in from far off, past the planet, then away toward the stars."""
    u = t / 32
    return (140 - 260 * u, 20 * math.sin(u * 3) + 6, 120 - 180 * u + 60 * math.sin(u * 4))


def space(seconds):
    times = sample(0, seconds, 0.5)
    ship_pos = [ship_at(t) for t in times]
    # heading of travel
    ship_rot = []
    for i, t in enumerate(times):
        a, b = ship_at(t), ship_at(t + 0.5)
        h, p = look(a, b)
        ship_rot.append((h, p))
    heads = unwrap([h for h, _ in ship_rot])
    ship_keys = {"position": [{"t": t, "v": [round(c, 3) for c in p]} for t, p in zip(times, ship_pos)],
                 "rotation": [{"t": t, "v": [round(h, 2), round(p, 2), round(25 * math.sin(t * 0.5), 2)]}
                              for t, h, (_, p) in zip(times, heads, ship_rot)]}
    cpos, ctgt = [], []
    for t in times:
        if t < 14:
            a = 0.6 + t * 0.05
            cpos.append((110 * math.sin(a), 25 - t, 110 * math.cos(a)))
            ctgt.append((0, 0, 0))
        else:
            k = ease((t - 14) / 4)
            s = ship_at(t)
            back = ship_at(t - 0.4)
            chase = (back[0] + 5, back[1] + 2.5, back[2] + 7)
            orbit = (110 * math.sin(0.6 + 14 * 0.05), 11, 110 * math.cos(0.6 + 14 * 0.05))
            cpos.append(tuple(o + (c - o) * k for o, c in zip(orbit, chase)))
            ctgt.append(tuple(k * c for c in s))
    moon_keys = {"position": [{"t": t, "v": [round(70 * math.cos(t * 0.2 + 2), 3), round(8 * math.sin(t * 0.2), 3),
                                               round(-70 * math.sin(t * 0.2 + 2), 3)]} for t in sample(0, seconds, 1.0)]}
    return {"frames": frames(seconds),
            "objects": [
                {"mesh": "PLANET", "rotation": [0, 0, 8],
                 "keys": {"heading": [{"t": 0, "v": 0, "interp": "linear"}, {"t": seconds, "v": 90}]}},
                {"mesh": "RINGS", "rotation": [0, 12, 20],
                 "keys": {"heading": [{"t": 0, "v": 0, "interp": "linear"}, {"t": seconds, "v": -40}]}},
                {"mesh": "MOON", "keys": moon_keys},
                {"mesh": "SHIP", "keys": ship_keys},
                {"mesh": "CANOPY", "parent": "SHIP", "position": [0, 0.6, 0.5]},
            ],
            "lights": [{"colour": [255, 240, 220], "intensity": 1.0, "direction": [-1, -0.2, -0.4]}],
            "camera": {"lens": 3.0, "ambient": [40, 40, 70], "ambientLevel": 0.35,
                       "ambientKeys": [{"t": 0, "v": 0.35}, {"t": 16, "v": 0.25}, {"t": seconds, "v": 0.45}],
                       "keys": path_keys(times, cpos, ctgt)}}


def car(seconds):
    speed = 440 / seconds
    z_at = lambda t: 40 - speed * t
    times = sample(0, seconds, 1.0)
    swerve = lambda t: 1.6 * math.sin(t * 0.35) if 6 < t < 26 else 1.6 * math.sin(t * 0.35) * ease(min(t - 0, 26 - t) / 6 + 1 if False else 0)
    xs = [1.8 * math.sin(t * 0.4) for t in times]
    car_keys = {"position": [{"t": t, "v": [round(x, 3), 0, round(z_at(t), 3)]} for t, x in zip(times, xs)],
                "heading": [{"t": t, "v": round(-math.degrees(math.atan2(1.8 * 0.4 * math.cos(t * 0.4), speed)), 3)} for t in times]}
    spin = -math.degrees(speed * seconds / 0.42)
    wheel = {"pitch": [{"t": 0, "v": 0, "interp": "linear"}, {"t": seconds, "v": round(spin, 1)}]}
    objects = [{"name": "car", "mesh": "SPORTCAR", "keys": car_keys},
               {"mesh": "CABIN", "parent": "car", "position": [0, 0.9, 0.3]},
               {"mesh": "SPOILER", "parent": "car"}]
    for name, x, z in (("fl", -1.0, -1.5), ("fr", 1.0, -1.5), ("rl", -1.0, 1.5), ("rr", 1.0, 1.5)):
        objects.append({"name": name, "mesh": "WHEEL", "parent": "car", "position": [x, 0.42, z], "keys": wheel})
    objects += [{"mesh": "ROAD"}, {"mesh": "FIELD"}]
    rnd = random.Random(3)
    for i in range(28):
        side = -1 if i % 2 else 1
        objects.append({"name": f"tree{i}", "mesh": "TREE",
                        "position": [side * rnd.uniform(8, 20), 0, 50 - i * 17 - rnd.uniform(0, 6)],
                        "scale": rnd.uniform(0.8, 1.4)})
    # the camera rides in the car's frame: a few set-ups joined by smooth moves
    shots = [(0, (0, 2.6, 9), (0, 1, -4)), (5, (0, 2.6, 9), (0, 1, -4)), (8, (5.5, 1.2, 1), (0, 0.7, 0)),
             (12, (5.5, 1.2, -3), (0, 0.7, 0)), (14, (0.5, 0.9, -8), (0, 0.8, 0)), (18, (-0.5, 0.9, -8), (0, 0.8, 0)),
             (20, (0, 1.7, -1.0), (0, 1.2, -12)), (24, (0, 1.7, -1.0), (0.3, 1.2, -12)),
             (26, (-4, 5, 10), (0, 0.5, 0)), (seconds, (4, 7, 14), (0, 0.5, -2))]
    cam_keys = path_keys([s[0] for s in shots], [s[1] for s in shots], [s[2] for s in shots])
    return {"frames": frames(seconds), "objects": objects,
            "lights": [{"colour": [255, 245, 225], "intensity": 1.0, "direction": [0.5, -0.7, -0.5]}],
            "camera": {"parent": "car", "lens": 2.6, "ambient": [90, 100, 110], "ambientLevel": 0.5,
                       "fade": [255, 255, 255], "fadeKeys": fade_keys([(0, 1.0), (1.5, 0.0)]), "keys": cam_keys}}


def pond(seconds):
    times = sample(0, seconds, 1.0)
    pos = [(34 * math.sin(0.3 + t * 0.07), 4.5 - 1.5 * math.sin(t * 0.2), 34 * math.cos(0.3 + t * 0.07)) for t in times]
    tgt = [(0, -0.5, 0) for _ in times]
    objects = [{"mesh": "BANK"}, {"mesh": "PONDBED"}, {"mesh": "STONES"}, {"mesh": "LILIES"}, {"mesh": "WATER"},
               {"mesh": "REEDS"}]
    rnd = random.Random(8)
    for i in range(6):
        a = rnd.uniform(0, 2 * math.pi)
        d = rnd.uniform(4, 14)
        show = 3 + i * 2.5
        objects.append({"mesh": f"FLOWER{i}", "position": [round(d * math.cos(a), 2), 0.25, round(d * math.sin(a), 2)],
                        "hideKeys": [{"t": 0, "v": True}, {"t": show, "v": False}],
                        "keys": {"scale": [{"t": 0, "v": 0.2}, {"t": show, "v": 0.2}, {"t": show + 1.5, "v": 1.0}],
                                 "heading": [{"t": 0, "v": 0, "interp": "linear"}, {"t": seconds, "v": 40 + i * 10}]}})
    ft = sample(0, seconds, 0.7)
    fly = [(12 * math.sin(t * 0.5) + 3 * math.sin(t * 1.7), 2.0 + 0.8 * math.sin(t * 2.3), 10 * math.cos(t * 0.45)) for t in ft]
    fh = unwrap([look(fly[i], fly[min(i + 1, len(fly) - 1)] if i + 1 < len(fly) else fly[i])[0] for i in range(len(fly))])
    objects.append({"mesh": "DRAGONFL",
                    "keys": {"position": [{"t": t, "v": [round(c, 3) for c in p]} for t, p in zip(ft, fly)],
                             "heading": [{"t": t, "v": round(h, 2)} for t, h in zip(ft, fh)]}})
    return {"frames": frames(seconds), "objects": objects,
            "lights": [{"colour": [255, 235, 200], "intensity": 1.0, "direction": [-0.4, -0.6, 0.6],
                        "intensityKeys": [{"t": 0, "v": 1.0}, {"t": 20, "v": 0.8}, {"t": seconds, "v": 0.55}]}],
            "camera": {"lens": 2.8, "ambient": [110, 120, 140], "ambientLevel": 0.6,
                       "ambientKeys": [{"t": 0, "v": 0.6}, {"t": 16, "v": 0.5}, {"t": seconds, "v": 0.3}],
                       "fade": [255, 255, 255],
                       "fadeKeys": fade_keys([(0, 0.0), (seconds - 2.5, 0.0), (seconds, 1.0)]),
                       "keys": path_keys(times, pos, tgt)}}


def attic(seconds):
    period = 4.0
    swing = lambda t: 24 * math.sin(2 * math.pi * t / period) * (0.6 + 0.4 * math.cos(t * 0.2))
    st = sample(0, seconds, period / 8)
    pivot_keys = {"bank": [{"t": t, "v": round(swing(t), 3)} for t in st],
                  "pitch": [{"t": t, "v": round(6 * math.sin(2 * math.pi * t / (period * 1.7)), 3)} for t in st]}
    objects = [{"mesh": "ROOM"}, {"mesh": "BEAMS"}, {"mesh": "WINDOW"}, {"mesh": "CRATES"}, {"mesh": "CHEST"},
               {"name": "chair", "mesh": "CHAIR", "position": [-5, 0, 6], "rotation": [30, 0, 0],
                "keys": {"pitch": [{"t": t, "v": round(5 * math.sin(t * 1.6), 3)} for t in sample(0, seconds, 0.5)]}},
               {"name": "pivot", "mesh": "PIVOT", "position": [0, 9.5, 0], "keys": pivot_keys},
               {"mesh": "CORD", "parent": "pivot"}, {"mesh": "SHADE", "parent": "pivot"},
               {"mesh": "BULB", "parent": "pivot"}]
    for i in range(8):
        rr = random.Random(90 + i)
        c = (rr.uniform(-6, 6), rr.uniform(2, 5), rr.uniform(-8, 8))
        on = rr.uniform(0, 3)
        hide = [{"t": 0, "v": True}]
        t = on
        while t < seconds - 1:
            hide.append({"t": round(t, 3), "v": False})
            t += rr.uniform(2.5, 4.5)
            hide.append({"t": round(t, 3), "v": True})
            t += rr.uniform(0.5, 2.0)
        objects.append({"mesh": f"DUST{i}", "hideKeys": hide,
                        "keys": {"position": [{"t": 0, "v": list(c)}, {"t": seconds, "v": [c[0] + 2, c[1] - 1.5, c[2] + 1]}],
                                 "heading": [{"t": 0, "v": 0, "interp": "linear"}, {"t": seconds, "v": 90}]}})
    # the lamp's light falls along the cord and swings with it
    lt = sample(0, seconds, period / 8)
    angles = [light_angles((math.sin(math.radians(-swing(t))) * 0.9, -1, 0.25)) for t in lt]
    flick = random.Random(4)
    level = []
    for t in sample(0, seconds, 0.25):
        swell = 0.55 + 0.35 * math.sin(t * 2 * math.pi / 7) ** 2
        level.append({"t": t, "v": round(max(0.05, min(1.0, swell - (0.3 if flick.random() < 0.06 else 0))), 3)})
    times = sample(0, seconds, 1.0)
    pos = [(9 * math.sin(t * 0.11 - 0.6), 3.2 + math.sin(t * 0.2), 11 * math.cos(t * 0.11 - 0.6)) for t in times]
    tgt = [(0, 4 + math.sin(t * 0.3), 0) for t in times]
    return {"frames": frames(seconds), "objects": objects,
            "lights": [{"colour": [255, 210, 150], "intensity": 0.8, "heading": angles[0][0], "pitch": angles[0][1],
                        "intensityKeys": level,
                        "keys": {"heading": [{"t": t, "v": round(a[0], 3)} for t, a in zip(lt, angles)],
                                 "pitch": [{"t": t, "v": round(a[1], 3)} for t, a in zip(lt, angles)]}},
                       {"colour": [120, 140, 200], "intensity": 0.35, "direction": [-0.3, -0.4, 1.0]}],
            "camera": {"lens": 2.2, "ambient": [90, 70, 55], "ambientLevel": 0.5,
                       "ambientKeys": [{"t": t, "v": round(0.45 + 0.15 * math.sin(t * 2 * math.pi / 7) ** 2, 3)} for t in sample(0, seconds, 1.0)],
                       "fade": [255, 255, 255], "fadeKeys": fade_keys([(0, 1.0), (2.0, 0.0)]),
                       "keys": path_keys(times, pos, tgt)}}


def burns(seconds):
    objects = [{"mesh": "ASHES"}, {"mesh": "HEARTH"}, {"mesh": "LOGS"}]
    for i in range(5):
        rr = random.Random(20 + i)
        ft = sample(0, seconds, 0.2)
        objects.append({"mesh": f"FLAME{i}", "position": [rr.uniform(-0.8, 0.8), 0.6, rr.uniform(-0.8, 0.8)],
                        "keys": {"scale": [{"t": t, "v": [round(rr.uniform(0.8, 1.15), 3), round(rr.uniform(0.75, 1.3), 3),
                                                          round(rr.uniform(0.8, 1.15), 3)]} for t in ft],
                                 "heading": [{"t": 0, "v": 0, "interp": "linear"}, {"t": seconds, "v": 200 * (1 if i % 2 else -1)}]}})
    for i in range(6):
        rr = random.Random(50 + i)
        rise = 2.2 + i * 0.3
        t = rr.uniform(0, rise)
        pos, hide = [{"t": 0, "v": [0, 0, 0]}], [{"t": 0, "v": True}]
        while t + rise < seconds:
            drift = [rr.uniform(-3, 3), 14, rr.uniform(-3, 3)]
            pos.append({"t": round(t, 3), "v": [0, 0, 0], "interp": "linear"})
            pos.append({"t": round(t + rise, 3), "v": drift, "interp": "linear"})
            hide.append({"t": round(t + 1 / 70, 3), "v": False})
            hide.append({"t": round(t + rise - 1 / 70, 3), "v": True})
            t += rise + 2 / 70
        objects.append({"mesh": f"EMBERS{i}", "keys": {"position": pos}, "hideKeys": hide})
    times = sample(0, seconds, 1.0)
    pos = [(22 * math.sin(t * 0.09), 6 + 3 * math.sin(t * 0.15) + t * 0.2, 22 * math.cos(t * 0.09) + t * 0.4) for t in times]
    tgt = [(0, 2.5, 0) for _ in times]
    rr = random.Random(9)
    flicker = [{"t": t, "v": round(rr.uniform(0.65, 1.0) * (1 - 0.5 * ease((t - 24) / 8)), 3)} for t in sample(0, seconds, 0.15)]
    return {"frames": frames(seconds), "objects": objects,
            "lights": [{"colour": [255, 140, 50], "intensity": 1.0, "direction": [0.2, 1.0, 0.3], "intensityKeys": flicker},
                       {"colour": [255, 100, 30], "intensity": 0.6, "direction": [-0.3, -0.3, -1.0]}],
            "camera": {"lens": 2.6, "ambient": [50, 20, 10], "ambientLevel": 0.3,
                       "fade": [0, 0, 0], "fadeKeys": fade_keys([(0, 1.0), (2.0, 0.0), (seconds - 5, 0.0), (seconds, 1.0)]),
                       "keys": path_keys(times, pos, tgt)}}


def duck(seconds):
    bt = sample(0, seconds, 0.25)
    waddle = {"bank": [{"t": t, "v": round(8 * math.sin(t * math.pi * 2), 2)} for t in bt],
              "heading": [{"t": t, "v": round(30 * math.sin(t * 0.4), 2)} for t in bt],
              "y": [{"t": t, "v": round(abs(math.sin(t * math.pi * 2)) * 0.25, 3)} for t in bt]}
    head = {"pitch": [{"t": t, "v": round(12 * math.sin(t * 3), 2)} for t in bt],
            "heading": [{"t": t, "v": round(20 * math.sin(t * 0.9), 2)} for t in bt]}
    flap = lambda s: {"bank": [{"t": t, "v": round(s * (10 + 30 * max(0, math.sin(t * 5)) * (1 if 8 < t < 12 else 0.2)), 2)} for t in bt]}
    objects = [{"name": "body", "mesh": "DUCK", "keys": waddle},
               {"name": "head", "mesh": "DUCKHEAD", "parent": "body", "position": [0, 3.2, -1.2], "keys": head},
               {"mesh": "BEAK", "parent": "head"}, {"mesh": "EYES", "parent": "head"},
               {"mesh": "WING_L", "parent": "body", "position": [-1.3, 1.8, 0], "keys": flap(-1)},
               {"mesh": "WING_R", "parent": "body", "position": [1.3, 1.8, 0], "keys": flap(1)},
               {"mesh": "FEET"}, {"mesh": "LAWN"}]
    times = sample(0, seconds, 1.0)
    pos = [(12 * math.sin(t * 0.25 + 0.4), 3.5 + math.sin(t * 0.3), -12 * math.cos(t * 0.25 + 0.4)) for t in times]
    tgt = [(0, 2.2, 0) for _ in times]
    return {"frames": frames(seconds), "objects": objects,
            "lights": [{"colour": [255, 255, 255], "intensity": 1.0, "direction": [0.5, -0.6, 0.6]}],
            "camera": {"lens": 2.6, "ambient": [200, 190, 160], "ambientLevel": 0.85,
                       "fade": [255, 255, 255], "fadeKeys": fade_keys([(0, 1.0), (1.0, 0.0), (seconds - 1.5, 0.0), (seconds, 1.0)]),
                       "keys": path_keys(times, pos, tgt)}}


def build(meshes):
    lengths = {name: bars * BAR for name, bars in MAIN}
    out = [(name, globals()[name](lengths[name])) for name, _ in MAIN]
    out.append(("bspace", bspace(lengths["intro"] + lengths["space"])))
    out.append(("sky", sky(lengths["car"] + lengths["pond"])))
    out.append(("duck", duck(20.0)))
    out.append(("skyduck", skyduck(20.0)))
    return out
