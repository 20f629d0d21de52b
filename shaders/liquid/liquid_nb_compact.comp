#version 460
// Narrow-band compaction, one invocation per live particle of the source ping: a
// particle survives when it is alive, finite, inside the box, outside every solid
// and no deeper in the liquid than the band (the level set after the move there
// above -(LIQUID_BAND + 0.5) voxels) nor further out in the air than ESCAPED_BEYOND
// voxels; survivors are appended to the destination ping (never past the capacity
// word) and counted in their voxel (transfer grid 0 word 3) for the reseeding. A
// voxel the last reseeding found crowded keeps about CROWDED_ABOVE of its particles,
// deeper than THINNED_BELOW about the seeding density (chosen by id; the stored count
// is scaled to that, see crowd_word). Word 1 of the counters was zeroed before this
// pass.
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_LIQUID_COMPACT
#include "liquid_push.glsl"
#include "liquid_solver.glsl"

layout(local_size_x = 64) in;

void main() {
    AtlasHeaderBuf h = pc.atlas;
    LiquidBlockBuf b = pc.block;
    uint i = gl_GlobalInvocationID.x;
    if (i >= particle_counters(b).v[COUNTER_LIVE]) return;
    LiquidParticle p = particles(b, pc.source).v[i];
    if ((p.flags & PARTICLE_ALIVE) == 0u) return;
    vec3 x = particle_position(p);
    if (!finite3(x) || !finite3(particle_velocity(p))) return;
    if (!inside_box(h, x)) {
        // Left through the open top or an open wall: the volume control's target
        // gives up the particle's share.
        atomicAdd(particle_counters(b).v[COUNTER_LEFT_BOX], 1u);
        return;
    }
    vec3 q = world_to_voxel(h, x);
    ivec3 v = ivec3(floor(q));
    if (voxel_solid(h, v, pc.collider_count)) return;
    // Judged against the surface as it stands after the move the particles just made
    // (levelset_after_move), as the reseeding judges them. Read in place, the level
    // set lags a substep behind the particles: with one substep a column's front or a
    // jet crosses two or more voxels per substep, its leading particles were counted
    // as escaped and dropped, and the water lost volume the faster it ran.
    float dt = isnan(pc.dt) ? 0.0 : clamp(pc.dt, 0.0, 1.0);
    float phi_here =
        levelset_after_move(h, pc.levelset_ping, ping_channel(CHANNEL_VELOCITY, pc.velocity_ping), q, dt);
    if (phi_here < -(LIQUID_BAND + 0.5) * h.voxel_size) return;
    // A particle more than ESCAPED_BEYOND voxels out in the air has left the liquid
    // it stood for: kept, its averaged sphere would turn a whole air voxel into liquid
    // at the next transfer, and such strays piling up where a wave meets a wall made
    // the water grow by several per cent a second.
    if (phi_here > ESCAPED_BEYOND * h.voxel_size) return;
    int e = voxel_element(h, v);
    if (e >= 0) {
        // A crowded voxel keeps CROWDED_ABOVE of every `crowd` particles (about as many
        // as the reseeding allowed it), chosen by their ids, so the choice does not
        // depend on the order the particles come in.
        int crowd = crowd_count(h, v, transfer_words(b, 2u).v[4 * e + 3]);
        uint id = particle_aux(b, pc.source).v[i].id;
        if (crowd > int(CROWDED_ABOVE) && hash_u32(id ^ 0x5bd1e995u) % uint(crowd) >= CROWDED_ABOVE) return;
    }
    uint index = atomicAdd(particle_counters(b).v[COUNTER_APPEND], 1u);
    if (index >= b.max_particles) return;
    particles(b, pc.destination).v[index] = p;
    particle_aux(b, pc.destination).v[index] = particle_aux(b, pc.source).v[i];
    if (e >= 0) atomicAdd(transfer_words(b, 0u).v[4 * e + 3], 1);
}
