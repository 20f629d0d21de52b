#version 460
// Surface nets, last pass: the indexed indirect draw from the counts. The index
// count is capped at max_indices and cut to whole triangles; one instance.
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_SURFACE_NETS_FINALIZE
#include "surface_mesher.glsl"

layout(local_size_x = 1) in;

void main() {
    SurfaceMesherParams params = pc.params;
    uint count = min(U32Buf(params.counters_addr).v[MESH_COUNTER_INDICES], params.max_indices);
    count -= count % 3u;
    U32Buf args = U32Buf(params.draw_args_addr);
    args.v[0] = count;
    args.v[1] = 1u;
    args.v[2] = 0u;
    args.v[3] = 0u;
    args.v[4] = 0u;
}
