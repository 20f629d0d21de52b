// The liquid level set: liquid_scratch[levelset_ping & 1] of a liquid atlas, one
// f32 per voxel in the Morton order of the channels, signed distance in world
// units, negative inside the liquid. Voxels of cells without a brick (and outside
// the grid) count as outside. Host side: BrickAtlas::levelset_buffer and
// kLevelSetOutside (sim/grid/brick_atlas.h); the exporters and the liquid renderer read
// it through these.
#ifndef QH_LEVELSET_GLSL
#define QH_LEVELSET_GLSL

#include "brick_access.glsl"

// Distance reported for voxels without a brick: outside by more than any band.
const float LEVELSET_OUTSIDE = 1.0e4;

uint64_t levelset_address(AtlasHeaderBuf h, uint levelset_ping) {
    return h.liquid_scratch_addr[levelset_ping & 1u];
}

float levelset_read(AtlasHeaderBuf h, uint levelset_ping, uint element) {
    return F32Buf(levelset_address(h, levelset_ping)).v[element];
}

// The level set `beyond` voxels above the open top, over a top-layer voxel holding
// `top`: the open air there, at least as far out as one voxel per voxel of height
// (the top layer's liquid ends at the top unless it is deeper than the height it
// would have to rise, as in water leaving through the top).
float levelset_above_top(float top, int beyond, float voxel_size) {
    return top + float(beyond) * voxel_size;
}

float levelset_at_voxel(AtlasHeaderBuf h, uint levelset_ping, ivec3 v) {
    int e = voxel_element(h, v);
    return e < 0 ? LEVELSET_OUTSIDE : levelset_read(h, levelset_ping, uint(e));
}

#endif
