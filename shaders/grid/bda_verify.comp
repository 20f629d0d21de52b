#version 460
// The self-test's probe of what the solvers rely on: it writes 512 known values
// through a buffer device address, computing them in 16-bit floats, passing a
// subgroup prefix sum and walking the brick's Morton order.
//
// Element j receives ((j mod 17) * 0.25 + 1) * 0.5 + 1100. The half part is
// exact in 16 bits; the 1100 is added in 32 bits, because 1100.625 is not a
// half value.
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_shader_explicit_arithmetic_types_float16 : require
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require
#extension GL_KHR_shader_subgroup_arithmetic : require
#extension GL_GOOGLE_include_directive : require

#include "morton.glsl"

layout(local_size_x = 64) in;

layout(buffer_reference, std430, buffer_reference_align = 4) writeonly buffer ResultBuf {
    float values[];
};

// 16 bytes; C++ twin: rhi/bda_verify_push.h.
layout(push_constant) uniform BdaVerifyPush {
    layout(offset = 0) uint64_t result_addr;
    layout(offset = 8) uint count;
    layout(offset = 12) uint zero;
} pc;

void main() {
    const uint j = gl_GlobalInvocationID.x;

    // Every lane is active here, so the exclusive sum of ones over the subgroup
    // is the lane's own index whatever the subgroup size is. A wrong sum spoils
    // the value below.
    const uint lanes_before = subgroupExclusiveAdd(1u);
    const float16_t subgroup_error = lanes_before == gl_SubgroupInvocationID ? float16_t(0.0) : float16_t(64.0);

    if (j >= pc.count) return;

    float16_t v = float16_t(j % 17u) * float16_t(0.25) + float16_t(1.0);
    v = v * float16_t(0.5) + subgroup_error;

    // Decode the index as a brick voxel and encode it again: a wrong round trip
    // writes the value to another element.
    const uint target = morton_encode_brick(morton_decode_brick(j & 511u)) | (j & ~511u);

    ResultBuf result = ResultBuf(pc.result_addr);
    result.values[target] = float(v) + 1100.0 + float(pc.zero);
}
