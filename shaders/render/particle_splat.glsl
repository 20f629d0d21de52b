// Camera-facing particle quads pulled from a particle buffer: six vertices per
// particle (two triangles), no vertex input. The record is gl_VertexIndex / 6 +
// gl_InstanceIndex, so both forms of indirect arguments draw every particle once:
// (6 x count vertices, 1 instance) and the solvers' (6 vertices, count instances). A particle that is dead, broken or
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
bool splat_corner(LiquidRenderUboBuf u, int vertex_index, vec3 center_world, float radius, out vec3 center_view,
                  out vec2 corner, out vec4 clip) {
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

// True when record `index` lies inside a buffer of `capacity` records (0: no bound
// given); indirect arguments that claim more particles than the buffer holds read nothing.
bool record_in_buffer(uint index, uint capacity) {
    return capacity == 0u || index < capacity;
}

uint particle_capacity(LiquidRenderUboBuf u) {
    return uint(u.reserved0 & 0xFFFFFFFFul);
}

uint whitewater_capacity(LiquidRenderUboBuf u) {
    return uint(u.reserved0 >> 32);
}

uint splat_record(int vertex_index, int instance_index) {
    return uint(vertex_index) / 6u + uint(instance_index);
}

// Reversed depth of a view-space point, for gl_FragDepth.
float view_depth_to_reversed(LiquidRenderUboBuf u, vec3 p_view) {
    vec4 clip = u.proj * vec4(p_view, 1.0);
    return clamp(clip.z / max(clip.w, 1e-8), 0.0, 1.0);
}

#endif
