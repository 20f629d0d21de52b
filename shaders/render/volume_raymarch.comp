#version 460
// Volume raymarch: marches each pixel's camera ray through one gas domain's brick
// grid and composites the result front to back over what the HDR colour target
// holds: colour = volume + T x existing, alpha = (1 - T) + T x existing alpha,
// T the volume's transmittance along the ray. Rays stop at the depth target's
// surface (reversed depth, 0 = far). A pixel whose ray meets no density (no
// occupied brick for the diagnostic views) keeps its bits; no NaN or infinity is
// written.
//
// Medium: density (x of the scalar channel) x density_scale; extinction coefficient
// density x extinction per metre; single-scattering albedo shading_secondary x
// volume_tint x the smoke's colour: the ramp's colour at the density (white without
// a custom ramp) mixed towards the colour channel's rgb by its tint weight (the
// emitters' tints, carried with the smoke); Henyey-Greenstein phase with
// phase_anisotropy blended with an isotropic part; directional light shadowed by
// the deep-shadow volume (weighted by the light's shadow weight) when deep_shadows
// is on; point and spot lights unshadowed with a smooth range falloff; ambient =
// ambient_color plus the environment seen straight up x ibl_intensity x
// sky_exposure x environment_scale. Heat = max(temperature x fire_temp_scale,
// flame); with h = heat^emission_contrast the glow g = 1 - exp(-h^3) rises steeply
// like a blackbody's and levels off at 1 in the burning core, and emission =
// fire_emission x FIRE_EMISSION_UNIT x g x a fire colour running with g from deep
// red to orange, mixed towards emitter_tint.rgb by emitter_tint.w and then towards
// the colour channel's rgb by its tint weight (Solid mode reads no colour). The
// unit puts the core of a fire at the default emission (8.5) near 1.9 in linear
// light, where the view transforms still show it orange rather than white, and warm
// smoke above the flame (heat 0.3 to 0.5: g 0.03 to 0.12) hardly glows. The albedo
// is scaled by exp(-4 h^2): hot soot absorbs and glows rather than scatters, so the
// flame shows its own light instead of a veil of lit smoke, and the smoke is dark
// grey near the fire and lighter as it cools.
// Shading modes: 1 Solid (grey albedo, no environment, no emission), 2 Stylized
// (light quantised into bands), 3 Rendered.
//
// Step length: one voxel / raymarch_quality (at most 1024 steps per ray). Brick
// cells without a brick, and cells whose density stays below what a sample must
// hold to count (volume_brick_bound.comp), are crossed in one jump.
//
// Diagnostic views (palette 0 Viridis, 1 Okabe-Ito, colour laid 85 % over the
// target where the ray crosses an occupied brick):
//   1 Brick Occupancy: the fraction of the ray's path inside the box that lies in
//     occupied bricks.
//   2 Divergence: the largest |div u| x voxel size along the ray, central
//     differences of the current velocity, mapped by 0.5 + 0.5 tanh(4 x signed).
//   3 Pressure: the largest |p| along the ray of the finest multigrid solution
//     (one f32 per voxel, slot order), mapped by 0.5 + 0.5 tanh(signed).
//
// AOVs (every value in 0..1, RGB premultiplied by coverage, alpha = coverage
// 1 - T, composited over the target by the rule above; weights are each sample's
// contribution T x (1 - exp(-sigma ds))):
//   1 6-Way Lightmap +XYZ: R, G, B = transmittance towards +X, +Y, +Z over eight
//     voxels from each sample (light arriving from that side).
//   2 6-Way Lightmap -XYZ: the same towards -X, -Y, -Z.
//   3 Tangent Normals: the weighted mean of -grad density in the camera's basis
//     (x right, y up, z towards the camera), normalised, encoded 0.5 + 0.5 n.
//   4 2D Motion Vectors: the weighted mean sample position projected with
//     view_proj and prev_view_proj; R, G = 0.5 + (current - previous) in
//     normalised device units / 2 (clamped), B = 0. Neutral is (0.5, 0.5, 0).
//   5 Emissive Mask: R = G = B = weighted mean of e / (1 + e), e the emission's
//     luminance; 0 where nothing is hot.

#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require

