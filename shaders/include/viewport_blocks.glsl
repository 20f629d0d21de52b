// The viewport grid's blocks; the C++ twin is app/viewport_blocks.h.
#ifndef QH_VIEWPORT_BLOCKS_GLSL
#define QH_VIEWPORT_BLOCKS_GLSL

// Binding 1 of the composite set, one copy per frame slot (16 bytes).
layout(set = 0, binding = 1) uniform CompositeUniform {
    float show_skybox;    // 1 draws the environment behind the floor
    float ibl_intensity;
    float hdri_rotation;  // radians
    float sky_exposure;
} composite;

// The grid's push constants (144 bytes, fragment stage). The eye starts on a
// 16-byte boundary and the extent fills the rest of its vec4 slot.
layout(push_constant) uniform GridPush {
    mat4 inverse_view_proj;  // offset 0
    mat4 view_proj;          // offset 64
    vec3 eye;                // offset 128
    float extent;            // offset 140
} grid;

#endif
