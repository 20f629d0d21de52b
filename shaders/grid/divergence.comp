#version 460
// Right-hand side of the pressure solve, one workgroup per active brick: for every
// fluid voxel expansion * flame - div u of the face velocities (a face next to a
// solid voxel carries no flow), 0 for solid voxels. `expansion` is the source per
// second times the voxel size (the differences below use unit spacing).
// Open faces (see pressure_grid.glsl) first take the flow of the face inside, unless
// keep_open_faces is set (a measurement after the projection): the divergence uses
// the extrapolated values directly and the pass stores them, lower faces as one half
// of the voxel's velocity, upper faces in the open-face words. With cold_start the
// pressure is zeroed as well.
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_GMG_DIVERGENCE
#include "gmg_push.glsl"
#include "pressure_grid.glsl"

layout(local_size_x = 128) in;

void main() {
    AtlasHeaderBuf h = pc.atlas;
    uint slot = U32Buf(h.active_list_addr).v[gl_WorkGroupID.x];
    uint velocity = ping_channel(CHANNEL_VELOCITY, pc.velocity_ping);
    uint scalars = ping_channel(CHANNEL_SCALARS, pc.scalar_ping);
    BrickHome home = brick_home(h, slot);
    bool extrapolate = pc.keep_open_faces == 0u;
    F32Buf open_faces = scratch_buffer(h, SCRATCH_OPEN_FACES);
    bool upper_open[3], lower_open[3];
    for (int a = 0; a < 3; ++a) {
        upper_open[a] = brick_slot(h, home.cell + AXIS_STEP[a]) < 0;
        lower_open[a] = brick_slot(h, home.cell - AXIS_STEP[a]) < 0;
    }
    for (uint local = gl_LocalInvocationIndex; local < BRICK_VOXELS; local += gl_WorkGroupSize.x) {
        uint e = slot * BRICK_VOXELS + local;
        uvec3 l = morton_decode_brick(local);
        ivec3 v = ivec3(uvec3(home.cell) * 8u + l);
        if (pc.cold_start != 0u) scratch_buffer(h, SCRATCH_PRESSURE).v[e] = 0.0;
        bool solid = voxel_solid(h, v, pc.collider_count);
        vec3 here = read_channel(h, velocity, e).xyz;
        float d[3];
        for (int a = 0; a < 3; ++a) {
            ivec3 next = v + AXIS_STEP[a];
            ivec3 prev = v - AXIS_STEP[a];
            bool solid_next = voxel_solid(h, next, pc.collider_count);
            bool solid_prev = voxel_solid(h, prev, pc.collider_count);
            bool upper = l[a] == 7u && upper_open[a];
            bool lower = l[a] == 0u && lower_open[a];
            // The face inside, for a lower open face: the voxel's neighbour at local 1.
            float inner = lower ? face_velocity(h, home, velocity, next, a) : here[a];
            if (extrapolate && upper) {
                open_faces.v[slot * BRICK_VOXELS + open_face_index(a, l)] = solid || solid_next ? 0.0 : here[a];
            }
            if (extrapolate && lower) {
                write_channel_component(h, velocity, e, uint(a), solid || solid_prev ? 0.0 : inner);
            }
            float out_flow, in_flow;
            if (solid_next) {
                out_flow = 0.0;
            } else if (upper) {
                out_flow = extrapolate ? here[a] : open_faces.v[slot * BRICK_VOXELS + open_face_index(a, l)];
            } else {
                out_flow = face_velocity(h, home, velocity, next, a);
            }
            in_flow = solid_prev ? 0.0 : (extrapolate && lower ? inner : here[a]);
            d[a] = out_flow - in_flow;
        }
        float result = 0.0;
        if (!solid) {
            float flame = read_channel(h, scalars, e).w;
            result = pc.expansion * flame - ((d[0] + d[1]) + d[2]);
        }
        scratch_buffer(h, SCRATCH_DIVERGENCE).v[e] = result;
    }
}
