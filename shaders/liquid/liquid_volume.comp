#version 460
// Volume control: the liquid keeps the volume it started with (and what sources add)
// by a divergence target in the pressure solve, never by moving the level set after
// the fact. Three modes, recorded around the right-hand side of each substep's
// pressure solve:
//
//   measure  (over bricks)  V, the liquid part of every voxel summed in fixed
//            point into the volume counter (VOLUME_UNITS per voxel, integer
//            atomics, so the sum does not depend on the order the bricks run in and
//            runs repeat bit for bit). A voxel's part is the mean over the three
//            axes of the liquid length of the grid line through its centre within
//            the voxel, the level set linear between voxel centres (beyond the grid
//            the voxel's own value stands). This is the zero crossing itself, not
//            clamp(1/2 - phi / dx): near the surface the merged level set is not a
//            distance (the averaged spheres of the particles give it a slope well
//            below 1), and a measure that read phi as a distance saw a rising
//            surface rise by about 0.7 of what it did, so the control overshot;
//   apply    (over bricks)  every liquid voxel's right-hand side gets D dx, D the
//            divergence the flow is to have: D = -rate (V - V0) / V0, at most
//            VOLUME_MAX_DIVERGENCE either way (1/s). The solve then makes the flow
//            through the voxel's faces add up to D dx (m/s) instead of 0, and the
//            liquid grows or shrinks by D V per second through its own motion;
//   settle   (one invocation)  V0 takes V when it was unset (the first substep
//            after a reset) or when `sources` is set (emitters ran this step, or the
//            side walls are open and the body may flow out: the target follows the
//            liquid), else loses the nominal volume of the particles that left the
//            box through the open top (an eighth of a voxel each, the seeding
//            density); the volume and leaving counters are zeroed for the next
//            substep.
//
// This is the volume control of particle level-set liquids (Kim et al., "Simulation
// of bubbles in foam with the volume control method", 2007) without its integral
// term. What it corrects is the level set's drift: the grid level set loses volume
// to its semi-Lagrangian advection and the particle level set gains most of it back,
// but a thinning layer or spreading sheet, whose particles sit further apart than
// the seeding density, reads its surface inside the particles and the water sags by
// a few per cent while it is spread out.
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_LIQUID_VOLUME
#include "liquid_push.glsl"
#include "liquid_solver.glsl"
#include "liquid_grid.glsl"

layout(local_size_x = 128) in;

const uint VOLUME_MEASURE = 0u;
const uint VOLUME_APPLY = 1u;
const uint VOLUME_SETTLE = 2u;
const float VOLUME_MAX_DIVERGENCE = 1.0;  // 1/s

shared uint brick_sum;

// Liquid length, in voxels, of the half of the grid line from a voxel centre (level
// set a) toward its neighbour's (b) that lies in the voxel: 0 to 1/2.
float half_segment(float a, float b) {
    bool in_a = a < 0.0, in_b = b < 0.0;
    if (in_a == in_b) return in_a ? 0.5 : 0.0;
    float t = a / (a - b);  // crossing, 0..1 from the centre
    return in_a ? min(t, 0.5) : max(0.5 - t, 0.0);
}

void main() {
    AtlasHeaderBuf h = pc.atlas;
    LiquidBlockBuf b = pc.block;
    CounterBuf counters = particle_counters(b);
    if (pc.mode == VOLUME_SETTLE) {
        // One workgroup, and one invocation of it: the others would read the words
        // this one has already settled.
        if (gl_LocalInvocationIndex != 0u) return;
        uint volume = counters.v[COUNTER_VOLUME];
        uint target_volume = counters.v[COUNTER_VOLUME_TARGET];
        if (pc.sources != 0u || target_volume == 0u) {
            target_volume = volume;
        } else {
            uint left = min(counters.v[COUNTER_LEFT_BOX], 0x1FFFFFFu) * (VOLUME_UNITS / PARTICLES_PER_VOXEL);
            target_volume -= min(target_volume, left);
        }
        counters.v[COUNTER_VOLUME_TARGET] = target_volume;
        counters.v[COUNTER_VOLUME] = 0u;
        counters.v[COUNTER_LEFT_BOX] = 0u;
        return;
    }

    uint slot = U32Buf(h.active_list_addr).v[gl_WorkGroupID.x];
    float vs = h.voxel_size;
    if (pc.mode == VOLUME_MEASURE) {
        if (gl_LocalInvocationIndex == 0u) brick_sum = 0u;
        barrier();
        BrickHome home = brick_home(h, slot);
        ivec3 n = grid_size(h);
        AtlasView g = atlas_view(h, pc.collider_count);
        F32Buf levelset = F32Buf(levelset_address(h, pc.levelset_ping));
        uint sum = 0u;
        for (uint local = gl_LocalInvocationIndex; local < BRICK_VOXELS; local += gl_WorkGroupSize.x) {
            uint e = slot * BRICK_VOXELS + local;
            ivec3 v = home_voxel(home, local);
            float phi = levelset.v[e];
            float length = 0.0;
            for (int a = 0; a < 3; ++a) {
                for (int s = -1; s <= 1; s += 2) {
                    ivec3 nb = v + s * AXIS_STEP[a];
                    float phi_n = nb[a] < 0 || nb[a] >= n[a] ? phi : view_phi(g, home, levelset, nb);
                    length += half_segment(phi, phi_n);
                }
            }
            float f = isnan(length) ? 0.0 : clamp(length / 3.0, 0.0, 1.0);
            sum += uint(round(f * float(VOLUME_UNITS)));
        }
        atomicAdd(brick_sum, sum);
        barrier();
        if (gl_LocalInvocationIndex == 0u) atomicAdd(counters.v[COUNTER_VOLUME], brick_sum);
        return;
    }

    // VOLUME_APPLY: every workgroup works out the same D from the same two integers.
    uint volume = counters.v[COUNTER_VOLUME];
    uint target_volume = counters.v[COUNTER_VOLUME_TARGET];
    if (volume == 0u || target_volume == 0u || !(pc.rate > 0.0)) return;
    float error = (float(volume) - float(target_volume)) / float(target_volume);
    float divergence = clamp(-pc.rate * error, -VOLUME_MAX_DIVERGENCE, VOLUME_MAX_DIVERGENCE);
    F32Buf rhs = scratch_buffer(h, SCRATCH_DIVERGENCE);
    BrickHome home = brick_home(h, slot);
    for (uint local = gl_LocalInvocationIndex; local < BRICK_VOXELS; local += gl_WorkGroupSize.x) {
        uint e = slot * BRICK_VOXELS + local;
        float phi = levelset_read(h, pc.levelset_ping, e);
        if (!(phi < 0.0) || voxel_solid(h, home_voxel(home, local), pc.collider_count)) continue;
        rhs.v[e] += divergence * vs;
    }
}
