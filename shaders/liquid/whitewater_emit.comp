#version 460
// Whitewater, emit pass: one workgroup per active brick of the liquid atlas. Every
// voxel within a voxel of the liquid's surface weighs three potentials, each ramped
// from 0 to 1 between two thresholds:
//   kinetic      the liquid's speed (still water makes nothing);
//   trapped air  velocity differences to the liquid about PROBE metres away along
//                each axis (a whole number of voxels, at least one), larger where
//                it closes on this point or shears past it than where it parts;
//   wave crest   convex surface (the level set's Laplacian over the same probes,
//                about twice the mean curvature, in 1/m) moving out along its
//                normal, and not steeply down.
// Both are measured over a fixed distance in metres, not between neighbouring
// voxels, so that the same flow gives the same potentials at any resolution: a
// velocity difference across one voxel halves when the voxels do, and a curvature
// in voxels doubles.
// Expected births this step: rate x EMIT_PER_AREA x surface area of the voxel x
// kinetic x (trapped air + crest) x dt, at most MAX_PER_VOXEL; the fraction is
// taken at random. The surface area of a voxel is the voxel's face times a hat of
// the level set one voxel wide either side of the surface, which sums to the face
// over a column crossing the surface: births count per square metre of surface,
// whatever the voxel size. A newborn starts on the surface point of its voxel,
// spread in the tangent plane, and has moved on for the part of the step since its
// birth. Its kind follows the flow there: leaving the liquid it is spray (a little
// slower, fanned out a little), entering it a bubble below the surface, along it
// foam on the surface. Lives last 2 to 4 s.
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_WHITEWATER_EMIT
#include "whitewater_push.glsl"

layout(local_size_x = 128) in;

// Births per second and square metre of surface at full potential and rate 1.
const float EMIT_PER_AREA = 30000.0;
const float MAX_PER_VOXEL = 32.0;
// Distance of the probes that measure trapped air and curvature, rounded to whole
// voxels (at least one): about the size of the eddies and crests that break up
// into whitewater. 2 voxels at 8 bricks per axis over the default 4 m box, 4 at 16.
const float PROBE = 0.125;                       // m
const vec2 SPEED_RAMP = vec2(1.0, 4.0);          // m/s
const vec2 TRAPPED_AIR_RAMP = vec2(5.0, 20.0);   // summed m/s over six probes
const vec2 CREST_RAMP = vec2(1.0, 8.0);          // 1/m
const float CREST_MIN_ALIGNMENT = 0.6;           // cos between velocity and normal
// The leading face of falling water also moves out along its normal, but it does
// not break up until it hits something (which trapped air then catches): a crest
// must not move steeply downwards.
const float CREST_MIN_RISE = -0.5;               // z of the velocity's direction
const float LEAVING = 0.3;                       // cos: spray above, bubble below -LEAVING
// Spray leaves at 80 to 100 % of the liquid's speed (breaking off costs some),
// fanned out sideways by up to a tenth of it.
const vec2 SPRAY_SPEED_RANGE = vec2(0.8, 1.0);
const float SPRAY_FAN = 0.1;
const vec2 LIFE_RANGE = vec2(2.0, 4.0);          // seconds

float ramp(float value, vec2 range) { return clamp((value - range.x) / (range.y - range.x), 0.0, 1.0); }

// Two unit vectors that span the plane normal to n.
void tangent_frame(vec3 n, out vec3 t, out vec3 b) {
    vec3 other = abs(n.z) < 0.9 ? vec3(0.0, 0.0, 1.0) : vec3(1.0, 0.0, 0.0);
    t = normalize(cross(n, other));
    b = cross(n, t);
}

// Velocity at the centre of voxel c: each component the mean of its two faces.
vec3 centre_velocity(AtlasHeaderBuf h, uint channel, ivec3 c) {
    vec3 low = read_channel_voxel(h, channel, c).xyz;
    vec3 high = vec3(read_channel_voxel(h, channel, c + AXIS_STEP[0]).x,
                     read_channel_voxel(h, channel, c + AXIS_STEP[1]).y,
                     read_channel_voxel(h, channel, c + AXIS_STEP[2]).z);
    return 0.5 * (low + high);
}

