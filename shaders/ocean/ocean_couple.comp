#version 460
// Ocean to liquid, one workgroup per active brick of the liquid atlas: near the
// liquid's surface, in a band of kBandVoxels voxels along the domain's four vertical
// sides, the liquid's velocity is relaxed towards the ocean's. The liquid is
// simulated in the frame of the sea: the viewport lays the ocean's displacement
// onto the liquid's surface (shaders/ocean/ocean_liquid.vert), so the open sea
// around the domain is, in the liquid's frame, the calm surface at sea_level, and
// the border is steered there. (A box of a few metres cannot rise and fall with a
// swell of a hundred metres; laid onto the swell, its border meets the sea exactly.)
// The local surface height is the voxel's height minus its level-set distance, so
// voxels above and below the same stretch of surface get the same target and the
// flow neither converges on the surface nor pulls deep water up against the floor.
// The horizontal part goes towards zero, so waves
// leaving the box are absorbed instead of reflected. The blend grows from 0 at the
// band's inner edge to kMaxBlend at the wall and fades out between one and
// kSurfaceVoxels voxels from the surface (deep water and high air are left alone);
// the steering speed is capped at one voxel per step, so the result stays finite and
// bounded for any input; a non-finite velocity becomes 0.
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_OCEAN_COUPLE
#include "ocean_block.glsl"
#include "brick_access.glsl"
#include "levelset.glsl"

layout(local_size_x = 128) in;

const float kBandVoxels = 4.0;
const float kMaxBlend = 0.5;
const float kRelaxSeconds = 0.25;
const float kSurfaceVoxels = 3.0;

void main() {
    AtlasHeaderBuf h = pc.atlas;
    OceanBlockBuf ocean = pc.ocean;
    uint slot = U32Buf(h.active_list_addr).v[gl_WorkGroupID.x];
    ivec3 cell = ivec3(UVec4Buf(h.brick_info_addr).v[slot].xyz);
    uint velocity = ping_channel(CHANNEL_VELOCITY, pc.velocity_ping);
    float dt = clamp(pc.dt, 0.0, 1.0);
    float max_speed = h.voxel_size / max(dt, 1e-4);
    for (uint local = gl_LocalInvocationIndex; local < BRICK_VOXELS; local += gl_WorkGroupSize.x) {
        uint e = slot * BRICK_VOXELS + local;
        ivec3 v = cell * 8 + ivec3(morton_decode_brick(local));
        vec3 p = h.domain_min + (vec3(v) + 0.5) * h.voxel_size;
        vec2 to_low = p.xy - h.domain_min.xy;
        vec2 to_high = h.domain_max.xy - p.xy;
        float wall = min(min(to_low.x, to_low.y), min(to_high.x, to_high.y));
        float band = kBandVoxels * h.voxel_size;
        float phi = levelset_read(h, pc.levelset_ping, e);
        bool phi_sound = !isnan(phi) && !isinf(phi);
        float depth = phi_sound ? abs(phi) / h.voxel_size : kSurfaceVoxels;
        float near_surface = clamp((kSurfaceVoxels - depth) / (kSurfaceVoxels - 1.0), 0.0, 1.0);
        float weight = kMaxBlend * clamp(1.0 - wall / band, 0.0, 1.0) * near_surface;
        vec4 u = read_channel(h, velocity, e);
        if (weight > 0.0) {
            float surface = ocean.sea_level;
            float liquid_surface = p.z - phi;
            float target_w = clamp((surface - liquid_surface) / kRelaxSeconds, -max_speed, max_speed);
            vec3 target_u = vec3(0.0, 0.0, target_w);
            u.xyz = mix(u.xyz, target_u, weight);
        }
        bool finite = !any(isnan(u.xyz)) && !any(isinf(u.xyz));
        u.xyz = finite ? clamp(u.xyz, vec3(-1e4), vec3(1e4)) : vec3(0.0);
        write_channel(h, velocity, e, u);
    }
}
