// What the liquid solver's passes share: the narrow band, particle seeding, the
// transfer grids, staggered sampling of the face velocities and the starter scenes.
//
// Scheme (narrow-band APIC-FLIP): particles live only within LIQUID_BAND of the
// surface, on the liquid side; the level set carries the body of liquid. Per substep
// the grid level set and velocity are advected semi-Lagrangian (the interior's
// transport), the particles are splatted onto the grid (velocity and a particle
// level set), the two are merged (particles decide near the surface, the advected
// level set deep inside), re-initialised, forced, projected (toward the divergence
// that keeps the liquid's volume, liquid_volume.comp; the extrapolated band of air
// around the surface then made divergence-free, liquid_air_band.comp), and read back
// by the particles with a FLIP / APIC blend.
//
// Transfer grids (liquid block transfer_grid_addr[0..2]): four i32 per voxel, in the
// Morton order of the channels, summed with integer atomics in fixed point
// (TRANSFER_SCALE units per unit of value) so that the sums do not depend on the
// order of the particles and runs repeat bit for bit. Every single contribution is
// clamped to +-TRANSFER_CLAMP, so 256 contributions to one word cannot wrap.
//   grid a (a = 0, 1, 2): x momentum of face component a (weight x velocity, m/s),
//                         y weight of face component a;
//   grid 0: z the particle kernel sum sum(k), w particles per voxel counted by the
//           compaction for the reseeding (which zeroes it);
//   grid 1: z, w and grid 2: z the kernel-weighted offsets sum(k d) of the particles
//           from the voxel centre (voxel units);
//   grid 2: w the particles of a crowded voxel as the last reseeding counted them
//           (scaled, see crowd_word), else 0: the next compaction thins such a voxel.
//           Packed with the voxel's brick cell (crowd_word), because a slot that
//           retires keeps its words and may come back for another cell: which slot
//           a cell gets depends on the order the allocation ran in, and a stale
//           count would thin that cell's particles in one run and not the next.
// The normalise pass zeroes every word but grid 0 w and grid 2 w once it has read
// them, so the grids are ready for the next particles-to-grid pass without a host
// clear.
//
// Particle level set (Zhu and Bridson's averaged spheres): phi_p(x) = |x - xbar| - r
// with xbar the kernel-weighted mean position of the particles within one voxel,
// kernel k = (1 - s^2)^3, s = distance / voxel, r = PARTICLE_RADIUS voxels.
//
// Working channels: channel 2 holds the grid velocity as the particles left it
// (before forces and pressure; the FLIP update takes the change since), channel 5 the
// velocity advected by the grid (used where no particle gave one).
#ifndef QH_LIQUID_SOLVER_GLSL
#define QH_LIQUID_SOLVER_GLSL

#include "pressure_grid.glsl"
#include "levelset.glsl"
#include "liquid_block.glsl"
#include "liquid_particle.glsl"
#include "liquid_view.glsl"

const uint CHANNEL_TRANSFERRED = 2u;  // grid velocity after the particle transfer
const uint CHANNEL_ADVECTED = 5u;     // grid velocity advected by itself

const float LIQUID_BAND = 3.0;           // voxels of liquid below the surface that carry particles
const float ESCAPED_BEYOND = 1.5;        // voxels: a particle further out in the air is dropped
const float PARTICLE_RADIUS = 0.28;      // voxels: puts phi_p = 0 on the edge of a uniformly seeded region
const uint PARTICLES_PER_VOXEL = 8u;     // seeding density (2 x 2 x 2 strata)
const uint RESEED_BELOW = 4u;            // a band voxel with fewer particles is refilled (to the
                                         // seeding density over its liquid part)
const uint CROWDED_ABOVE = 16u;          // a voxel with more is thinned to about this many
const float THINNED_BELOW = 0.5;         // voxels: deeper, the most is PARTICLES_PER_VOXEL
const float LEVELSET_CLAMP = 8.0;        // |phi| kept below this many voxels
const float SURFACE_DEPTH = 1.5;         // voxels: above this depth the particles alone decide

