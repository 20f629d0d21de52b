#pragma once
// Turns a water-material graph into the GLSL 4.60 fragment shader of one of the two
// liquid display modes: variant 0 shades the liquid's triangle mesh, variant 1 the
// screen-space fluid composite (rebuilt from a depth and a thickness image).
//
// Interface of the generated shaders (the liquid renderer's water pipelines match it):
//   variant 0: in location 0 in_wpos (vec3), 1 in_wnormal (vec3), 2 in_foam (float);
//              set 0 binding 0 u_scene_color, 1 u_scene_depth.
//   variant 1: in location 0 v_ndc (vec2); set 0 binding 0 u_depth_tex, 1 u_thick_tex,
//              2 u_scene_color, 3 u_scene_depth; writes gl_FragDepth.
//   both:      out location 0 out_color, 1 out_normal_id (view normal * 0.5 + 0.5, 1);
//              push block Push { uint64_t ubo_addr; } pc, the LiquidRenderUboBuf address.
// The blocks and helper functions come from the include files
// "render/water_pbr.glsl" and "stylized/stylized_water.glsl" in the shaders folder.
//
// A pure function of the graph; safe on any thread.

#include "nodes/shader_graph.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qh::nodes {

enum WaterShaderVariant : int { kWaterMeshVariant = 0, kScreenSpaceFluidVariant = 1 };

std::string generate_water_glsl(const ShaderGraph& graph, int variant);

// Kahn's order, sources first, ties in node order. False (with a partial list) when
// the links hold a cycle.
bool topological_order(const ShaderGraph& graph, std::vector<int32_t>& order);

// "n<id>_o<output>", the variable holding one node output.
std::string socket_var_name(int32_t node_id, uint32_t output);

// The GLSL expression feeding one input: the linked output's variable converted to the
// wanted kind (a float widened to vec3, a vec3 averaged to a float), or the fallback
// when nothing valid is linked.
std::string resolve_input(const ShaderGraph& graph, int32_t node_id, uint32_t input, SocketKind wanted,
                          const std::string& fallback);

// "%.6f" in the classic locale; a NaN or infinite value prints as 0.
std::string glsl_float(float value);
std::string glsl_vec3(glm::vec3 value);

}  // namespace qh::nodes