void main() {
    AtlasHeaderBuf h = pc.atlas;
    WhitewaterParamsBuf params = pc.params;
    uint slot = U32Buf(h.active_list_addr).v[gl_WorkGroupID.x];
    uint channel = ping_channel(CHANNEL_VELOCITY, pc.velocity_ping);
    float voxel = h.voxel_size;
    float dt = finite1(pc.dt) ? clamp(pc.dt, 0.0, 1.0) : 0.0;
    float rate = finite1(pc.rate) ? max(pc.rate, 0.0) : 0.0;
    U32Buf counters = U32Buf(params.counters_addr);
    WhitewaterParticleBuf destination = WhitewaterParticleBuf(params.particle_addr[pc.destination & 1u]);

    for (uint local = gl_LocalInvocationIndex; local < BRICK_VOXELS; local += gl_WorkGroupSize.x) {
        if (atomicAdd(counters.v[WHITEWATER_COUNTER_BUILDING], 0u) >= params.capacity) return;
        uint e = slot * BRICK_VOXELS + local;
        ivec3 v = brick_voxel(h, slot, local);
        float phi = levelset_read(h, pc.levelset_ping, e);
        if (!(abs(phi) < voxel) || voxel_solid(h, v, pc.collider_count)) continue;

        // The surface's share of this voxel: a hat of phi one voxel wide either side.
        float area = voxel * voxel * (1.0 - abs(phi) / voxel);

        // Still water makes nothing: the speed first, before the probes.
        vec3 u = centre_velocity(h, channel, v);
        float speed = length(u);
        if (!finite3(u) || !(speed > SPEED_RAMP.x)) continue;
        vec3 direction = u / speed;

        // Level-set gradient and Laplacian over the probes, `steps` voxels away;
        // probe values are held within `probe` of phi, as a distance field's are, so
        // a missing or broken neighbour cannot blow them up. A probe beyond the grid
        // reads the last voxel, which mirrors the surface at the walls.
        int steps = max(1, int(round(PROBE / voxel)));
        float probe = float(steps) * voxel;
        ivec3 last = ivec3(h.dims) * 8 - 1;
        float probe_phi[6];
        vec3 gradient;
        float laplacian = 0.0;
        for (int a = 0; a < 3; ++a) {
            for (int s = 0; s < 2; ++s) {
                ivec3 n = clamp(v + (s == 0 ? -steps : steps) * AXIS_STEP[a], ivec3(0), last);
                probe_phi[2 * a + s] = finite_phi(levelset_at_voxel(h, pc.levelset_ping, n));
            }
            float below = clamp(probe_phi[2 * a], phi - probe, phi + probe);
            float above = clamp(probe_phi[2 * a + 1], phi - probe, phi + probe);
            gradient[a] = above - below;
            laplacian += below + above - 2.0 * phi;
        }
        float gradient_length = length(gradient);
        if (!(gradient_length > 1e-6 * voxel)) continue;
        vec3 normal = gradient / gradient_length;
        float curvature = laplacian / (probe * probe);  // 1/m

        // Only probes in the liquid or in the first voxel of air over it (where the
        // velocity is extrapolated) and out of the walls and solids count: the air
        // further out and the walls hold no flow of their own to collide with.
        float trapped_air = 0.0;
        for (int a = 0; a < 3; ++a) {
            for (int s = 0; s < 2; ++s) {
                if (!(probe_phi[2 * a + s] < voxel)) continue;
                ivec3 step = (s == 0 ? -steps : steps) * AXIS_STEP[a];
                ivec3 n = v + step;
                if (any(lessThan(n, ivec3(0))) || any(greaterThan(n, last)) ||
                    voxel_solid(h, n, pc.collider_count)) {
                    continue;
                }
                vec3 difference = u - centre_velocity(h, channel, n);
                float magnitude = length(difference);
                if (!(magnitude > 1e-6) || !finite1(magnitude)) continue;
                // Towards this voxel from the probe.
                vec3 apart = -vec3(step) / float(steps);
                trapped_air += magnitude * (1.0 - dot(difference / magnitude, apart));
            }
        }
        float alignment = dot(direction, normal);
        bool crest_moves = alignment >= CREST_MIN_ALIGNMENT && direction.z >= CREST_MIN_RISE;
        float crest = crest_moves ? ramp(curvature, CREST_RAMP) : 0.0;
        float expected = rate * EMIT_PER_AREA * area * ramp(speed, SPEED_RAMP) *
                         (ramp(trapped_air, TRAPPED_AIR_RAMP) + crest) * dt;
        expected = min(expected, MAX_PER_VOXEL);
        if (!(expected > 0.0)) continue;

        uint state = whitewater_hash(pc.seed * 0x9e3779b1u ^ whitewater_hash(e + 0x5bd1e995u));
        uint births = uint(expected);
        if (whitewater_random(state) < fract(expected)) births += 1u;

        vec3 surface = voxel_centre(h, v) - phi * normal;
        vec3 tangent, bitangent;
        tangent_frame(normal, tangent, bitangent);
        uint kind = alignment > LEAVING ? WHITEWATER_SPRAY : (alignment < -LEAVING ? WHITEWATER_BUBBLE : WHITEWATER_FOAM);
        for (uint b = 0u; b < births; ++b) {
            float radius = 0.5 * voxel * sqrt(whitewater_random(state));
            float angle = 6.2831853 * whitewater_random(state);
            vec3 x = surface + radius * (cos(angle) * tangent + sin(angle) * bitangent);
            // Born at a random moment of the step, it has moved on for `since`
            // already by its kind's rule.
            float since = whitewater_random(state) * dt;
            vec3 velocity = u;
            if (kind == WHITEWATER_SPRAY) {
                x += 0.25 * voxel * normal;
                velocity *= mix(SPRAY_SPEED_RANGE.x, SPRAY_SPEED_RANGE.y, whitewater_random(state));
                float fan_angle = 6.2831853 * whitewater_random(state);
                velocity += SPRAY_FAN * speed * whitewater_random(state) *
                            (cos(fan_angle) * tangent + sin(fan_angle) * bitangent);
                velocity = spray_velocity(velocity, since);
            } else if (kind == WHITEWATER_BUBBLE) {
                x -= (0.5 + whitewater_random(state)) * voxel * normal;
                velocity = bubble_velocity(velocity, u, since);
            }
            x += velocity * since;
            if (kind != WHITEWATER_SPRAY) whitewater_hold_in_box(h, x, velocity);
            if (!inside_domain(h, x)) continue;
            float life = mix(LIFE_RANGE.x, LIFE_RANGE.y, whitewater_random(state));
            uint index;
            if (!whitewater_take(params, index)) return;
            atomicAdd(counters.v[WHITEWATER_COUNTER_BORN], 1u);
            destination.v[index] = WhitewaterParticle(x.x, x.y, x.z, life, velocity.x, velocity.y, velocity.z,
                                                      whitewater_kind_word(kind, life, whitewater_hash(state) >> 16));
        }
    }
}
