// Whitewater sprites: one camera-facing quad per live particle, sized by kind
// (foam patches widest, spray droplets small, bubbles smallest) from the block's
// particle radius, fading in over the last part of its life. The quad stands at
// the front of the particle's sphere, one radius towards the camera: foam lies on
// the water's surface, and a quad through its centre would be cut in half by it.
// Shared by the liquid renderer's whitewater (render/whitewater.vert) and the
// whitewater laid onto the sea (ocean/ocean_whitewater.vert), which moves each
// particle by the sea's displacement: the includer may define
// WHITEWATER_LIFT(position) before including.
#ifndef QH_WHITEWATER_SPRITE_GLSL
#define QH_WHITEWATER_SPRITE_GLSL

#include "particle_splat.glsl"
#include "../include/whitewater_particle.glsl"

#ifndef WHITEWATER_LIFT
#define WHITEWATER_LIFT(position) (position)
#endif

layout(location = 0) out vec2 out_corner;
layout(location = 1) flat out uint out_kind;
layout(location = 2) flat out float out_fade;

// Sprite radius per kind, as a fraction of the liquid particle radius.
const float kSpriteScale[3] = float[](0.3, 0.5, 0.25);
// Seconds of life over which a sprite fades out, and of age over which it fades in
// (when the record keeps its life at birth).
const float kFadeSeconds = 0.4;
const float kFadeInSeconds = 0.15;

void whitewater_sprite(LiquidRenderUboBuf u) {
    vec3 center_view;
    vec2 corner;
    vec4 clip;
    bool drawn = false;
    uint kind = WHITEWATER_SPRAY;
    float fade = 0.0;
    uint index = splat_record(gl_VertexIndex, gl_InstanceIndex);
    if (u.whitewater_addr != 0ul && record_in_buffer(index, whitewater_capacity(u))) {
        WhitewaterParticle p = WhitewaterParticleBuf(u.whitewater_addr).v[index];
        kind = min(whitewater_kind(p), WHITEWATER_BUBBLE);
        float birth = whitewater_birth_life(p);
        float fade_in = birth > 0.0 ? clamp((birth - p.life) / kFadeInSeconds, 0.0, 1.0) : 1.0;
        fade = clamp(p.life / kFadeSeconds, 0.0, 1.0) * fade_in;
        if (p.life > 0.0 && !isinf(p.life)) {
            float radius = u.light_dir_radius.w * kSpriteScale[kind];
            vec3 towards_camera = vec3(u.view[0][2], u.view[1][2], u.view[2][2]);
            vec3 front = WHITEWATER_LIFT(whitewater_position(p)) + towards_camera * radius;
            drawn = splat_corner(u, gl_VertexIndex, front, radius, center_view, corner, clip);
        }
    }
    out_corner = corner;
    out_kind = kind;
    out_fade = fade;
    gl_Position = drawn ? clip : kDroppedVertex;
}

#endif
