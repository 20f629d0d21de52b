#version 460
// One direction of the separable depth smoothing of the screen-space fluid: a
// bilateral filter along the pushed pixel step that reads binding 0 and writes
// binding 1. The taps reach about one projected particle radius; their weights
// fall with the pixel distance and with the depth gap (in units of the particle
// radius), so separate bodies of water keep their edges. Empty pixels (depth 0)
// stay empty and are never averaged in, so the fluid does not grow.
#extension GL_GOOGLE_include_directive : require
#define LIQUID_SMOOTH_PUSH
#include "water_pbr.glsl"
#include "../include/liquid_render_push.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0, r32f) uniform readonly image2D src_depth;
layout(set = 0, binding = 1, r32f) uniform writeonly image2D dst_depth;

const int kMaxTaps = 12;

void main() {
    ivec2 size = imageSize(src_depth);
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (p.x >= size.x || p.y >= size.y) {
        return;
    }
    float d0 = imageLoad(src_depth, p).r;
    if (!(d0 > 0.0) || isinf(d0)) {
        imageStore(dst_depth, p, vec4(0.0));
        return;
    }
    LiquidRenderUboBuf u = LiquidRenderUboBuf(pc.ubo_addr);
    float radius = max(u.light_dir_radius.w, 1e-4);
    bool ortho = abs(u.proj[3][3] - 1.0) < 0.01;
    float pixels_per_unit = abs(u.proj[1][1]) * 0.5 * float(size.y) / (ortho ? 1.0 : d0);
    int taps = int(clamp(radius * pixels_per_unit, 1.0, float(kMaxTaps)));
    float spatial = 1.0 / (2.0 * pow(max(float(taps) * 0.5, 0.5), 2.0));
    float range = 1.0 / (2.0 * radius * radius);
    ivec2 step = ivec2(pc.step_x, pc.step_y);

    float sum = d0;
    float weight_sum = 1.0;
    for (int i = -taps; i <= taps; ++i) {
        ivec2 q = p + step * i;
        if (i == 0 || q.x < 0 || q.y < 0 || q.x >= size.x || q.y >= size.y) {
            continue;
        }
        float d = imageLoad(src_depth, q).r;
        if (!(d > 0.0) || isinf(d)) {
            continue;
        }
        float gap = d - d0;
        float w = exp(-float(i * i) * spatial - gap * gap * range);
        sum += d * w;
        weight_sum += w;
    }
    imageStore(dst_depth, p, vec4(sum / weight_sum));
}
