#version 460
// Test only: sample_trilinear4 of one channel at a list of voxel-space positions.
#extension GL_GOOGLE_include_directive : require
#include "brick_access.glsl"

layout(local_size_x = 64) in;

layout(buffer_reference, std430, buffer_reference_align = 16) buffer Vec4Buf { vec4 v[]; };

layout(push_constant, std430) uniform SampleTestPush {
    AtlasHeaderBuf atlas;  // 0
    uint64_t positions;    // 8: vec4 per sample, xyz used
    uint64_t results;      // 16: vec4 per sample
    uint count;            // 24
    uint channel;          // 28
} pc;

void main() {
    uint i = gl_GlobalInvocationID.x;
    if (i >= pc.count) return;
    Vec4Buf(pc.results).v[i] = sample_trilinear4(pc.atlas, pc.channel, Vec4Buf(pc.positions).v[i].xyz);
}
