#version 460
// Makes the velocity in the band of air around the liquid divergence-free, one
// workgroup per active brick; recorded after the projection and extrapolation, before
// the particles move.
//
// The extrapolation copies face velocities outward, which keeps the component across
// the surface constant in the air: an air cell above liquid that converges sideways
// (water piling against a wall, a wave rising) then has the inflow of its sides and
// no outflow at its top, and everything moving through it is squeezed. The particles
// of the surface layer move through those cells: they packed together at every
// converging surface (to half their volume per substep where the dam break struck
// the far wall), the level set built from them covered less, and the liquid lost up
// to a fifth of its volume. Spreading surfaces thin the particles the same way, but
// the reseeding refills those, so only the losses stayed.
//
// The band: air voxels (not solid, level set 0 .. AIR_BAND voxels). A potential q
// with q = 0 beyond the band solves, in every band voxel, that taking its gradient
// from the faces between air voxels cancels the voxel's divergence; faces touching
// liquid or a solid keep their values, so the liquid's projected velocity and the
// walls are untouched; so are faces stored in a cell without a brick. Jacobi sweeps
// (mode 0) read q from component `source` of the working channel CHANNEL_ADVECTED
// (free between the projection and the next advection) and write the other; the
// first sweep (mode 2) starts from q = 0; mode 1 subtracts the gradient of q
// (component `source`) from the faces of velocity_ping.
//
// Neither the level set nor the velocity changes before mode 1, so the first sweep
// also keeps what every later sweep and the apply would work out again per voxel:
// the kinds of the voxel and of its six neighbours as bits (band_words, in the
// extrapolation's mask 0, brick_scratch[2]) and a band voxel's divergence (in
// brick_scratch[1]); both are dead once the extrapolation has run, and the next
// substep's projection rewrites them. The later passes read those two words and the
// neighbours' potentials only, adding in the order of the first sweep's classification,
// so they compute exactly what classifying in place computes.
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_LIQUID_AIR_BAND
#include "liquid_push.glsl"
#include "liquid_solver.glsl"

layout(local_size_x = 128) in;

const float AIR_BAND = 2.0;  // voxels

const uint MODE_SWEEP = 0u;
const uint MODE_APPLY = 1u;
const uint MODE_FIRST_SWEEP = 2u;

const int KIND_SOLID = -1;
const int KIND_LIQUID = 0;
const int KIND_BAND = 1;
const int KIND_BEYOND = 2;    // air beyond the band: q = 0
const int KIND_NO_BRICK = 3;  // air without a brick: q = 0, and faces it stores stay

// band: AIR_BAND voxels in world units.
int air_kind(AtlasHeaderBuf h, AtlasView g, BrickHome home, F32Buf levelset, float band, ivec3 v) {
    if (view_solid(h, g, v)) return KIND_SOLID;
    int element = view_home_element(g, home, v);
    if (element < 0) return KIND_NO_BRICK;
    float phi = levelset.v[element];
    if (phi < 0.0) return 0;
    return phi < band ? KIND_BAND : KIND_BEYOND;
}

// band_words bits: the voxel's own kind, then per neighbour j = 2 axis + (side > 0)
// whether it counts toward the sweep's `open` and whether it is a band voxel (whose
// potential it adds).
const uint WORD_SELF_BAND = 1u;
const uint WORD_SELF_AIR = 2u;  // band or beyond: its faces may take the gradient
const uint WORD_OPEN_SHIFT = 2u;
const uint WORD_BAND_SHIFT = 8u;

U32Buf band_words(AtlasHeaderBuf h) { return U32Buf(h.brick_scratch_addr[2]); }
F32Buf band_divergence(AtlasHeaderBuf h) { return F32Buf(h.brick_scratch_addr[1]); }

