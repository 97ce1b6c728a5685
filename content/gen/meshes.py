"""A small mesh builder that writes OBJ models with their MTL materials for the kit.

Coordinates are the kit's: y up, a camera at rest looking along -z. Faces wind counter-clockwise
seen from their front, as in any OBJ file.
"""
import math

# Material kinds and the MTL statements that give them their drawing mode.
KINDS = {
    "flat": "illum 0",
    "gouraud": "illum 2",
    "tex": "illum 0\nmap_Kd {t}.png",
    "texg": "illum 2\nmap_Kd {t}.png",
    "alpha": "illum 0\nmap_Kd {t}.png\nmap_d {t}.png",
    "env": "illum 0\nrefl {t}.png",
}


class Material:
    def __init__(self, kind, colour=(255, 255, 255), texture=None, outline=False, magnify=True):
        self.kind, self.colour, self.texture, self.outline, self.magnify = kind, colour, texture, outline, magnify

    def mtl(self, name):
        lines = [f"newmtl {name}", "Kd %.4f %.4f %.4f" % tuple(c / 255 for c in self.colour),
                 KINDS[self.kind].format(t=self.texture)]
        if self.texture and not self.magnify:
            lines.append("magnify 0")
        if self.outline:
            lines.append("outline 1")
        return "\n".join(lines) + "\n"


def flat(colour):
    return Material("flat", colour)


def gouraud(colour=(255, 255, 255), outline=False):
    return Material("gouraud", colour, outline=outline)


def tex(name, magnify=True):
    return Material("tex", texture=name, magnify=magnify)


def texg(name, outline=False, magnify=True):
    return Material("texg", texture=name, outline=outline, magnify=magnify)


def alpha(name):
    return Material("alpha", texture=name)


def env(name):
    return Material("env", texture=name)


def add(a, b):
    return (a[0] + b[0], a[1] + b[1], a[2] + b[2])


def scale(a, s):
    return (a[0] * s, a[1] * s, a[2] * s)


