// Shading of the liquid renderer's own water shaders (the water mesh and the
// screen-space fluid composite), one function per shading mode:
//
//   liquid_safe_normalize     unit vector, or a fallback for a zero or broken one
//   liquid_light_dir          the block's light direction as a unit vector
//   liquid_view_normal_aov    the AOV value of a world normal (view normal * 0.5 + 0.5, 1)
//   shade_liquid              the water colour for the block's shading mode
//
// The caller declares the scene colour and depth copies and hands them in; the
// copies are not read in a diagnostic view (they may be left from an earlier frame).
#ifndef QH_LIQUID_SHADING_GLSL
#define QH_LIQUID_SHADING_GLSL

#include "water_pbr.glsl"
#include "../stylized/stylized_water.glsl"

const float kMaxHalf = 65000.0;
// Light the caustic pattern adds per unit of "Caustics Intensity": a faint web at
// the default 0.9, bright lines towards the slider's top.
const float kCausticsGain = 0.4;

vec3 liquid_safe_normalize(vec3 v, vec3 fallback) {
    float len = length(v);
    return (len > 1e-6 && len < 1e30) ? v / len : fallback;
}

vec3 liquid_light_dir(LiquidRenderUboBuf u) {
    return liquid_safe_normalize(u.light_dir_radius.xyz, normalize(vec3(0.55, -0.45, 0.72)));
}

vec4 liquid_view_normal_aov(LiquidRenderUboBuf u, vec3 world_normal) {
    vec3 n = liquid_safe_normalize(mat3(u.view) * world_normal, vec3(0.0, 0.0, 1.0));
    return vec4(n * 0.5 + 0.5, 1.0);
}

// Colour written to a half-float target: finite and inside its range.
vec4 liquid_finite_color(vec4 c, vec3 fallback) {
    if (any(isnan(c)) || any(isinf(c))) {
        return vec4(fallback, 1.0);
    }
    return vec4(clamp(c.rgb, vec3(0.0), vec3(kMaxHalf)), clamp(c.a, 0.0, 1.0));
}

// What lies behind the water at a screen position: the scene colour, its world
// position and the length of water the light crossed to get here.
struct LiquidBackdrop {
    vec3 color;
    vec3 wpos;
    float path;
    bool has_surface;  // the scene depth holds something behind the water
};

LiquidBackdrop liquid_backdrop(LiquidRenderUboBuf u, sampler2D scene_color, sampler2D scene_depth, vec2 uv,
                               vec3 wpos, float surf_z, float fallback_path) {
    LiquidBackdrop b;
    float z = texture(scene_depth, uv).r;
    // Reversed depth: the scene point lies behind the water when its depth is lower.
    b.has_surface = z > 0.0005 && z <= surf_z + 1e-4;
    b.color = texture(scene_color, uv).rgb;
    b.wpos = b.has_surface ? reconstruct_world_from_depth(u, uv, z) : wpos;
    b.path = b.has_surface ? clamp(length(b.wpos - wpos), 0.0, 8.0) : fallback_path;
    return b;
}

// Where the view ray through a water point, bent by the surface, meets the ground
// plane z = 0 (the floor the caustics are cast on); false when it never reaches it.
bool liquid_refracted_ground(vec3 wpos, vec3 n, vec3 v, float ior, out vec3 ground) {
    ground = wpos;
    vec3 d = refract(-v, n, 1.0 / max(ior, 1.0001));
    if (dot(d, d) < 1e-8 || d.z > -1e-4 || !(wpos.z > 0.0)) {
        return false;
    }
    ground = wpos + d * (-wpos.z / d.z);
    return true;
}

// Solid (semi-transparent): lambert over the shallow colour with a small highlight,
// blended by the pipeline.
vec4 shade_liquid_solid(LiquidRenderUboBuf u, vec3 n, vec3 v, vec3 l) {
    float ndotl = max(dot(n, l), 0.0);
    vec3 h = liquid_safe_normalize(l + v, n);
    float spec = pow(max(dot(n, h), 0.0), 64.0) * 0.35;
    vec3 base = u.shallow_color_spec.rgb * (0.35 + 0.65 * ndotl) + vec3(spec);
    return vec4(base, 0.72);
}