#define QH_PUSH_RAYMARCH
#include "volume_raymarch_push.glsl"
#include "volume_render_ubo.glsl"
#include "brick_access.glsl"

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 0, rgba16f) uniform image2D hdr_color;
layout(set = 0, binding = 1) uniform sampler2D depth_target;
layout(set = 0, binding = 2) uniform sampler3D deep_shadow;
layout(set = 0, binding = 4) uniform sampler2D environment;

const float kPi = 3.14159265358979;
const int kMaxSteps = 1024;
const float kHalfMax = 65000.0;

vec3 unproject(vec2 ndc, float depth) {
    vec4 h = pc.inv_view_proj * vec4(ndc, depth, 1.0);
    return h.xyz / h.w;
}

bool finite3(vec3 v) { return !any(isnan(v)) && !any(isinf(v)); }

float density_at(AtlasHeaderBuf h, uint channel, vec3 v) {
    if (brick_slot(h, ivec3(floor(v / 8.0))) < 0) return 0.0;
    return max(sample_trilinear4(h, channel, v).x, 0.0);
}

// Distance along d (a voxel-space direction per unit of distance) from voxel
// position v to where the ray leaves brick cell `cell`.
float cell_exit_distance(vec3 v, vec3 d, ivec3 cell) {
    vec3 lo = vec3(cell * 8), hi = lo + 8.0;
    float s = 1e30;
    for (int a = 0; a < 3; ++a) {
        if (d[a] > 1e-12) s = min(s, (hi[a] - v[a]) / d[a]);
        else if (d[a] < -1e-12) s = min(s, (lo[a] - v[a]) / d[a]);
    }
    return max(s, 0.0);
}

vec3 environment_radiance(vec3 d) {
    float u = atan(d.y, d.x) / (2.0 * kPi) + 0.5 + ubo.hdri_rotation / (2.0 * kPi);
    float v = acos(clamp(d.z, -1.0, 1.0)) / kPi;
    return textureLod(environment, vec2(u, v), 0.0).rgb;
}

float henyey_greenstein(float cos_theta, float g) {
    float d = 1.0 + g * g - 2.0 * g * cos_theta;
    return (1.0 - g * g) / max(pow(d, 1.5), 1e-4);  // x 4 pi: isotropic is 1
}

vec3 palette(float t, int which) {
    t = clamp(isnan(t) ? 0.0 : t, 0.0, 1.0);
    if (which == 1) {
        const vec3 okabe_ito[8] = vec3[8](vec3(0.0), vec3(0.902, 0.624, 0.0), vec3(0.337, 0.706, 0.914),
                                          vec3(0.0, 0.62, 0.451), vec3(0.941, 0.894, 0.259),
                                          vec3(0.0, 0.447, 0.698), vec3(0.835, 0.369, 0.0),
                                          vec3(0.8, 0.475, 0.655));
        return okabe_ito[min(int(t * 8.0), 7)];
    }
    const vec3 viridis[5] = vec3[5](vec3(0.267, 0.005, 0.329), vec3(0.229, 0.322, 0.546),
                                    vec3(0.128, 0.567, 0.551), vec3(0.369, 0.789, 0.383),
                                    vec3(0.993, 0.906, 0.144));
    float x = t * 4.0;
    int i = min(int(x), 3);
    return mix(viridis[i], viridis[i + 1], x - float(i));
}

// Transmittance over eight voxels from v along axis direction d (voxel space).
float axis_transmittance(AtlasHeaderBuf h, uint channel, vec3 v, vec3 d) {
    float tau = 0.0;
    for (int i = 1; i <= 8; ++i) tau += density_at(h, channel, v + d * float(i));
    return exp(-tau * ubo.density_scale * pc.extinction * h.voxel_size);
}

const float FIRE_EMISSION_UNIT = 0.22;

// The glow of a sample at heat^emission_contrast = h: 0 cold, 1 in the burning core.
float fire_glow(float h) { return 1.0 - exp(-h * h * h); }

