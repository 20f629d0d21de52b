#!/usr/bin/python3
# An independent evaluation of the offline tracer's rules in Python float64 with
# explicit 32-bit integer arithmetic for the random numbers, written from the
# rules alone.
#
#   draws <count> <pixel> ...        first draws (raw 32-bit r), one line per pixel
#   blackbody <t> ...                r g b per temperature
#   fire <emission> <t> ...          emitted radiance r g b per temperature
#   pixels <scene.json> <out>        mean radiance of pixels of a scene
import json
import math
import sys

M32 = 0xFFFFFFFF


class Rng:
    def __init__(self, pixel):
        self.state = ((pixel * 9781 + 1234567) & M32) | 1

    def raw(self):
        self.state = (self.state * 747796405 + 2891336453) & M32
        s = self.state
        w = (((s >> ((s >> 28) + 4)) ^ s) * 277803737) & M32
        return ((w >> 22) ^ w) & M32

    def next(self):
        return self.raw() * 2.0 ** -32


def clamp(v, lo, hi):
    return min(max(v, lo), hi)


def kelvin_of(s):
    return clamp(s, 0.0, 2.5) * 3200.0 + 700.0


def fade_of(k):
    f = clamp((k - 700.0) / 700.0, 0.0, 1.0)
    return f * f * (3.0 - 2.0 * f)


def display_colour(k):
    c = clamp(k, 700.0, 10000.0) / 100.0
    if c <= 66.0:
        r = 1.0
        g = clamp((99.4708 * math.log(max(1.0, c)) - 161.11957) / 255.0, 0.0, 1.0)
        b = 0.0 if c <= 19.0 else clamp((138.51773 * math.log(max(1.0, c - 10.0)) - 305.0448) / 255.0, 0.0, 1.0)
    else:
        r = clamp(329.69873 * (c - 60.0) ** -0.13320476 / 255.0, 0.0, 1.0)
        g = clamp(288.12216 * (c - 60.0) ** -0.075514846 / 255.0, 0.0, 1.0)
        b = 1.0
    return [r, g, b]


def blackbody(s):
    k = kelvin_of(s)
    w = fade_of(k)
    return [v * w for v in display_colour(k)]


# Radiance per unit length in Blender's blackbody units: the display colour made
# linear (sRGB), scaled to luminance 1, times sigma / pi x 1e-6 x (1 + I (T^4 - 1)).
def fire_radiance(s, fire_emission):
    if not s > 0.0:
        return [0.0, 0.0, 0.0]
    k = kelvin_of(s)
    linear = [v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4 for v in display_colour(k)]
    y = 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2]
    intensity = 0.25 * fire_emission
    radiance = 5.670373e-14 / math.pi * max(0.0, 1.0 + intensity * (k ** 4 - 1.0))
    return [v * fade_of(k) * radiance / y for v in linear]


# ---- small vector helpers ---------------------------------------------------
def add(a, b): return [a[0] + b[0], a[1] + b[1], a[2] + b[2]]
def sub(a, b): return [a[0] - b[0], a[1] - b[1], a[2] - b[2]]
def mul(a, s): return [a[0] * s, a[1] * s, a[2] * s]
def cmul(a, b): return [a[0] * b[0], a[1] * b[1], a[2] * b[2]]
def dot(a, b): return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]
def cross(a, b): return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]
def norm(a): return mul(a, 1.0 / math.sqrt(dot(a, a)))


def cosine_sample(n, u1, u2):
    a = [0.0, 0.0, 1.0] if abs(n[2]) < 0.99 else [1.0, 0.0, 0.0]
    t = norm(cross(a, n))
    b = cross(n, t)
    r = math.sqrt(u1)
    phi = 2.0 * math.pi * u2
    return norm(add(add(mul(t, r * math.cos(phi)), mul(b, r * math.sin(phi))), mul(n, math.sqrt(max(0.0, 1.0 - u1)))))