// Diagnostic views: a flat translucent tint that never reads the scene copies.
vec4 shade_liquid_diagnostic(vec3 n, vec3 l) {
    float ndotl = max(dot(n, l), 0.0);
    return vec4(vec3(0.55, 0.7, 0.85) * (0.4 + 0.6 * ndotl), 0.35);
}

// Stylized: banded light between the deep and shallow colours, shadows pulled to
// the shadow hue, flowing Voronoi foam and a foam line where the water is shallow.
vec4 shade_liquid_stylized(LiquidRenderUboBuf u, sampler2D scene_color, sampler2D scene_depth, vec3 wpos, vec3 n,
                           vec3 v, vec3 l, vec3 vel, float foam_in, float surf_z, vec2 uv, float fallback_path) {
    float bands = clamp(u.style1.x, 1.0, 12.0);
    float ndotl = max(dot(n, l), 0.0);
    float band = floor(ndotl * bands + 0.5) / bands;
    vec3 base = mix(u.deep_color_ior.rgb, u.shallow_color_spec.rgb, band);
    vec3 shadow = base * mix(vec3(1.0), u.shadow_tint_foam.rgb * 2.5, clamp(u.style1.y, 0.0, 1.0));
    vec3 col = mix(shadow, base, band);

    LiquidBackdrop b = liquid_backdrop(u, scene_color, scene_depth, uv, wpos, surf_z, fallback_path);
    col = mix(b.color, col, 0.8);

    float steps = float(max(u.flags0.w, 1));
    float foam = qh_flow_voronoi_foam(wpos, vel, u.style0.x, max(u.style1.z, 0.25)) * 0.6;
    foam = max(foam, clamp(foam_in, 0.0, 1.0));
    if (b.has_surface && u.style1.w > 1e-4) {
        foam = max(foam, 1.0 - smoothstep(0.0, u.style1.w, b.path));
    }
    foam = floor(foam * steps + 0.35) / steps;
    col = mix(col, vec3(0.93, 0.97, 1.0), clamp(foam, 0.0, 1.0));

    float rim = pow(1.0 - max(dot(n, v), 0.0), 4.0);
    col += vec3(0.8, 0.9, 1.0) * step(0.5, rim) * 0.25;
    vec3 h = liquid_safe_normalize(l + v, n);
    col += vec3(1.0) * step(0.96, dot(n, h)) * 0.6;
    return vec4(col, 1.0);
}

