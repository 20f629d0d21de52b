#pragma once
// OpenVDB grids to and from the CPU sparse atlas.
//
// Export: the scalar channels "density", "temperature" and "fuel" of the current
// scalar ping, one leaf per kept brick. Import: rebuilds a CPU atlas from a read
// volume, grid by grid into the channel each feeds, fitted into the domain or placed
// where the file's transform puts it.
//
// Voxel placement (shared with the GPU export): a brick at cell (bx, by, bz) becomes
// the leaf with coord (bx, by, bz), so atlas voxel v has VDB index v, and the file's
// origin is the centre of atlas voxel 0, domain_min + 0.5 h. OpenVDB and the tools
// that read it (Blender, python3-openvdb) put index (i, j, k) at the voxel's centre,
// so the exported volume sits exactly where the atlas had it. The world-placed import
// maps a world point to the voxel whose cell holds it; our own export-import round
// trip (index coordinates, fit placement) is exact.
//
// Index orders inside one brick or leaf (x, y, z in 0..7):
//   CPU atlas channels   x + 8 y + 64 z
//   GPU atlas channels   Morton interleave (sim::morton_voxel_index)
//   VdbLeaf::values      64 x + 8 y + z

#include "io/vdb/vdb_format.h"
#include "io/vdb/vdb_sequence.h"
#include "sim/grid/cpu_sparse_atlas.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace qh::io {

// A brick's leaves go into the export when one of its values exceeds this in
// absolute value, or when the atlas has at most kVdbKeepAllActiveBricks active
// bricks (a small atlas is written whole, so an all-zero volume still has its shape).
inline constexpr float kVdbExportValueThreshold = 1e-5f;
inline constexpr uint32_t kVdbKeepAllActiveBricks = 8;

// Grid names of the scalar export, in channel order.
inline constexpr const char* kVdbScalarGridNames[3] = {"density", "temperature", "fuel"};

// Index of local voxel (x, y, z) in VdbLeaf::values.
inline constexpr uint32_t vdb_leaf_voxel_index(uint32_t x, uint32_t y, uint32_t z) { return 64 * x + 8 * y + z; }

// The file origin that puts VDB index v at the centre of atlas voxel v.
inline std::array<float, 3> vdb_atlas_origin(const glm::vec3& domain_min, float voxel_size) {
    const glm::vec3 origin = domain_min + 0.5f * voxel_size;
    return {origin.x, origin.y, origin.z};
}

// Builds one leaf per grid for the brick at `coord`: grid g's leaf holds
// value_at(g, x, y, z) for every local voxel, in leaf order. The leaves are appended
// to their grids when keep is true or some value exceeds kVdbExportValueThreshold in
// absolute value; returns whether they were. Every atlas export builds its leaves
// here, whatever order its bricks store voxels in.
template <typename ValueAt>
bool append_brick_leaves(std::span<VdbExportGrid> grids, const std::array<int32_t, 3>& coord, bool keep,
                         ValueAt&& value_at) {
    const size_t first = grids.empty() ? 0 : grids[0].leaves.size();
    for (size_t g = 0; g < grids.size(); ++g) {
        VdbLeaf& leaf = grids[g].leaves.emplace_back();
        leaf.coord = coord;
        for (uint32_t z = 0; z < 8; ++z)
            for (uint32_t y = 0; y < 8; ++y)
                for (uint32_t x = 0; x < 8; ++x) {
                    const float v = value_at(uint32_t(g), x, y, z);
                    leaf.values[vdb_leaf_voxel_index(x, y, z)] = v;
                    keep = keep || std::fabs(v) > kVdbExportValueThreshold;
                }
    }
    if (!keep)
        for (VdbExportGrid& grid : grids) grid.leaves.resize(first);
    return keep;
}

// Writes the density, temperature and fuel channels of the current scalar ping. A
// listed slot is skipped unless it lies below max_bricks, the brick table and every
// one of the three channel arrays. With a summary, the written file is read back
// into it and the result is the summary's. False with one message on failure: "Invalid
// CPU atlas scalar_ping index." or the writer's or the summary's message.
bool export_cpu_atlas_vdb(const sim::CpuSparseAtlas& atlas, const std::filesystem::path& path,
                          VdbFileSummary* summary = nullptr, std::string* error = nullptr,
                          int32_t compression = kVdbCompressionNone);

// Rebuilds `atlas` from `volume`: the brick tables are reset (pings, configuration
// sizes and dense levels stay), then bricks are handed out as the voxels need them,
// each zeroed in every array. Grids feed channels by the options (their fields first,
// then grid names where a field is kVdbGridAutoDetect) or, without options, by name
// alone with unknown names feeding density. Density, temperature and fuel keep the
// largest value that lands on a voxel, velocities the last.
//
// Placement: fitted (index space scaled by s <= 1 to leave a margin, centred in x and
// y, 4 voxels above the bottom) or, with preserve_world_transform, the domain moved
// and scaled around the volume's world box, each voxel going to the atlas voxel whose
// cell holds its world position.
//
// Voxels that find no free brick, and voxels whose position is not finite, are
// dropped: counted into *dropped_voxels (when given) and reported by one warning.
// Failures ("VDB volume contains no grids.", "CPU sparse atlas is uninitialized.", a
// world box that is not finite) return false before anything in the atlas changes;
// after the reset the import always finishes with true.
// The import's checks that need no atlas: false with "VDB volume contains no grids."
// for a volume without grids (a file as OpenVDB writes an empty grid list, or one
// whose grids were all of skipped types). A caller that replaces its scene with the
// volume asks this first, so a failed open changes nothing.
bool vdb_volume_importable(const VdbVolume& volume, std::string* error = nullptr);

bool import_vdb_to_cpu_atlas(const VdbVolume& volume, sim::CpuSparseAtlas& atlas,
                             const VdbImportOptions* options = nullptr, std::string* error = nullptr,
                             uint64_t* dropped_voxels = nullptr);

}  // namespace qh::io
