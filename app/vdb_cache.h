#pragma once
// The VDB cache player's rules that need no shell: where the opened file sits in
// its sequence, which file the tick loads for a timeline frame, and the texts the
// cache shows. The shell's side (AppShell::open_vdb_cache and
// AppShell::load_vdb_cache_frame) lives in vdb_cache.cpp.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "io/vdb/vdb_format.h"

namespace qh::ui {

// Position of `opened` in `files`: the first entry with the same weakly canonical
// path, else the first with the same file name, else 0.
size_t vdb_sequence_position(const std::vector<std::filesystem::path>& files, const std::filesystem::path& opened);

// The cache index the tick loads for the timeline's `current_frame`, or -1 for
// none: the frame clamped to the sequence, unless that file is the one loaded or
// the one that failed last. Leaving the failed index forgets it (`failed_frame`
// becomes -1), so coming back reads the file again.
int32_t vdb_cache_frame_to_load(int32_t current_frame, size_t file_count, int32_t loaded_frame,
                                int32_t& failed_frame);

// "name [index+1/count, B bricks, V vox, T ms]", the time to the nearest whole ms.
std::string vdb_cache_status_line(const std::filesystem::path& file, int32_t index, size_t count,
                                  uint32_t active_bricks, uint64_t active_voxels, double milliseconds);

// One line per grid: "name [type name]".
std::vector<std::string> vdb_grid_lines(const io::VdbVolume& volume);

// The sum of the grids' active voxel counts.
uint64_t vdb_active_voxels(const io::VdbVolume& volume);

}  // namespace qh::ui
