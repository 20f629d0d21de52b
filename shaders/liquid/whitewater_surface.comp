#version 460
// Whitewater, surface pass: one invocation per live particle of the current buffer,
// run after the surface mesh of the same liquid was made. Every mesh vertex within
// REACH voxels of the particle gains the particle's share of a kernel density
// estimate, so that a vertex's whitewater word ends as the particles per square
// metre of surface around it (times SURFACE_WHITEWATER_SCALE): where the surface
// broke up and what it threw off still lies on it or just above or below it. Kind
// does not matter, distance does: spray leaving the surface, foam riding it and
// bubbles just under it count; spray high in the air and deep bubbles reach no vertex.
// The kernel (1 - (d / R)^2)^2, R the reach in metres, integrates to pi R^2 / 3
// over a plane through the particle; divided by that, one particle lying on a flat
// surface adds one particle to the density integrated over the surface.
// Words are summed in fixed point with integer atomics, so the sum does not depend
// on the order the particles run in, and saturate instead of wrapping.
// A cell whose surface splits into several sheets gives its share to its first
// vertex only (the map word does not say how many follow); such cells are rare.
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_WHITEWATER_SURFACE
#include "whitewater_push.glsl"

layout(local_size_x = WHITEWATER_STEP_GROUP) in;

const float REACH = 2.0;  // voxels

void add_saturating(U32Buf words, uint index, uint amount) {
    uint seen = atomicAdd(words.v[index], 0u);
    while (true) {
        uint next = seen > 0xFFFFFFFFu - amount ? 0xFFFFFFFFu : seen + amount;
        uint before = atomicCompSwap(words.v[index], seen, next);
        if (before == seen) return;
        seen = before;
    }
}

void main() {
    AtlasHeaderBuf h = pc.atlas;
    WhitewaterParamsBuf params = pc.params;
    SurfaceMesherParams mesher = pc.mesher;
    uint i = gl_GlobalInvocationID.x;
    uint live = min(U32Buf(params.counters_addr).v[WHITEWATER_COUNTER_LIVE], params.capacity);
    if (i >= live) return;
    WhitewaterParticle p = WhitewaterParticleBuf(params.particle_addr[pc.source & 1u]).v[i];
    vec3 x = whitewater_position(p);
    float voxel = h.voxel_size;
    if (!(p.life > 0.0) || !finite1(p.life) || !finite3(x) || !(voxel > 0.0)) return;

    uint vertices = min(U32Buf(mesher.counters_addr).v[MESH_COUNTER_VERTICES], mesher.max_vertices);
    U32Buf words = U32Buf(mesher.vertex_addr);
    SurfaceVertexBuf surface = SurfaceVertexBuf(mesher.vertex_addr);
    float reach = REACH * voxel;
    float peak = 3.0 / (3.14159265 * reach * reach) * SURFACE_WHITEWATER_SCALE;

    // Cell c's vertices lie between the centres of voxels c and c + 1, (c + 0.5 ..
    // c + 1.5) x voxel from the grid's corner: the cells that may hold one within
    // reach. A particle far outside the grid finds none (the range is clamped to
    // the grid and its border cells, then empty).
    vec3 q = world_to_voxel(h, x);
    ivec3 last = ivec3(h.dims) * 8 - 1;
    ivec3 lo = max(ivec3(floor(clamp(q - REACH - 1.5, vec3(-2.0), vec3(last) + 2.0))), ivec3(-1));
    ivec3 hi = min(ivec3(floor(clamp(q + REACH - 0.5, vec3(-2.0), vec3(last) + 2.0))), last);
    for (int z = lo.z; z <= hi.z; ++z) {
        for (int y = lo.y; y <= hi.y; ++y) {
            for (int cx = lo.x; cx <= hi.x; ++cx) {
                // No vertex of a cell whose box lies beyond reach can be within it.
                vec3 box_lo = vec3(cx, y, z) + 0.5;
                vec3 outside = max(max(box_lo - q, q - (box_lo + 1.0)), vec3(0.0));
                if (dot(outside, outside) >= REACH * REACH) continue;
                uint word = mesh_cell_word(h, mesher, ivec3(cx, y, z));
                if (word == MESH_NO_VERTEX) continue;
                uint vertex = word & MESH_FIRST_VERTEX_MASK;
                if (vertex >= vertices) continue;
                SurfaceVertex s = surface.v[vertex];
                vec3 d = vec3(s.px, s.py, s.pz) - x;
                float t = dot(d, d) / (reach * reach);
                if (!(t < 1.0)) continue;
                uint amount = uint(peak * (1.0 - t) * (1.0 - t) + 0.5);
                if (amount == 0u) continue;
                add_saturating(words, vertex * SURFACE_VERTEX_WORDS + SURFACE_VERTEX_WHITEWATER_WORD, amount);
            }
        }
    }
}
