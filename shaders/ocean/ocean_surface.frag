#version 460
// Shading of the FFT ocean surface (geometry: ocean_surface.vert) and of the
// liquid's surface laid onto it (ocean_liquid.vert): both are the same water.
//
//   normal     the spectrum's normal images (the patch's and the swell tile's
//              slopes added) at the undisplaced world position;
//              where a pixel covers more than a texel, four taps across its
//              footprint are averaged and the normal relaxes towards flat as the
//              footprint grows, so the distance and the horizon stay calm instead
//              of sparkling. The shortened average normal widens the sun's glint.
//              With distance a second copy of the spectrum, 3.7 times larger and
//              turned, is mixed into the slopes so the 20 m tile does not repeat
//              visibly towards the horizon.
//   reflection the studio sky (water_pbr.glsl) along the mirrored view ray, never
//              below the horizon, weighted by Fresnel (Schlick, from the block's
//              index of refraction).
//   refraction the scene colour copy, looked up at the pixel moved along the normal
//              (refraction strength); a moved lookup that lands on something in
//              front of the water falls back to the pixel itself. The water depth
//              along the view ray comes from the scene depth copy (nothing behind:
//              open sea); light crossing it is absorbed per channel like the
//              offline tracer's water, exp(-(1 - deep colour) x depth x absorption
//              x 0.45), and what is lost is replaced by the deep colour lit by the sky.
//   shoreline  where the ground lies less than kShoreScale x the shoreline width
//              below the surface, broken bands of foam, and the shallowest quarter
//              of that band fades out (alpha), so the sea meets a shore softly.
//   foam       the displacement image's foam (squeezed crests), with the shore foam.
// Shading modes: 0 wireframe (a flat line colour), 1 solid (plain lit water),
// 2 stylized (banded light, hard-edged foam above the foam threshold), 3 rendered.
// Colour goes to attachment 0 with alpha blending; the view normal, packed as
// n x 0.5 + 0.5 with alpha 1, to attachment 1 (the AOV target). The footprint's sea
// under the liquid writes alpha 0.75 there instead: it writes no depth, and the ink
// outline must not take the depth behind it for its own (see the stylized pass).
//
// The liquid adds the slope of its own surface (from the mesh normal) and its foam.
//
// The flag of the push block leaves the liquid domain's footprint to the liquid: the
// grid is cut out where its undisplaced position lies inside the footprint shrunk
// by kDomainInset of its width. The liquid's mesh ends half a voxel inside the
// domain's walls; the strip between overlaps the liquid, which lies there at the same
// height (its border is held at the calm sea), so the sea meets it without a gap.
// The mesh's own walls along the domain's sides are shaded as the calm sea (the
// liquid's tilt fades out towards them): where the liquid stands a little above or
// below the sea there, the step reads as water. Under the liquid the footprint's
// sea is drawn first without writing depth, so that where the liquid's surface
// leaves a gap (a trough against a wall) the sea shows instead of the background.
#extension GL_GOOGLE_include_directive : require
#include "../render/water_pbr.glsl"
#include "ocean_surface_push.glsl"

#include "ocean_layer.glsl"

layout(location = 0) in vec3 in_wpos;
layout(location = 1) in vec2 in_base;
layout(location = 2) in vec4 in_liquid;  // the liquid's tilt (xy) and foam
layout(location = 3) flat in float in_is_liquid;

layout(set = 0, binding = 0) uniform sampler2D scene_color_tex;
layout(set = 0, binding = 1) uniform sampler2D scene_depth_tex;

layout(location = 0) out vec4 out_color;
layout(location = 1) out vec4 out_normal_id;

const float kSpectrumTexels = 256.0;
const vec3 kUp = vec3(0.0, 0.0, 1.0);
const float kShoreScale = 6.0;
// Fraction of the footprint's smaller width by which the grid's cut-out is shrunk:
// at least half a voxel of the coarsest domain (32 voxels across).
const float kDomainInset = 1.0 / 64.0;

float finite_or(float v, float fallback) { return (isnan(v) || isinf(v)) ? fallback : v; }
vec3 finite_or(vec3 v, vec3 fallback) { return (any(isnan(v)) || any(isinf(v))) ? fallback : v; }

vec3 safe_normalize(vec3 v, vec3 fallback) {
    float len = length(v);
    return (len > 1e-6 && !isnan(len) && !isinf(len)) ? v / len : fallback;
}

