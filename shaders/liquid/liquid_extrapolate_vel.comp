#version 460
// One layer of velocity extrapolation, one workgroup per active brick, from the
// source velocity channel and mask into the destination ones. A known or solid face
// component is copied; an unknown one takes the mean of the same component at the
// six neighbouring voxels where it is known, and becomes known. Components with no
// known neighbour are copied unchanged and stay unknown. Each pass reaches one voxel
// further into the air.
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_LIQUID_EXTRAPOLATE
#include "liquid_gmg_push.glsl"
#include "liquid_grid.glsl"

layout(local_size_x = 128) in;

void main() {
    AtlasHeaderBuf h = pc.atlas;
    uint slot = U32Buf(h.active_list_addr).v[gl_WorkGroupID.x];
    uint source = ping_channel(CHANNEL_VELOCITY, pc.source_velocity);
    uint destination = ping_channel(CHANNEL_VELOCITY, pc.destination_velocity);
    U32Buf source_mask = liquid_mask(h, pc.source_mask);
    BrickHome home = brick_home(h, slot);
    AtlasView g = atlas_view(h, pc.collider_count);
    Half4Buf source_data = Half4Buf(channel_address(h, source));
    Half4Buf destination_data = Half4Buf(channel_address(h, destination));
    U32Buf destination_mask = liquid_mask(h, pc.destination_mask);
    for (uint local = gl_LocalInvocationIndex; local < BRICK_VOXELS; local += gl_WorkGroupSize.x) {
        uint e = slot * BRICK_VOXELS + local;
        ivec3 v = home_voxel(home, local);
        vec4 u = unpack_half4(source_data.v[e]);
        uint mask = source_mask.v[e];
        uint fixed_bits = mask | (mask >> MASK_SOLID_SHIFT);
        if ((fixed_bits & MASK_KNOWN) != MASK_KNOWN) {
            vec3 sum = vec3(0.0);
            vec3 count = vec3(0.0);
            for (int a = 0; a < 3; ++a) {
                for (int s = -1; s <= 1; s += 2) {
                    int n = view_home_element(g, home, v + s * AXIS_STEP[a]);
                    if (n < 0) continue;
                    uint known = source_mask.v[n] & MASK_KNOWN & ~fixed_bits;
                    if (known == 0u) continue;
                    vec3 un = unpack_half4(source_data.v[n]).xyz;
                    for (int c = 0; c < 3; ++c) {
                        if ((known & (1u << uint(c))) != 0u) {
                            sum[c] += un[c];
                            count[c] += 1.0;
                        }
                    }
                }
            }
            for (int c = 0; c < 3; ++c) {
                if ((fixed_bits & (1u << uint(c))) == 0u && count[c] > 0.0) {
                    u[c] = sum[c] / count[c];
                    mask |= 1u << uint(c);
                }
            }
        }
        destination_data.v[e] = pack_half4(u);
        destination_mask.v[e] = mask;
    }
}