// The scalars and the smoke colour at voxel-space position v in one trilinear
// sample: the corners' brick lookups are shared, and each channel blends exactly
// as sample_trilinear4 blends it.
void sample_scalars_and_colour(AtlasHeaderBuf h, uint scalars, uint colours, vec3 position, out vec4 scalar,
                               out vec4 colour) {
    ivec3 n = ivec3(h.dims) * 8;
    vec3 p;
    for (int a = 0; a < 3; ++a) {
        float q = position[a];
        float lo = 0.5, hi = float(n[a]) - 0.5;
        p[a] = (q > lo ? (q < hi ? q : hi) : lo) - 0.5;  // NaN fails the test: lo
    }
    vec3 base = floor(p);
    vec3 t = p - base;
    vec3 s = vec3(1.0) - t;
    ivec3 i0 = ivec3(base);
    vec4 v[8], c[8];
    for (int k = 0; k < 8; ++k) {
        ivec3 corner = i0 + ivec3(k & 1, (k >> 1) & 1, k >> 2);
        int e = any(greaterThanEqual(corner, n)) ? -1 : voxel_element(h, corner);
        v[k] = e < 0 ? vec4(0.0) : read_channel(h, scalars, uint(e));
        c[k] = e < 0 ? vec4(0.0) : read_channel(h, colours, uint(e));
    }
    scalar = ((v[0] * s.x + v[1] * t.x) * s.y + (v[2] * s.x + v[3] * t.x) * t.y) * s.z +
             ((v[4] * s.x + v[5] * t.x) * s.y + (v[6] * s.x + v[7] * t.x) * t.y) * t.z;
    colour = ((c[0] * s.x + c[1] * t.x) * s.y + (c[2] * s.x + c[3] * t.x) * t.y) * s.z +
             ((c[4] * s.x + c[5] * t.x) * s.y + (c[6] * s.x + c[7] * t.x) * t.y) * t.z;
}

// A sample of the colour channel as the shading uses it: the smoke colour the
// emitters left (rgb, 0..1) and the share it takes of the look's colour (w); a
// value that is not a number reads as no colour. An emitter's strength falls off
// from its core to its edge, and the weight it leaves with it, so the smoke that
// leaves it carries about half the tint mix it was given: the weight counts twice,
// up to 1, and a plume shows the mix it was set to while a barely tinted edge
// still fades into the look.
vec4 smoke_colour(vec4 c) {
    if (any(isnan(c))) return vec4(0.0);
    c = clamp(c, vec4(0.0), vec4(1.0));
    return vec4(c.rgb, min(2.0 * c.w, 1.0));
}

vec3 fire_radiance(float glow, vec4 smoke) {
    vec3 c = mix(vec3(1.0, 0.06, 0.0), vec3(1.0, 0.21, 0.0), glow);
    c = mix(c, ubo.emitter_tint.rgb, clamp(ubo.emitter_tint.w, 0.0, 1.0));
    c = mix(c, smoke.rgb, smoke.w);
    return (pc.fire_emission * FIRE_EMISSION_UNIT * glow) * c;
}

