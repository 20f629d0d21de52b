// Camera-facing particle quads pulled from a particle buffer: six vertices per
// particle (two triangles), no vertex input. A particle that is dead, broken or
// behind the camera gets six vertices at one point outside clip space, so its
// triangles vanish. Used by the screen-space fluid's depth and thickness splats
// and by the whitewater sprites.
#ifndef QH_PARTICLE_SPLAT_GLSL
#define QH_PARTICLE_SPLAT_GLSL

#include "water_pbr.glsl"

const vec2 kSplatCorners[6] = vec2[](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(1.0, 1.0),
                                     vec2(-1.0, -1.0), vec2(1.0, 1.0), vec2(-1.0, 1.0));

const vec4 kDroppedVertex = vec4(0.0, 0.0, -2.0, 1.0);

bool liquid_orthographic(LiquidRenderUboBuf u) {
    return abs(u.proj[3][3] - 1.0) < 0.01;
}

// The quad corner of this vertex around a world-space centre, in view space, with
// its clip position. False when the particle must not be drawn.
bool splat_corner(LiquidRenderUboBuf u, int vertex_index, vec3 center_world, float radius, out vec3 center_view, out vec2 corner,
                  out vec4 clip) {
    corner = kSplatCorners[vertex_index % 6];
    center_view = vec3(0.0);
    clip = kDroppedVertex;
    if (any(isnan(center_world)) || any(isinf(center_world)) || !(radius > 0.0) || isinf(radius)) {
        return false;
    }
    center_view = (u.view * vec4(center_world, 1.0)).xyz;
    // Perspective splats reach at most the near plane; orthographic ones are seen
    // from any distance.
    if (!liquid_orthographic(u) && -center_view.z - radius < u.flags1.y) {
        return false;
    }
    clip = u.proj * vec4(center_view + vec3(corner * radius, 0.0), 1.0);
    return true;
}

// Reversed depth of a view-space point, for gl_FragDepth.
float view_depth_to_reversed(LiquidRenderUboBuf u, vec3 p_view) {
    vec4 clip = u.proj * vec4(p_view, 1.0);
    return clamp(clip.z / max(clip.w, 1e-8), 0.0, 1.0);
}

#endif