// The spectrum's second copy: 3.7 times larger, turned by 37 degrees.
const float kWideScale = 1.0 / 3.7;
const mat2 kWideTurn = mat2(0.7986, 0.6018, -0.6018, 0.7986);

// Normal and displacement images of one tile averaged over a pixel's footprint
// (du, dv in texture units): four taps once the footprint spans more than a texel.
#define FOOTPRINT_AVERAGE(NAME, NORMALS, DISPLACEMENTS)                                                          \
    void NAME(vec2 uv, vec2 du, vec2 dv, float footprint, out vec4 normal_sample, out vec4 displacement_sample) { \
        if (footprint > 1.0) {                                                                                   \
            vec2 a = 0.25 * (du + dv), b = 0.25 * (du - dv);                                                     \
            normal_sample = 0.25 * (texture(NORMALS, uv + a) + texture(NORMALS, uv - a) +                        \
                                    texture(NORMALS, uv + b) + texture(NORMALS, uv - b));                        \
            displacement_sample = 0.25 * (texture(DISPLACEMENTS, uv + a) + texture(DISPLACEMENTS, uv - a) +      \
                                          texture(DISPLACEMENTS, uv + b) + texture(DISPLACEMENTS, uv - b));      \
        } else {                                                                                                 \
            normal_sample = texture(NORMALS, uv);                                                                \
            displacement_sample = texture(DISPLACEMENTS, uv);                                                    \
        }                                                                                                        \
    }
FOOTPRINT_AVERAGE(footprint_average, normal_tex, displacement_tex)
FOOTPRINT_AVERAGE(swell_footprint_average, swell_normal_tex, swell_displacement_tex)

// A unit normal's tilt n.xy / n.z (the surface's gradient, negated), kept finite for
// normals near the horizon. Tilts of surfaces laid over each other add up.
vec2 slope_of(vec3 n) { return n.xy / max(n.z, 0.2); }

// Inside the liquid domain's footprint shrunk by `inset` metres on every side.
bool inside_footprint(vec2 p, float inset) {
    vec2 lo = min(pc.domain_min, pc.domain_max) + inset, hi = max(pc.domain_min, pc.domain_max) - inset;
    return all(greaterThanEqual(p, lo)) && all(lessThanEqual(p, hi));
}

// Distance from p to the nearest side of the footprint (negative outside).
float footprint_wall_distance(vec2 p) {
    vec2 lo = min(pc.domain_min, pc.domain_max), hi = max(pc.domain_min, pc.domain_max);
    vec2 d = min(p - lo, hi - p);
    return min(d.x, d.y);
}

