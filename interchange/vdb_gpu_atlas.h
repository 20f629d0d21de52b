#pragma once
// OpenVDB export of a GPU brick atlas: the gas scalars ("density", "temperature",
// "fuel") or the liquid level set ("surface"), read back from the device and written
// with the CPU export's voxel placement and leaf building (interchange/vdb_atlas.h).

#include "io/vdb/vdb_format.h"
#include "io/vdb/vdb_sequence.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace qh::rhi {
class VkContext;
}
namespace qh::sim {
struct BrickAtlas;
}

namespace qh::io {

// Background of the level-set grid, and the value of voxels whose brick the
// readback does not cover (outside the liquid).
inline constexpr float kVdbSurfaceBackground = 1.0f;
inline constexpr float kVdbSurfaceUnread = 10.0f;

// Waits for the device to be idle (no frame in flight still writes the atlas), reads
// the statistics, then the first a = min(active, max_bricks) active-list entries, the
// brick table and either the scalar channel of `scalar_ping` (non-zero: ping 1) or,
// with `liquid`, the level set of `levelset_ping`. Gas: three grids, background 0,
// halves 0..2 of each voxel, kept by the CPU export's rule. Liquid: one grid
// "surface", background 1, a leaf for every listed brick. Listed slots at or above
// max_bricks are skipped. With a summary, the written file is read back into it.
//
// Every readback is checked: a failure returns false with one message naming what
// could not be read, and no file is written.
bool export_gpu_atlas_vdb(const rhi::VkContext& ctx, const sim::BrickAtlas& atlas, int32_t scalar_ping, bool liquid,
                          int32_t levelset_ping, const std::filesystem::path& path, VdbFileSummary* summary = nullptr,
                          std::string* error = nullptr, int32_t compression = kVdbCompressionNone);

}  // namespace qh::io
