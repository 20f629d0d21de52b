#version 460
// The viewport's infinite floor: the pixel's view ray meets the plane z = 0, where
// anti-aliased lines every unit (brighter every ten) fade out towards the extent;
// the X axis is drawn red and the Y axis green. The floor writes its own reversed
// depth, so later passes are hidden behind it or drawn over it as in the world;
// far out, where it has faded below kOccludingFade, it writes the depth of nothing
// instead: a floor that can hardly be seen does not cut a hole into what reaches
// down to it there (a sea whose troughs dip to the floor near the horizon, where the
// lines have merged into a solid plane).
// Above the horizon, and beside the lines, the environment is drawn when the
// skybox is on; otherwise those pixels are discarded and keep the backdrop the
// target was cleared to.
#extension GL_GOOGLE_include_directive : require
#include "../include/viewport_blocks.glsl"

layout(location = 0) in vec2 v_ndc;

layout(set = 0, binding = 0) uniform sampler2D environment;

layout(location = 0) out vec4 out_color;

const float kPi = 3.14159265358979;
const vec3 kMinorLine = vec3(0.16, 0.17, 0.19);
const vec3 kMajorLine = vec3(0.30, 0.31, 0.34);
const vec3 kAxisX = vec3(0.80, 0.22, 0.24);
const vec3 kAxisY = vec3(0.36, 0.66, 0.20);
// What the lines are blended over when no environment is drawn: the default
// backdrop clear colour.
const vec3 kBackdrop = vec3(0.015, 0.017, 0.02);
// The fade below which the floor is drawn without hiding anything (beyond half the
// extent).
const float kOccludingFade = 0.25;

vec3 unproject(float depth) {
    vec4 p = grid.inverse_view_proj * vec4(v_ndc, depth, 1.0);
    return p.xyz / (abs(p.w) > 1e-12 ? p.w : 1e-12);
}

vec3 environment_radiance(vec3 d) {
    float u = atan(d.y, d.x) / (2.0 * kPi) + 0.5 + composite.hdri_rotation / (2.0 * kPi);
    float v = acos(clamp(d.z, -1.0, 1.0)) / kPi;
    return textureLod(environment, vec2(u, v), 0.0).rgb * composite.ibl_intensity * composite.sky_exposure;
}

// Coverage of lines every `spacing` units around p, about one pixel wide.
float line_coverage(vec2 p, float spacing) {
    vec2 q = p / spacing;
    vec2 width = max(fwidth(q), vec2(1e-6));
    vec2 distance_to_line = abs(fract(q - 0.5) - 0.5) / width;
    return 1.0 - min(min(distance_to_line.x, distance_to_line.y), 1.0);
}

float axis_coverage(float coordinate) {
    float width = max(fwidth(coordinate), 1e-6);
    return 1.0 - min(abs(coordinate) / (1.5 * width), 1.0);
}

void main() {
    vec3 eye = grid.eye;
    // Reversed depth: 1 is the near plane; 0.5 is a point further along the ray.
    vec3 near_point = unproject(1.0);
    vec3 far_point = unproject(0.5);
    vec3 direction = normalize(far_point - near_point);
    bool sky = composite.show_skybox > 0.5;
    vec3 background = sky ? environment_radiance(direction) : kBackdrop;

    float t = (abs(direction.z) > 1e-6) ? -near_point.z / direction.z : -1.0;
    if (t <= 0.0) {
        if (!sky) discard;
        out_color = vec4(background, 1.0);
        gl_FragDepth = 0.0;
        return;
    }

    vec3 hit = near_point + direction * t;
    float fade = clamp(1.0 - length(hit.xy - eye.xy) / max(grid.extent, 1e-3), 0.0, 1.0);
    fade *= fade;
    float minor = line_coverage(hit.xy, 1.0);
    float major = line_coverage(hit.xy, 10.0);
    vec3 color = mix(kMinorLine, kMajorLine, major);
    float coverage = max(minor, major);
    float on_x_axis = axis_coverage(hit.y);
    float on_y_axis = axis_coverage(hit.x);
    if (on_x_axis > 0.0) color = mix(color, kAxisX, on_x_axis);
    if (on_y_axis > 0.0) color = mix(color, kAxisY, on_y_axis);
    coverage = max(coverage, max(on_x_axis, on_y_axis)) * fade;

    if (!sky && coverage < 0.02) discard;
    out_color = vec4(mix(background, color, coverage), 1.0);
    vec4 clip = grid.view_proj * vec4(hit, 1.0);
    // A hair further than the plane itself, so that lines and objects lying on the
    // floor (an emitter's base, the domain's lower edges) win the depth test.
    gl_FragDepth = fade >= kOccludingFade ? clamp(clip.z / max(clip.w, 1e-8), 0.0, 1.0) * 0.9999 : 0.0;
}