void main() {
    bool liquid = in_is_liquid > 0.5;
    vec2 extent = abs(pc.domain_max - pc.domain_min);
    float inset = kDomainInset * min(extent.x, extent.y);
    // 1: the grid without the footprint; 2: only the footprint, the sea under the
    // liquid (see kOceanFootprintFill in render/ocean_surface_push.h).
    bool in_footprint = inside_footprint(in_base, inset);
    if (!liquid && pc.cut_out_domain > 1.5 ? !in_footprint : (!liquid && pc.cut_out_domain > 0.5 && in_footprint))
        discard;
    LiquidRenderUboBuf u = LiquidRenderUboBuf(pc.ubo_addr);
    int shading_mode = u.flags0.x;

    // Normal and foam over the pixel's footprint in the spectrum.
    vec2 in_uv = in_base * pc.inv_patch_length;
    vec2 du = dFdx(in_uv), dv = dFdy(in_uv);
    float footprint = max(length(du), length(dv)) * kSpectrumTexels;
    vec4 normal_sample, foam_sample;
    footprint_average(in_uv, du, dv, footprint, normal_sample, foam_sample);
    // A second, larger and turned copy of the spectrum joins in with distance, where
    // the tile would otherwise repeat visibly; up close the normal is the tile's
    // alone and matches the displaced geometry.
    vec2 wide_uv = kWideTurn * in_uv * kWideScale;
    vec4 wide_normal, wide_foam;
    footprint_average(wide_uv, kWideTurn * du * kWideScale, kWideTurn * dv * kWideScale, footprint * kWideScale,
                      wide_normal, wide_foam);
    float wide = smoothstep(0.5, 4.0, footprint) * 0.6;
    vec3 tile_n = finite_or(normal_sample.xyz, kUp);
    vec3 wide_n = finite_or(wide_normal.xyz, kUp);
    vec3 wide_n_world = vec3(transpose(kWideTurn) * wide_n.xy, wide_n.z);
    vec2 slope = slope_of(tile_n) * (1.0 - wide) + slope_of(wide_n_world) * wide;
    float detail = 1.0 - smoothstep(1.5, 32.0, footprint);
    // The swell tile's slopes, over its own (larger) texels.
    float swell_inverse = ocean_swell_inverse_length();
    float swell_scale = swell_inverse / max(pc.inv_patch_length, 1e-9);
    vec4 swell_normal, swell_foam;
    swell_footprint_average(in_base * swell_inverse, du * swell_scale, dv * swell_scale, footprint * swell_scale,
                            swell_normal, swell_foam);
    vec3 swell_n = finite_or(swell_normal.xyz, kUp);
    float swell_detail = swell_inverse > 0.0 ? 1.0 - smoothstep(1.5, 32.0, footprint * swell_scale) : 0.0;
    // Below 1 where the taps disagree: a rougher surface for the glint.
    float coherence = clamp(mix(length(tile_n), length(wide_n), wide), 0.05, 1.0);
    // The liquid's own tilt and foam fade out towards the domain's walls, where the
    // mesh rounds over into the box's sides and the coupling holds the water calm.
    float wall_fade = liquid ? smoothstep(inset, 4.0 * inset, footprint_wall_distance(in_base)) : 0.0;
    vec2 liquid_tilt = finite_or(vec3(in_liquid.xy, 0.0), vec3(0.0)).xy * wall_fade;
    vec3 n = safe_normalize(vec3(slope * detail + slope_of(swell_n) * swell_detail + liquid_tilt, 1.0), kUp);
    float foam = clamp(finite_or(mix(foam_sample.w, wide_foam.w, wide), 0.0), 0.0, 1.0) * detail;
    foam = max(foam, clamp(finite_or(swell_foam.w, 0.0), 0.0, 1.0) * swell_detail);
    foam = max(foam, clamp(finite_or(in_liquid.z, 0.0), 0.0, 1.0) * wall_fade);

    vec3 camera = finite_or(u.camera_pos_absorption.xyz, in_wpos + kUp);
    vec3 v = safe_normalize(camera - in_wpos, kUp);
    // Seen from below the surface, the water faces the camera from the other side.
    if (camera.z < in_wpos.z) n = -n;
    vec3 view_normal = safe_normalize(mat3(u.view) * n, vec3(0.0, 0.0, 1.0));
    out_normal_id = vec4(view_normal * 0.5 + 0.5, !liquid && pc.cut_out_domain > 1.5 ? 0.75 : 1.0);

    if (shading_mode == 0) {
        out_color = vec4(0.35, 0.62, 0.85, 1.0);
        return;
    }

    vec3 l = safe_normalize(finite_or(u.light_dir_radius.xyz, vec3(0.55, -0.45, 0.72)), normalize(vec3(0.55, -0.45, 0.72)));
    vec3 deep = clamp(finite_or(u.deep_color_ior.xyz, vec3(0.015, 0.11, 0.215)), 0.0, 1.0);
    vec3 shallow = clamp(finite_or(u.shallow_color_spec.xyz, vec3(0.085, 0.48, 0.61)), 0.0, 1.0);
    float n_dot_l = max(dot(n, l), 0.0);
    float n_dot_v = clamp(abs(dot(n, v)), 0.0, 1.0);
    vec3 sky_light = studio_sky_reflection(kUp);

    if (shading_mode == 1) {
        vec3 lit = shallow * (0.25 + 0.75 * n_dot_l) + 0.08 * pow(1.0 - n_dot_v, 4.0) * sky_light;
        out_color = vec4(mix(lit, vec3(0.9), foam), 1.0);
        return;
    }

    // Fresnel and the sky along the mirrored ray.
    float ior = clamp(finite_or(u.deep_color_ior.w, 1.333), 1.0, 3.0);
    float f0 = ((ior - 1.0) / (ior + 1.0)) * ((ior - 1.0) / (ior + 1.0));
    float fresnel = f0 + (1.0 - f0) * pow(1.0 - n_dot_v, 5.0);
    vec3 r = reflect(-v, n);
    r.z = abs(r.z);
    vec3 reflection = studio_sky_reflection(r);

    // What lies behind the water, and how much water the light crosses.
    vec2 target = vec2(textureSize(scene_color_tex, 0));
    vec2 pixel_uv = gl_FragCoord.xy / max(target, vec2(1.0));
    float strength = clamp(finite_or(u.style0.w, 0.85), 0.0, 4.0);
    vec2 moved_uv = clamp(pixel_uv + n.xy * strength * 0.04 * detail, vec2(0.0), vec2(1.0));
    float scene_depth = texture(scene_depth_tex, moved_uv).r;
    if (scene_depth > gl_FragCoord.z) {  // reversed depth: the moved lookup hit something in front
        moved_uv = pixel_uv;
        scene_depth = texture(scene_depth_tex, moved_uv).r;
    }
    vec3 behind = finite_or(texture(scene_color_tex, moved_uv).rgb, vec3(0.0));
    float water_depth = 1e4;  // along the view ray; open sea: nothing behind the surface
    float vertical_depth = 1e4;  // how far the ground lies below the surface
    // Reversed depth is near / distance. The liquid passes treat depths below 0.0005
    // (100 m out with the default near plane) as nothing; the sea reaches much
    // farther, so ground counts out to 1e-6 (50 km), where the reconstruction is
    // still good to well under a metre's worth of colour.
    if (scene_depth > 1e-6 && scene_depth <= gl_FragCoord.z) {
        vec3 ground = reconstruct_world_from_depth(u, moved_uv, scene_depth);
        water_depth = distance(ground, in_wpos);
        vertical_depth = max(in_wpos.z - ground.z, 0.0);
    }
    float absorption = max(finite_or(u.camera_pos_absorption.w, 0.65), 0.0);
    vec3 transmittance = exp(-(1.0 - deep) * water_depth * absorption * 0.45);
    vec3 water_body = deep * (0.35 * sky_light + 0.65 * n_dot_l);
    // Light through the thin top of a wave tints it towards the shallow colour.
    float crest = clamp((in_wpos.z - pc.sea_level) * 0.35, 0.0, 1.0) * pow(max(dot(-l, v) * 0.5 + 0.5, 0.0), 2.0);
    water_body += shallow * crest * 0.35;
    vec3 refraction = mix(water_body, behind * shallow * 1.6, transmittance);

    // The shoreline width is the liquid's (metres of a few-metre tank); the sea's
    // band is kShoreScale times wider, broken up by the wave heights.
    float shore_width = max(finite_or(u.style1.w, 0.14), 1e-3) * kShoreScale;
    float shore = 1.0 - smoothstep(0.0, shore_width, vertical_depth);
    shore *= smoothstep(0.15, 0.6, 0.5 + 0.5 * sin(vertical_depth * 9.0 + foam_sample.z * 5.0 + mod(finite_or(u.style0.x, 0.0), 1000.0) * 1.7));
    float edge_alpha = smoothstep(0.0, 0.25 * shore_width, vertical_depth);

    float specular = max(finite_or(u.shallow_color_spec.w, 1.65), 0.0);
    vec3 h = safe_normalize(l + v, kUp);
    float shininess = 900.0 * coherence * coherence + 40.0;
    float glint = specular * pow(max(dot(n, h), 0.0), shininess) * (shininess + 8.0) / 25.0 * fresnel * n_dot_l;
    vec3 sun = vec3(2.6, 2.45, 2.2);

    vec3 foam_color = vec3(0.92, 0.95, 0.97) * (0.3 * sky_light + 0.75 * n_dot_l);
    float foam_amount = clamp(foam * 1.4 + shore * 0.6, 0.0, 1.0);
    vec3 color;
    if (shading_mode == 2) {
        float bands = clamp(floor(finite_or(u.style1.x, 3.0)), 1.0, 12.0);
        float banded = floor(n_dot_l * bands + 0.5) / bands;
        color = mix(deep, shallow, banded) + reflection * step(0.35, fresnel) * 0.25;
        color += sun * step(0.6, glint);
        float threshold = clamp(finite_or(u.shadow_tint_foam.w, 0.3), 0.0, 1.0);
        foam_amount = step(threshold, foam_amount);
        foam_color = vec3(0.95);
    } else {
        color = mix(refraction, reflection, fresnel) + sun * glint;
    }
    color = mix(color, foam_color, foam_amount);
    out_color = vec4(finite_or(color, vec3(0.0)), edge_alpha);
}
