/*
 * Turns the current density copy of a CPU sparse atlas into the numbers that the benchmark and the
 * solver tests compare, and builds the default fire emitter. measure_pyro_scene walks the smoke
 * voxels twice through one shared visitor. The first walk sums mass and the centroid and finds the
 * highest visible voxel layer. The second walk needs that height, so it runs afterwards and
 * averages only the smoke above the midpoint between the domain floor and the plume top.
 */
#include "sim/pyro/pyro_scene_metrics.h"

#include "sim/grid/brick_grid.h"

namespace qh::sim {

namespace {

// Calls visit(density, voxel, centre) for every voxel with density above 0 of the
// current copy, bricks in slot order and voxels in brick order: sums over them do
// not depend on how the solver was scheduled.
template <typename Visit>
void for_each_smoke_voxel(const CpuSparseAtlas& atlas, Visit&& visit) {
    const CpuBrickArray& density = atlas.channel(CpuChannel::density, atlas.scalar_ping);
    for (uint32_t slot : atlas.active_list) {
        const glm::ivec4 cell = atlas.brick_info[slot];
        const glm::ivec3 origin = glm::ivec3(cell.x, cell.y, cell.z) * int32_t(kBrickSize);
        const float* d = density.brick(slot);
        for (uint32_t i = 0; i < kBrickVoxels; ++i) {
            // Written as !(d > 0) so that NaN densities are skipped along with zero and negative
            // ones.
            if (!(d[i] > 0.0f)) continue;
            // The masks split the brick-local index into x from bits 0..2, y from bits 3..5 and z
            // from bit 6 upward, so index 73 (64 + 8 + 1) is voxel (1, 1, 1) of its brick.
            const glm::ivec3 v = origin + glm::ivec3(int32_t(i & 7), int32_t((i >> 3) & 7), int32_t(i >> 6));
            visit(d[i], v, voxel_center(atlas.config.domain_min, atlas.voxel_size, v));
        }
    }
}

}  // namespace

PyroSceneMetrics measure_pyro_scene(const CpuSparseAtlas& atlas) {
    PyroSceneMetrics metrics;
    metrics.active_bricks = static_cast<uint32_t>(atlas.active_list.size());
    metrics.plume_top = atlas.config.domain_min.z;
    // The sums are kept in double, so many small densities accumulate without float rounding.
    double sum = 0.0;
    glm::dvec3 moment(0.0);
    int32_t top = -1;
    for_each_smoke_voxel(atlas, [&](float d, const glm::ivec3& v, const glm::vec3& p) {
        sum += d;
        moment += double(d) * glm::dvec3(p);
        if (d > kVisibleDensity && v.z > top) top = v.z;
    });
    const double voxel_volume = double(atlas.voxel_size) * atlas.voxel_size * atlas.voxel_size;
    metrics.mass = sum * voxel_volume;
    if (sum > 0.0) metrics.centroid = moment / sum;
    // Only the z of the voxel centre is used, so x and y are passed as 0; with no visible voxel,
    // top stays -1 and plume_top keeps domain_min.z.
    if (top >= 0) metrics.plume_top = voxel_center(atlas.config.domain_min, atlas.voxel_size, glm::ivec3(0, 0, top)).z;

    // Without visible smoke, middle equals domain_min.z, so every smoke voxel whose centre lies
    // above the floor counts as upper.
    const float middle = 0.5f * (atlas.config.domain_min.z + metrics.plume_top);
    double upper_sum = 0.0;
    glm::dvec3 upper_moment(0.0);
    for_each_smoke_voxel(atlas, [&](float d, const glm::ivec3&, const glm::vec3& p) {
        if (!(p.z > middle)) return;
        upper_sum += d;
        upper_moment += double(d) * glm::dvec3(p);
    });
    if (upper_sum > 0.0) metrics.upper_centroid = upper_moment / upper_sum;
    return metrics;
}

GpuEmitter default_fire_emitter() {
    GpuEmitter emitter;
    emitter.position = {0.0f, 0.0f, 0.5f};
    emitter.radius = 0.35f;
    emitter.half_extents = glm::vec3(0.35f);
    emitter.shape = 0.0f;
    emitter.velocity = {0.0f, 0.0f, 0.6f};
    emitter.density_rate = 1.0f;
    emitter.temperature = 1.0f;
    emitter.fuel_rate = 0.8f;
    emitter.noise_mask = 0.5f;
    emitter.tint = {1.0f, 0.55f, 0.25f};
    emitter.tint_mix = 0.3f;
    return emitter;
}

}  // namespace qh::sim
