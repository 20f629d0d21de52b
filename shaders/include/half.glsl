// Four IEEE half floats per voxel, the first in the lowest 16 bits: the layout of
// the brick channels. These helpers read and write it through 32-bit words for
// shaders that do not declare 16-bit storage.
#ifndef QH_HALF_GLSL
#define QH_HALF_GLSL

vec4 unpack_half4(uvec2 words) {
    return vec4(unpackHalf2x16(words.x), unpackHalf2x16(words.y));
}

uvec2 pack_half4(vec4 v) {
    return uvec2(packHalf2x16(v.xy), packHalf2x16(v.zw));
}

#endif