class Scene:
    def __init__(self, j):
        self.j = j
        self.W, self.H, self.N = j['width'], j['height'], j['samples']
        self.eye = j['camera_pos']
        fwd = sub(j['camera_target'], self.eye)
        self.forward = norm(fwd)
        ref = [0.0, 0.0, 1.0] if abs(self.forward[2]) < 0.99 else [0.0, 1.0, 0.0]
        self.right = norm(cross(self.forward, ref))
        self.up = cross(self.right, self.forward)
        self.tan_half = math.tan(clamp(j['fov_deg'], 5.0, 160.0) * 0.5 * math.pi / 180.0)
        self.aspect = self.W / self.H
        self.light = norm(j['light_dir'])
        self.ior = max(1.05, j['ior'])
        self.tris = j.get('triangles', [])  # [p0, p1, p2, n0, n1, n2]
        self.include_mesh = j['include_mesh']
        self.mesh = self.include_mesh and len(self.tris) > 0
        self.vol = j.get('volume')  # linear fields over a dense box
        self.volume = (not self.include_mesh) and self.vol is not None

    # Density and temperature: linear in voxel space inside [0, n - 1), else 0.
    def sample(self, p):
        v = self.vol
        g = [(p[a] - v['min'][a]) / v['voxel'] - 0.5 for a in range(3)]
        for a in range(3):
            if not (0.0 <= g[a] < v['res'][a] - 1):
                return 0.0, 0.0
        rho = v['density'][0] + dot(v['density'][1:], g)
        temp = v['temperature'][0] + dot(v['temperature'][1:], g)
        return rho, temp

    def box(self, o, d):
        lo, hi = self.vol['min'], self.vol['max']
        entry, exit_ = -1e30, 1e30
        for a in range(3):
            inv = 1e8 if abs(d[a]) <= 1e-8 else 1.0 / d[a]
            ta, tb = (lo[a] - o[a]) * inv, (hi[a] - o[a]) * inv
            entry = max(entry, min(ta, tb))
            exit_ = min(exit_, max(ta, tb))
        return max(0.0, entry), exit_

    def intersect(self, o, d, closest):
        best = None
        for tri in self.tris:
            p0, p1, p2, n0, n1, n2 = tri
            e1, e2 = sub(p1, p0), sub(p2, p0)
            pv = cross(d, e2)
            det = dot(e1, pv)
            if abs(det) < 1e-7:
                continue
            tv = sub(o, p0)
            u = dot(tv, pv) / det
            if u < 0 or u > 1:
                continue
            qv = cross(tv, e1)
            v = dot(d, qv) / det
            if v < 0 or u + v > 1:
                continue
            t = dot(e2, qv) / det
            if 1e-4 < t < closest:
                closest = t
                n = add(add(mul(n0, 1 - u - v), mul(n1, u)), mul(n2, v))
                if dot(n, n) > 1e-6:
                    best = norm(n)
                else:
                    best = norm(cross(e1, e2))
        return closest, best

    def gas(self, p):
        rho, temp = self.sample(p)
        return max(rho, 0.0), max(temp, 0.0)

    def span(self, o, d, limit):
        t0, t1 = self.box(o, d)
        return t0, min(t1, limit)

    # Free flight over [t0, t1] in 40 steps from one jittered offset; the optical depth
    # to the collision drawn up front. The fire's light over the whole span weighted
    # by the transmittance; the walk ends once collided and the depth passes 8.
    # Returns (collided, distance, emitted light).
    def track(self, o, d, t0, t1, rng):
        j = self.j
        step = (t1 - t0) / 40
        offset = rng.next()
        target = -math.log(max(1.0 - rng.next(), 1e-12))
        tau = 0.0
        collided, hit = False, 0.0
        emitted = [0.0, 0.0, 0.0]
        for k in range(40):
            rho, temp = self.gas(add(o, mul(d, t0 + (k + offset) * step)))
            if rho == 0.0 and temp == 0.0:
                continue
            sigma = rho * j['volume_density']
            depth = sigma * step
            if not collided and depth >= target - tau:
                collided, hit = True, t0 + k * step + (target - tau) / sigma
            if temp > 0.0:
                through = (1 - math.exp(-depth)) / sigma if depth > 1e-4 else step
                emitted = add(emitted, mul(fire_radiance(temp, j['fire_emission']), math.exp(-tau) * through))
            tau += depth
            if collided and tau > 8.0:
                break
        return collided, hit, emitted

    def transmittance(self, o, d, rng):
        offset = rng.next()
        t0, t1 = self.span(o, d, 1e30)
        if not t1 > t0:
            return 1.0
        step = (t1 - t0) / 16
        tau = 0.0
        for k in range(16):
            rho, _ = self.gas(add(o, mul(d, t0 + (k + offset) * step)))
            tau += rho * self.j['volume_density'] * step
            if tau > 12.0:
                return 0.0
        return math.exp(-tau)

    def sun(self, rng):
        u1, u2 = rng.next(), rng.next()
        return norm(add(self.light, mul(cosine_sample(self.light, u1, u2), 0.06)))

    def sample_path(self, x, y, rng):
        j = self.j
        j1, j2 = rng.next(), rng.next()
        d = norm(add(add(mul(self.right, ((j1 + x) / self.W * 2 - 1) * self.aspect * self.tan_half), self.forward),
                     mul(self.up, (1 - (j2 + y) / self.H * 2) * self.tan_half)))
        o = list(self.eye)
        L = [0.0, 0.0, 0.0]
        T = [1.0, 1.0, 1.0]
        diffuse = False
        in_water = False
        for b in range(8):
            s, n = (1e6, None)
            if self.mesh:
                s, n = self.intersect(o, d, 1e6)
            tg = 1e6
            if d[2] < -1e-5:
                t = -o[2] / d[2]
                if 1e-4 < t < s + 1e-3:
                    tg = t
            collided, emitted = False, [0.0, 0.0, 0.0]
            if self.volume:
                t0, t1 = self.span(o, d, min(tg, 120.0))
                if t1 > t0:
                    collided, hit, emitted = self.track(o, d, t0, t1, rng)
            L = add(L, cmul(T, emitted))
            if collided:
                p = add(o, mul(d, hit))
                T = cmul(T, [0.75, 0.78, 0.84])
                ld = self.sun(rng)
                L = add(L, mul(cmul([2.4, 2.25, 2.05], T), 0.25 * self.transmittance(p, ld, rng)))
                v1, v2 = rng.next(), rng.next()
                z = 1 - 2 * v1
                r = math.sqrt(max(0.0, 1 - z * z))
                o, d = p, [r * math.cos(2 * math.pi * v2), r * math.sin(2 * math.pi * v2), z]
                diffuse = True
            elif n is not None and tg >= 1e6:
                p = add(o, mul(d, s))
                exiting = dot(n, d) >= 0
                if exiting:
                    m, eta = mul(n, -1), self.ior
                    dc = j['deep_color']
                    T = [T[i] * math.exp(-(1 - dc[i]) * s * j['water_absorption'] * 0.45) for i in range(3)]
                else:
                    m, eta = n, 1 / self.ior
                c = dot(m, d)
                k = 1 - (1 - c * c) * eta * eta
                r = sub(mul(d, eta), mul(m, math.sqrt(k) + c * eta)) if k >= 0 else [0.0, 0.0, 0.0]
                R0 = ((1 - self.ior) / (1 + self.ior)) ** 2
                reflect = True
                if dot(r, r) >= 1e-4:
                    cs = clamp(dot(norm(r), mul(m, -1)), 0, 1) if exiting else clamp(-c, 0, 1)
                    F = R0 + (1 - R0) * (1 - cs) ** 5
                    reflect = rng.next() < F
                if reflect:
                    d = norm(sub(d, mul(m, 2 * c)))
                    o = add(p, mul(m, 0.001))
                else:
                    d = norm(r)
                    o = sub(p, mul(m, 0.001))
                    in_water = not exiting
                diffuse = False
            elif tg >= 120:
                v = clamp(d[2] * 0.5 + 0.5, 0, 1) ** 1.3
                sky = [0.28 * v + 0.06 * (1 - v), 0.44 * v + 0.09 * (1 - v), 0.68 * v + 0.14 * (1 - v)]
                if not diffuse:
                    q = max(0.0, dot(self.light, d))
                    h = 14 * q ** 512 + 3.5 * q ** 48
                    sky = add(sky, [h, 0.94 * h, 0.84 * h])
                L = add(L, cmul(T, sky))
                break
            else:
                p = add(o, mul(d, tg))
                if in_water:
                    dc = j['deep_color']
                    T = [T[i] * math.exp(-(1 - dc[i]) * tg * j['water_absorption'] * 0.45) for i in range(3)]
                cv = 0.14 if (math.floor(2 * p[1]) + math.floor(2 * p[0])) % 2 != 0 else 0.24
                albedo = [cv, 1.04 * cv, 1.12 * cv]
                ld = self.sun(rng)
                lift = add(p, [0.0, 0.0, 0.001])
                shadow = 1.0
                if self.mesh:
                    hit, hn = self.intersect(lift, ld, 1e6)
                    if hn is not None:
                        shadow = 0.0
                if self.volume:
                    shadow *= self.transmittance(lift, ld, rng)
                T = cmul(T, albedo)
                L = add(L, mul(cmul([2.4, 2.25, 2.05], T), max(0.0, ld[2]) * shadow))
                o = lift
                v1, v2 = rng.next(), rng.next()
                d = cosine_sample([0.0, 0.0, 1.0], v1, v2)
                diffuse = True
            if b >= 3:
                q = clamp(max(T), 0.05, 0.95)
                if rng.next() > q:
                    break
                T = mul(T, 1 / q)
        return [clamp(c, 0.0, 40.0) for c in L]

    def pixel(self, x, y):
        rng = Rng(y * self.W + x)
        acc = [0.0, 0.0, 0.0]
        for _ in range(self.N):
            acc = add(acc, self.sample_path(x, y, rng))
        return mul(acc, 1.0 / self.N)


def main():
    mode = sys.argv[1]
    if mode == 'draws':
        count = int(sys.argv[2])
        for pixel in sys.argv[3:]:
            rng = Rng(int(pixel))
            print(' '.join(str(rng.raw()) for _ in range(count)))
    elif mode == 'blackbody':
        for t in sys.argv[2:]:
            print(' '.join(repr(c) for c in blackbody(float(t))))
    elif mode == 'fire':
        for t in sys.argv[3:]:
            print(' '.join(repr(c) for c in fire_radiance(float(t), float(sys.argv[2]))))
    elif mode == 'pixels':
        scene = Scene(json.load(open(sys.argv[2])))
        with open(sys.argv[3], 'w') as out:
            for x, y in scene.j['pixels']:
                out.write(' '.join(repr(c) for c in scene.pixel(x, y)) + '\n')


main()
