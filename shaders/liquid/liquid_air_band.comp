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

int air_kind(AtlasHeaderBuf h, BrickHome home, ivec3 v, out int element) {
    element = -1;
    if (voxel_solid(h, v, pc.collider_count)) return KIND_SOLID;
    element = home_element(h, home, v);
    if (element < 0) return KIND_NO_BRICK;
    float phi = levelset_read(h, pc.levelset_ping, uint(element));
    if (phi < 0.0) return 0;
    return phi < AIR_BAND * h.voxel_size ? KIND_BAND : KIND_BEYOND;
}

float potential(AtlasHeaderBuf h, int kind, int element) {
    if (kind != KIND_BAND || pc.apply == MODE_FIRST_SWEEP) return 0.0;
    return read_channel(h, CHANNEL_ADVECTED, uint(element))[pc.source & 1u];
}

void main() {
    AtlasHeaderBuf h = pc.atlas;
    uint slot = U32Buf(h.active_list_addr).v[gl_WorkGroupID.x];
    uint velocity = ping_channel(CHANNEL_VELOCITY, pc.velocity_ping);
    BrickHome home = brick_home(h, slot);
    for (uint local = gl_LocalInvocationIndex; local < BRICK_VOXELS; local += gl_WorkGroupSize.x) {
        uint e = slot * BRICK_VOXELS + local;
        ivec3 v = brick_voxel(h, slot, local);
        int self_element;
        int kind = air_kind(h, home, v, self_element);
        if (pc.apply == MODE_APPLY) {
            // Face a of v lies between v - e_a and v: it takes the gradient when both
            // are air and one of them is in the band.
            if (kind < KIND_BAND) continue;
            float q = potential(h, kind, self_element);
            vec4 u = read_channel(h, velocity, e);
            bool changed = false;
            for (int a = 0; a < 3; ++a) {
                int before_element;
                int before = air_kind(h, home, v - AXIS_STEP[a], before_element);
                if (before < KIND_BAND || (before != KIND_BAND && kind != KIND_BAND)) continue;
                u[a] -= q - potential(h, before, before_element);
                changed = true;
            }
            if (changed) write_channel(h, velocity, e, vec4(limit_velocity(u.xyz), u.w));
            continue;
        }
        float result = 0.0;
        if (kind == KIND_BAND) {
            vec3 here = read_channel(h, velocity, e).xyz;
            float divergence = 0.0;
            float sum = 0.0;
            float open = 0.0;
            for (int a = 0; a < 3; ++a) {
                ivec3 next = v + AXIS_STEP[a];
                divergence += (voxel_solid(h, next, pc.collider_count) ? 0.0 : face_velocity(h, home, velocity, next, a)) -
                              (voxel_solid(h, v - AXIS_STEP[a], pc.collider_count) ? 0.0 : here[a]);
                for (int s = -1; s <= 1; s += 2) {
                    int n_element;
                    int n_kind = air_kind(h, home, v + s * AXIS_STEP[a], n_element);
                    if (n_kind < KIND_BAND || (n_kind == KIND_NO_BRICK && s > 0)) continue;
                    sum += potential(h, n_kind, n_element);
                    open += 1.0;
                }
            }
            result = open > 0.0 ? (sum - divergence) / open : 0.0;
        }
        write_channel_component(h, CHANNEL_ADVECTED, e, (pc.source + 1u) & 1u, result);
    }
}
