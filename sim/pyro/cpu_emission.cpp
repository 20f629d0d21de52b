#include "sim/pyro/cpu_emission.h"

#include "core/job_system.h"
#include "sim/pyro/force_type.h"
#include "sim/grid/cpu_sparse_atlas.h"
#include "sim/pyro/force_fields.h"
#include "sim/pyro/noise.h"

#include <algorithm>
#include <cmath>

namespace qh::sim {
namespace {

// Bricks per chunk. The bricks an emitter reaches do nearly all the pass's work and
// lie side by side in the layer order, so they fall into one or two threads' runs;
// chunks of one brick let the other threads take them over one at a time.
constexpr uint64_t kEmissionGrain = 1;

float clampf(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

bool is_enabled(float enabled) { return enabled >= 0.5f; }

// Half size of the box around an emitter's centre that holds its whole shape, per
// axis. Used only to skip emitters that cannot reach a brick, so it errs large.
glm::vec3 emitter_reach(const GpuEmitter& e) {
    const float hx = std::max(1e-4f, e.half_extents.x), hy = std::max(1e-4f, e.half_extents.y),
                hz = std::max(1e-4f, e.half_extents.z), r = e.radius;
    switch (emitter_shape(e.shape)) {
    case EmitterShape::Sphere: return glm::vec3(std::max(1e-4f, r));
    case EmitterShape::Box: return {hx, hy, hz};
    case EmitterShape::Cylinder: {
        const float rr = std::max(std::max(hx, r), 1e-4f);
        return {rr, rr, hz};
    }
    case EmitterShape::Cone: {
        const float rc = std::max(0.001f, std::max(r, hx));
        return {rc, rc, hz};
    }
    case EmitterShape::Torus:
    default: {
        const float ring = std::max(0.65f * r, 0.72f * hx);
        const float tube = std::max(1e-4f, std::max(0.25f * r, hz));
        return {ring + tube, ring + tube, tube};
    }
    }
}

// False only when the emitter's reach box certainly misses the box [lo, hi].
bool emitter_may_touch(const GpuEmitter& e, const glm::vec3& lo, const glm::vec3& hi) {
    const glm::vec3 reach = emitter_reach_box(e);
    for (int a = 0; a < 3; ++a) {
        // Written so that a NaN anywhere keeps the emitter.
        if (e.position[a] + reach[a] < lo[a] || e.position[a] - reach[a] > hi[a]) return false;
    }
    return true;
}

// Current copies of the fields at one brick.
struct BrickFields {
    float* velocity[3];
    float* density;
    float* temperature;
    float* fuel;
    float* color[3];
    float* tint_weight;
    float* flame;
};

BrickFields brick_fields(CpuSparseAtlas& atlas, uint32_t slot) {
    const uint32_t vp = atlas.velocity_ping, sp = atlas.scalar_ping;
    BrickFields f;
    f.velocity[0] = atlas.channel(CpuChannel::velocity_x, vp).brick(slot);
    f.velocity[1] = atlas.channel(CpuChannel::velocity_y, vp).brick(slot);
    f.velocity[2] = atlas.channel(CpuChannel::velocity_z, vp).brick(slot);
    f.density = atlas.channel(CpuChannel::density, sp).brick(slot);
    f.temperature = atlas.channel(CpuChannel::temperature, sp).brick(slot);
    f.fuel = atlas.channel(CpuChannel::fuel, sp).brick(slot);
    f.color[0] = atlas.channel(CpuChannel::color_r, sp).brick(slot);
    f.color[1] = atlas.channel(CpuChannel::color_g, sp).brick(slot);
    f.color[2] = atlas.channel(CpuChannel::color_b, sp).brick(slot);
    f.tint_weight = atlas.channel(CpuChannel::tint_weight, sp).brick(slot);
    f.flame = atlas.flame.brick(slot);
    return f;
}

void kill_voxel(const BrickFields& f, uint32_t i) {
    f.velocity[0][i] = f.velocity[1][i] = f.velocity[2][i] = 0.0f;
    f.density[i] = f.temperature[i] = f.fuel[i] = 0.0f;
    f.color[0][i] = f.color[1][i] = f.color[2][i] = 0.0f;
    f.tint_weight[i] = 0.0f;
    f.flame[i] = 0.0f;
}

// Steps 4 to 7 of one emitter on one voxel, with J = 1 - I at the voxel centre and
// face_J the same at the three lower faces, where the velocity components live, and
// the voxel's noise value n. A J at or below 0 leaves its quantities alone.
void blend_emitter(const GpuEmitter& e, const BrickFields& f, uint32_t i, float J, const float face_J[3], float n) {
    const float gain = std::max(0.2f, 1.0f + n * e.noise_mask);
    for (int c = 0; c < 3; ++c) {
        if (!(face_J[c] > 0.0f)) continue;
        const float a = 0.45f * clampf(gain * face_J[c], 0.0f, 1.5f);
        f.velocity[c][i] = a * e.velocity[c] + (1.0f - a) * f.velocity[c][i];
    }
    if (!(J > 0.0f)) return;
    const float K = clampf(gain * J, 0.0f, 1.5f);

    f.density[i] = std::max(f.density[i], K * e.density_rate);
    f.temperature[i] = std::max(f.temperature[i], K * e.temperature);
    f.fuel[i] = std::max(f.fuel[i], K * e.fuel_rate);

    if (e.tint_mix > 0.001f) {
        const float m = clampf(0.75f * e.tint_mix * J, 0.0f, 1.0f);
        const float W = f.tint_weight[i];
        // Fresh smoke takes the tint outright; smoke that already carries a colour is
        // blended towards it.
        const bool has_colour = W > 0.001f;
        for (int c = 0; c < 3; ++c) {
            const float base = has_colour ? f.color[c][i] : e.tint[c];
            f.color[c][i] = (1.0f - m) * base + m * e.tint[c];
        }
        f.tint_weight[i] = std::max(clampf(J * e.tint_mix, 0.0f, 1.0f), W);
    }
}

bool inside_any_kill_box(const std::vector<const GpuForceField*>& kill_boxes, const glm::vec3& p) {
    return std::any_of(kill_boxes.begin(), kill_boxes.end(),
                       [&](const GpuForceField* box) { return kill_box_contains(*box, p); });
}

// 1 - I of an emitter at offset d from its position, 0 outside its shape.
float emitter_weight(const GpuEmitter& e, const glm::vec3& d) {
    float I = 0.0f;
    if (!emitter_shape_distance(e, d, I)) return 0.0f;
    return 1.0f - I;
}

// Every emitter whose shape holds the voxel at centre p or one of its lower faces
// (half_voxel below it along each axis), in list order, each on the values the one
// before left. The scalars are weighed at the centre and each velocity component at
// its own face, so that a jet's velocity sits where its smoke does. The noise is the
// same for all of them, so it is evaluated once, and only when some emitter reaches
// the voxel.
// The records one brick needs, kept per thread so that the pass allocates nothing
// once they have grown: the enabled kill boxes, and the emitters that may reach the
// brick with their emitter_safe_reach.
struct EmissionLists {
    std::vector<const GpuForceField*> kill_boxes;
    std::vector<const GpuEmitter*> reaching;
    std::vector<glm::vec3> reach;
};

// Whether offsets d (the voxel's centre) and d less half_voxel along one axis (its
// lower faces) all lie beyond `reach` along some axis: then the emitter holds none
// of them and leaves the voxel alone. A NaN never skips.
bool voxel_beyond_reach(const glm::vec3& d, const glm::vec3& reach, float half_voxel) {
    for (int a = 0; a < 3; ++a) {
        if (d[a] < -reach[a] || d[a] - half_voxel > reach[a]) return true;
    }
    return false;
}

void emit_into_voxel(const EmissionLists& lists, const BrickFields& f, uint32_t i, const glm::vec3& p,
                     float half_voxel, float noise_z_shift) {
    bool have_noise = false;
    float n = 0.0f;
    for (size_t k = 0; k < lists.reaching.size(); ++k) {
        const GpuEmitter* e = lists.reaching[k];
        const glm::vec3 d = p - e->position;
        if (voxel_beyond_reach(d, lists.reach[k], half_voxel)) continue;
        const float J = emitter_weight(*e, d);
        float face_J[3];
        bool any = J > 0.0f;
        for (int c = 0; c < 3; ++c) {
            glm::vec3 face = d;
            face[c] -= half_voxel;
            face_J[c] = emitter_weight(*e, face);
            any = any || face_J[c] > 0.0f;
        }
        if (!any) continue;
        if (!have_noise) {
            n = value_noise(glm::vec3(4.5f * p.x, 4.5f * p.y, 4.5f * p.z + noise_z_shift));
            have_noise = true;
        }
        blend_emitter(*e, f, i, J, face_J, n);
    }
}

}  // namespace

glm::vec3 emitter_reach_box(const GpuEmitter& emitter) { return emitter_reach(emitter) * 1.01f + 1e-4f; }

EmitterShape emitter_shape(float shape) {
    const float k = std::floor(shape + 0.5f);
    if (k >= 0.0f && k <= 3.0f) return static_cast<EmitterShape>(int32_t(k));
    return EmitterShape::Torus;
}

bool emitter_shape_distance(const GpuEmitter& e, const glm::vec3& d, float& I) {
    const float hx = std::max(1e-4f, e.half_extents.x);
    const float hy = std::max(1e-4f, e.half_extents.y);
    const float hz = std::max(1e-4f, e.half_extents.z);
    const float r = e.radius;
    switch (emitter_shape(e.shape)) {
    case EmitterShape::Sphere: {
        const float R = std::max(1e-4f, r);
        const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        if (!(len < R)) return false;
        const float q = len / R;
        I = q * q;
        return true;
    }
    case EmitterShape::Box:
        if (!(std::fabs(d.x) < hx && std::fabs(d.y) < hy && std::fabs(d.z) < hz)) return false;
        I = 0.0f;
        return true;
    case EmitterShape::Cylinder: {
        const float rr = std::max(std::max(hx, r), 1e-4f);
        const float a = std::sqrt(d.x * d.x + d.y * d.y) / rr;
        const float b = std::fabs(d.z) / hz;
        if (!(a < 1.0f && b < 1.0f)) return false;
        const float m = std::max(a, b);
        I = m * m;
        return true;
    }
    case EmitterShape::Cone: {
        // Apex up: full radius at the bottom (t = 0), 8 % of it at the top.
        const float t = (hz + d.z) / (2.0f * hz);
        if (!(t >= 0.0f && t <= 1.0f)) return false;
        const float rc = (1.0f - 0.92f * t) * std::max(r, hx);
        const float a = std::sqrt(d.x * d.x + d.y * d.y) / std::max(0.001f, rc);
        if (!(a < 1.0f)) return false;
        I = a * a;
        return true;
    }
    case EmitterShape::Torus:
    default: {
        const float ring = std::max(0.65f * r, 0.72f * hx);
        const float radial = std::sqrt(d.x * d.x + d.y * d.y) - ring;
        const float a = std::sqrt(d.z * d.z + radial * radial) / std::max(1e-4f, std::max(0.25f * r, hz));
        if (!(a < 1.0f)) return false;
        I = a * a;
        return true;
    }
    }
}

bool kill_box_contains(const GpuForceField& field, const glm::vec3& p) {
    const float fallback = std::max(0.05f, field.radius);
    const float hx = field.falloff > 0.001f ? field.falloff : fallback;
    const float hy = field.frequency > 0.001f ? field.frequency : fallback;
    const float hz = field.swirl > 0.001f ? field.swirl : fallback;
    return std::fabs(p.x - field.position.x) <= hx && std::fabs(p.y - field.position.y) <= hy &&
           std::fabs(p.z - field.position.z) <= hz;
}

namespace {

void emit_into_brick(CpuSparseAtlas& atlas, uint32_t slot, const std::vector<GpuEmitter>& emitters,
                     const std::vector<GpuCollider>& colliders, const std::vector<GpuForceField>& force_fields,
                     float sim_time, EmissionLists& lists) {
    const glm::ivec4 cell = atlas.brick_info[slot];
    const glm::ivec3 origin = glm::ivec3(cell.x, cell.y, cell.z) * int32_t(kBrickSize);
    // Lower faces of the first voxels reach half a voxel below their centres.
    const glm::vec3 lo = voxel_center(atlas.config.domain_min, atlas.voxel_size, origin) - 0.5f * atlas.voxel_size;
    const glm::vec3 hi = voxel_center(atlas.config.domain_min, atlas.voxel_size, origin + int32_t(kBrickSize - 1));

    // The records that can matter here, in list order.
    lists.kill_boxes.clear();
    lists.reaching.clear();
    lists.reach.clear();
    for (const GpuForceField& field : force_fields) {
        if (is_enabled(field.enabled) && field.type == uint32_t(ForceType::KillBox)) lists.kill_boxes.push_back(&field);
    }
    for (const GpuEmitter& e : emitters) {
        if (is_enabled(e.enabled) && emitter_may_touch(e, lo, hi)) {
            lists.reaching.push_back(&e);
            lists.reach.push_back(emitter_reach_box(e));
        }
    }
    if (lists.kill_boxes.empty() && lists.reaching.empty()) return;

    const BrickFields f = brick_fields(atlas, slot);
    const float noise_z_shift = 2.1f * sim_time;
    const float half_voxel = 0.5f * atlas.voxel_size;
    for (uint32_t z = 0; z < kBrickSize; ++z) {
        for (uint32_t y = 0; y < kBrickSize; ++y) {
            for (uint32_t x = 0; x < kBrickSize; ++x) {
                const glm::ivec3 v = origin + glm::ivec3(x, y, z);
                const glm::vec3 p = voxel_center(atlas.config.domain_min, atlas.voxel_size, v);
                // Voxels that no kill box can hold and no emitter reaches are left
                // alone without the solid test.
                if (lists.kill_boxes.empty()) {
                    bool reached = false;
                    for (size_t k = 0; k < lists.reaching.size() && !reached; ++k) {
                        reached = !voxel_beyond_reach(p - lists.reaching[k]->position, lists.reach[k], half_voxel);
                    }
                    if (!reached) continue;
                }
                if (is_solid_voxel(atlas, v, colliders)) continue;
                const uint32_t i = linear_voxel_index(x, y, z);
                if (inside_any_kill_box(lists.kill_boxes, p)) {
                    kill_voxel(f, i);
                } else {
                    emit_into_voxel(lists, f, i, p, half_voxel, noise_z_shift);
                }
            }
        }
    }
}

}  // namespace

void emit_into_brick(CpuSparseAtlas& atlas, uint32_t slot, const std::vector<GpuEmitter>& emitters,
                     const std::vector<GpuCollider>& colliders, const std::vector<GpuForceField>& force_fields,
                     float sim_time) {
    EmissionLists lists;
    emit_into_brick(atlas, slot, emitters, colliders, force_fields, sim_time, lists);
}

void apply_force_fields_to_brick(CpuSparseAtlas& atlas, uint32_t slot, const std::vector<GpuForceField>& fields,
                                 float t, float dt) {
    if (fields.empty()) return;
    const uint32_t vp = atlas.velocity_ping;
    float* vx = atlas.channel(CpuChannel::velocity_x, vp).brick(slot);
    float* vy = atlas.channel(CpuChannel::velocity_y, vp).brick(slot);
    float* vz = atlas.channel(CpuChannel::velocity_z, vp).brick(slot);
    const glm::ivec4 cell = atlas.brick_info[slot];
    const glm::ivec3 origin = glm::ivec3(cell.x, cell.y, cell.z) * int32_t(kBrickSize);
    for (uint32_t z = 0; z < kBrickSize; ++z) {
        for (uint32_t y = 0; y < kBrickSize; ++y) {
            for (uint32_t x = 0; x < kBrickSize; ++x) {
                const uint32_t i = linear_voxel_index(x, y, z);
                const glm::vec3 p =
                    voxel_center(atlas.config.domain_min, atlas.voxel_size, origin + glm::ivec3(x, y, z));
                const glm::vec3 a = force_field_acceleration(p, glm::vec3(vx[i], vy[i], vz[i]), t, fields);
                vx[i] += a.x * dt;
                vy[i] += a.y * dt;
                vz[i] += a.z * dt;
            }
        }
    }
}

void run_emission_pass(CpuSparseAtlas& atlas, JobSystem* jobs, const std::vector<GpuEmitter>& emitters,
                       const std::vector<GpuCollider>& colliders, const std::vector<GpuForceField>& force_fields,
                       float sim_time, const uint32_t* order) {
    const uint64_t n = atlas.active_list.size();
    auto body = [&](uint64_t begin, uint64_t end) {
        thread_local EmissionLists lists;
        for (uint64_t q = begin; q < end; ++q) {
            const uint64_t k = order != nullptr ? order[q] : q;
            emit_into_brick(atlas, atlas.active_list[k], emitters, colliders, force_fields, sim_time, lists);
        }
    };
    if (jobs != nullptr) {
        jobs->parallel_for(n, kEmissionGrain, body);
    } else {
        body(0, n);
    }
}

}  // namespace qh::sim
