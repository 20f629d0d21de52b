/*
 * Builds the text of a GLSL 4.60 water fragment shader from a ShaderGraph and returns it as one
 * string. generate_water_glsl writes a fixed header and interface for the chosen variant. It then
 * writes a main() that runs the mesh or screen-space set-up, then the shared surface terms, then
 * one block per node in topological order. Both set-ups declare the same qh_ locals (qh_wpos,
 * qh_wnrm, qh_foam, qh_thickness, qh_surf_z), so the shared terms and node blocks are written once
 * for both variants. Node outputs become locals named by socket_var_name, and resolve_input turns
 * a linked input into a reference to one, so a node's block must follow its sources'.
 */
#include "nodes/water_glsl_generator.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <deque>
#include <unordered_map>

// GCC 12 at -O2 reports a false overlap in "literal" + std::string&& (its bug 105329).
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

// Contents
//   Literals and names
//   Order and input resolution
//   Fixed text: header, interface, set-up, shared surface terms
//   Node blocks
//   generate_water_glsl

namespace qh::nodes {

// ---- Literals and names -----------------------------------------------------------

std::string glsl_float(float value) {
    // GLSL has no literal for NaN or infinity, so such a value is replaced by 0 and prints as
    // 0.000000.
    if (!std::isfinite(value)) value = 0.0f;
    // to_chars never consults the process locale, so the point is always '.'.
    char buffer[64];
    // Six decimals: 1.5 becomes "1.500000", and magnitudes below 0.0000005 keep no significant
    // digit.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value),
                                      std::chars_format::fixed, 6);
    return std::string(buffer, result.ptr);
}

std::string glsl_vec3(glm::vec3 value) {
    // Each component goes through glsl_float, so a non-finite component also becomes 0.000000.
    return "vec3(" + glsl_float(value.x) + ", " + glsl_float(value.y) + ", " + glsl_float(value.z) + ")";
}

std::string socket_var_name(int32_t node_id, uint32_t output) {
    // The id is printed as unsigned so a negative id still yields a valid identifier: id -1 with
    // output 2 gives "n4294967295_o2".
    return "n" + std::to_string(static_cast<uint32_t>(node_id)) + "_o" + std::to_string(output);
}

// ---- Order and input resolution -----------------------------------------------------

bool topological_order(const ShaderGraph& graph, std::vector<int32_t>& order) {
    order.clear();
    // Only links whose two ends are both nodes of the graph are counted; a link to an unknown
    // target is also never decremented, because find fails for it.
    std::unordered_map<int32_t, int> in_degree;
    for (const ShaderNode& node : graph.nodes) in_degree.emplace(node.id, 0);
    for (const ShaderLink& link : graph.links) {
        if (in_degree.count(link.from_node) && in_degree.count(link.to_node)) ++in_degree[link.to_node];
    }
    std::deque<int32_t> queue;
    for (const ShaderNode& node : graph.nodes) {
        // Seeding in graph.nodes order and popping from the front keeps ties in node order.
        if (in_degree[node.id] == 0) queue.push_back(node.id);
    }
    while (!queue.empty()) {
        const int32_t id = queue.front();
        queue.pop_front();
        order.push_back(id);
        // Every dequeued node scans all links, so the cost grows as nodes times links.
        for (const ShaderLink& link : graph.links) {
            if (link.from_node != id) continue;
            auto it = in_degree.find(link.to_node);
            if (it != in_degree.end() && --it->second == 0) queue.push_back(link.to_node);
        }
    }
    // Nodes on or downstream of a cycle never reach in-degree zero, so a shorter list signals a
    // cycle.
    return order.size() == graph.nodes.size();
}

