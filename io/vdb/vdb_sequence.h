#pragma once
// Three small services around the OpenVDB reader: the numbered sequence a cache file
// belongs to, the atlas channel a grid's name feeds, and a short per-grid summary of
// a written file.

#include "io/vdb/vdb_format.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qh::io {

enum class VdbChannel : int32_t {
    None = 0,
    Density = 1,
    Temperature = 2,
    Fuel = 3,
    VelocityX = 4,
    VelocityY = 5,
    VelocityZ = 6,
};

struct VdbGridSummary {
    std::string name;
    std::string type_name;
    int32_t leaf_count = 0;
    uint64_t active_voxel_count = 0;
    float max_abs_value = 0.0f;
    double voxel_size = 1.0;
};

struct VdbFileSummary {
    uint32_t file_version = 0;
    uint32_t library_major = 0;
    uint32_t library_minor = 0;
    std::vector<VdbGridSummary> grids;
};

// Every file of the numbered sequence that `path` belongs to, ordered by frame
// number (ties by path): same folder, ".vdb" in any letter case, the same text
// before and after the last run of digits in the stem. A missing or empty path
// gives an empty list; a path that is not a numbered .vdb file, or a folder that
// yields no match, gives the path alone. Never throws: a listing error ends the walk
// with what was found, and a frame number beyond the i64 range skips that entry.
std::vector<std::filesystem::path> scan_vdb_sequence(const std::filesystem::path& path);

// The channel a grid feeds, from its name (ASCII letter case ignored).
VdbChannel classify_vdb_grid_name(std::string_view name);

// Reads the file and reduces each grid to its summary. Fails exactly when the
// reader fails, with the reader's message.
bool read_vdb_summary(const std::filesystem::path& path, VdbFileSummary& summary, std::string* error = nullptr);

}  // namespace qh::io
