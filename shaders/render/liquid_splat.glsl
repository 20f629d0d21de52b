// The liquid particle splats shared by the depth and the thickness pass: the
// vertex stage places a sphere impostor of the block's particle radius on each
// live particle; the fragment stage finds the sphere's front surface under the pixel.
#ifndef QH_LIQUID_SPLAT_GLSL
#define QH_LIQUID_SPLAT_GLSL

#include "particle_splat.glsl"
#include "../include/liquid_particle.glsl"
#include "../include/liquid_render_push.glsl"

#ifdef LIQUID_SPLAT_VERTEX
layout(location = 0) out vec2 out_corner;
layout(location = 1) flat out vec3 out_center_view;

void main() {
    LiquidRenderUboBuf u = LiquidRenderUboBuf(pc.ubo_addr);
    vec3 center_view;
    vec2 corner;
    vec4 clip;
    bool drawn = false;
    uint index = splat_record(gl_VertexIndex, gl_InstanceIndex);
    if (u.particles_addr != 0ul && record_in_buffer(index, particle_capacity(u))) {
        LiquidParticle p = LiquidParticleBuf(u.particles_addr).v[index];
        if ((p.flags & PARTICLE_ALIVE) != 0u) {
            drawn = splat_corner(u, gl_VertexIndex, particle_position(p), u.light_dir_radius.w, center_view, corner,
                                 clip);
        }
    }
    out_corner = corner;
    out_center_view = center_view;
    gl_Position = drawn ? clip : kDroppedVertex;
}
#else
layout(location = 0) in vec2 in_corner;
layout(location = 1) flat in vec3 in_center_view;

// The half chord of the unit sphere under the pixel (0 at its rim); discards
// outside the disc.
float splat_half_chord() {
    float r2 = dot(in_corner, in_corner);
    if (r2 > 1.0) {
        discard;
    }
    return sqrt(1.0 - r2);
}
#endif

#endif