class Mesh:
    def __init__(self, name, crease=45):
        self.name, self.crease = name, crease
        self.v, self.vt, self.faces = [], [], []
        self.index = {}
        self.materials = {}

    def point(self, p):
        # Faces that meet share their corners, so normals smooth across them and outlines find
        # their edges.
        key = tuple(round(c, 5) for c in p)
        if key not in self.index:
            self.v.append(key)
            self.index[key] = len(self.v) - 1
        return self.index[key]

    def uv(self, u, v):
        self.vt.append((u, v))
        return len(self.vt) - 1

    def mat(self, m):
        key = f"m{id(m)}"
        self.materials.setdefault(key, m)
        return key

    def tri(self, m, a, b, c, ta=None, tb=None, tc=None):
        """Corners are point indices (or points); uvs are (u, v) pairs."""
        corners = [self.v[x] if isinstance(x, int) else x for x in (a, b, c)]
        e1 = [corners[1][i] - corners[0][i] for i in range(3)]
        e2 = [corners[2][i] - corners[0][i] for i in range(3)]
        n = (e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0])
        if n[0] * n[0] + n[1] * n[1] + n[2] * n[2] < 1e-12:
            return  # a sliver with no area (a pole, a cone's tip) draws nothing
        pts = [x if isinstance(x, int) else self.point(x) for x in (a, b, c)]
        uvs = None
        if ta is not None:
            uvs = [self.uv(*t) for t in (ta, tb, tc)]
        self.faces.append((self.mat(m), pts, uvs))

    def quad(self, m, a, b, c, d, uvs=((0, 0), (1, 0), (1, 1), (0, 1))):
        """a, b, c, d counter-clockwise from the front; uvs default to the whole texture."""
        self.tri(m, a, b, c, uvs[0], uvs[1], uvs[2])
        self.tri(m, a, c, d, uvs[0], uvs[2], uvs[3])

    def polygons(self):
        return len(self.faces)

    def write(self, folder):
        with open(f"{folder}/{self.name}.mtl", "w") as f:
            for key, m in self.materials.items():
                f.write(m.mtl(key))
        with open(f"{folder}/{self.name}.obj", "w") as f:
            f.write(f"mtllib {self.name}.mtl\n")
            for p in self.v:
                f.write("v %.5f %.5f %.5f\n" % p)
            for t in self.vt:
                f.write("vt %.5f %.5f\n" % t)
            current = None
            for key, pts, uvs in self.faces:
                if key != current:
                    f.write(f"usemtl {key}\n")
                    current = key
                if uvs:
                    f.write("f " + " ".join(f"{p + 1}/{t + 1}" for p, t in zip(pts, uvs)) + "\n")
                else:
                    f.write("f " + " ".join(str(p + 1) for p in pts) + "\n")
        return f"{folder}/{self.name}.obj"

    # --- shapes ----------------------------------------------------------------------------------

    def block(self, m, corners, uvscale=1.0):
        """Eight corners: bottom face (-z-x, -z+x, +z+x, +z-x) then the top face in the same order."""
        b0, b1, b2, b3, t0, t1, t2, t3 = corners
        s = uvscale
        uv = ((0, 0), (s, 0), (s, s), (0, s))
        self.quad(m, b0, b1, b2, b3, uv)   # bottom, seen from below
        self.quad(m, t3, t2, t1, t0, uv)   # top
        self.quad(m, b3, b2, t2, t3, uv)   # +z side
        self.quad(m, b1, b0, t0, t1, uv)   # -z side
        self.quad(m, b2, b1, t1, t2, uv)   # +x side
        self.quad(m, b0, b3, t3, t0, uv)   # -x side

    def box(self, m, centre, size, uvscale=1.0):
        cx, cy, cz = centre
        hx, hy, hz = size[0] / 2, size[1] / 2, size[2] / 2
        c = [(cx - hx, cy - hy, cz - hz), (cx + hx, cy - hy, cz - hz), (cx + hx, cy - hy, cz + hz), (cx - hx, cy - hy, cz + hz)]
        self.block(m, c + [(x, y + 2 * hy, z) for x, y, z in c], uvscale)

    def sphere(self, m, centre, radii, seg=12, rings=8, uvrepeat=(1, 1), inside=False):
        rx, ry, rz = radii if isinstance(radii, tuple) else (radii, radii, radii)
        grid = []
        for i in range(rings + 1):
            th = math.pi * i / rings
            row = []
            for j in range(seg + 1):
                ph = 2 * math.pi * j / seg
                row.append(add(centre, (rx * math.sin(th) * math.cos(ph), ry * math.cos(th), -rz * math.sin(th) * math.sin(ph))))
            grid.append(row)
        for i in range(rings):
            for j in range(seg):
                a, b, c, d = grid[i][j], grid[i + 1][j], grid[i + 1][j + 1], grid[i][j + 1]
                u0, u1 = j / seg * uvrepeat[0], (j + 1) / seg * uvrepeat[0]
                v0, v1 = 1 - i / rings * uvrepeat[1], 1 - (i + 1) / rings * uvrepeat[1]
                uv = ((u0, v0), (u0, v1), (u1, v1), (u1, v0))
                if inside:
                    self.quad(m, d, c, b, a, (uv[3], uv[2], uv[1], uv[0]))
                elif i == 0:
                    self.tri(m, a, b, c, uv[0], uv[1], uv[2])
                elif i == rings - 1:
                    self.tri(m, a, b, d, uv[0], uv[1], uv[3])
                else:
                    self.quad(m, a, b, c, d, uv)

    def cylinder(self, m, base, radius, height, seg=12, caps=True, top_radius=None, capmat=None, uvrepeat=1.0):
        """Upright along +y from `base`."""
        tr = radius if top_radius is None else top_radius
        bot = [add(base, (radius * math.cos(2 * math.pi * j / seg), 0, -radius * math.sin(2 * math.pi * j / seg))) for j in range(seg)]
        top = [add(base, (tr * math.cos(2 * math.pi * j / seg), height, -tr * math.sin(2 * math.pi * j / seg))) for j in range(seg)]
        for j in range(seg):
            k = (j + 1) % seg
            u0, u1 = j / seg * uvrepeat, (j + 1) / seg * uvrepeat
            self.quad(m, bot[j], bot[k], top[k], top[j], ((u0, 0), (u1, 0), (u1, 1), (u0, 1)))
        if caps:
            cm = capmat or m
            ct, cb = add(base, (0, height, 0)), base
            for j in range(seg):
                k = (j + 1) % seg
                cu = lambda p, c: (0.5 + (p[0] - c[0]) / (2 * max(radius, tr)), 0.5 - (p[2] - c[2]) / (2 * max(radius, tr)))
                if tr > 0:
                    self.tri(cm, ct, top[j], top[k], cu(ct, ct), cu(top[j], ct), cu(top[k], ct))
                self.tri(cm, cb, bot[k], bot[j], cu(cb, cb), cu(bot[k], cb), cu(bot[j], cb))

    def grid(self, m, x0, z0, x1, z1, nx, nz, y=0.0, uvrepeat=(1, 1), height=None):
        """A horizontal sheet facing up; `height(x, z)` lifts its points."""
        pts = {}
        for i in range(nx + 1):
            for j in range(nz + 1):
                x, z = x0 + (x1 - x0) * i / nx, z0 + (z1 - z0) * j / nz
                pts[i, j] = self.point((x, y + (height(x, z) if height else 0), z))
        for i in range(nx):
            for j in range(nz):
                u0, u1 = i / nx * uvrepeat[0], (i + 1) / nx * uvrepeat[0]
                v0, v1 = j / nz * uvrepeat[1], (j + 1) / nz * uvrepeat[1]
                # z grows toward the viewer: (i, j+1) -> (i+1, j+1) -> (i+1, j) -> (i, j) is counter-clockwise from above
                self.quad(m, pts[i, j + 1], pts[i + 1, j + 1], pts[i + 1, j], pts[i, j], ((u0, v1), (u1, v1), (u1, v0), (u0, v0)))

    def disc(self, m, radii, seg, y=0.0, uv=None, height=None):
        """A horizontal disc facing up, in rings between `radii` (the first 0) of `seg` sides, so that
        it meets a ring of the same sides edge to edge; `uv(x, z)` maps it, `height(r)` lifts it."""
        lift = height or (lambda r: 0.0)
        p = lambda r, a: (r * math.cos(a), y + lift(r), -r * math.sin(a))
        for j in range(seg):
            a0, a1 = 2 * math.pi * j / seg, 2 * math.pi * (j + 1) / seg
            for r0, r1 in zip(radii, radii[1:]):
                corners = (p(r0, a0), p(r1, a0), p(r1, a1), p(r0, a1))
                if uv:
                    self.quad(m, *corners, tuple(uv(c[0], c[2]) for c in corners))
                else:
                    self.quad(m, *corners)

    def card(self, m, centre, width, height, heading=0.0, two_sided=True):
        """An upright picture (billboard) standing on `centre`, facing +z turned by heading degrees."""
        h = math.radians(heading)
        dx, dz = math.cos(h) * width / 2, -math.sin(h) * width / 2
        a = add(centre, (-dx, 0, -dz))
        b = add(centre, (dx, 0, dz))
        c = add(b, (0, height, 0))
        d = add(a, (0, height, 0))
        self.quad(m, a, b, c, d, ((0, 0), (1, 0), (1, 1), (0, 1)))
        if two_sided:
            self.quad(m, b, a, d, c, ((1, 0), (0, 0), (0, 1), (1, 1)))

    def flat_card(self, m, centre, size, turn=0.0, two_sided=False):
        """A horizontal picture lying on y = centre's, facing up."""
        h = math.radians(turn)
        ax, az = math.cos(h) * size / 2, -math.sin(h) * size / 2
        bx, bz = -az, ax
        p = lambda s, t: add(centre, (s * ax + t * bx, 0, s * az + t * bz))
        self.quad(m, p(-1, 1), p(1, 1), p(1, -1), p(-1, -1))
        if two_sided:
            self.quad(m, p(-1, -1), p(1, -1), p(1, 1), p(-1, 1))

    def annulus(self, m, inner, outer, seg=32, two_sided=True):
        """A flat ring in the xz plane; u runs across the ring, from the inner edge to the outer."""
        for j in range(seg):
            a0, a1 = 2 * math.pi * j / seg, 2 * math.pi * (j + 1) / seg
            pi0 = (inner * math.cos(a0), 0, -inner * math.sin(a0))
            pi1 = (inner * math.cos(a1), 0, -inner * math.sin(a1))
            po0 = (outer * math.cos(a0), 0, -outer * math.sin(a0))
            po1 = (outer * math.cos(a1), 0, -outer * math.sin(a1))
            v0, v1 = j / seg * 4, (j + 1) / seg * 4
            self.quad(m, pi0, po0, po1, pi1, ((0.02, v0), (0.98, v0), (0.98, v1), (0.02, v1)))
            if two_sided:
                self.quad(m, pi1, po1, po0, pi0, ((0.02, v1), (0.98, v1), (0.98, v0), (0.02, v0)))
