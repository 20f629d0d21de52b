#version 460
// One invocation per live particle: marks in the atlas's liquid_cells the brick cells
// that the box of MARK_REACH voxels around the particle touches (the particle, the
// level set around it and where it moves next need bricks).
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_LIQUID_MARK_BRICKS
#include "liquid_push.glsl"
#include "liquid_solver.glsl"

layout(local_size_x = 64) in;

const float MARK_REACH = 3.0;

void main() {
    AtlasHeaderBuf h = pc.atlas;
    LiquidBlockBuf b = pc.block;
    uint i = gl_GlobalInvocationID.x;
    if (i >= particle_counters(b).v[COUNTER_LIVE]) return;
    LiquidParticle p = particles(b, pc.particle_ping).v[i];
    vec3 q = world_to_voxel(h, particle_position(p));
    if ((p.flags & PARTICLE_ALIVE) == 0u || !finite3(q)) return;
    ivec3 n = grid_size(h);
    vec3 last = vec3(n - 1);
    ivec3 lo = ivec3(clamp(floor(q - MARK_REACH), vec3(0.0), last)) >> 3;
    ivec3 hi = ivec3(clamp(floor(q + MARK_REACH), vec3(0.0), last)) >> 3;
    U32Buf cells = U32Buf(h.liquid_cell_addr);
    for (int z = lo.z; z <= hi.z; ++z)
        for (int y = lo.y; y <= hi.y; ++y)
            for (int x = lo.x; x <= hi.x; ++x) cells.v[brick_cell_index(h, uvec3(x, y, z))] = 1u;
}