std::string resolve_input(const ShaderGraph& graph, int32_t node_id, uint32_t input, SocketKind wanted,
                          const std::string& fallback) {
    // Only the first link into this socket is used.
    const auto link = std::find_if(graph.links.begin(), graph.links.end(), [&](const ShaderLink& l) {
        return l.to_node == node_id && l.to_socket == input;
    });
    if (link == graph.links.end()) return fallback;
    const ShaderNode* source = graph.find_node(link->from_node);
    if (!source) return fallback;
    const auto outputs = shader_node_outputs(source->type);
    // A link naming an output the source type does not have falls back instead of referencing an
    // undeclared variable.
    if (link->from_socket >= outputs.size()) return fallback;

    const std::string var = socket_var_name(source->id, link->from_socket);
    const SocketKind kind = outputs[link->from_socket].kind;
    if (kind == wanted) return var;
    // A float into a vec3 socket is splatted: n3_o0 becomes vec3(n3_o0). Every other kind mismatch
    // falls to the next line, where a colour (0.3, 0.6, 0.9) gives about 0.6.
    if (kind == SocketKind::Float && wanted == SocketKind::Vec3) return "vec3(" + var + ")";
    // A colour used as a number becomes the mean of its channels.
    return "dot(" + var + ", vec3(0.333333))";
}

