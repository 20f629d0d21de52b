#version 460
// A deliberately broken stand-in for grid/bda_verify.comp: the right values
// everywhere except six elements, one of them NaN, so the self-test's mismatch
// report and count can be checked.
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require

layout(local_size_x = 64) in;

layout(buffer_reference, std430, buffer_reference_align = 4) writeonly buffer ResultBuf {
    float values[];
};

layout(push_constant) uniform BdaVerifyPush {
    layout(offset = 0) uint64_t result_addr;
    layout(offset = 8) uint count;
    layout(offset = 12) uint zero;
} pc;

void main() {
    const uint j = gl_GlobalInvocationID.x;
    if (j >= pc.count) return;
    float v = (float(j % 17u) * 0.25 + 1.0) * 0.5 + 1100.0;
    if (j == 3u) v = 0.0;
    if (j == 40u) v = -1.0;
    if (j == 100u) v = uintBitsToFloat(0x7FC00000u);  // NaN
    if (j == 200u) v += 0.5;
    if (j == 300u) v = 2200.25;
    if (j == 511u) v = 7.0;
    ResultBuf(pc.result_addr).values[j] = v;
}
