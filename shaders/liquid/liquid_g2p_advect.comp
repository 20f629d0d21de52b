#version 460
// Grid to particles and advection, one invocation per live particle, in place.
// Velocity: flip_ratio of the FLIP update (the particle's velocity plus the grid's
// change since the transfer, velocity_ping minus CHANNEL_TRANSFERRED) and the rest
// the grid velocity itself; the APIC matrix C becomes the gradient of the new grid
// velocity. Position: a midpoint step through the new grid velocity. A particle whose
// cell has no brick flies ballistically under gravity. The floor always, and with
// closed walls the side walls, hold the particles inside the box (the velocity into
// the wall is dropped); with open walls a particle may leave and the compaction
// removes it. A particle that turns non-finite dies.
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_LIQUID_G2P
#include "liquid_push.glsl"
#include "liquid_solver.glsl"

layout(local_size_x = 64) in;

const float WALL_MARGIN = 0.05;  // voxels

void main() {
    AtlasHeaderBuf h = pc.atlas;
    LiquidBlockBuf b = pc.block;
    uint i = gl_GlobalInvocationID.x;
    if (i >= particle_counters(b).v[COUNTER_LIVE]) return;
    LiquidParticleBuf buf = particles(b, pc.particle_ping);
    LiquidParticle p = buf.v[i];
    if ((p.flags & PARTICLE_ALIVE) == 0u) return;
    LiquidParticleAux aux = particle_aux(b, pc.particle_ping).v[i];
    uint velocity = ping_channel(CHANNEL_VELOCITY, pc.velocity_ping);
    float flip = isnan(pc.flip_ratio) ? 0.0 : clamp(pc.flip_ratio, 0.0, 1.0);

    vec3 x = particle_position(p);
    vec3 q = world_to_voxel(h, x);
    vec3 u = particle_velocity(p);
    mat3 c = mat3(0.0);
    if (finite3(q) && brick_slot(h, ivec3(floor(q)) >> 3) >= 0) {
        mat3 rows;
        vec3 grid_new = sample_velocity_affine(h, velocity, q, rows);
        vec3 grid_old = sample_velocity(h, CHANNEL_TRANSFERRED, q);
        vec3 flip_u = u + (grid_new - grid_old);
        u = mix(grid_new, flip_u, flip);
        c = transpose(rows);
        vec3 mid = q + 0.5 * pc.dt * grid_new * h.inv_voxel_size;
        x += pc.dt * sample_velocity(h, velocity, mid);
    } else {
        u.z += pc.gravity * pc.dt;
        x += pc.dt * u;
    }
    u = limit_velocity(u);

    float margin = WALL_MARGIN * h.voxel_size;
    if (x.z < h.domain_min.z + margin) {
        x.z = h.domain_min.z + margin;
        u.z = max(u.z, 0.0);
    }
    if ((h.flags & 1u) != 0u) {
        for (int a = 0; a < 2; ++a) {
            if (x[a] < h.domain_min[a] + margin) {
                x[a] = h.domain_min[a] + margin;
                u[a] = max(u[a], 0.0);
            } else if (x[a] > h.domain_max[a] - margin) {
                x[a] = h.domain_max[a] - margin;
                u[a] = min(u[a], 0.0);
            }
        }
    }
    if (!finite3(x) || !finite3(u)) {
        p.flags = 0u;
    }
    p.px = x.x;
    p.py = x.y;
    p.pz = x.z;
    p.vx = u.x;
    p.vy = u.y;
    p.vz = u.z;
    buf.v[i] = p;
    float age = particle_age(aux) + pc.dt;
    set_particle_affine(aux, c, min(age, 60000.0));
    particle_aux(b, pc.particle_ping).v[i] = aux;
}
