#version 460
// Marks, one invocation per brick cell, every cell of the atlas's liquid_cells that
// the starter scene's liquid reaches (its signed distance at the cell centre within
// the half diagonal of a brick plus the particle band), so that the allocation opens
// a brick there. Cells the scene does not reach are left as they are.
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_LIQUID_MARK_PRESET
#include "liquid_push.glsl"
#include "liquid_solver.glsl"

layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

void main() {
    AtlasHeaderBuf h = pc.atlas;
    ivec3 cell = ivec3(gl_GlobalInvocationID);
    if (!brick_cell_inside(h, cell)) return;
    float brick = 8.0 * h.voxel_size;
    vec3 centre = h.domain_min + (vec3(cell) + 0.5) * brick;
    float reach = brick * 0.8660254 + (LIQUID_BAND + 2.0) * h.voxel_size;
    if (preset_sdf(h, pc.preset, centre) < reach) {
        U32Buf(h.liquid_cell_addr).v[brick_cell_index(h, uvec3(cell))] = 1u;
    }
}