// Rendered: Fresnel mix of the studio reflection and the refracted scene, the
// scene seen through the water losing light per channel along the path (the
// complement of the deep colour is absorbed, as in the offline tracer), light
// scattered back in the shallow colour, caustics on what lies below, a sun
// highlight and foam.
vec4 shade_liquid_pbr(LiquidRenderUboBuf u, sampler2D scene_color, sampler2D scene_depth, vec3 wpos, vec3 n, vec3 v,
                      vec3 l, float foam_in, float surf_z, vec2 uv, float fallback_path) {
    float ior = clamp(u.deep_color_ior.w, 1.0, 3.0);
    float f0 = pow((ior - 1.0) / (ior + 1.0), 2.0);
    float ndotv = max(dot(n, v), 0.0);
    float fresnel = f0 + (1.0 - f0) * pow(1.0 - ndotv, 5.0);

    // Refraction as a screen offset along the view-space bend of the ray; a sample
    // that lands on something in front of the water falls back to the straight one.
    vec3 n_view = liquid_safe_normalize(mat3(u.view) * n, vec3(0.0, 0.0, 1.0));
    vec3 v_view = liquid_safe_normalize((u.view * vec4(wpos, 1.0)).xyz, vec3(0.0, 0.0, -1.0));
    vec3 bent = refract(v_view, n_view, 1.0 / max(ior, 1.0001));
    vec2 offset = (dot(bent, bent) > 1e-8) ? (bent.xy - v_view.xy) * vec2(1.0, -1.0) : vec2(0.0);
    vec2 refr_uv = clamp(uv + offset * 0.06 * clamp(u.style0.w, 0.0, 4.0), vec2(0.0005), vec2(0.9995));
    LiquidBackdrop b = liquid_backdrop(u, scene_color, scene_depth, refr_uv, wpos, surf_z, fallback_path);
    if (!b.has_surface) {
        b = liquid_backdrop(u, scene_color, scene_depth, uv, wpos, surf_z, fallback_path);
    }

    float absorption = clamp(u.camera_pos_absorption.w, 0.0, 64.0);
    vec3 extinction = (vec3(1.0) - clamp(u.deep_color_ior.rgb, 0.0, 1.0)) * absorption * 0.45;
    vec3 transmit = exp(-extinction * b.path * 4.0);
    float ndotl = max(dot(n, l), 0.0);
    vec3 scatter = u.shallow_color_spec.rgb * (0.25 + 0.55 * ndotl);
    vec3 seen = b.color * transmit + scatter * (vec3(1.0) - transmit);
    // The viewport floor writes depth only on its lines, so between them the scene
    // copy shows nothing behind the water; the caustics then land where the bent
    // view ray meets the ground, dimmed along that ray's own length in the water (a
    // tall wall of water looks onto ground far behind it and shows next to none).
    vec3 ground = b.wpos;
    vec3 caustic_transmit = transmit;
    bool on_ground = b.has_surface;
    if (!on_ground && liquid_refracted_ground(wpos, n, v, ior, ground)) {
        on_ground = true;
        caustic_transmit = exp(-extinction * min(length(ground - wpos), 8.0) * 4.0);
    }
    if (u.style0.z > 1e-4 && on_ground) {
        seen += vec3(0.9, 0.97, 1.0) * eval_water_caustics(ground, l, u.style0.x) * u.style0.z * kCausticsGain *
                caustic_transmit;
    }

    vec3 reflected = studio_sky_reflection(reflect(-v, n));
    vec3 col = mix(seen, reflected, clamp(fresnel, 0.0, 1.0));
    vec3 h = liquid_safe_normalize(l + v, n);
    col += vec3(1.0, 0.97, 0.92) * pow(max(dot(n, h), 0.0), 380.0) * 6.0 * max(u.shallow_color_spec.w, 0.0) * ndotl;

    float foam = clamp(foam_in, 0.0, 1.0);
    col = mix(col, vec3(0.92, 0.95, 0.98) * (0.55 + 0.45 * ndotl), smoothstep(0.1, 0.9, foam) * 0.8);
    return vec4(col, 1.0);
}

// The colour of a water point for the block's mode (flags0.x), its normal already
// facing the viewer. Wireframe (mode 0) is drawn by the line pipeline and handled
// by the caller.
vec4 shade_liquid(LiquidRenderUboBuf u, sampler2D scene_color, sampler2D scene_depth, vec3 wpos, vec3 n, float foam,
                  float surf_z, vec2 uv, float fallback_path) {
    vec3 v = liquid_safe_normalize(u.camera_pos_absorption.xyz - wpos, n);
    vec3 l = liquid_light_dir(u);
    vec4 c;
    if (u.flags0.y != 0) {
        c = shade_liquid_diagnostic(n, l);
    } else if (u.flags0.x == 1) {
        c = shade_liquid_solid(u, n, v, l);
    } else {
        AtlasHeaderBuf hdr = AtlasHeaderBuf(u.atlas_hdr);
        vec3 vel = qh_sample_liquid_velocity(hdr, u.sim_meta.y, wpos);
        if (u.style0.y > 1e-4) {
            n = qh_flow_advect_normal(wpos, n, vel, u.style0.x, u.style0.y, 3.0);
        }
        if (u.flags0.x == 2) {
            c = shade_liquid_stylized(u, scene_color, scene_depth, wpos, n, v, l, vel, foam, surf_z, uv,
                                      fallback_path);
        } else {
            c = shade_liquid_pbr(u, scene_color, scene_depth, wpos, n, v, l, foam, surf_z, uv, fallback_path);
        }
    }
    return liquid_finite_color(c, vec3(0.015, 0.11, 0.215));
}

#endif
