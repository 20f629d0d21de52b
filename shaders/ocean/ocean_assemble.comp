#version 460
// The ocean images from the transformed fields (buffers 1 and 2).
//   displacement (binding 0): (choppiness * dx, choppiness * dy, height, foam)
//   normal (binding 1):       (unit normal x, y, z, Jacobian)
// The normal is the cross product of the displaced surface's tangents
// (1 + c dxx, c dxy, a sx) and (c dxy, 1 + c dyy, a sy), with c the choppiness and
// a = coefficient_a the slope gain. The Jacobian J = (1 + c dxx)(1 + c dyy) - (c dxy)^2
// falls below 1 where crests are squeezed and below 0 where they fold; foam is
// coefficient_b * (1 - J) - foam_bias, clamped to [0, 1]: the bias is the squeeze a
// crest needs before it whitens (with the defaults, J below about 0.67).
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_OCEAN_BLOCK
#include "ocean_block.glsl"

layout(local_size_x = 16, local_size_y = 16) in;

layout(set = 0, binding = 0, rgba16f) uniform writeonly image2D displacement_image;
layout(set = 0, binding = 1, rgba16f) uniform writeonly image2D normal_image;

void main() {
    OceanBlockBuf b = pc.block;
    ivec2 texel = ivec2(gl_GlobalInvocationID.xy);
    uint i = uint(texel.y) * OCEAN_N + uint(texel.x);
    vec4 f1 = OceanTexelBuf(b.spectrum[1]).v[i];
    vec4 f2 = OceanTexelBuf(b.spectrum[2]).v[i];
    float height = f1.x;
    vec2 d = vec2(f1.y, f1.z);
    vec2 slope = vec2(f1.w, f2.x);
    float dxx = f2.y, dyy = f2.z, dxy = f2.w;
    float c = b.choppiness;
    vec3 tangent_x = vec3(1.0 + c * dxx, c * dxy, b.coefficient_a * slope.x);
    vec3 tangent_y = vec3(c * dxy, 1.0 + c * dyy, b.coefficient_a * slope.y);
    vec3 n = cross(tangent_x, tangent_y);
    float n_length = length(n);
    n = n_length > 1e-12 && n.z > 0.0 ? n / n_length : vec3(0.0, 0.0, 1.0);
    float jacobian = (1.0 + c * dxx) * (1.0 + c * dyy) - c * c * dxy * dxy;
    float foam = clamp(b.coefficient_b * (1.0 - jacobian) - b.foam_bias, 0.0, 1.0);
    imageStore(displacement_image, texel, vec4(c * d, height, foam));
    imageStore(normal_image, texel, vec4(n, jacobian));
}
