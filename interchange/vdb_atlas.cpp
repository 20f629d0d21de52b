/*
 * Copies a CPU sparse atlas to a VDB file and loads a parsed VDB volume back into one. Export
 * takes the density, temperature and fuel bricks of the current scalar ping, turns each active
 * brick into leaves of three grids and writes them with the atlas origin and voxel size. Import
 * first assigns each grid a channel and checks that the atlas tables are sized, then measures the
 * leaves' index box (and world box when the world transform is kept), resets the brick tables, and
 * writes every non-background voxel either through the grid's world transform into a new domain or
 * through a scaled fit of index space. Voxels without a finite position or a free brick are
 * counted, logged once and reported as dropped.
 */
#include "interchange/vdb_atlas.h"

#include "core/log.h"
#include "io/vdb/vdb_writer.h"

#include <algorithm>
#include <limits>
#include <vector>

// Contents
//   export             export_cpu_atlas_vdb
//   channels           which atlas channel each grid feeds
//   checks and reset   the initialisation check, the table reset
//   placement          the volume's extents, the fit and the world placement
//   import             import_vdb_to_cpu_atlas

namespace qh::io {

namespace {

// Tag for the log warning the import writes.
constexpr char kTag[] = "VDB";

// A null error pointer is allowed; the message is then discarded.
void set_error(std::string* error, const char* message) {
    if (error) *error = message;
}

}  // namespace

// ---- Export ------------------------------------------------------------------------

bool export_cpu_atlas_vdb(const sim::CpuSparseAtlas& atlas, const std::filesystem::path& path,
                          VdbFileSummary* summary, std::string* error, int32_t compression) {
    // Each channel holds two buffers, so only 0 and 1 are valid ping indices.
    if (atlas.scalar_ping > 1) {
        set_error(error, "Invalid CPU atlas scalar_ping index.");
        return false;
    }
    const uint32_t ping = atlas.scalar_ping;
    const sim::CpuBrickArray* channels[3] = {&atlas.channel(sim::CpuChannel::density, ping),
                                             &atlas.channel(sim::CpuChannel::temperature, ping),
                                             &atlas.channel(sim::CpuChannel::fuel, ping)};
    // Grid g is filled from channels[g], so the names from kVdbScalarGridNames must follow the
    // same density, temperature, fuel order.
    std::vector<VdbExportGrid> grids(3);
    for (size_t g = 0; g < 3; ++g) {
        grids[g].name = kVdbScalarGridNames[g];
        grids[g].leaves.reserve(atlas.active_list.size());
    }
    // Decided once from the active count and handed to every brick's append_brick_leaves call.
    const bool keep_all = atlas.active_list.size() <= kVdbKeepAllActiveBricks;
    for (uint32_t slot : atlas.active_list) {
        // A slot beyond any table is skipped, so an active list larger than the arrays is never
        // read past them.
        if (slot >= atlas.config.max_bricks || slot >= atlas.brick_info.size() || slot >= channels[0]->size() ||
            slot >= channels[1]->size() || slot >= channels[2]->size())
            continue;
        // x, y and z of brick_info are the brick's cell coordinates; w is not used here.
        const glm::ivec4 cell = atlas.brick_info[slot];
        const float* source[3] = {channels[0]->brick(slot), channels[1]->brick(slot), channels[2]->brick(slot)};
        // Reads voxel (x, y, z) of brick slot for grid g, so source must match the order of grids.
        append_brick_leaves(grids, {cell.x, cell.y, cell.z}, keep_all, [&](uint32_t g, uint32_t x, uint32_t y, uint32_t z) {
            return source[g][sim::linear_voxel_index(x, y, z)];
        });
    }
    // A write failure returns false at once, before any summary is read.
    if (!write_vdb(path, vdb_atlas_origin(atlas.config.domain_min, atlas.voxel_size), atlas.voxel_size, grids, error,
                   compression))
        return false;
    // The summary re-reads the written file, so a failed read makes the export fail even though
    // the file exists.
    return summary ? read_vdb_summary(path, *summary, error) : true;
}

// ---- Channels ----------------------------------------------------------------------

namespace {

// Option fields first (density .. velocity z, first match), then names where the
// channel's field asks for detection; without options names alone, unknown ones
// feeding density.
std::vector<VdbChannel> assign_channels(const VdbVolume& volume, const VdbImportOptions* options) {
    std::vector<VdbChannel> channels(volume.grids.size(), VdbChannel::None);
    // Without options every grid feeds some channel, so several unnamed grids can all feed
    // density.
    if (!options) {
        for (size_t g = 0; g < channels.size(); ++g) {
            const VdbChannel c = classify_vdb_grid_name(volume.grids[g].name);
            channels[g] = c == VdbChannel::None ? VdbChannel::Density : c;
        }
        return channels;
    }
    // Field f selects channel f + 1.
    const int32_t fields[6] = {options->density_grid,    options->temperature_grid, options->fuel_grid,
                               options->velocity_x_grid, options->velocity_y_grid,  options->velocity_z_grid};
    // Field f, with f running from 0 for density to 5 for velocity z, claims grid g when it holds
    // g's index; the first matching field wins when two fields name the same grid.
    for (size_t g = 0; g < channels.size(); ++g) {
        for (int f = 0; f < 6; ++f) {
            if (fields[f] >= 0 && size_t(fields[f]) == g) {
                channels[g] = VdbChannel(f + 1);
                break;
            }
        }
    }
    // Only grids no field claimed are named here, and only when the channel's field is
    // kVdbGridAutoDetect, so an explicit index, or another negative value, turns name detection
    // off for that channel.
    for (size_t g = 0; g < channels.size(); ++g) {
        if (channels[g] != VdbChannel::None) continue;
        const VdbChannel c = classify_vdb_grid_name(volume.grids[g].name);
        if (c != VdbChannel::None && fields[int32_t(c) - 1] == kVdbGridAutoDetect) channels[g] = c;
    }
    return channels;
}

// ---- Checks and reset --------------------------------------------------------------

// The tables and every brick array must be sized for the configuration, or handing
// out a slot would write past them.
bool atlas_is_initialised(const sim::CpuSparseAtlas& atlas) {
    const glm::uvec3 dims = atlas.config.dims;
    // The product is taken in 64 bits so large dims cannot overflow before the size check.
    const uint64_t cells = uint64_t(dims.x) * dims.y * dims.z;
    const size_t slots = atlas.config.max_bricks;
    if (slots == 0 || cells == 0 || atlas.brick_lookup.size() != cells) return false;
    if (atlas.brick_info.size() != slots || atlas.idle_steps.size() < slots) return false;
    // open_flow holds kOpenFacesPerSlot entries for each slot.
    if (atlas.open_flow.size() < slots * sim::kOpenFacesPerSlot) return false;
    for (const auto& pair : atlas.channels)
        if (pair[0].size() < slots || pair[1].size() < slots) return false;
    return atlas.flame.size() >= slots && atlas.pressure.size() >= slots && atlas.divergence.size() >= slots;
}

// No bricks, every slot free with slot 0 handed out first. The brick arrays are not
// touched: acquire_brick zeroes all of a slot's arrays when it hands the slot out.
void reset_brick_tables(sim::CpuSparseAtlas& atlas) {
    const uint32_t slots = atlas.config.max_bricks;
    // -1 marks a cell without a brick, which the import tests as slot < 0.
    std::fill(atlas.brick_lookup.begin(), atlas.brick_lookup.end(), -1);
    std::fill(atlas.brick_info.begin(), atlas.brick_info.end(), glm::ivec4(0));
    std::fill(atlas.idle_steps.begin(), atlas.idle_steps.end(), 0u);
    atlas.active_list.clear();
    atlas.free_list.resize(slots);
    // Filled in reverse: 4 slots give 3, 2, 1, 0, leaving slot 0 at the back.
    for (uint32_t i = 0; i < slots; ++i) atlas.free_list[i] = slots - 1 - i;
}

// ---- Placement ---------------------------------------------------------------------

std::array<double, 3> index_to_world(const VdbGrid& grid, double i, double j, double k) {
    const auto& m = grid.index_to_world;
    std::array<double, 3> world;
    // Rows 0 to 2 of m are the axis vectors and row 3 the translation, so index (1, 0, 0) maps to
    // m[0] + m[3].
    for (int a = 0; a < 3; ++a) world[a] = i * m[0][a] + j * m[1][a] + k * m[2][a] + m[3][a];
    return world;
}

// What the first pass learns of the channelled grids.
struct VolumeExtent {
    // When false, the other fields keep the extremes they start with and mean nothing.
    bool any_leaf = false;
    std::array<int64_t, 3> index_min{};  // smallest leaf voxel origin
    std::array<int64_t, 3> index_max{};  // largest leaf voxel origin + 7
    std::array<double, 3> world_min{};
    std::array<double, 3> world_max{};
    float max_density = 0.0f;
    float max_temperature = 0.0f;
};

VolumeExtent measure_volume(const VdbVolume& volume, const std::vector<VdbChannel>& channels, bool world) {
    VolumeExtent e;
    // Starting at the extremes lets the first leaf set every bound.
    e.index_min.fill(std::numeric_limits<int64_t>::max());
    e.index_max.fill(std::numeric_limits<int64_t>::min());
    e.world_min.fill(std::numeric_limits<double>::infinity());
    e.world_max.fill(-std::numeric_limits<double>::infinity());
    for (size_t g = 0; g < volume.grids.size(); ++g) {
        if (channels[g] == VdbChannel::None) continue;
        const VdbGrid& grid = volume.grids[g];
        // Across all grids feeding a channel the largest max_abs_value is kept.
        if (channels[g] == VdbChannel::Density) e.max_density = std::max(e.max_density, grid.max_abs_value);
        if (channels[g] == VdbChannel::Temperature) e.max_temperature = std::max(e.max_temperature, grid.max_abs_value);
        for (const VdbLeaf& leaf : grid.leaves) {
            e.any_leaf = true;
            std::array<int64_t, 3> origin;
            for (int a = 0; a < 3; ++a) {
                // Leaves are 8 voxels per side: coord (2, -1, 0) gives origin (16, -8, 0) and a
                // largest voxel of (23, -1, 7); 64 bits keep the multiply from overflowing.
                origin[a] = int64_t(leaf.coord[size_t(a)]) * 8;
                e.index_min[size_t(a)] = std::min(e.index_min[size_t(a)], origin[size_t(a)]);
                e.index_max[size_t(a)] = std::max(e.index_max[size_t(a)], origin[size_t(a)] + 7);
            }
            if (!world) continue;
            // The eight corner voxels at offsets 0 or 7, picked by the bits of corner, bound the
            // whole leaf under an affine transform.
            for (int corner = 0; corner < 8; ++corner) {
                const auto p = index_to_world(grid, double(origin[0] + ((corner & 1) ? 7 : 0)),
                                              double(origin[1] + ((corner & 2) ? 7 : 0)),
                                              double(origin[2] + ((corner & 4) ? 7 : 0)));
                for (size_t a = 0; a < 3; ++a) {
                    // NaN stays out of min/max; the finiteness check below catches it
                    // through the corner that produced it.
                    if (!std::isfinite(p[a])) {
                        // An infinite coordinate makes that axis infinite, so w in world_domain
                        // turns infinite and the domain is refused.
                        e.world_min[a] = -std::numeric_limits<double>::infinity();
                        e.world_max[a] = std::numeric_limits<double>::infinity();
                        continue;
                    }
                    e.world_min[a] = std::min(e.world_min[a], p[a]);
                    e.world_max[a] = std::max(e.world_max[a], p[a]);
                }
            }
        }
    }
    return e;
}

// The domain around a world box: a cube of edge W (the largest extent, at least
// 0.25) grown by 8 % on each side, centred on the box. The box always covers the
// brick grid: domain_max = domain_min + N h per axis. False when a number of it is
// not finite.
bool world_domain(const VolumeExtent& e, const glm::ivec3& n, sim::DomainBounds& out) {
    double w = 0.25;
    for (size_t a = 0; a < 3; ++a) w = std::max(w, e.world_max[a] - e.world_min[a]);
    const double half = w * 0.5 + w * 0.08;
    // Voxel size comes from n.x alone: a largest extent of 2 gives w = 2, half = 1.16 and, for n.x
    // = 64, a voxel size of 2.32 / 64 = 0.03625.
    const double voxel_size = 2.0 * half / double(std::max(1, n.x));
    for (int a = 0; a < 3; ++a) {
        const double centre = 0.5 * (e.world_min[size_t(a)] + e.world_max[size_t(a)]);
        out.domain_min[a] = float(centre - half);
    }
    out.voxel_size = float(voxel_size);
    // Guards the division against a voxel size near zero.
    out.inv_voxel_size = 1.0f / std::max(1e-6f, out.voxel_size);
    for (int a = 0; a < 3; ++a) out.domain_max[a] = out.domain_min[a] + float(n[a]) * out.voxel_size;
    bool finite = std::isfinite(w) && std::isfinite(out.voxel_size) && out.voxel_size > 0.0f &&
                  std::isfinite(out.inv_voxel_size);
    for (int a = 0; a < 3; ++a) finite = finite && std::isfinite(out.domain_min[a]) && std::isfinite(out.domain_max[a]);
    return finite;
}

// The fit: index space scaled by s <= 1 so that the longest extent leaves a margin
// of 14 voxels on the smallest axis (none when that axis is too short for it, so s
// stays positive), centred in x and y, 4 voxels above the bottom in z.
struct FitPlacement {
    double s = 1.0;
    double offset[3] = {0.0, 0.0, 0.0};
};

FitPlacement fit_placement(const VolumeExtent& e, const glm::ivec3& n) {
    constexpr int32_t kMargin = 14;
    constexpr double kBottom = 4.0;
    double extent[3];
    // Starting at 1 keeps the division in the scale away from zero.
    double largest = 1.0;
    for (size_t a = 0; a < 3; ++a) {
        extent[a] = double(e.index_max[a] - e.index_min[a] + 1);
        largest = std::max(largest, extent[a]);
    }
    const int32_t n_min = std::min({n.x, n.y, n.z});
    const bool margin = n_min > kMargin;
    FitPlacement fit;
    // For extents (40, 40, 80) and n = (64, 64, 128), n_min is 64, so s = min(1, 50 / 80) = 0.625.
    fit.s = std::min(1.0, double(margin ? n_min - kMargin : n_min) / largest);
    // With those numbers x and y are offset by (64 - 25) / 2 = 19.5 and z by 4.
    fit.offset[0] = (double(n.x) - extent[0] * fit.s) / 2.0;
    fit.offset[1] = (double(n.y) - extent[1] * fit.s) / 2.0;
    fit.offset[2] = margin ? kBottom : 0.0;
    return fit;
}

float density_factor(float max_density, const VdbImportOptions* options) {
    // A faint volume has its maximum raised to 1.25: a maximum of 0.05 gives a factor of 25; any
    // other maximum keeps a factor of 1 before the user's density_scale.
    const float base = max_density > 1e-6f && max_density < 0.08f ? 1.25f / max_density : 1.0f;
    return base * (options ? options->density_scale : 1.0f);
}

float temperature_factor(float max_temperature, const VdbImportOptions* options) {
    // A hot volume is normalised to a maximum of 1.6, so 800 gives 0.002; at 50 or below a flat
    // 1.35 applies before temperature_scale.
    const float base = max_temperature > 1e-6f && max_temperature > 50.0f ? 1.6f / max_temperature : 1.35f;
    return base * (options ? options->temperature_scale : 1.0f);
}

}  // namespace

// ---- Import ------------------------------------------------------------------------

bool vdb_volume_importable(const VdbVolume& volume, std::string* error) {
    // A volume without grids is refused; one whose grids have no leaves is accepted and only
    // clears the atlas.
    if (volume.grids.empty()) {
        set_error(error, "VDB volume contains no grids.");
        return false;
    }
    return true;
}

bool import_vdb_to_cpu_atlas(const VdbVolume& volume, sim::CpuSparseAtlas& atlas, const VdbImportOptions* options,
                             std::string* error, uint64_t* dropped_voxels) {
    // Zeroed first so every early failure reports no drops.
    if (dropped_voxels) *dropped_voxels = 0;
    if (!vdb_volume_importable(volume, error)) return false;
    const std::vector<VdbChannel> channels = assign_channels(volume, options);
    if (!atlas_is_initialised(atlas)) {
        set_error(error, "CPU sparse atlas is uninitialized.");
        return false;
    }
    const bool world = options && options->preserve_world_transform;
    const VolumeExtent extent = measure_volume(volume, channels, world);
    const glm::ivec3 n = atlas.resolution();
    sim::DomainBounds domain;
    // Checked before the reset, so a refused world placement leaves the atlas untouched.
    if (extent.any_leaf && world && !world_domain(extent, n, domain)) {
        set_error(error, "VDB volume's world bounds are not finite; it cannot be placed in world space.");
        return false;
    }

    // From here on the import always succeeds.
    reset_brick_tables(atlas);
    if (!extent.any_leaf) return true;
    if (world) {
        // Only the domain and voxel size change; dims and max_bricks stay as configured.
        atlas.config.domain_min = domain.domain_min;
        atlas.config.domain_max = domain.domain_max;
        atlas.voxel_size = domain.voxel_size;
        atlas.inv_voxel_size = domain.inv_voxel_size;
    }
    // Computed in both modes but read only by the index-space placement.
    const FitPlacement fit = fit_placement(extent, n);
    const float factor_density = density_factor(extent.max_density, options);
    const float factor_temperature = temperature_factor(extent.max_temperature, options);
    // The largest voxel index per axis, the upper clamp bound.
    const double n_max[3] = {double(n.x - 1), double(n.y - 1), double(n.z - 1)};

    uint64_t dropped = 0;
    for (size_t g = 0; g < volume.grids.size(); ++g) {
        const VdbChannel channel = channels[g];
        if (channel == VdbChannel::None) continue;
        const VdbGrid& grid = volume.grids[g];
        sim::CpuBrickArray* target = nullptr;
        float factor = 1.0f;
        // Fuel and the velocity channels keep a factor of 1 and are never rescaled.
        switch (channel) {
            case VdbChannel::Density:
                target = &atlas.channel(sim::CpuChannel::density, atlas.scalar_ping);
                factor = factor_density;
                break;
            case VdbChannel::Temperature:
                target = &atlas.channel(sim::CpuChannel::temperature, atlas.scalar_ping);
                factor = factor_temperature;
                break;
            case VdbChannel::Fuel: target = &atlas.channel(sim::CpuChannel::fuel, atlas.scalar_ping); break;
            case VdbChannel::VelocityX: target = &atlas.channel(sim::CpuChannel::velocity_x, atlas.velocity_ping); break;
            case VdbChannel::VelocityY: target = &atlas.channel(sim::CpuChannel::velocity_y, atlas.velocity_ping); break;
            case VdbChannel::VelocityZ: target = &atlas.channel(sim::CpuChannel::velocity_z, atlas.velocity_ping); break;
            case VdbChannel::None: break;
        }
        // Velocity values are written unscaled and unclamped, the last grid writing a voxel wins;
        // scalars keep the maximum over grids.
        const bool scalar = channel == VdbChannel::Density || channel == VdbChannel::Temperature ||
                            channel == VdbChannel::Fuel;
        for (const VdbLeaf& leaf : grid.leaves) {
            const int64_t base[3] = {int64_t(leaf.coord[0]) * 8, int64_t(leaf.coord[1]) * 8, int64_t(leaf.coord[2]) * 8};
            for (uint32_t v = 0; v < uint32_t(kVdbLeafVoxels); ++v) {
                float value = leaf.values[v];
                // Voxels at the background value are skipped, so they never acquire a brick.
                if (!std::isfinite(value) || std::fabs(value - grid.background) <= 1e-6f) continue;
                if (scalar) {
                    value *= factor;
                    // Negative scalar values become 0.
                    if (!(value > 0.0f)) value = 0.0f;  // also a NaN of a non-finite scale
                }
                // The leaf's voxel index packs x in bits 6 to 8, y in bits 3 to 5 and z in bits 0
                // to 2: v = 75 gives (1, 1, 3).
                const int64_t index[3] = {base[0] + (v >> 6), base[1] + ((v >> 3) & 7), base[2] + (v & 7)};
                double p[3];
                if (world) {
                    const auto w = index_to_world(grid, double(index[0]), double(index[1]), double(index[2]));
                    for (int a = 0; a < 3; ++a)
                        p[a] = std::floor((w[size_t(a)] - double(atlas.config.domain_min[a])) * double(atlas.inv_voxel_size));
                } else {
                    for (int a = 0; a < 3; ++a)
                        p[a] = std::round(double(index[a] - extent.index_min[size_t(a)]) * fit.s + fit.offset[a]);
                }
                if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) {
                    ++dropped;
                    continue;
                }
                // Clamped while still floating point: converting a value beyond the
                // integer range is undefined.
                uint32_t voxel[3];
                // A position outside the atlas is moved to the edge voxel rather than dropped.
                for (int a = 0; a < 3; ++a) voxel[a] = uint32_t(std::clamp(p[a], 0.0, n_max[a]));
                // The upper bits pick the brick cell and the low 3 bits the voxel inside it,
                // bricks being 8 voxels per side.
                const uint32_t cell = sim::brick_cell_index(atlas.config.dims, voxel[0] >> 3, voxel[1] >> 3, voxel[2] >> 3);
                int32_t slot = atlas.brick_lookup[cell];
                // The first voxel landing in a cell acquires its brick; a fresh brick holds zeros,
                // which the scalar maximum starts from.
                if (slot < 0) slot = atlas.acquire_brick(voxel[0] >> 3, voxel[1] >> 3, voxel[2] >> 3);
                // No free slot remains, so the voxel is lost and counted.
                if (slot < 0) {
                    ++dropped;
                    continue;
                }
                float& stored = (*target)[size_t(slot)][sim::linear_voxel_index(voxel[0] & 7, voxel[1] & 7, voxel[2] & 7)];
                stored = scalar ? std::max(stored, value) : value;
            }
        }
    }
    // One warning carries the total rather than one per voxel.
    if (dropped > 0) {
        QH_LOG_WARN(kTag,
                    "VDB import dropped %llu voxels that found no free brick or no finite position; the atlas holds "
                    "%u bricks (raise max_bricks to keep them).",
                    static_cast<unsigned long long>(dropped), atlas.config.max_bricks);
    }
    // Written only after the whole import, so the count covers every grid.
    if (dropped_voxels) *dropped_voxels = dropped;
    return true;
}

}  // namespace qh::io
