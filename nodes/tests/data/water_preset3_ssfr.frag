#version 460

#extension GL_GOOGLE_include_directive : require
#include "render/water_pbr.glsl"
#include "stylized/stylized_water.glsl"

layout(location = 0) in vec2 v_ndc;
layout(set = 0, binding = 0) uniform sampler2D u_depth_tex;
layout(set = 0, binding = 1) uniform sampler2D u_thick_tex;
layout(set = 0, binding = 2) uniform sampler2D u_scene_color;
layout(set = 0, binding = 3) uniform sampler2D u_scene_depth;

layout(location = 0) out vec4 out_color;
layout(location = 1) out vec4 out_normal_id;

layout(push_constant) uniform Push {
    uint64_t ubo_addr;
} pc;

vec3 qh_safe_nrm(vec3 v, vec3 fb) {
    float l = length(v);
    return (l > 1e-6) ? (v / l) : fb;
}

vec3 reconstruct_view_pos(LiquidRenderUboBuf u, vec2 uv, float z_eye) {
    vec2 ndc = uv * 2.0 - 1.0;
    vec4 vp = u.inv_proj * vec4(ndc, 0.5, 1.0);
    vp /= max(abs(vp.w), 1e-6) * (vp.w < 0.0 ? -1.0 : 1.0);
    if (abs(u.proj[3][3] - 1.0) < 0.01) {
        return vec3(vp.xy, -z_eye);
    }
    return vp.xyz * (z_eye / max(-vp.z, 1e-6));
}