const float TRANSFER_SCALE = 65536.0;
// A face whose transfer weight reaches this (1/1024 of one particle's full weight)
// takes the particles' velocity; the others the grid-advected one.
const int TRANSFER_MIN_WEIGHT = 64;
const float TRANSFER_CLAMP = 8388608.0;  // 2^23: 256 contributions stay below 2^31
const float VELOCITY_LIMIT = 100.0;      // m/s, well inside the clamp at weight 1

layout(buffer_reference, std430, buffer_reference_align = 16) buffer TransferBuf { ivec4 v[]; };
layout(buffer_reference, std430, buffer_reference_align = 4) buffer TransferWordBuf { int v[]; };
layout(buffer_reference, std430, buffer_reference_align = 4) buffer CounterBuf { uint v[]; };

const uint COUNTER_LIVE = 0u;    // live particles after the last finalise
const uint COUNTER_APPEND = 1u;  // append cursor of compaction, reseeding, emission and presets
// Volume control (liquid_volume.comp): the substep's measured volume and the target,
// in VOLUME_UNITS per voxel, and the particles that left the box since the last settle.
const uint COUNTER_VOLUME = 2u;
const uint COUNTER_VOLUME_TARGET = 3u;
const uint COUNTER_LEFT_BOX = 4u;
const uint VOLUME_UNITS = 64u;  // 32768 full bricks of 512 voxels stay below 2^31

TransferBuf transfer_grid(LiquidBlockBuf b, uint a) { return TransferBuf(b.transfer_grid_addr[a]); }
TransferWordBuf transfer_words(LiquidBlockBuf b, uint a) { return TransferWordBuf(b.transfer_grid_addr[a]); }
CounterBuf particle_counters(LiquidBlockBuf b) { return CounterBuf(b.particle_counters_addr); }
LiquidParticleBuf particles(LiquidBlockBuf b, uint ping) { return LiquidParticleBuf(b.particle_addr[ping & 1u]); }
LiquidParticleAuxBuf particle_aux(LiquidBlockBuf b, uint ping) {
    return LiquidParticleAuxBuf(b.particle_aux_addr[ping & 1u]);
}

int to_fixed(float value) {
    float v = value * TRANSFER_SCALE;
    // A NaN fails both tests and contributes 0.
    v = v > -TRANSFER_CLAMP ? (v < TRANSFER_CLAMP ? v : TRANSFER_CLAMP) : (v <= -TRANSFER_CLAMP ? -TRANSFER_CLAMP : 0.0);
    return int(round(v));
}

float from_fixed(int value) { return float(value) / TRANSFER_SCALE; }

vec3 limit_velocity(vec3 u) {
    for (int a = 0; a < 3; ++a) {
        float c = u[a];
        u[a] = c > -VELOCITY_LIMIT ? (c < VELOCITY_LIMIT ? c : VELOCITY_LIMIT) : (c <= -VELOCITY_LIMIT ? -VELOCITY_LIMIT : 0.0);
    }
    return u;
}

bool finite3(vec3 v) { return !any(isnan(v)) && !any(isinf(v)); }

// ---- Positions

vec3 world_to_voxel(AtlasHeaderBuf h, vec3 x) { return (x - h.domain_min) * h.inv_voxel_size; }
vec3 voxel_to_world(AtlasHeaderBuf h, vec3 q) { return h.domain_min + q * h.voxel_size; }
ivec3 grid_size(AtlasHeaderBuf h) { return ivec3(h.dims) * 8; }

// Inside the box the solver simulates: the brick grid, with the top open.
bool inside_box(AtlasHeaderBuf h, vec3 x) {
    return all(greaterThanEqual(x, h.domain_min)) && all(lessThan(x, h.domain_max));
}

// Where face component a of voxel v sits, in voxel space: the centre of the voxel's
// lower face along a.
vec3 face_offset(int a) {
    vec3 o = vec3(0.5);
    o[a] = 0.0;
    return o;
}

// ---- Sampling

// Component a of a voxel's four halves.
float half_component(uvec2 words, int a) { return unpackHalf2x16(a < 2 ? words.x : words.y)[a & 1]; }