namespace {

// Accumulates the shader text; every emitted line ends with a newline.
struct Writer {
    std::string text;
    void line(const std::string& s) {
        text += s;
        text += '\n';
    }
    void blank() { text += '\n'; }
};

// ---- Fixed text: header, interface, set-up, shared surface terms ----------------

void write_header(Writer& w, int variant) {
    w.line("#version 460");
    w.blank();
    // The include directive extension is required by the two #include lines that follow.
    w.line("#extension GL_GOOGLE_include_directive : require");
    w.line("#include \"render/water_pbr.glsl\"");
    w.line("#include \"stylized/stylized_water.glsl\"");
    w.blank();

    // The mesh variant reads interpolated world data from its vertex stage; the screen-space
    // variant rebuilds it from the depth and thickness images.
    if (variant == kWaterMeshVariant) {
        w.line("layout(location = 0) in vec3 in_wpos;");
        w.line("layout(location = 1) in vec3 in_wnormal;");
        w.line("layout(location = 2) in float in_foam;");
        w.line("layout(set = 0, binding = 0) uniform sampler2D u_scene_color;");
        w.line("layout(set = 0, binding = 1) uniform sampler2D u_scene_depth;");
    } else {
        w.line("layout(location = 0) in vec2 v_ndc;");
        w.line("layout(set = 0, binding = 0) uniform sampler2D u_depth_tex;");
        w.line("layout(set = 0, binding = 1) uniform sampler2D u_thick_tex;");
        w.line("layout(set = 0, binding = 2) uniform sampler2D u_scene_color;");
        w.line("layout(set = 0, binding = 3) uniform sampler2D u_scene_depth;");
    }
    w.blank();

    w.line("layout(location = 0) out vec4 out_color;");
    w.line("layout(location = 1) out vec4 out_normal_id;");
    w.blank();
    // Uniform data is reached through a 64-bit buffer address in the push constant; main() casts
    // it to LiquidRenderUboBuf.
    w.line("layout(push_constant) uniform Push {");
    w.line("    uint64_t ubo_addr;");
    w.line("} pc;");
    w.blank();
    // Normalises v, or returns fb when v is shorter than 1e-6, so a degenerate vector never yields
    // NaN.
    w.line("vec3 qh_safe_nrm(vec3 v, vec3 fb) {");
    w.line("    float l = length(v);");
    w.line("    return (l > 1e-6) ? (v / l) : fb;");
    w.line("}");
    w.blank();

    // Only the screen-space set-up calls reconstruct_view_pos, so the mesh variant omits it.
    if (variant != kWaterMeshVariant) {
        w.line("vec3 reconstruct_view_pos(LiquidRenderUboBuf u, vec2 uv, float z_eye) {");
        w.line("    vec2 ndc = uv * 2.0 - 1.0;");
        w.line("    vec4 vp = u.inv_proj * vec4(ndc, 0.5, 1.0);");
        // Divides by |w| with its sign kept and a floor of 1e-6, avoiding a division by zero.
        w.line("    vp /= max(abs(vp.w), 1e-6) * (vp.w < 0.0 ? -1.0 : 1.0);");
        // proj[3][3] equal to 1 marks an orthographic projection, where view x and y do not scale
        // with depth; otherwise the point on the ray is scaled so its depth is z_eye.
        w.line("    if (abs(u.proj[3][3] - 1.0) < 0.01) {");
        w.line("        return vec3(vp.xy, -z_eye);");
        w.line("    }");
        w.line("    return vp.xyz * (z_eye / max(-vp.z, 1e-6));");
        w.line("}");
        w.blank();
    }
}

void write_mesh_setup(Writer& w) {
    // When flags0.x is zero the fragment gets a flat colour and main() returns before any shading.
    w.line("    if (u.flags0.x == 0) {");
    w.line("        out_color = vec4(0.28, 0.68, 0.92, 1.0);");
    w.line("        out_normal_id = vec4(0.0);");
    w.line("        return;");
    w.line("    }");
    w.line("    vec3 qh_wpos = in_wpos;");
    w.line("    vec3 qh_wnrm = qh_safe_nrm(in_wnormal, vec3(0.0, 0.0, 1.0));");
    w.line("    float qh_foam = in_foam;");
    // The mesh variant uses a constant thickness of 0.85.
    w.line("    float qh_thickness = 0.85;");
    w.line("    float qh_surf_z = gl_FragCoord.z;");
}

void write_screen_space_setup(Writer& w) {
    w.line("    vec2 uv = v_ndc * 0.5 + 0.5;");
    // flags1.zw is treated as the target size in pixels; the max keeps texel finite when it is
    // zero.
    w.line("    vec2 texel = 1.0 / max(u.flags1.zw, vec2(1.0));");
    w.line("    float d0 = texture(u_depth_tex, uv).r;");
    // A depth of zero or below means no fluid at this pixel.
    w.line("    if (d0 <= 0.0) { discard; }");
    w.line("    float dx1 = texture(u_depth_tex, uv + vec2(texel.x, 0.0)).r;");
    w.line("    float dx0 = texture(u_depth_tex, uv - vec2(texel.x, 0.0)).r;");
    w.line("    float dy1 = texture(u_depth_tex, uv + vec2(0.0, texel.y)).r;");
    w.line("    float dy0 = texture(u_depth_tex, uv - vec2(0.0, texel.y)).r;");
    w.line("    vec3 p0 = reconstruct_view_pos(u, uv, d0);");
    // Per axis, the neighbour whose depth is nearer d0 is used so the difference does not span a
    // silhouette; a neighbour without fluid is skipped, and with neither valid a texel-sized axis
    // vector is used.
    w.line("    vec3 px = (dx1 > 0.0 && (dx0 <= 0.0 || abs(dx1 - d0) < abs(d0 - dx0))) ? "
           "(reconstruct_view_pos(u, uv + vec2(texel.x, 0.0), dx1) - p0) : ((dx0 > 0.0) ? "
           "(p0 - reconstruct_view_pos(u, uv - vec2(texel.x, 0.0), dx0)) : vec3(texel.x, 0.0, 0.0));");
    w.line("    vec3 py = (dy1 > 0.0 && (dy0 <= 0.0 || abs(dy1 - d0) < abs(d0 - dy0))) ? "
           "(reconstruct_view_pos(u, uv + vec2(0.0, texel.y), dy1) - p0) : ((dy0 > 0.0) ? "
           "(p0 - reconstruct_view_pos(u, uv - vec2(0.0, texel.y), dy0)) : vec3(0.0, -texel.y, 0.0));");
    w.line("    vec3 cp = cross(px, py);");
    w.line("    vec3 n_view_raw = qh_safe_nrm(cp, vec3(0.0, 0.0, 1.0));");
    // The normal is turned to face the camera, that is to positive view z.
    w.line("    if (n_view_raw.z < 0.0) n_view_raw = -n_view_raw;");
    // For a rigid view matrix the transposed rotation is its inverse, so removing the translation
    // and rotating gives the world position.
    w.line("    mat3 inv_v3 = transpose(mat3(u.view));");
    w.line("    vec3 qh_wpos = inv_v3 * (p0 - u.view[3].xyz);");
    w.line("    vec3 qh_wnrm = qh_safe_nrm(inv_v3 * n_view_raw, vec3(0.0, 0.0, 1.0));");
    w.line("    float qh_foam = 0.0;");
    w.line("    float qh_thickness = texture(u_thick_tex, uv).r;");
    w.line("    vec4 clip_z = u.proj * vec4(p0, 1.0);");
    // The projected fluid depth, kept within 0.0001..0.9999, becomes the fragment's depth.
    w.line("    float qh_surf_z = clamp(clip_z.z / max(clip_z.w, 1e-6), 0.0001, 0.9999);");
    w.line("    gl_FragDepth = qh_surf_z;");
}

void write_shared_terms(Writer& w) {
    // qh_v points from the surface to the camera, and the normal is flipped to face it.
    w.line("    vec3 qh_v = qh_safe_nrm(u.camera_pos_absorption.xyz - qh_wpos, vec3(0.0, 0.0, 1.0));");
    w.line("    if (dot(qh_wnrm, qh_v) < 0.0) { qh_wnrm = -qh_wnrm; }");
    w.line("    vec3 qh_l = qh_safe_nrm(u.light_dir_radius.xyz, normalize(vec3(0.55, -0.45, 0.72)));");
    w.line("    AtlasHeaderBuf qh_hdr = AtlasHeaderBuf(u.atlas_hdr);");
    w.line("    vec3 qh_vel = qh_sample_liquid_velocity(qh_hdr, u.sim_meta.y, qh_wpos);");
    w.line("    float qh_ndotv = max(dot(qh_wnrm, qh_v), 0.001);");
    // Schlick Fresnel with F0 0.02: at ndotv 1 it is 0.02, at ndotv 0.5 it is 0.02 + 0.98 *
    // 0.03125, about 0.0506.
    w.line("    float qh_fresnel = 0.02 + 0.98 * pow(1.0 - qh_ndotv, 5.0);");
    w.line("    float qh_ndotl = max(dot(qh_wnrm, qh_l), 0.0);");
    // The screen UV is kept off the edges so samples stay inside the images.
    w.line("    vec2 qh_screen_uv = clamp(gl_FragCoord.xy / max(u.flags1.zw, vec2(1.0)), vec2(0.001), vec2(0.999));");
    w.line("    float qh_bg_z = texture(u_scene_depth, qh_screen_uv).r;");
    // Without a usable scene depth the water counts as qh_thickness deep, with the background
    // straight below in world z.
    w.line("    float qh_depth = qh_thickness;");
    w.line("    vec3 qh_bg_wpos = qh_wpos - vec3(0.0, 0.0, qh_thickness);");
    // The scene depth is used only when above 0.0005 and not past the surface depth by more than
    // 1e-4; depth is then the world distance, clamped to 0.05..8.
    w.line("    if (qh_bg_z > 0.0005 && qh_bg_z <= qh_surf_z + 1e-4) {");
    w.line("        qh_bg_wpos = reconstruct_world_from_depth(u, qh_screen_uv, qh_bg_z);");
    w.line("        qh_depth = clamp(length(qh_bg_wpos - qh_wpos), 0.05, 8.0);");
    w.line("    }");
    // Depth maps to 0..1 at 0.45 per unit: 1 unit gives 0.45, and any depth from about 2.22 gives
    // 1.
    w.line("    float qh_depth_norm = clamp(qh_depth * 0.45, 0.0, 1.0);");
    w.blank();
}

// ---- Node blocks --------------------------------------------------------------------

std::string math_expression(int32_t op, const std::string& a, const std::string& b) {
    // op 0 adds, 1 multiplies, 2 smoothsteps, 3 steps, 4 raises to a power, and any other value
    // subtracts. With op 2 and b = 0.5 the edges are 0.5 and 1.0; with b = 1 they are 0.95 and
    // 1.25.
    switch (op) {
        case 0: return "(" + a + " + " + b + ")";
        case 1: return "(" + a + " * " + b + ")";
        case 2: return "smoothstep(min(" + b + ", 0.95), max(" + b + " + 0.25, 1.0), " + a + ")";
        case 3: return "step(" + b + ", " + a + ")";
        // The base is kept non-negative and the exponent within 0.05..12.
        case 4: return "pow(max(" + a + ", 0.0), clamp(" + b + ", 0.05, 12.0))";
        default: return "(" + a + " - " + b + ")";
    }
}

// The five strings are GLSL expressions pasted into the text, so base is evaluated at each of its
// three uses. Every local declared here has a fixed name, so the block can appear only once per
// main().
void write_output_block(Writer& w, const std::string& base, const std::string& emit, const std::string& rough,
                        const std::string& foam, const std::string& nrm) {
    w.line("    vec3 out_n = qh_safe_nrm(" + nrm + ", qh_wnrm);");
    w.line("    if (dot(out_n, qh_v) < 0.0) { out_n = -out_n; }");
    w.line("    float rgh = clamp(" + rough + ", 0.02, 1.0);");
    w.line("    vec3 out_h = qh_safe_nrm(qh_l + qh_v, out_n);");
    w.line("    float ndotl_o = max(dot(out_n, qh_l), 0.0);");
    w.line("    float ndotv_o = max(dot(out_n, qh_v), 0.001);");
    w.line("    float fres_o = 0.02 + 0.98 * pow(1.0 - ndotv_o, 5.0);");
    w.line("    vec3 refl_o = studio_sky_reflection(reflect(-qh_v, out_n));");
    // At rgh 0.02 the highlight exponent is about 216 and the gain about 1.87; at rgh 1 they are
    // 24 and 0.35.
    w.line("    float spec_exp = mix(220.0, 24.0, rgh);");
    w.line("    float spec_o = pow(max(dot(out_n, out_h), 0.0), spec_exp) * mix(1.9, 0.35, rgh);");
    w.line("    vec3 n_view_o = qh_safe_nrm(mat3(u.view) * out_n, vec3(0.0, 0.0, 1.0));");
    w.line("    vec3 v_view_o = qh_safe_nrm((u.view * vec4(qh_wpos, 1.0)).xyz, vec3(0.0, 0.0, -1.0));");
    w.line("    float ior_o = max(u.deep_color_ior.w, 1.05);");
    w.line("    vec3 refr_v_o = refract(v_view_o, n_view_o, 1.0 / ior_o);");
    // GLSL refract returns a zero vector on total internal reflection, which gives no offset;
    // otherwise the change in view xy, with y flipped, shifts the UV, scaled by style0.w and
    // vanishing as rgh reaches 1.
    w.line("    vec2 refr_dev_o = (dot(refr_v_o, refr_v_o) > 1e-6) ? ((refr_v_o.xy - v_view_o.xy) * vec2(1.0, -1.0)) : vec2(0.0);");
    w.line("    vec2 refr_uv_o = clamp(qh_screen_uv + refr_dev_o * (0.045 * u.style0.w * (1.0 - rgh)), vec2(0.001), vec2(0.999));");
    w.line("    float refr_z_o = texture(u_scene_depth, refr_uv_o).r;");
    // The refracted sample is kept only if its depth passes the same test as qh_bg_z; otherwise
    // the unrefracted UV, background point and depth are reused.
    w.line("    bool valid_r_o = (refr_z_o <= qh_surf_z + 1e-4) && (refr_z_o > 0.0005);");
    w.line("    vec2 samp_uv_o = valid_r_o ? refr_uv_o : qh_screen_uv;");
    w.line("    vec3 bg_col_o = texture(u_scene_color, samp_uv_o).rgb;");
    w.line("    vec3 bg_wp_o = valid_r_o ? reconstruct_world_from_depth(u, samp_uv_o, refr_z_o) : qh_bg_wpos;");
    w.line("    float depth_o = valid_r_o ? clamp(length(bg_wp_o - qh_wpos), 0.05, 8.0) : qh_depth;");
    // Beer-Lambert absorption per channel, red absorbed most and blue least, scaled by
    // camera_pos_absorption.w (at least 0.05) and the water depth.
    w.line("    vec3 beer_o = exp(-vec3(0.45, 0.14, 0.06) * max(u.camera_pos_absorption.w, 0.05) * depth_o);");
    w.line("    float caust_o = ((valid_r_o || qh_bg_z > 0.0005) && u.style0.z > 1e-4) ? eval_water_caustics(bg_wp_o, qh_l, u.style0.x) * u.style0.z : 0.0;");
    w.line("    vec3 refr_lit = bg_col_o * beer_o + " + base + " * (caust_o * 0.38) * beer_o;");
    // Smoother water (low rgh) shows more of the refracted background and, on the next line, a
    // stronger Fresnel reflection.
    w.line("    vec3 surf_col = mix(" + base + " * (0.35 + 0.65 * ndotl_o), refr_lit + " + base + " * 0.35, (1.0 - rgh) * 0.65);");
    w.line("    surf_col = mix(surf_col, refl_o * 1.25, clamp(fres_o * (1.15 - rgh * 0.65), 0.03, 0.90));");
    w.line("    surf_col += vec3(0.95, 0.98, 1.0) * spec_o;");
    w.line("    float fm = clamp(" + foam + ", 0.0, 1.0);");
    // Foam at 0.35 or below adds no white; at 0.88 and above it blends 65% toward white.
    w.line("    surf_col = mix(surf_col, vec3(0.94, 0.97, 1.0), smoothstep(0.35, 0.88, fm) * 0.65);");
    w.line("    surf_col += " + emit + ";");
    // Alpha stays within 0.84..1.0, rising with Fresnel and foam.
    w.line("    out_color = vec4(surf_col, clamp(0.86 + 0.14 * fres_o + fm * 0.12, 0.84, 1.0));");
    // The normal target stores the view-space normal remapped from -1..1 to 0..1.
    w.line("    out_normal_id = vec4(qh_safe_nrm(mat3(u.view) * out_n, vec3(0.0, 0.0, 1.0)) * 0.5 + 0.5, 1.0);");
}

// Writes one node's block; returns true when it wrote the material output.
bool write_node_block(Writer& w, const ShaderGraph& graph, const ShaderNode& node, bool output_written) {
    const int32_t id = node.id;
    auto var = [id](uint32_t output) { return socket_var_name(id, output); };
    auto input = [&](uint32_t index, SocketKind kind, const std::string& fallback) {
        return resolve_input(graph, id, index, kind, fallback);
    };
    // Each case declares locals for the node's outputs, which later blocks reference through
    // resolve_input; a type not listed writes nothing.
    switch (node.type) {
        case ShaderNodeType::SurfaceInputs:
            w.line("    vec3 " + var(0) + " = qh_wnrm;");
            w.line("    vec3 " + var(1) + " = qh_wpos;");
            w.line("    vec3 " + var(2) + " = qh_vel;");
            w.line("    float " + var(3) + " = qh_foam;");
            w.line("    float " + var(4) + " = qh_fresnel;");
            w.line("    float " + var(5) + " = qh_ndotl;");
            w.line("    float " + var(6) + " = qh_depth_norm;");
            return false;
        case ShaderNodeType::ColorConstant:
            w.line("    vec3 " + var(0) + " = " + glsl_vec3(node.color_a) + ";");
            return false;
        case ShaderNodeType::ValueConstant:
            w.line("    float " + var(0) + " = " + glsl_float(node.value_a) + ";");
            return false;
        case ShaderNodeType::ColorRamp: {
            const std::string fac = input(0, SocketKind::Float, "0.5");
            // Stops in either order map onto 0..1 over a span of at least 0.001.
            const float lo = std::min(node.value_a, node.value_b);
            const float hi = std::max(node.value_b + 0.001f, node.value_a);
            // Stops 0.2 and 0.8 give lo 0.2 and span 0.601; swapped they give lo 0.2 and span 0.6;
            // equal stops of 0.5 give span 0.001.
            const float span = hi - lo;
            const std::string t = "ramp_t_" + std::to_string(static_cast<uint32_t>(id));
            w.line("    float " + t + " = clamp((" + fac + " - " + glsl_float(lo) + ") / max(" + glsl_float(span) +
                   ", 0.001), 0.0, 0.999);");
            // An op of 2 or more quantises t into op steps: with op 4, t 0.6 gives floor(2.75) / 4
            // = 0.5, and t 0.999 gives 1.0.
            if (node.op >= 2) {
                const std::string bands = glsl_float(static_cast<float>(node.op));
                w.line("    " + t + " = floor(" + t + " * " + bands + " + 0.35) / " + bands + ";");
            }
            w.line("    vec3 " + var(0) + " = mix(" + glsl_vec3(node.color_a) + ", " + glsl_vec3(node.color_b) +
                   ", clamp(" + t + ", 0.0, 1.0));");
            return false;
        }
        case ShaderNodeType::VoronoiFoam: {
            // The fallback scale is at least 0.25, and the emitted max applies the same floor to a
            // linked scale.
            const std::string scale = input(0, SocketKind::Float, glsl_float(std::max(node.value_a, 0.25f)));
            w.line("    float " + var(0) + " = qh_flow_voronoi_foam(qh_wpos, qh_vel, u.style0.x, max(" + scale +
                   ", 0.25));");
            return false;
        }
        case ShaderNodeType::Math: {
            // Unlinked operands use the node's own stored values.
            const std::string a = input(0, SocketKind::Float, glsl_float(node.value_a));
            const std::string b = input(1, SocketKind::Float, glsl_float(node.value_b));
            w.line("    float " + var(0) + " = " + math_expression(node.op, a, b) + ";");
            return false;
        }
        case ShaderNodeType::MixColor: {
            const std::string fac = input(0, SocketKind::Float, glsl_float(node.value_a));
            const std::string a = input(1, SocketKind::Vec3, glsl_vec3(node.color_a));
            const std::string b = input(2, SocketKind::Vec3, glsl_vec3(node.color_b));
            w.line("    vec3 " + var(0) + " = mix(" + a + ", " + b + ", clamp(" + fac + ", 0.0, 1.0));");
            return false;
        }
        case ShaderNodeType::FlowAdvectNormal: {
            const std::string nrm = input(0, SocketKind::Vec3, "qh_wnrm");
            const std::string strength = input(1, SocketKind::Float, glsl_float(node.value_a));
            // The last argument is value_b, floored at 0.2.
            w.line("    vec3 " + var(0) + " = qh_flow_advect_normal(qh_wpos, " + nrm + ", qh_vel, u.style0.x, " +
                   strength + ", " + glsl_float(std::max(node.value_b, 0.2f)) + ");");
            return false;
        }
        case ShaderNodeType::WaterMaterialOutput: {
            // Only the first output node in the order shades; its names would clash otherwise.
            if (output_written) return false;
            // Unlinked inputs fall back to a fixed blue base, no emission, the node's roughness,
            // the surface foam and the surface normal.
            const std::string base = input(0, SocketKind::Vec3, "vec3(0.085, 0.48, 0.61)");
            const std::string emit = input(1, SocketKind::Vec3, "vec3(0.0)");
            const std::string rough = input(2, SocketKind::Float, glsl_float(node.value_a));
            const std::string foam = input(3, SocketKind::Float, "qh_foam");
            const std::string nrm = input(4, SocketKind::Vec3, "qh_wnrm");
            write_output_block(w, base, emit, rough, foam, nrm);
            return true;
        }
        default:
            return false;
    }
}

}  // namespace