// The first sweep (every potential 0): kinds and divergence worked out from the level
// set and the velocity, and kept for the later passes.
float first_sweep(AtlasHeaderBuf h, AtlasView g, BrickHome home, F32Buf levelset, float band, Half4Buf velocity,
                  ivec3 v, uint e, int kind) {
    uint word = kind == KIND_BAND ? WORD_SELF_BAND | WORD_SELF_AIR : (kind > KIND_BAND ? WORD_SELF_AIR : 0u);
    float open = 0.0;
    for (int a = 0; a < 3 && kind >= KIND_BAND; ++a) {
        for (int s = -1; s <= 1; s += 2) {
            int n_kind = air_kind(h, g, home, levelset, band, v + s * AXIS_STEP[a]);
            if (n_kind < KIND_BAND || (n_kind == KIND_NO_BRICK && s > 0)) continue;
            uint j = uint(2 * a + (s > 0 ? 1 : 0));
            word |= 1u << (WORD_OPEN_SHIFT + j);
            if (n_kind == KIND_BAND) word |= 1u << (WORD_BAND_SHIFT + j);
            open += 1.0;
        }
    }
    band_words(h).v[e] = word;
    if (kind != KIND_BAND) return 0.0;
    vec3 here = unpack_half4(velocity.v[e]).xyz;
    float divergence = 0.0;
    for (int a = 0; a < 3; ++a) {
        float in_flow = view_solid(h, g, v - AXIS_STEP[a]) ? 0.0 : here[a];
        // As the liquid's divergence reads it: beyond the open top or walls the upper
        // face carries the lower face's flow (liquid_view.glsl).
        float out_flow = view_solid(h, g, v + AXIS_STEP[a]) ? 0.0 : upper_face_flow(g, home, velocity, v, a, in_flow);
        divergence += out_flow - in_flow;
    }
    band_divergence(h).v[e] = divergence;
    return open > 0.0 ? (0.0 - divergence) / open : 0.0;
}

float band_potential(AtlasView g, BrickHome home, Half4Buf potentials, ivec3 v) {
    return half_component(potentials.v[view_home_element(g, home, v)], int(pc.source & 1u));
}

void main() {
    AtlasHeaderBuf h = pc.atlas;
    uint slot = U32Buf(h.active_list_addr).v[gl_WorkGroupID.x];
    uint velocity = ping_channel(CHANNEL_VELOCITY, pc.velocity_ping);
    BrickHome home = brick_home(h, slot);
    AtlasView g = atlas_view(h, pc.collider_count);
    F32Buf levelset = F32Buf(levelset_address(h, pc.levelset_ping));
    Half4Buf potentials = Half4Buf(channel_address(h, CHANNEL_ADVECTED));
    float band = AIR_BAND * h.voxel_size;
    for (uint local = gl_LocalInvocationIndex; local < BRICK_VOXELS; local += gl_WorkGroupSize.x) {
        uint e = slot * BRICK_VOXELS + local;
        ivec3 v = home_voxel(home, local);
        if (pc.apply == MODE_FIRST_SWEEP) {
            int kind = air_kind(h, g, home, levelset, band, v);
            write_channel_component(h, CHANNEL_ADVECTED, e, (pc.source + 1u) & 1u,
                                    first_sweep(h, g, home, levelset, band,
                                                Half4Buf(channel_address(h, velocity)), v, e, kind));
            continue;
        }
        uint word = band_words(h).v[e];
        bool self_band = (word & WORD_SELF_BAND) != 0u;
        if (pc.apply == MODE_APPLY) {
            // Face a of v lies between v - e_a and v: it takes the gradient when both
            // are air and one of them is in the band.
            if ((word & WORD_SELF_AIR) == 0u) continue;
            float q = self_band ? read_channel(h, CHANNEL_ADVECTED, e)[pc.source & 1u] : 0.0;
            vec4 u = read_channel(h, velocity, e);
            bool changed = false;
            for (int a = 0; a < 3; ++a) {
                uint j = uint(2 * a);
                bool before_air = (word & (1u << (WORD_OPEN_SHIFT + j))) != 0u;
                bool before_band = (word & (1u << (WORD_BAND_SHIFT + j))) != 0u;
                if (!before_air || (!before_band && !self_band)) continue;
                u[a] -= q - (before_band ? band_potential(g, home, potentials, v - AXIS_STEP[a]) : 0.0);
                changed = true;
            }
            if (changed) write_channel(h, velocity, e, vec4(limit_velocity(u.xyz), u.w));
            continue;
        }
        float result = 0.0;
        if (self_band) {
            float divergence = band_divergence(h).v[e];
            float sum = 0.0;
            float open = 0.0;
            for (int a = 0; a < 3; ++a) {
                for (int s = -1; s <= 1; s += 2) {
                    uint j = uint(2 * a + (s > 0 ? 1 : 0));
                    if ((word & (1u << (WORD_OPEN_SHIFT + j))) == 0u) continue;
                    bool band = (word & (1u << (WORD_BAND_SHIFT + j))) != 0u;
                    sum += band ? band_potential(g, home, potentials, v + s * AXIS_STEP[a]) : 0.0;
                    open += 1.0;
                }
            }
            result = open > 0.0 ? (sum - divergence) / open : 0.0;
        }
        write_channel_component(h, CHANNEL_ADVECTED, e, (pc.source + 1u) & 1u, result);
    }
}