// The voxel whose face component a stands for sample voxel v. Beyond the floor, a
// side wall or the top, the components along the boundary (b != a) repeat the
// nearest voxel's (free slip); the component across it keeps its own face, which the
// projection holds at 0 on the floor and closed walls, except that across the open
// boundary (the top; open walls) the face beyond the last layer repeats that layer's
// lower face, as the divergence reads it (upper_face_flow): read as 0, the velocity
// of water in the top layer was pulled to 0 toward the lid, and water thrown up hung
// in the top layer for seconds instead of falling. Reading 0 beyond the boundary
// instead halved the tangential velocity on it: in the half voxel next to a wall the
// interpolated flow then converged at half the rate the normal velocity fell, the
// particles of water striking a wall packed into that half voxel (up to 17 per
// voxel's worth), the level set built from them covered less, and the dam break lost
// 8 to 20 % of its volume after the impact on the far wall, more the further the
// water moved per substep.
ivec3 face_sample_voxel(AtlasView g, ivec3 v, int a) {
    for (int b = 0; b < 3; ++b) {
        if (b != a) v[b] = clamp(v[b], 0, g.last[b]);
    }
    if (a == 2 || !g.closed) v[a] = min(v[a], g.last[a]);
    return v;
}

// Face component a of a velocity channel (data) at voxel-space position q
// (trilinear over the staggered samples, free slip at the boundary
// (face_sample_voxel); faces of cells without a brick read 0).
float face_component(AtlasView g, Half4Buf data, vec3 q, int a) {
    vec3 p = q - face_offset(a);
    vec3 base = floor(p);
    vec3 t = p - base;
    ivec3 i0 = ivec3(base);
    float sum = 0.0;
    for (int c = 0; c < 8; ++c) {
        ivec3 o = ivec3(c & 1, (c >> 1) & 1, c >> 2);
        float w = (o.x == 1 ? t.x : 1.0 - t.x) * (o.y == 1 ? t.y : 1.0 - t.y) * (o.z == 1 ? t.z : 1.0 - t.z);
        if (w == 0.0) continue;
        int e = view_element(g, face_sample_voxel(g, i0 + o, a));
        if (e >= 0) sum += w * half_component(data.v[e], a);
    }
    return sum;
}

vec3 face_velocity_at(AtlasView g, Half4Buf data, vec3 q) {
    return vec3(face_component(g, data, q, 0), face_component(g, data, q, 1), face_component(g, data, q, 2));
}

float sample_face_component(AtlasHeaderBuf h, uint channel, vec3 q, int a) {
    return face_component(atlas_view(h, 0u), Half4Buf(channel_address(h, channel)), q, a);
}

vec3 sample_velocity(AtlasHeaderBuf h, uint channel, vec3 q) {
    return face_velocity_at(atlas_view(h, 0u), Half4Buf(channel_address(h, channel)), q);
}

// Velocity and its APIC affine matrix (rows: gradient of each component, 1/s).
vec3 sample_velocity_affine(AtlasHeaderBuf h, uint channel, vec3 q, out mat3 affine_rows) {
    AtlasView g = atlas_view(h, 0u);
    Half4Buf data = Half4Buf(channel_address(h, channel));
    vec3 u;
    vec3 rows[3];
    for (int a = 0; a < 3; ++a) {
        vec3 p = q - face_offset(a);
        vec3 base = floor(p);
        vec3 t = p - base;
        ivec3 i0 = ivec3(base);
        float sum = 0.0;
        vec3 grad = vec3(0.0);
        for (int c = 0; c < 8; ++c) {
            ivec3 o = ivec3(c & 1, (c >> 1) & 1, c >> 2);
            vec3 wa = vec3(o.x == 1 ? t.x : 1.0 - t.x, o.y == 1 ? t.y : 1.0 - t.y, o.z == 1 ? t.z : 1.0 - t.z);
            vec3 da = vec3(o.x == 1 ? 1.0 : -1.0, o.y == 1 ? 1.0 : -1.0, o.z == 1 ? 1.0 : -1.0);
            int e = view_element(g, face_sample_voxel(g, i0 + o, a));
            if (e < 0) continue;
            float value = half_component(data.v[e], a);
            sum += wa.x * wa.y * wa.z * value;
            grad += vec3(da.x * wa.y * wa.z, wa.x * da.y * wa.z, wa.x * wa.y * da.z) * value;
        }
        u[a] = sum;
        rows[a] = grad * h.inv_voxel_size;
    }
    affine_rows = mat3(rows[0], rows[1], rows[2]);  // columns hold the rows: use transpose to apply
    return u;
}

