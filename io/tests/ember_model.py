#!/usr/bin/python3
"""An independent model of the .ember layout, used by the tests as a byte oracle.

Usage: ember_model.py <case> <output file>
  empty    a file laid out for a graph without nodes or links (512 bytes)
  default  what the writer stores for a default project without nodes
  box      the same for a project with one box emitter on a 256 x 0.1 grid
  sample   a hand-made project with every property kind, for the reader
  graph    nodes carrying the simulation graph's own keys (a fuzzing seed)
"""
import struct
import sys


def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


def fnv1a64(data):
    h = 0xcbf29ce484222325
    for b in data:
        h ^= b
        h = (h * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return h


def layout(nodes, links, version=0x00050700):
    """nodes: [(type, [(key, code, value)])]; links: [(from, from_socket, to, to_socket)]."""
    nc = len(nodes) + 1
    pc = 1 + sum(len(props) for _, props in nodes)
    lc = len(links) + 1
    a = 112 + 56 * nc
    p = a + 120
    l = p + 72 * pc
    e = l + 32 * lc
    s = e + 116
    buf = bytearray(s)
    pool = bytearray()

    def put(at, text):
        data = text.encode('latin-1') if isinstance(text, str) else text
        if not data:
            return
        struct.pack_into('<II', buf, at, s + len(pool), len(data))
        pool.extend(data + b'\0')

    buf[0:12] = b'VivivAzi\0\0\0\0'
    struct.pack_into('<IIII', buf, 12, version, 0, 112, 0x01FA79B6)
    pairs = [(112, nc), (a, 1), (a + 48, 1), (p, pc), (l, lc), (e, 2), (e + 112, 1), (0, 0), (s, 1), (0, 0)]
    for i, (off, cnt) in enumerate(pairs):
        struct.pack_into('<II', buf, 28 + 8 * i, off, cnt)

    k = 1
    for i, (type_name, props) in enumerate(nodes, start=1):
        entry = 112 + 56 * i
        put(entry + 16, type_name)
        struct.pack_into('<Q', buf, entry + 8, fnv1a64(type_name.encode('latin-1') + b'#' + str(i).encode()))
        struct.pack_into('<I', buf, entry + 28, len(props))
        for key, code, value in props:
            at = p + 72 * k
            k += 1
            struct.pack_into('<II', buf, at, 1, 1)
            put(at + 8, key)
            struct.pack_into('<I', buf, at + 48, code)
            if 9 <= code <= 12:
                values = value if isinstance(value, (list, tuple)) else [value]
                assert len(values) == code - 8
                for n, v in enumerate(values):
                    struct.pack_into('<d', buf, at + 16 + 8 * n, v)
            elif code == 13:
                put(at + 16, value)
            elif code == 1:
                struct.pack_into('<I', buf, at + 16, 1 if value else 0)
            else:
                struct.pack_into('<I', buf, at + 16, value & 0xFFFFFFFF)
    for j, (fn, fs, tn, ts) in enumerate(links, start=1):
        at = l + 32 * j
        struct.pack_into('<I', buf, at, fn)
        put(at + 4, fs)
        struct.pack_into('<I', buf, at + 12, tn)
        put(at + 16, ts)

    buf.extend(pool)
    while len(buf) % 4:
        buf.append(0)
    struct.pack_into('<I', buf, 108, len(buf))
    buf.extend(b'\0\0\0\0')
    struct.pack_into('<I', buf, 16, len(buf))
    return bytes(buf)


NUMBER, VEC3, STRING, BOOL = 9, 11, 13, 1

DEFAULTS = dict(grid=(128, 128, 128), voxel=f32(0.03125), buoyancy=f32(3.8), vorticity=f32(1.8),
                cooling=f32(0.6), dissipation=f32(0.4), ignition=f32(0.3), gain=f32(2.0), fuel_loss=f32(1.8),
                gravity=f32(0.35), camera=(0.0, f32(-6.5), f32(2.2)), fov=45.0)


def default_graph(settings, emitters):
    r = f32(4.0 / max(1.0, f32(f32(settings['grid'][0]) * settings['voxel'])))
    sim = ('Node_Simulation', [
        ('num_voxels', VEC3, [float(v) for v in settings['grid']]),
        ('voxel_size', NUMBER, settings['voxel']),
        ('buoyancy', NUMBER, settings['buoyancy'] * 18),
        ('vorticity', NUMBER, settings['vorticity'] * 5.5),
        ('adv_parameters.temperature_cooling', NUMBER, settings['cooling'] * 50),
        ('adv_parameters.smoke_dissipation_rate', NUMBER, settings['dissipation'] * 140),
        ('adv_parameters.combustion_ignition_temperature', NUMBER, settings['ignition'] * 8500),
        ('adv_parameters.combustion_temperature_gain', NUMBER, settings['gain'] * 2200),
        ('adv_parameters.combustion_fuel_loss', NUMBER, settings['fuel_loss'] * 24),
        ('overall_gravity', NUMBER, settings['gravity'] * 280),
    ])
    nodes = [sim]
    links = []
    for em in emitters:
        nodes.append(('Node_Shape_Primitive', [
            ('type', STRING, 'Box' if em['shape'] == 1 else 'Sphere'),
            ('sphere_radius', NUMBER, em['half'][0] / (r * 0.7)),
        ]))
        x, y, z = em['position']
        nodes.append(('Node_Emitter', [
            ('label', STRING, em['name']),
            ('position', VEC3, [x / r, y / r, f32(z - f32(0.5)) / r]),
            ('simple_fuel_rate', NUMBER, em['fuel'] * 110),
            ('simple_smoke', NUMBER, em['smoke'] * 80),
            ('simple_temperature', NUMBER, em['temperature'] * 3800),
        ]))
        links.append((len(nodes) - 1, 'Shape', len(nodes), 'Shape 0'))
        links.append((len(nodes), 'Emitter', 1, 'Emitter'))
    nodes.append(('Node_Volume', [('label', STRING, 'Volume Out')]))
    links.append((1, 'Volume', len(nodes), 'Volume'))
    nodes.append(('Node_Camera', [('position', VEC3, list(settings['camera'])), ('field_of_view', NUMBER, settings['fov'])]))
    return nodes, links


def main():
    case, out = sys.argv[1], sys.argv[2]
    if case == 'empty':
        data = layout([], [])
    elif case == 'default':
        data = layout(*default_graph(DEFAULTS, []))
    elif case == 'box':
        settings = dict(DEFAULTS, grid=(256, 192, 128), voxel=f32(0.1))
        emitter = dict(name='Box Emitter', position=(f32(0.25), f32(-0.5), f32(1.0)), half=(f32(0.7), f32(0.7), f32(0.525)),
                       shape=1, fuel=f32(1.2), smoke=f32(1.35), temperature=f32(1.0))
        data = layout(*default_graph(settings, [emitter]))
    elif case == 'sample':
        nodes = [
            ('Node_Emitter', [('i', 0, -1), ('big', 0, 2 ** 31), ('b', BOOL, True), ('n', NUMBER, 2.5),
                              ('v2', 10, [1.0, 2.0]), ('v3', VEC3, [1.0, 2.0, 3.0]), ('v4', 12, [1.0, 2.0, 3.0, 4.0]),
                              ('s', STRING, 'hello'), ('empty', STRING, ''), ('odd', 77, 5), ('s', STRING, 'second')]),
            ('', []),
            ('Node_Camera', [('position', VEC3, [1.0, 2.0, 3.0])]),
        ]
        links = [(1, 'Out', 3, 'In'), (3, 'Out', 9, 'In')]
        data = layout(nodes, links, version=0x12345678)
    elif case == 'graph':
        def native(label, extra):
            return [('qh_native', BOOL, True), ('force_active', BOOL, True), ('label', STRING, label),
                    ('editor_pos', 10, [40.0, 185.0]), ('position', VEC3, [0.5, -0.25, 1.0]),
                    ('extents', VEC3, [0.35, 0.35, 0.35]), ('direction', VEC3, [0.0, 0.0, 1.0]),
                    ('color', 12, [0.85, 0.85, 0.88, 0.0]), ('shape_type', 0, 1), ('strength', NUMBER, 1.5),
                    ('secondary_strength', NUMBER, 1.0), ('param_c', NUMBER, 1.0), ('param_d', NUMBER, 0.0),
                    ('hdri_preset', NUMBER, 2.0), ('use_custom_ramp', BOOL, False)] + extra
        nodes = [
            ('Node_Simulation', native('Pyro Solver', [('num_voxels', VEC3, [128.0, 128.0, 128.0]),
                                                       ('voxel_size', NUMBER, 0.03125)])),
            ('Node_Mesh_Emitter', native('Mesh', [('mesh_path', STRING, 'meshes/ship.obj'),
                                                  ('extra_path', STRING, '//server/sky.exr')])),
            ('Node_Force_Vector_Field', [('amplitude', NUMBER, 12.0), ('sphere_radius', NUMBER, 2.5),
                                         ('type', STRING, 'Torus')]),
        ]
        links = [(2, 'Out', 1, 'In'), (3, 'Out', 1, 'In'), (1, 'Out', 2, 'In')]
        data = layout(nodes, links)
    else:
        sys.exit('unknown case ' + case)
    with open(out, 'wb') as f:
        f.write(data)


if __name__ == '__main__':
    main()
