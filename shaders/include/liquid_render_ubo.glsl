// The liquid renderer's 512-byte per-frame block, reached through the device address
// that every liquid shader receives as the first 8 bytes of its push constants.
#ifndef QH_LIQUID_RENDER_UBO_GLSL
#define QH_LIQUID_RENDER_UBO_GLSL

#extension GL_EXT_buffer_reference : require
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require

layout(buffer_reference, std430, buffer_reference_align = 16) readonly buffer LiquidRenderUboBuf {
    mat4 view;                  // 0
    mat4 proj;                  // 64
    mat4 view_proj;             // 128
    mat4 inv_view_proj;         // 192
    mat4 inv_proj;              // 256
    vec4 camera_pos_absorption; // 320: camera position, water absorption
    vec4 light_dir_radius;      // 336: light direction, particle radius
    ivec4 flags0;               // 352: shading mode, diagnostic view, diagnostic palette, foam steps
    vec4 flags1;                // 368: ink outline px, near plane, target width, target height
    vec4 style0;                // 384: sim time, flow normal strength, caustics, refraction
    vec4 style1;                // 400: toon bands, shadow tint mix, voronoi foam scale, shoreline width
    vec4 deep_color_ior;        // 416: deep colour, index of refraction
    vec4 shallow_color_spec;    // 432: shallow colour, specular intensity
    vec4 shadow_tint_foam;      // 448: shadow hue tint, foam threshold
    uint64_t atlas_hdr;         // 464: liquid atlas parameter block (AtlasHeaderBuf)
    uint64_t particles_addr;    // 472
    uint64_t whitewater_addr;   // 480
    uint64_t reserved0;         // 488: particle buffer records (low 32 bits), whitewater (high); 0 unbounded
    uvec4 sim_meta;             // 496: scalar ping, velocity ping, collider count, flags
};

#endif