// Where the liquid at voxel-space position q was `dt` seconds ago: a midpoint step
// back through a velocity channel (q itself when the trace is not finite).
vec3 trace_back(AtlasHeaderBuf h, uint channel, vec3 q, float dt) {
    AtlasView g = atlas_view(h, 0u);
    Half4Buf data = Half4Buf(channel_address(h, channel));
    float inv_voxel_size = h.inv_voxel_size;
    vec3 u = face_velocity_at(g, data, q) * inv_voxel_size;
    vec3 mid = q - 0.5 * dt * u;
    u = face_velocity_at(g, data, mid) * inv_voxel_size;
    vec3 back = q - dt * u;
    return finite3(back) ? back : q;
}

// Level set at voxel-space position q, trilinear between voxel centres (cells
// without a brick read LEVELSET_OUTSIDE). Beyond the floor and the side walls the
// nearest voxel's value stands (no slope across the floor or a wall): reading the
// far-field value there put air within half a voxel of every wall, so the band along
// the floor was never reseeded on its floor side and advection pulled air in along
// the walls. Above the open top it is the open air (levelset_above_top): with the
// last value standing there, water falling from the top layer traced its level set
// back to the top layer itself, and the top layer stayed liquid behind it.
float sample_levelset(AtlasHeaderBuf h, uint levelset_ping, vec3 q) {
    AtlasView g = atlas_view(h, 0u);
    F32Buf levelset = F32Buf(levelset_address(h, levelset_ping));
    float cap = LEVELSET_CLAMP * 4.0 * h.voxel_size;
    vec3 p = q - vec3(0.5);
    vec3 base = floor(p);
    vec3 t = p - base;
    ivec3 i0 = ivec3(base);
    float sum = 0.0;
    for (int c = 0; c < 8; ++c) {
        ivec3 o = ivec3(c & 1, (c >> 1) & 1, c >> 2);
        float w = (o.x == 1 ? t.x : 1.0 - t.x) * (o.y == 1 ? t.y : 1.0 - t.y) * (o.z == 1 ? t.z : 1.0 - t.z);
        if (w == 0.0) continue;
        int e = view_element(g, clamp(i0 + o, ivec3(0), g.last));
        float phi = min(e < 0 ? LEVELSET_OUTSIDE : levelset.v[e], cap);
        int beyond = i0.z + o.z - g.last.z;
        if (beyond > 0) phi = min(levelset_above_top(phi, beyond, h.voxel_size), cap);
        sum += w * phi;
    }
    return sum;
}

// The level set at voxel-space position q once the liquid has moved for `dt` through
// a velocity channel: the level set of the substep's start, traced back. The
// particles have made that move by the time the compaction and the reseeding judge
// them against the surface, so both read it here rather than in place.
float levelset_after_move(AtlasHeaderBuf h, uint levelset_ping, uint velocity_channel, vec3 q, float dt) {
    return sample_levelset(h, levelset_ping, trace_back(h, velocity_channel, q, dt));
}

// ---- Identities that do not depend on which atlas slot a brick got

// Global index of voxel v: particle ids and seeds built from it repeat from run to
// run, unlike the slot element (slots are handed out in whatever order the
// allocation's invocations run).
uint voxel_key(AtlasHeaderBuf h, ivec3 v) {
    uvec3 n = h.dims * 8u;
    return uint(v.x) + n.x * (uint(v.y) + n.y * uint(v.z));
}

const uint CROWD_COUNT_BITS = 12u;
const uint CROWD_COUNT_MASK = (1u << CROWD_COUNT_BITS) - 1u;

// Grid 2 w for a voxel of brick cell `cell` holding `count` particles where it should
// hold at most `most` (0 when it holds no more), and its inverse: the count stored for
// this cell, 0 when the word is another cell's or empty. The count is stored on the
// scale of CROWDED_ABOVE (count x CROWDED_ABOVE / most), so a compaction that keeps
// CROWDED_ABOVE of every `crowd` particles keeps about `most` of this voxel's.
int crowd_word(AtlasHeaderBuf h, ivec3 v, int count, uint most) {
    if (count <= int(most)) return 0;
    uint tag = brick_cell_index(h, uvec3(v >> 3)) + 1u;
    uint scaled = (uint(count) * CROWDED_ABOVE + most - 1u) / most;
    return int((tag << CROWD_COUNT_BITS) | min(scaled, CROWD_COUNT_MASK));
}

