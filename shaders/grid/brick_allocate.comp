#version 460
// Brick allocation, one invocation per brick cell, in two passes.
// Pass 0 marks every empty cell that wants a brick with -2 in the lookup grid: cells
// within one brick of an enabled emitter's reach (the CPU solver's rule), the six
// face neighbours of a busy brick with visible content (growth), cells near a
// mesh-SDF emitter and, in a liquid atlas, every cell whose liquid_cells word is
// non-zero (the liquid solver's mark passes set them around particles and preset
// liquid). It also zeroes the pool-exhaustion counter.
// Pass 1 hands a slot from the top of the free stack to every marked cell. The stack
// count never goes below 0: with the pool empty a cell stays without a brick and is
// counted in counters[2].
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_BRICK_ALLOCATE
#include "brick_atlas_push.glsl"
#include "brick_access.glsl"
#include "mesh_sdf.glsl"
#include "solver_records.glsl"

layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

const int CELL_MARKED = -2;

bool inside_emitter_reach(AtlasHeaderBuf h, ivec3 cell) {
    float brick = 8.0 * h.voxel_size;
    GpuEmitterBuf emitters = GpuEmitterBuf(h.emitter_addr);
    uint count = min(pc.emitter_count, 16u);
    for (uint i = 0u; i < count; ++i) {
        GpuEmitter e = emitters.v[i];
        if (!record_enabled(e.enabled)) continue;
        bool inside = true;
        for (int a = 0; a < 3; ++a) {
            float reach = max(e.radius, e.half_extents[a]) + brick;
            float first = (e.position[a] - reach - h.domain_min[a]) / brick;
            float last = (e.position[a] + reach - h.domain_min[a]) / brick;
            // A NaN fails both comparisons and marks nothing.
            if (!(float(cell[a]) >= floor(first) && float(cell[a]) <= floor(last))) inside = false;
        }
        if (inside) return true;
    }
    return false;
}

bool next_to_growing_brick(AtlasHeaderBuf h, ivec3 cell) {
    const ivec3 offsets[6] = ivec3[6](ivec3(-1, 0, 0), ivec3(1, 0, 0), ivec3(0, -1, 0), ivec3(0, 1, 0),
                                      ivec3(0, 0, -1), ivec3(0, 0, 1));
    U32Buf flags = U32Buf(h.brick_flags_addr);
    for (int i = 0; i < 6; ++i) {
        int slot = brick_slot(h, cell + offsets[i]);
        if (slot < 0) continue;
        uint f = flags.v[slot];
        if ((f & (BRICK_BUSY | BRICK_VISIBLE)) == (BRICK_BUSY | BRICK_VISIBLE)) return true;
    }
    return false;
}

// Within one brick of the surface of a mesh-SDF emitter (or inside it), judged at
// the cell's centre: the distance there is at most the half diagonal plus one brick.
bool near_mesh_sdf_emitter(AtlasHeaderBuf h, ivec3 cell) {
    if (!mesh_sdf_has(h, MESH_SDF_EMITTER)) return false;
    float brick = 8.0 * h.voxel_size;
    vec3 centre = h.domain_min + (vec3(cell) + 0.5) * brick;
    return mesh_sdf_sample(h, centre) <= brick * (1.0 + 0.8660254);
}

bool marked_by_liquid(AtlasHeaderBuf h, uint index) {
    return (h.flags & 2u) != 0u && h.liquid_cell_addr != 0ul && U32Buf(h.liquid_cell_addr).v[index] != 0u;
}

bool pop_free_slot(AtlasHeaderBuf h, out uint slot) {
    U32Buf counters = U32Buf(h.counters_addr);
    uint count = atomicAdd(counters.v[COUNTER_FREE], 0u);
    while (count > 0u) {
        uint seen = atomicCompSwap(counters.v[COUNTER_FREE], count, count - 1u);
        if (seen == count) {
            slot = U32Buf(h.free_list_addr).v[count - 1u];
            return true;
        }
        count = seen;
    }
    slot = 0u;
    return false;
}

void main() {
    AtlasHeaderBuf h = pc.atlas;
    ivec3 cell = ivec3(gl_GlobalInvocationID);
    if (pc.pass == 0u && gl_GlobalInvocationID == uvec3(0u)) {
        U32Buf(h.counters_addr).v[COUNTER_POOL_EXHAUSTED] = 0u;
    }
    if (!brick_cell_inside(h, cell)) return;
    I32Buf lookup = I32Buf(h.brick_lookup_addr);
    uint index = brick_cell_index(h, uvec3(cell));

    if (pc.pass == 0u) {
        if (lookup.v[index] != -1) return;
        if (marked_by_liquid(h, index) || inside_emitter_reach(h, cell) || next_to_growing_brick(h, cell) ||
            near_mesh_sdf_emitter(h, cell)) {
            lookup.v[index] = CELL_MARKED;
        }
        return;
    }

    if (lookup.v[index] != CELL_MARKED) return;
    uint slot;
    if (!pop_free_slot(h, slot)) {
        lookup.v[index] = -1;
        atomicAdd(U32Buf(h.counters_addr).v[COUNTER_POOL_EXHAUSTED], 1u);
        return;
    }
    lookup.v[index] = int(slot);
    UVec4Buf(h.brick_info_addr).v[slot] = uvec4(uvec3(cell), 1u);
    U32Buf(h.brick_flags_addr).v[slot] = BRICK_IN_USE | BRICK_BUSY | BRICK_NEW;
}
