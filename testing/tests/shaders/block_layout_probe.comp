#version 460
// Declares, for the layout test, the shared blocks that no shader compiled at build
// time declares (those only run-time compiled shaders include). A buffer-reference
// block gets its offsets into the module through one member of the push block
// below; a buffer or uniform variable has to be read in main() to stay in it.
#extension GL_GOOGLE_include_directive : require
#include "liquid_block.glsl"
#include "liquid_particle.glsl"

layout(local_size_x = 1) in;

layout(push_constant) uniform BlockLayoutProbe {
    LiquidBlockBuf liquid_block;
    LiquidParticleBuf liquid_particles;
    LiquidParticleAuxBuf liquid_particle_aux;
} probe;

void main() {}
