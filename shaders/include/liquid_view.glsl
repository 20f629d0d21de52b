// What the liquid's passes read of the atlas header, loaded once per invocation
// (atlas_view) rather than at every voxel they look at: a header field is a memory
// load that the compiler cannot fold (the header is an ordinary buffer), and a
// velocity sample reads 24 voxels, a voxel's row or re-initialisation its six
// neighbours. The helpers find and classify voxels exactly as voxel_element,
// home_element (brick_access.glsl, pressure_grid.glsl) and voxel_solid do.
#ifndef QH_LIQUID_VIEW_GLSL
#define QH_LIQUID_VIEW_GLSL

#include "pressure_grid.glsl"
#include "levelset.glsl"

struct AtlasView {
    ivec3 cells;     // bricks along each axis
    ivec3 last;      // last voxel along each axis
    I32Buf lookup;
    bool closed;     // closed side walls
    bool colliders;  // collider records or the mesh-SDF collider: voxel_solid must look
    uint collider_count;
};

AtlasView atlas_view(AtlasHeaderBuf h, uint collider_count) {
    ivec3 cells = ivec3(h.dims);
    bool colliders = min(collider_count, 16u) != 0u || (h.mesh_sdf_flags & MESH_SDF_COLLIDER) != 0u;
    return AtlasView(cells, cells * 8 - 1, I32Buf(h.brick_lookup_addr), (h.flags & 1u) != 0u, colliders,
                     collider_count);
}

// Element of voxel v, or -1 when v has no brick.
int view_element(AtlasView g, ivec3 v) {
    ivec3 cell = v >> 3;
    if (!(all(greaterThanEqual(cell, ivec3(0))) && all(lessThan(cell, g.cells)))) return -1;
    uvec3 c = uvec3(cell);
    int slot = g.lookup.v[c.x + uint(g.cells.x) * (c.y + uint(g.cells.y) * c.z)];
    if (slot < 0) return -1;
    return slot * int(BRICK_VOXELS) + int(morton_encode_brick(uvec3(v & 7)));
}

// view_element without the lookup when v lies in the home brick.
int view_home_element(AtlasView g, BrickHome home, ivec3 v) {
    if ((v >> 3) == home.cell) return int(home.slot * BRICK_VOXELS + morton_encode_brick(uvec3(v & 7)));
    return view_element(g, v);
}

// Beyond the box's open boundary: above the top, or outside a side wall when the
// walls are open (view_solid takes the closed ones). A face there has no voxel to
// live in: the flow through it is the flow through the same voxel's lower face (no
// change across the last layer, upper_face_flow), so that water in the last layer
// is as free to fall or leave as anywhere in the air. Held at 0 instead, the top
// was a lid: the projection sucked water in the top layer against it, and water
// thrown up hung there for seconds.
bool beyond_open_boundary(AtlasView g, ivec3 v) {
    if (v.z > g.last.z) return true;
    return !g.closed && (any(lessThan(v.xy, ivec2(0))) || any(greaterThan(v.xy, g.last.xy)));
}

// Flow through the upper face along axis a of voxel v (the face stored at v + e_a)
// whose lower face carries `lower`: the stored value, `lower` beyond the open
// boundary, 0 in a cell without a brick. The caller has ruled out a solid v + e_a.
float upper_face_flow(AtlasView g, BrickHome home, Half4Buf velocity, ivec3 v, int a, float lower) {
    ivec3 next = v + AXIS_STEP[a];
    int n = view_home_element(g, home, next);
    if (n >= 0) return unpack_half4(velocity.v[n])[a];
    return beyond_open_boundary(g, next) ? lower : 0.0;
}

// Below the floor, beyond a closed wall, or (only then is the header read again)
// inside a collider or the mesh-SDF collider.
bool view_solid(AtlasHeaderBuf h, AtlasView g, ivec3 v) {
    if (v.z < 0) return true;
    if (g.closed && (v.x < 0 || v.y < 0 || v.x > g.last.x || v.y > g.last.y)) return true;
    if (!g.colliders) return false;
    return voxel_solid(h, v, g.collider_count);
}

// brick_voxel (pressure_grid.glsl) of the home brick's element `local`, without
// reading the brick's record again.
ivec3 home_voxel(BrickHome home, uint local) { return ivec3(uvec3(home.cell) * 8u + morton_decode_brick(local)); }

// Level set of voxel v (LEVELSET_OUTSIDE without a brick).
float view_phi(AtlasView g, BrickHome home, F32Buf levelset, ivec3 v) {
    int e = view_home_element(g, home, v);
    return e < 0 ? LEVELSET_OUTSIDE : levelset.v[e];
}

#endif
