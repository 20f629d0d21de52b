#version 460
// Whitewater sprites at the particles' simulated positions (whitewater_sprite.glsl).
#extension GL_GOOGLE_include_directive : require
#include "../include/liquid_render_push.glsl"
#include "whitewater_sprite.glsl"

void main() { whitewater_sprite(LiquidRenderUboBuf(pc.ubo_addr)); }