// ---- generate_water_glsl ------------------------------------------------------------

std::string generate_water_glsl(const ShaderGraph& graph, int variant) {
    Writer w;
    // Reserving 16 KiB up front means appending lines rarely reallocates.
    w.text.reserve(16 * 1024);
    write_header(w, variant);
    w.line("void main() {");
    // u must be declared first, because both set-ups read it.
    w.line("    LiquidRenderUboBuf u = LiquidRenderUboBuf(pc.ubo_addr);");
    if (variant == kWaterMeshVariant) {
        write_mesh_setup(w);
    } else {
        write_screen_space_setup(w);
    }
    // The shared terms read the locals both set-ups declare, so they must follow the set-up.
    write_shared_terms(w);

    std::vector<int32_t> order;
    // A cycle (possible only in a graph built around the editing rules) writes no node code.
    if (!topological_order(graph, order)) order.clear();
    bool output_written = false;
    // Sources come first, so every variable an input references is declared before it is used.
    for (const int32_t id : order) {
        const ShaderNode* node = graph.find_node(id);
        if (!node) continue;
        if (write_node_block(w, graph, *node, output_written)) output_written = true;
    }
    // With no output node, or with a cycle, main() still writes both outputs.
    if (!output_written) {
        w.line("    out_color = vec4(0.08, 0.45, 0.60, 0.92);");
        w.line("    out_normal_id = vec4(qh_safe_nrm(mat3(u.view) * qh_wnrm, vec3(0.0, 0.0, 1.0)) * 0.5 + 0.5, 1.0);");
    }
    w.line("}");
    return w.text;
}

// The two public generators differ only in the variant they pass.
std::string ShaderGraph::generate_mesh_glsl() const { return generate_water_glsl(*this, kWaterMeshVariant); }

std::string ShaderGraph::generate_ssfr_glsl() const { return generate_water_glsl(*this, kScreenSpaceFluidVariant); }

}  // namespace qh::nodes
