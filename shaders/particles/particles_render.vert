#version 460
// One camera-facing quad (two triangles, six vertices) per particle instance, read
// straight from the particle buffer whose address is pushed; no vertex buffers.
// Sparks glow along a fire ramp by their heat and shrink as they cool; spray is a
// pale blue-white. Both fade out over the last 30 % of their life. A dead or
// broken record collapses its quad to one point outside the view.
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_PARTICLES_RENDER
#include "particle_push.glsl"

layout(location = 0) out vec2 out_offset;  // -1..1 across the sprite
layout(location = 1) out vec4 out_color;   // linear emission, opacity

const vec2 CORNERS[6] = vec2[6](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(1.0, 1.0),
                                vec2(-1.0, -1.0), vec2(1.0, 1.0), vec2(-1.0, 1.0));

// Colour of a spark at heat t (0 cold ember .. 1 white-hot).
vec3 fire_ramp(float t) {
    vec3 cold = vec3(0.35, 0.04, 0.01);
    vec3 warm = vec3(1.0, 0.32, 0.05);
    vec3 hot = vec3(1.0, 0.82, 0.5);
    return t < 0.5 ? mix(cold, warm, t * 2.0) : mix(warm, hot, (t - 0.5) * 2.0);
}

bool finite_value(float x) { return !isnan(x) && !isinf(x); }

void main() {
    // The instance count is the live count the finalise pass clamped to the block's
    // capacity; the draw has no block address, so it only keeps inside the buffer.
    if (uint(gl_InstanceIndex) >= MAX_SECONDARY_PARTICLES) {
        gl_Position = vec4(2.0, 2.0, 2.0, 1.0);
        out_offset = vec2(0.0);
        out_color = vec4(0.0);
        return;
    }
    SecondaryParticle q = pc.particles.v[gl_InstanceIndex];
    vec3 p = particle_position(q);
    bool alive = q.life > 0.0 && q.max_life > 0.0 && finite_value(q.size) && q.size > 0.0 &&
                 finite_value(p.x) && finite_value(p.y) && finite_value(p.z) && finite_value(q.heat);
    if (!alive) {
        gl_Position = vec4(2.0, 2.0, 2.0, 1.0);
        out_offset = vec2(0.0);
        out_color = vec4(0.0);
        return;
    }
    bool stylized = pc.stylized > 0.5;
    float heat = clamp(q.heat, 0.0, 1.0);
    float remaining = clamp(q.life / q.max_life, 0.0, 1.0);
    float opacity = smoothstep(0.0, 0.3, remaining);
    vec3 color;
    float radius = q.size;
    if (particle_kind(q) == SECONDARY_SPRAY) {
        color = vec3(0.82, 0.9, 1.0) * (0.35 * pc.glow);
    } else {
        float t = stylized ? floor(heat * 3.0 + 0.5) / 3.0 : heat;  // three flat bands
        color = fire_ramp(t) * (pc.glow * (0.2 + 0.8 * t));
        radius *= 0.5 + 0.5 * heat;
    }
    // Flat shading keeps the hue and drops the glow above 1.
    if (stylized) color /= max(1.0, max(color.r, max(color.g, color.b)));

    vec2 corner = CORNERS[gl_VertexIndex % 6];
    vec3 world = p + (pc.right * corner.x + pc.up * corner.y) * radius;
    gl_Position = pc.view_proj * vec4(world, 1.0);
    out_offset = corner;
    out_color = vec4(color, opacity);
}