void main() {
    LiquidRenderUboBuf u = LiquidRenderUboBuf(pc.ubo_addr);
    vec2 uv = v_ndc * 0.5 + 0.5;
    vec2 texel = 1.0 / max(u.flags1.zw, vec2(1.0));
    float d0 = texture(u_depth_tex, uv).r;
    if (d0 <= 0.0) { discard; }
    float dx1 = texture(u_depth_tex, uv + vec2(texel.x, 0.0)).r;
    float dx0 = texture(u_depth_tex, uv - vec2(texel.x, 0.0)).r;
    float dy1 = texture(u_depth_tex, uv + vec2(0.0, texel.y)).r;
    float dy0 = texture(u_depth_tex, uv - vec2(0.0, texel.y)).r;
    vec3 p0 = reconstruct_view_pos(u, uv, d0);
    vec3 px = (dx1 > 0.0 && (dx0 <= 0.0 || abs(dx1 - d0) < abs(d0 - dx0))) ? (reconstruct_view_pos(u, uv + vec2(texel.x, 0.0), dx1) - p0) : ((dx0 > 0.0) ? (p0 - reconstruct_view_pos(u, uv - vec2(texel.x, 0.0), dx0)) : vec3(texel.x, 0.0, 0.0));
    vec3 py = (dy1 > 0.0 && (dy0 <= 0.0 || abs(dy1 - d0) < abs(d0 - dy0))) ? (reconstruct_view_pos(u, uv + vec2(0.0, texel.y), dy1) - p0) : ((dy0 > 0.0) ? (p0 - reconstruct_view_pos(u, uv - vec2(0.0, texel.y), dy0)) : vec3(0.0, -texel.y, 0.0));
    vec3 cp = cross(px, py);
    vec3 n_view_raw = qh_safe_nrm(cp, vec3(0.0, 0.0, 1.0));
    if (n_view_raw.z < 0.0) n_view_raw = -n_view_raw;
    mat3 inv_v3 = transpose(mat3(u.view));
    vec3 qh_wpos = inv_v3 * (p0 - u.view[3].xyz);
    vec3 qh_wnrm = qh_safe_nrm(inv_v3 * n_view_raw, vec3(0.0, 0.0, 1.0));
    float qh_foam = 0.0;
    float qh_thickness = texture(u_thick_tex, uv).r;
    vec4 clip_z = u.proj * vec4(p0, 1.0);
    float qh_surf_z = clamp(clip_z.z / max(clip_z.w, 1e-6), 0.0001, 0.9999);
    gl_FragDepth = qh_surf_z;
    vec3 qh_v = qh_safe_nrm(u.camera_pos_absorption.xyz - qh_wpos, vec3(0.0, 0.0, 1.0));
    if (dot(qh_wnrm, qh_v) < 0.0) { qh_wnrm = -qh_wnrm; }
    vec3 qh_l = qh_safe_nrm(u.light_dir_radius.xyz, normalize(vec3(0.55, -0.45, 0.72)));
    AtlasHeaderBuf qh_hdr = AtlasHeaderBuf(u.atlas_hdr);
    vec3 qh_vel = qh_sample_liquid_velocity(qh_hdr, u.sim_meta.y, qh_wpos);
    float qh_ndotv = max(dot(qh_wnrm, qh_v), 0.001);
    float qh_fresnel = 0.02 + 0.98 * pow(1.0 - qh_ndotv, 5.0);
    float qh_ndotl = max(dot(qh_wnrm, qh_l), 0.0);
    vec2 qh_screen_uv = clamp(gl_FragCoord.xy / max(u.flags1.zw, vec2(1.0)), vec2(0.001), vec2(0.999));
    float qh_bg_z = texture(u_scene_depth, qh_screen_uv).r;
    float qh_depth = qh_thickness;
    vec3 qh_bg_wpos = qh_wpos - vec3(0.0, 0.0, qh_thickness);
    if (qh_bg_z > 0.0005 && qh_bg_z <= qh_surf_z + 1e-4) {
        qh_bg_wpos = reconstruct_world_from_depth(u, qh_screen_uv, qh_bg_z);
        qh_depth = clamp(length(qh_bg_wpos - qh_wpos), 0.05, 8.0);
    }
    float qh_depth_norm = clamp(qh_depth * 0.45, 0.0, 1.0);

    vec3 n1_o0 = qh_wnrm;
    vec3 n1_o1 = qh_wpos;
    vec3 n1_o2 = qh_vel;
    float n1_o3 = qh_foam;
    float n1_o4 = qh_fresnel;
    float n1_o5 = qh_ndotl;
    float n1_o6 = qh_depth_norm;
    float n4_o0 = qh_flow_voronoi_foam(qh_wpos, qh_vel, u.style0.x, max(4.400000, 0.25));
    vec3 n2_o0 = qh_flow_advect_normal(qh_wpos, n1_o0, qh_vel, u.style0.x, 0.420000, 4.200000);
    float ramp_t_3 = clamp((n1_o4 - 0.100000) / max(0.751000, 0.001), 0.0, 0.999);
    vec3 n3_o0 = mix(vec3(0.008000, 0.018000, 0.055000), vec3(0.025000, 0.095000, 0.240000), clamp(ramp_t_3, 0.0, 1.0));
    float n5_o0 = (n1_o3 * n4_o0);
    float ramp_t_7 = clamp((n5_o0 - 0.040000) / max(0.511000, 0.001), 0.0, 0.999);
    vec3 n7_o0 = mix(vec3(0.040000, 0.320000, 0.850000), vec3(0.280000, 1.350000, 2.200000), clamp(ramp_t_7, 0.0, 1.0));
    float n8_o0 = step(0.040000, n5_o0);
    vec3 n9_o0 = mix(vec3(0.000000, 0.000000, 0.000000), n7_o0, clamp(n8_o0, 0.0, 1.0));
    vec3 out_n = qh_safe_nrm(n2_o0, qh_wnrm);
    if (dot(out_n, qh_v) < 0.0) { out_n = -out_n; }
    float rgh = clamp(0.280000, 0.02, 1.0);
    vec3 out_h = qh_safe_nrm(qh_l + qh_v, out_n);
    float ndotl_o = max(dot(out_n, qh_l), 0.0);
    float ndotv_o = max(dot(out_n, qh_v), 0.001);
    float fres_o = 0.02 + 0.98 * pow(1.0 - ndotv_o, 5.0);
    vec3 refl_o = studio_sky_reflection(reflect(-qh_v, out_n));
    float spec_exp = mix(220.0, 24.0, rgh);
    float spec_o = pow(max(dot(out_n, out_h), 0.0), spec_exp) * mix(1.9, 0.35, rgh);
    vec3 n_view_o = qh_safe_nrm(mat3(u.view) * out_n, vec3(0.0, 0.0, 1.0));
    vec3 v_view_o = qh_safe_nrm((u.view * vec4(qh_wpos, 1.0)).xyz, vec3(0.0, 0.0, -1.0));
    float ior_o = max(u.deep_color_ior.w, 1.05);
    vec3 refr_v_o = refract(v_view_o, n_view_o, 1.0 / ior_o);
    vec2 refr_dev_o = (dot(refr_v_o, refr_v_o) > 1e-6) ? ((refr_v_o.xy - v_view_o.xy) * vec2(1.0, -1.0)) : vec2(0.0);
    vec2 refr_uv_o = clamp(qh_screen_uv + refr_dev_o * (0.045 * u.style0.w * (1.0 - rgh)), vec2(0.001), vec2(0.999));
    float refr_z_o = texture(u_scene_depth, refr_uv_o).r;
    bool valid_r_o = (refr_z_o <= qh_surf_z + 1e-4) && (refr_z_o > 0.0005);
    vec2 samp_uv_o = valid_r_o ? refr_uv_o : qh_screen_uv;
    vec3 bg_col_o = texture(u_scene_color, samp_uv_o).rgb;
    vec3 bg_wp_o = valid_r_o ? reconstruct_world_from_depth(u, samp_uv_o, refr_z_o) : qh_bg_wpos;
    float depth_o = valid_r_o ? clamp(length(bg_wp_o - qh_wpos), 0.05, 8.0) : qh_depth;
    vec3 beer_o = exp(-vec3(0.45, 0.14, 0.06) * max(u.camera_pos_absorption.w, 0.05) * depth_o);
    float caust_o = ((valid_r_o || qh_bg_z > 0.0005) && u.style0.z > 1e-4) ? eval_water_caustics(bg_wp_o, qh_l, u.style0.x) * u.style0.z : 0.0;
    vec3 refr_lit = bg_col_o * beer_o + n3_o0 * (caust_o * 0.38) * beer_o;
    vec3 surf_col = mix(n3_o0 * (0.35 + 0.65 * ndotl_o), refr_lit + n3_o0 * 0.35, (1.0 - rgh) * 0.65);
    surf_col = mix(surf_col, refl_o * 1.25, clamp(fres_o * (1.15 - rgh * 0.65), 0.03, 0.90));
    surf_col += vec3(0.95, 0.98, 1.0) * spec_o;
    float fm = clamp(n5_o0, 0.0, 1.0);
    surf_col = mix(surf_col, vec3(0.94, 0.97, 1.0), smoothstep(0.35, 0.88, fm) * 0.65);
    surf_col += n9_o0;
    out_color = vec4(surf_col, clamp(0.86 + 0.14 * fres_o + fm * 0.12, 0.84, 1.0));
    out_normal_id = vec4(qh_safe_nrm(mat3(u.view) * out_n, vec3(0.0, 0.0, 1.0)) * 0.5 + 0.5, 1.0);
}
