#version 460
// The liquid's whitewater laid onto the sea with its surface (ocean_liquid.vert):
// each particle moves by the sea's displacement at its own xy. The sprites are the
// liquid renderer's (render/whitewater_sprite.glsl, drawn with its fragment shader).
#extension GL_GOOGLE_include_directive : require
#include "liquid_render_ubo.glsl"
#include "ocean_surface_push.glsl"
#include "ocean_layer.glsl"

vec3 ocean_lift(vec3 p) { return p + ocean_displacement(p.xy, ocean_grid_scale() * kOceanGridStep); }
#define WHITEWATER_LIFT(position) ocean_lift(position)
#include "../render/whitewater_sprite.glsl"

void main() { whitewater_sprite(LiquidRenderUboBuf(pc.ubo_addr)); }
