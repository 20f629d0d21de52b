#version 460
// Particles to grid, one invocation per live particle. Each particle adds, in fixed
// point (liquid_solver.glsl), to the eight faces of each velocity component around
// it: weight w (trilinear) and momentum w (v + C (x_face - x_p)) with C its APIC
// affine matrix; and to the voxels within one voxel of it: the kernel
// k = (1 - s^2)^3 and k times its offset from the voxel centre, for the particle
// level set. Faces and voxels of cells without a brick receive nothing.
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_LIQUID_P2G
#include "liquid_push.glsl"
#include "liquid_solver.glsl"

layout(local_size_x = 64) in;

void main() {
    AtlasHeaderBuf h = pc.atlas;
    LiquidBlockBuf b = pc.block;
    uint i = gl_GlobalInvocationID.x;
    if (i >= particle_counters(b).v[COUNTER_LIVE]) return;
    LiquidParticle p = particles(b, pc.particle_ping).v[i];
    if ((p.flags & PARTICLE_ALIVE) == 0u) return;
    vec3 q = world_to_voxel(h, particle_position(p));
    vec3 u = limit_velocity(particle_velocity(p));
    if (!finite3(q) || !inside_box(h, particle_position(p))) return;
    mat3 c = particle_affine(particle_aux(b, pc.particle_ping).v[i]);
    float vs = h.voxel_size;
    AtlasView g = atlas_view(h, 0u);
    TransferWordBuf grids[3] = TransferWordBuf[3](transfer_words(b, 0u), transfer_words(b, 1u), transfer_words(b, 2u));

    for (int a = 0; a < 3; ++a) {
        vec3 pos = q - face_offset(a);
        vec3 base = floor(pos);
        vec3 t = pos - base;
        ivec3 i0 = ivec3(base);
        TransferWordBuf grid = grids[a];
        for (int k = 0; k < 8; ++k) {
            ivec3 o = ivec3(k & 1, (k >> 1) & 1, k >> 2);
            float w = (o.x == 1 ? t.x : 1.0 - t.x) * (o.y == 1 ? t.y : 1.0 - t.y) * (o.z == 1 ? t.z : 1.0 - t.z);
            if (w <= 0.0) continue;
            int e = view_element(g, i0 + o);
            if (e < 0) continue;
            vec3 offset = (vec3(i0 + o) + face_offset(a) - q) * vs;
            float value = u[a] + (c * offset)[a];
            atomicAdd(grid.v[4 * e + 0], to_fixed(w * clamp(value, -VELOCITY_LIMIT, VELOCITY_LIMIT)));
            atomicAdd(grid.v[4 * e + 1], to_fixed(w));
        }
    }

    // Particle level set: voxels whose centre lies within one voxel. Along each axis
    // only the two voxel centres on either side of q are closer than one voxel, so
    // those voxels lie in the 2 x 2 x 2 block of centres around q, and every
    // invocation takes the same eight steps.
    ivec3 first = ivec3(floor(q - 0.5));
    TransferWordBuf g0 = grids[0], g1 = grids[1], g2 = grids[2];
    for (int n = 0; n < 8; ++n) {
        ivec3 v = first + ivec3(n & 1, (n >> 1) & 1, n >> 2);
        vec3 d = q - (vec3(v) + 0.5);
        float s2 = dot(d, d);
        if (s2 >= 1.0) continue;
        int e = view_element(g, v);
        if (e < 0) continue;
        float k = (1.0 - s2) * (1.0 - s2) * (1.0 - s2);
        atomicAdd(g0.v[4 * e + 2], to_fixed(k));
        atomicAdd(g1.v[4 * e + 2], to_fixed(k * d.x));
        atomicAdd(g1.v[4 * e + 3], to_fixed(k * d.y));
        atomicAdd(g2.v[4 * e + 2], to_fixed(k * d.z));
    }
}
