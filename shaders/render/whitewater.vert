#version 460
// Whitewater sprites: one camera-facing quad per live particle, sized by kind
// (foam patches widest, spray droplets small, bubbles smallest) from the block's
// particle radius, fading in over the last part of its life.
#extension GL_GOOGLE_include_directive : require
#include "particle_splat.glsl"
#include "../include/whitewater_particle.glsl"
#include "../include/liquid_render_push.glsl"

layout(location = 0) out vec2 out_corner;
layout(location = 1) flat out uint out_kind;
layout(location = 2) flat out float out_fade;

// Sprite radius per kind, as a fraction of the liquid particle radius.
const float kSpriteScale[3] = float[](0.45, 0.7, 0.35);
// Seconds of life over which a sprite fades out.
const float kFadeSeconds = 0.4;

void main() {
    LiquidRenderUboBuf u = LiquidRenderUboBuf(pc.ubo_addr);
    vec3 center_view;
    vec2 corner;
    vec4 clip;
    bool drawn = false;
    uint kind = WHITEWATER_SPRAY;
    float fade = 0.0;
    if (u.whitewater_addr != 0ul) {
        WhitewaterParticle p = WhitewaterParticleBuf(u.whitewater_addr).v[gl_VertexIndex / 6];
        kind = min(whitewater_kind(p), WHITEWATER_BUBBLE);
        fade = clamp(p.life / kFadeSeconds, 0.0, 1.0);
        if (p.life > 0.0 && !isinf(p.life)) {
            float radius = u.light_dir_radius.w * kSpriteScale[kind];
            drawn = splat_corner(u, gl_VertexIndex, whitewater_position(p), radius, center_view, corner, clip);
        }
    }
    out_corner = corner;
    out_kind = kind;
    out_fade = fade;
    gl_Position = drawn ? clip : kDroppedVertex;
}
