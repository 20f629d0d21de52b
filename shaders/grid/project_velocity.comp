#version 460
// Velocity minus the pressure gradient, one workgroup per active brick: the face
// between voxel v - e_a and v loses p(v) - p(v - e_a) (pressure 0 where v - e_a has
// no brick: lower open faces); an upper open face loses 0 - p(edge voxel). Faces of
// solid voxels and faces next to a solid voxel carry no flow.
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_GMG_PROJECT
#include "gmg_push.glsl"
#include "pressure_grid.glsl"

layout(local_size_x = 128) in;

void main() {
    AtlasHeaderBuf h = pc.atlas;
    uint slot = U32Buf(h.active_list_addr).v[gl_WorkGroupID.x];
    uint velocity = ping_channel(CHANNEL_VELOCITY, pc.velocity_ping);
    F32Buf p = scratch_buffer(h, SCRATCH_PRESSURE);
    F32Buf open_faces = scratch_buffer(h, SCRATCH_OPEN_FACES);
    BrickHome home = brick_home(h, slot);
    bool upper_open[3];
    for (int a = 0; a < 3; ++a) upper_open[a] = brick_slot(h, home.cell + AXIS_STEP[a]) < 0;
    for (uint local = gl_LocalInvocationIndex; local < BRICK_VOXELS; local += gl_WorkGroupSize.x) {
        uint e = slot * BRICK_VOXELS + local;
        uvec3 l = morton_decode_brick(local);
        ivec3 v = ivec3(uvec3(home.cell) * 8u + l);
        bool here = voxel_solid(h, v, pc.collider_count);
        float centre = here ? 0.0 : p.v[e];
        vec4 u = read_channel(h, velocity, e);
        for (int a = 0; a < 3; ++a) {
            ivec3 before = v - AXIS_STEP[a];
            bool solid_before = voxel_solid(h, before, pc.collider_count);
            u[a] = here || solid_before ? 0.0 : u[a] - (centre - neighbour_pressure(h, home, before, solid_before));
            if (l[a] == 7u && upper_open[a]) {
                uint f = slot * BRICK_VOXELS + open_face_index(a, l);
                bool closed = here || voxel_solid(h, v + AXIS_STEP[a], pc.collider_count);
                open_faces.v[f] = closed ? 0.0 : open_faces.v[f] - (0.0 - centre);
            }
        }
        write_channel(h, velocity, e, u);
    }
}
