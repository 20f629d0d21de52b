#version 460
// Narrow-band reseeding, one workgroup per active brick. A liquid voxel of the band
// (level set between -LIQUID_BAND voxels and 0, not solid) holding fewer than
// RESEED_BELOW particles (counted by the compaction) is filled up to one particle per
// stratum of the seeding pattern that lies in the liquid, the new ones at such strata
// no higher than the voxel's centre, with the grid velocity and its gradient. New
// particles are appended to particle_ping (never past the capacity word).
// The level set is read where the particles now are: it still describes the start
// of the substep, the particles have moved by `dt` since (the counts are theirs), so
// it is traced back through the velocity they moved with. Read in place, it refilled
// with new particles the cells the surface had just left (the top of a falling
// column, the back of a wave), and the water grew by what crossed per substep:
// +15 % during the dam break's collapse with one substep, +20 % on its returning
// wave without surface tension. Every voxel's count is zeroed for the next compaction;
// a crowded voxel's count (more than CROWDED_ABOVE, or deeper than THINNED_BELOW more
// than the seeding density) is kept in transfer grid 2 word 3 for the next compaction
// to thin it.
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_LIQUID_RESEED
#include "liquid_push.glsl"
#include "liquid_solver.glsl"

layout(local_size_x = 128) in;

void main() {
    AtlasHeaderBuf h = pc.atlas;
    LiquidBlockBuf b = pc.block;
    uint slot = U32Buf(h.active_list_addr).v[gl_WorkGroupID.x];
    BrickHome home = brick_home(h, slot);
    uint velocity = ping_channel(CHANNEL_VELOCITY, pc.velocity_ping);
    float vs = h.voxel_size;
    TransferWordBuf g0 = transfer_words(b, 0u);
    float dt = isnan(pc.dt) ? 0.0 : clamp(pc.dt, 0.0, 1.0);
    for (uint local = gl_LocalInvocationIndex; local < BRICK_VOXELS; local += gl_WorkGroupSize.x) {
        uint e = slot * BRICK_VOXELS + local;
        int count = g0.v[4 * e + 3];
        g0.v[4 * e + 3] = 0;
        ivec3 v = home_voxel(home, local);
        float phi = 0.0;
        uint most = CROWDED_ABOVE;
        if (count > int(PARTICLES_PER_VOXEL) || count < int(RESEED_BELOW)) {
            phi = levelset_after_move(h, pc.levelset_ping, velocity, vec3(v) + 0.5, dt);
            // More than half a voxel under the surface the grid's level set keeps a
            // voxel with particles liquid however few they are, and the particles
            // only carry the velocity there: the seeding density is enough. Where
            // the flow converges (a wave's foot, a pile against a wall) particles
            // crowd and would stay crowded, the band's count growing with every
            // splash. In the top half voxel the particles place the surface, and
            // thinning them would move it.
            if (phi < -THINNED_BELOW * vs) most = PARTICLES_PER_VOXEL;
        }
        transfer_words(b, 2u).v[4 * e + 3] = crowd_word(h, v, count, most);
        if (count >= int(RESEED_BELOW)) continue;
        if (!(phi < 0.0 && phi > -LIQUID_BAND * vs)) continue;
        if (voxel_solid(h, v, pc.collider_count)) continue;
        // Strata of the seeding pattern that lie in the liquid, and those of them no
        // higher than the centre (where new particles may go).
        float phi_strata[PARTICLES_PER_VOXEL];
        vec3 q_strata[PARTICLES_PER_VOXEL];
        int liquid_strata = 0;
        for (uint k = 0u; k < PARTICLES_PER_VOXEL; ++k) {
            q_strata[k] = seed_position(v, k, pc.seed);
            phi_strata[k] = levelset_after_move(h, pc.levelset_ping, velocity, q_strata[k], dt);
            if (phi_strata[k] < 0.0) liquid_strata += 1;
        }
        // The voxel is filled to the seeding density over its liquid part, one
        // particle per liquid stratum. Where the particle level set's surface lies
        // depends on how densely the particles sit under it (the averaged sphere of
        // fewer particles reads as further away), so the band must keep one density:
        // topping every reseeded voxel up to the full eight put a surface voxel that
        // is half liquid at twice the density, its surface read higher, and the more
        // often the reseeding ran (once per substep) the more the water grew.
        int wanted = liquid_strata - max(count, 0);
        for (uint k = 0u; k < PARTICLES_PER_VOXEL && wanted > 0; ++k) {
            vec3 q = q_strata[k];
            // New particles go only where the level set is at least as deep as at the
            // voxel's centre: they refill the band without moving its surface. Seeding
            // wherever the level set was below 0 put particles beyond the particles
            // that made the surface (the particle level set is not a distance there);
            // the next transfer made the voxel beyond them liquid, the next reseeding
            // filled that one, and every substep the water grew, faster with more
            // substeps and with whatever stirred the surface (surface tension, FLIP).
            float phi_q = phi_strata[k];
            if (!(phi_q < 0.0 && phi_q <= phi)) continue;
            mat3 rows;
            vec3 u = limit_velocity(sample_velocity_affine(h, velocity, q, rows));
            if (!append_particle(b, pc.particle_ping, voxel_to_world(h, q), u, transpose(rows),
                                 PARTICLE_ALIVE | PARTICLE_SEEDED, PARTICLE_RADIUS * vs,
                                 pc.seed * 0x9E3779B9u + voxel_key(h, v) * 8u + k)) {
                break;
            }
            wanted -= 1;
        }
    }
}