void main() {
    ivec2 size = imageSize(hdr_color);
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (pixel.x >= size.x || pixel.y >= size.y || pc.atlas_header == 0ul) return;
    AtlasHeaderBuf h = AtlasHeaderBuf(pc.atlas_header);
    if (!(h.voxel_size > 0.0) || !(h.inv_voxel_size > 0.0) || isinf(h.inv_voxel_size)) return;

    vec2 ndc = (vec2(pixel) + 0.5) / vec2(size) * 2.0 - 1.0;
    vec3 origin = unproject(ndc, 1.0);
    vec3 dir = unproject(ndc, 0.5) - origin;
    if (!finite3(origin) || !finite3(dir) || dot(dir, dir) < 1e-20) return;
    dir = normalize(dir);

    // Where the ray ends: the surface in the depth target, else far away.
    float t_max = 1e30;
    float depth = texelFetch(depth_target, pixel, 0).r;
    if (depth > 0.0) {
        vec3 surface = unproject(ndc, min(depth, 1.0));
        if (finite3(surface)) t_max = dot(surface - origin, dir);
    }

    vec3 grid = vec3(h.dims) * 8.0;
    vec3 box_min = h.domain_min;
    vec3 box_max = h.domain_min + grid * h.voxel_size;
    float t_enter = 0.0, t_exit = t_max;
    for (int a = 0; a < 3; ++a) {
        if (abs(dir[a]) < 1e-12) {
            if (origin[a] < box_min[a] || origin[a] > box_max[a]) return;
            continue;
        }
        float t0 = (box_min[a] - origin[a]) / dir[a];
        float t1 = (box_max[a] - origin[a]) / dir[a];
        t_enter = max(t_enter, min(t0, t1));
        t_exit = min(t_exit, max(t0, t1));
    }
    if (!(t_exit > t_enter)) return;

    float quality = ubo.raymarch_quality;
    float step_len = h.voxel_size / quality;
    int steps = int(clamp(ceil((t_exit - t_enter) / step_len), 1.0, float(kMaxSteps)));
    float ds = (t_exit - t_enter) / float(steps);
    float ds_voxels = ds * h.inv_voxel_size;

    uint scalars = ping_channel(CHANNEL_SCALARS, pc.scalar_ping);
    uint colours = ping_channel(CHANNEL_COLOR, pc.scalar_ping);
    int view = int(pc.diagnostic_view);
    int aov = view == 0 ? ubo.volume_aov : 0;
    int mode = int(pc.shading_mode);
    bool reads_colour = mode != 1 && (aov == 0 || aov == 5);  // the colour tints albedo and glow only
    vec4 existing = imageLoad(hdr_color, pixel);

    // ---- Diagnostic views
    if (view != 0) {
        uint velocity = ping_channel(CHANNEL_VELOCITY, pc.velocity_ping);
        float occupied = 0.0;
        float extreme = 0.0;
        for (int i = 0; i < steps; ++i) {
            vec3 v = (origin + dir * (t_enter + (float(i) + 0.5) * ds) - box_min) * h.inv_voxel_size;
            ivec3 cell = ivec3(floor(v / 8.0));
            if (brick_slot(h, cell) < 0) continue;
            occupied += 1.0;
            ivec3 iv = ivec3(floor(v));
            float value = 0.0;
            if (view == 2) {
                float dx = read_channel_voxel(h, velocity, iv + ivec3(1, 0, 0)).x -
                           read_channel_voxel(h, velocity, iv - ivec3(1, 0, 0)).x;
                float dy = read_channel_voxel(h, velocity, iv + ivec3(0, 1, 0)).y -
                           read_channel_voxel(h, velocity, iv - ivec3(0, 1, 0)).y;
                float dz = read_channel_voxel(h, velocity, iv + ivec3(0, 0, 1)).z -
                           read_channel_voxel(h, velocity, iv - ivec3(0, 0, 1)).z;
                value = 0.5 * (dx + dy + dz);  // per voxel: div x voxel size
            } else if (view == 3 && h.mg_x_addr[0] != 0ul) {
                int e = voxel_element(h, iv);
                if (e >= 0) value = F32Buf(h.mg_x_addr[0]).v[e];
            }
            if (!isnan(value) && abs(value) > abs(extreme)) extreme = value;
        }
        if (occupied == 0.0) return;
        float t = view == 1 ? occupied / float(steps)
                : view == 2 ? 0.5 + 0.5 * tanh(4.0 * extreme)
                            : 0.5 + 0.5 * tanh(extreme);
        vec3 c = palette(t, int(pc.diagnostic_palette));
        vec4 base = vec4(clamp(existing.rgb, vec3(0.0), vec3(kHalfMax)), clamp(existing.a, 0.0, 1.0));
        if (!finite3(existing.rgb) || isnan(existing.a)) base = vec4(0.0);
        imageStore(hdr_color, pixel, vec4(0.85 * c + 0.15 * base.rgb, 0.85 + 0.15 * base.a));
        return;
    }

    // ---- Lights: the sun along pc.light_dir when no light is packed.
    uint light_count = min(ubo.light_count, 8u);
    vec3 sun_radiance = ubo.lights[0].color * max(ubo.lights[0].intensity, 0.0);
    vec3 ambient = ubo.ambient_color;
    if (mode >= 2) {
        ambient += environment_radiance(vec3(0.0, 0.0, 1.0)) * ubo.ibl_intensity * ubo.sky_exposure *
                   ubo.environment_scale;
    }
    if (!finite3(ambient)) ambient = ubo.ambient_color;
    vec3 albedo = (mode == 1 ? vec3(0.8) : ubo.volume_tint) * pc.shading_secondary;
    float g = ubo.phase_anisotropy;
    bool use_shadow = ubo.deep_shadows >= 0.5;
    // The shadow pass fills the volume's low corner of `extent` texels per axis (no
    // more than the grid has voxels along its longest axis); the lookup stays
    // within the filled texels' centres, as clamp-to-edge would on a full volume.
    float shadow_edge = float(textureSize(deep_shadow, 0).x);
    float extent = clamp(float(max(h.dims.x, max(h.dims.y, h.dims.z))) * 8.0, 1.0, shadow_edge);
    vec3 shadow_scale = vec3(extent / shadow_edge) / grid;
    float shadow_lo = 0.5 / shadow_edge, shadow_hi = (extent - 0.5) / shadow_edge;

    // Camera basis for tangent normals.
    vec3 right = normalize(unproject(vec2(1.0, 0.0), 1.0) - unproject(vec2(-1.0, 0.0), 1.0));
    vec3 up = normalize(unproject(vec2(0.0, -1.0), 1.0) - unproject(vec2(0.0, 1.0), 1.0));

    // The cells worth marching: the bound pass's table, else every cell with a brick.
    uint64_t march_lookup = ubo.march_lookup != 0ul ? ubo.march_lookup : h.brick_lookup_addr;
    float transmittance = 1.0;
    vec3 radiance = vec3(0.0);
    vec3 aov_sum = vec3(0.0);
    bool touched = false;
    for (int i = 0; i < steps && transmittance > 1e-3; ++i) {
        float t = t_enter + (float(i) + 0.5) * ds;
        vec3 p = origin + dir * t;
        vec3 v = (p - box_min) * h.inv_voxel_size;
        ivec3 cell = ivec3(floor(v / 8.0));
        // A cell without a brick, or one whose density stays below what a sample
        // must hold to count (volume_brick_bound.comp), adds nothing: jump to the
        // last sample before the ray leaves it.
        if (brick_slot_in(h, march_lookup, cell) < 0) {
            float leave = t + cell_exit_distance(v, dir * h.inv_voxel_size, cell);
            i = max(i, int(ceil((leave - t_enter) / ds - 0.5)) - 1);
            continue;
        }
        vec4 s, colour = vec4(0.0);
        if (reads_colour) {
            sample_scalars_and_colour(h, scalars, colours, v, s, colour);
        } else {
            s = sample_trilinear4(h, scalars, v);
        }
        float density = max(s.x, 0.0) * ubo.density_scale;
        float heat = max(max(s.y, 0.0) * ubo.fire_temp_scale, max(s.w, 0.0));
        if (isnan(density) || density <= 1e-6) continue;
        float sigma = density * pc.extinction;
        float alpha = 1.0 - exp(-sigma * ds);
        if (!(alpha > 0.0)) continue;
        touched = true;
        float w = transmittance * alpha;

        // Each emitter's tint travels with its smoke: by its weight it takes the place
        // of the look's colour (ramp and fire colour), so two emitters keep two tints.
        vec4 smoke = smoke_colour(colour);

        vec3 emission = vec3(0.0);
        float soot = 1.0;  // share of the albedo left: hot soot glows and absorbs rather than scatters
        if (heat > 0.0 && mode != 1) {
            float h = pow(heat, ubo.emission_contrast);
            emission = fire_radiance(fire_glow(h), smoke);
            soot = exp(-4.0 * h * h);
        }

        if (aov == 0) {
            vec3 a = albedo * soot;
            vec3 look = vec3(1.0);
            if (ubo.has_custom_ramp != 0u) {
                float r = clamp(density, 0.0, 1.0) * 63.0;
                int k = min(int(r), 62);
                look = mix(ubo.color_ramp[k].rgb, ubo.color_ramp[k + 1].rgb, r - float(k));
            }
            a *= mix(look, smoke.rgb, smoke.w);
            float shadow = use_shadow ? texture(deep_shadow, clamp(v * shadow_scale, shadow_lo, shadow_hi)).r : 1.0;
            vec3 direct = vec3(0.0);
            if (light_count == 0u) {
                float phase = mix(1.0, henyey_greenstein(dot(pc.light_dir, dir), g), 0.65);
                direct = sun_radiance * phase * mix(1.0, shadow, ubo.lights[0].shadow_weight);
            }
            for (uint k = 0u; k < light_count; ++k) {
                ShaderLight light = ubo.lights[k];
                if (light.enabled < 0.5) continue;
                vec3 c = light.color * max(light.intensity, 0.0);
                if (light.kind < 0.5) {
                    vec3 l = dot(light.direction, light.direction) > 1e-8 ? normalize(light.direction)
                                                                          : pc.light_dir;
                    float phase = mix(1.0, henyey_greenstein(dot(l, dir), g), 0.65);
                    direct += c * phase * mix(1.0, shadow, clamp(light.shadow_weight, 0.0, 1.0));
                } else {
                    vec3 to_light = light.position - p;
                    float d = length(to_light);
                    if (d < 1e-4) continue;
                    vec3 l = to_light / d;
                    float range = max(light.range, 0.5);
                    float window = clamp(1.0 - pow(d / range, 4.0), 0.0, 1.0);
                    float falloff = window * window / (1.0 + d * d);
                    if (light.kind > 1.5) {
                        falloff *= smoothstep(light.cos_outer, light.cos_inner, dot(-l, normalize(light.direction)));
                    }
                    float phase = mix(1.0, henyey_greenstein(dot(l, dir), g), 0.65);
                    direct += c * phase * falloff;
                }
            }
            vec3 lit = direct + ambient * mix(0.45, 1.0, shadow);
            if (mode == 2) lit = floor(lit * 3.0 + 0.5) / 3.0;
            radiance += w * (a * lit + emission);
        } else if (aov == 1 || aov == 2) {
            float sign_ = aov == 1 ? 1.0 : -1.0;
            aov_sum += w * vec3(axis_transmittance(h, scalars, v, vec3(sign_, 0.0, 0.0)),
                                axis_transmittance(h, scalars, v, vec3(0.0, sign_, 0.0)),
                                axis_transmittance(h, scalars, v, vec3(0.0, 0.0, sign_)));
        } else if (aov == 3) {
            vec3 grad = vec3(density_at(h, scalars, v + vec3(1, 0, 0)) - density_at(h, scalars, v - vec3(1, 0, 0)),
                             density_at(h, scalars, v + vec3(0, 1, 0)) - density_at(h, scalars, v - vec3(0, 1, 0)),
                             density_at(h, scalars, v + vec3(0, 0, 1)) - density_at(h, scalars, v - vec3(0, 0, 1)));
            if (dot(grad, grad) > 1e-12) {
                vec3 n = -normalize(grad);
                aov_sum += w * vec3(dot(n, right), dot(n, up), dot(n, -dir));
            }
        } else if (aov == 4) {
            aov_sum += w * p;
        } else if (aov == 5) {
            float e = dot(emission, vec3(0.2126, 0.7152, 0.0722));
            aov_sum += w * (e / (1.0 + e));
        }
        transmittance *= 1.0 - alpha;
    }
    if (!touched) return;

    float coverage = clamp(1.0 - transmittance, 0.0, 1.0);
    vec3 volume = vec3(0.0);
    if (aov == 0) {
        volume = radiance;
    } else if (aov == 1 || aov == 2 || aov == 5) {
        volume = aov_sum;
    } else if (aov == 3) {
        vec3 n = dot(aov_sum, aov_sum) > 1e-20 ? normalize(aov_sum) : vec3(0.0, 0.0, 1.0);
        volume = (0.5 + 0.5 * n) * coverage;
    } else if (aov == 4) {
        vec3 mean = coverage > 0.0 ? aov_sum / coverage : vec3(0.0);
        vec4 cur = ubo.view_proj * vec4(mean, 1.0);
        vec4 prev = ubo.prev_view_proj * vec4(mean, 1.0);
        vec2 motion = vec2(0.0);
        if (abs(cur.w) > 1e-12 && abs(prev.w) > 1e-12) motion = cur.xy / cur.w - prev.xy / prev.w;
        if (any(isnan(motion))) motion = vec2(0.0);
        volume = vec3(clamp(0.5 + 0.5 * motion, 0.0, 1.0), 0.0) * coverage;
    }
    if (aov != 0) volume = clamp(volume, vec3(0.0), vec3(coverage));
    if (!finite3(volume)) volume = vec3(0.0);
    volume = clamp(volume, vec3(0.0), vec3(kHalfMax));
    vec3 under = finite3(existing.rgb) ? existing.rgb : vec3(0.0);
    float under_a = isnan(existing.a) ? 0.0 : existing.a;
    vec3 out_rgb = clamp(volume + transmittance * under, vec3(-kHalfMax), vec3(kHalfMax));
    float out_a = clamp(coverage + transmittance * under_a, -kHalfMax, kHalfMax);
    imageStore(hdr_color, pixel, vec4(out_rgb, out_a));
}