int crowd_count(AtlasHeaderBuf h, ivec3 v, int word) {
    uint tag = brick_cell_index(h, uvec3(v >> 3)) + 1u;
    return (uint(word) >> CROWD_COUNT_BITS) == tag ? int(uint(word) & CROWD_COUNT_MASK) : 0;
}

// ---- Random numbers (integer hash, the same on every device)

uint hash_u32(uint x) {
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

float hash_unit(uint x) { return float(hash_u32(x) >> 8) * (1.0 / 16777216.0); }

// Sub-voxel position k (0..7) of the seeding pattern of voxel v: the centre of
// stratum k jittered by up to a quarter of a stratum, so that the particles cover the
// voxel evenly.
vec3 seed_position(ivec3 v, uint k, uint seed) {
    uint key = hash_u32(uint(v.x) * 73856093u ^ uint(v.y) * 19349663u ^ uint(v.z) * 83492791u ^ seed * 2654435761u) +
               k * 0x9E3779B9u;
    vec3 stratum = vec3(float(k & 1u), float((k >> 1) & 1u), float(k >> 2)) * 0.5 + 0.25;
    vec3 jitter = vec3(hash_unit(key), hash_unit(key ^ 0x68E31DA4u), hash_unit(key ^ 0xB5297A4Du)) - 0.5;
    return vec3(v) + stratum + jitter * 0.25;
}

// Appends a particle; false when the capacity word is reached.
bool append_particle(LiquidBlockBuf b, uint ping, vec3 x, vec3 u, mat3 affine, uint flags, float radius, uint id) {
    uint index = atomicAdd(particle_counters(b).v[COUNTER_APPEND], 1u);
    if (index >= b.max_particles) return false;
    LiquidParticle p;
    p.px = x.x;
    p.py = x.y;
    p.pz = x.z;
    p.vx = u.x;
    p.vy = u.y;
    p.vz = u.z;
    p.flags = flags;
    p.radius = radius;
    particles(b, ping).v[index] = p;
    LiquidParticleAux a;
    a.id = id;
    set_particle_affine(a, affine, 0.0);
    particle_aux(b, ping).v[index] = a;
    return true;
}

// ---- Starter scenes, as signed distances in world units (negative in the liquid),
// placed in proportion to the domain box. Boxes reach past the walls and the floor so
// that only their open sides are surfaces.
const uint PRESET_DAM_BREAK = 0u;
const uint PRESET_SPLASH_DROP = 1u;
const uint PRESET_BASIN = 2u;
const uint PRESET_OCEAN_WAKE = 3u;

// A block from beyond the -x wall to x1 and from below the floor to z1, across y.
float dam_sdf(vec3 x, float x1, float z1) {
    vec2 q = vec2(x.x - x1, x.z - z1);
    return length(max(q, vec2(0.0))) + min(max(q.x, q.y), 0.0);
}

float preset_sdf(AtlasHeaderBuf h, uint preset, vec3 x) {
    vec3 lo = h.domain_min;
    vec3 e = h.domain_max - h.domain_min;
    if (preset == PRESET_SPLASH_DROP) {
        float pool = x.z - (lo.z + 0.15 * e.z);
        vec3 centre = vec3(lo.x + 0.5 * e.x, lo.y + 0.5 * e.y, lo.z + 0.55 * e.z);
        float ball = length(x - centre) - 0.12 * min(e.x, e.y);
        return min(pool, ball);
    }
    if (preset == PRESET_BASIN) return x.z - (lo.z + 0.25 * e.z);
    if (preset == PRESET_OCEAN_WAKE) return x.z - (lo.z + 0.3 * e.z);  // sea level 1.2 in the default box
    return dam_sdf(x, lo.x + 0.3 * e.x, lo.z + 0.45 * e.z);
}

#endif
