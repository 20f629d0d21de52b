// Blocks and lighting helpers of the water shading, shared by the generated
// water-material shaders and the liquid renderer's own water shaders.
//
//   LiquidRenderUboBuf, AtlasHeaderBuf     per-frame block and atlas parameter block
//   reconstruct_world_from_depth           world position of a depth-buffer sample
//   qh_sample_liquid_velocity              liquid velocity at a world position
//   studio_sky_reflection                  environment colour seen along a direction
//   eval_water_caustics                    caustics intensity on the ground below the water
//
// Helpers private to this file carry the prefix qhw_, apart from the names the
// generated code declares itself (qh_*, n<id>_o<k>, ramp_t_<id>, out_*, ...).
#ifndef QH_WATER_PBR_GLSL
#define QH_WATER_PBR_GLSL

#include "../include/liquid_render_ubo.glsl"
#include "../include/atlas_header.glsl"
#include "../include/half.glsl"
#include "../include/morton.glsl"

layout(buffer_reference, std430, buffer_reference_align = 4) readonly buffer QhwIntBuf {
    int v[];
};

// One voxel of a channel: four half floats packed in two words (half.glsl).
layout(buffer_reference, std430, buffer_reference_align = 8) readonly buffer QhwHalf4Buf {
    uvec2 v[];
};

// Depth-buffer values are reversed (1 near, 0 far), and a far plane at infinity
// puts depth 0 at w = 0: callers pass depths above 0.0005 only.
vec3 reconstruct_world_from_depth(LiquidRenderUboBuf u, vec2 uv, float depth) {
    vec4 clip = vec4(uv * 2.0 - 1.0, depth, 1.0);
    vec4 world = u.inv_view_proj * clip;
    float w = (abs(world.w) > 1e-8) ? world.w : 1e-8;
    return world.xyz / w;
}

// Nearest-voxel velocity from the velocity channel selected by the ping index; zero
// outside the domain, in empty bricks or without an atlas.
vec3 qh_sample_liquid_velocity(AtlasHeaderBuf hdr, uint velocity_ping, vec3 wpos) {
    if (uint64_t(hdr) == 0ul) {
        return vec3(0.0);
    }
    uint64_t channel = hdr.channel_addr[velocity_ping & 1u];
    if (channel == 0ul || hdr.brick_lookup_addr == 0ul) {
        return vec3(0.0);
    }
    uvec3 dims = hdr.dims;
    vec3 cell = (wpos - hdr.domain_min) * hdr.inv_voxel_size;
    vec3 extent = vec3(dims * 8u);
    if (any(lessThan(cell, vec3(0.0))) || any(greaterThanEqual(cell, extent)) || any(isnan(cell))) {
        return vec3(0.0);
    }
    uvec3 voxel = uvec3(cell);
    uvec3 brick = voxel >> 3u;
    uint cell_index = brick.x + dims.x * (brick.y + dims.y * brick.z);
    int slot = QhwIntBuf(hdr.brick_lookup_addr).v[cell_index];
    if (slot < 0 || uint(slot) >= hdr.max_bricks) {
        return vec3(0.0);
    }
    uvec2 packed = QhwHalf4Buf(channel).v[uint(slot) * 512u + morton_encode_brick(voxel & 7u)];
    return unpack_half4(packed).xyz;
}

// A neutral studio: sky gradient over a dark floor, a warm key softbox along the
// default light direction and a cool fill opposite it. Z is up.
vec3 studio_sky_reflection(vec3 dir) {
    float len = length(dir);
    vec3 d = (len > 1e-6) ? dir / len : vec3(0.0, 0.0, 1.0);
    vec3 zenith = vec3(0.30, 0.50, 0.80);
    vec3 horizon = vec3(0.78, 0.85, 0.92);
    vec3 floor_col = vec3(0.10, 0.10, 0.11);
    vec3 col = (d.z >= 0.0) ? mix(horizon, zenith, smoothstep(0.0, 0.7, d.z))
                            : mix(horizon * 0.5, floor_col, smoothstep(0.0, 0.3, -d.z));
    float key = pow(max(dot(d, normalize(vec3(0.55, -0.45, 0.72))), 0.0), 64.0);
    float fill = pow(max(dot(d, normalize(vec3(-0.60, 0.50, 0.45))), 0.0), 12.0);
    return col + vec3(2.6, 2.45, 2.2) * key + vec3(0.25, 0.32, 0.45) * fill;
}

// Bright caustic lines on the floor under the water: the point is carried along the
// light onto the ground plane and three warped wave sets interfere there.
float eval_water_caustics(vec3 wpos, vec3 light_dir, float time) {
    float len = length(light_dir);
    vec3 l = (len > 1e-6) ? light_dir / len : vec3(0.0, 0.0, 1.0);
    vec2 p = (wpos.xy - l.xy * (wpos.z / max(abs(l.z), 0.2))) * 2.4;
    float t = mod(time, 1000.0);
    float sum = 0.0;
    for (int i = 0; i < 3; ++i) {
        float fi = float(i);
        p += vec2(sin(p.y * 1.7 + t * 0.8 + fi), cos(p.x * 1.3 - t * 0.6 + fi * 1.7)) * 0.35;
        sum += pow(1.0 - abs(sin(p.x + p.y * 0.5 + t * 0.4 + fi * 2.1)), 6.0);
    }
    return clamp(sum * 0.55, 0.0, 2.0);
}

#endif
