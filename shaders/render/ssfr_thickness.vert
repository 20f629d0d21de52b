#version 460
// Particle thickness splats of the screen-space fluid: one impostor quad per particle.
#extension GL_GOOGLE_include_directive : require
#define LIQUID_SPLAT_VERTEX
#include "liquid_splat.glsl"
