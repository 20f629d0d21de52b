#pragma once
// Showing the CPU solver's state in a GPU brick atlas: the brick tables rebuilt from
// the CPU tables, the current velocity, scalars and colour of every active brick in
// the GPU voxel format (four halves per voxel, Morton order), copied through one
// staging buffer and one submission (CpuPyroSolver::upload_to_gpu_atlas). Only the
// slots in use are staged; the device zeroes the ranges of the others.
//
// The GPU state after an upload is a function of the CPU state alone. Uploaded slots
// never pass the GPU's clear-new pass, so the upload also writes every slot's three
// scratch words: the CPU's pressure (the next solve warm-starts from it), its
// divergence and its open-face flow (the first advection of the next step reads it),
// 0 in unused slots. A liquid atlas gets both level sets filled with
// kLevelSetOutside: the CPU state holds no liquid. The other copy of each channel
// pair and the working channels are not written: every GPU pass writes them for all
// active bricks before anything reads them.
//
// The tables and the copy plan are pure functions, testable without a GPU.

#include <cstdint>
#include <string>
#include <vector>

#include "sim/grid/cpu_sparse_atlas.h"

namespace qh {
class JobSystem;
}

namespace qh::rhi {
struct GpuBuffer;
}

namespace qh::sim {

// Host copies of the GPU atlas tables for the first `slots` slots.
struct AtlasUploadTables {
    uint32_t slots = 0;                  // min(GPU max_bricks, CPU max_bricks)
    std::vector<uint32_t> lookup;        // per brick cell: slot, or every bit set
    std::vector<uint32_t> info;          // 4 words per slot: cell x, y, z, 1 for a slot in use
    std::vector<uint32_t> flags;         // per slot: in use | busy (just active) or in use | quiet
    std::vector<uint32_t> active;        // uploaded slots, in the CPU's active order
    std::vector<uint32_t> free;          // unused slots, ascending (the GPU takes the last first)
    std::vector<uint32_t> occupancy;     // per 2x2x2 block of brick cells
    uint32_t counters[4] = {};           // active, free, 0, 0
    uint32_t indirect[4] = {};           // active, 1, 1, 0
};

// CPU slots at or above gpu_max_bricks are left out.
AtlasUploadTables build_atlas_upload_tables(const CpuSparseAtlas& cpu, uint32_t gpu_max_bricks);

// Voxel data of the active slots, tables.slots * 512 entries each, Morton order,
// four halves per entry (the first in the lowest 16 bits). Inactive slots are 0.
struct AtlasUploadVoxels {
    std::vector<uint64_t> velocity;  // x, y, z, 0
    std::vector<uint64_t> scalars;   // density, temperature, fuel, flame
    std::vector<uint64_t> colour;    // r, g, b, tint weight
};
inline constexpr uint32_t kUploadVoxelArrays = 3;  // velocity, scalars, colour
// One f32 per voxel for brick_scratch[0..2]: pressure and divergence in Morton order,
// the open faces at their face index (CpuSparseAtlas::open_flow) and 0 after them.
inline constexpr uint32_t kUploadScratchArrays = 3;

// Writes every entry of the three arrays (tables.slots * 512 each) in place, so the
// upload packs straight into its staging buffer. Runs on `jobs` when given, else on
// the calling thread; each slot's range is written by one task.
void pack_atlas_voxels_into(const CpuSparseAtlas& cpu, const AtlasUploadTables& tables, JobSystem* jobs,
                            uint64_t* const arrays[kUploadVoxelArrays]);
// The same into new arrays.
AtlasUploadVoxels pack_atlas_voxels(const CpuSparseAtlas& cpu, const AtlasUploadTables& tables, JobSystem* jobs);

// Writes every entry of the three scratch arrays (tables.slots * 512 floats each);
// slots without a brick, and every slot of an atlas that was never sized, get 0.
void pack_atlas_scratch_into(const CpuSparseAtlas& cpu, const AtlasUploadTables& tables, JobSystem* jobs,
                             float* const arrays[kUploadScratchArrays]);

// The voxel and scratch arrays of the listed slots only (ascending, each with a
// brick), packed one slot after the other: slot slots[k] from entry k * 512 of
// every array. What the upload stages.
void pack_atlas_slots_into(const CpuSparseAtlas& cpu, const AtlasUploadTables& tables,
                           const std::vector<uint32_t>& slots, JobSystem* jobs,
                           uint64_t* const voxels[kUploadVoxelArrays], float* const scratch[kUploadScratchArrays]);

// One copy from the staging buffer into an atlas buffer.
struct AtlasUploadJob {
    const char* name = "";
    const rhi::GpuBuffer* destination = nullptr;
    const void* data = nullptr;   // host bytes, or null for a voxel array
    int32_t voxel_array = -1;     // 0..2: packed straight into staging (no data)
    uint64_t size = 0;
    uint64_t staging_offset = 0;  // set by plan_atlas_upload
    int32_t scratch_array = -1;   // 0..2: the same for a scratch array
};

struct BrickAtlas;

// The fourteen copies of an upload, in order: lookup, info, active list, flags, free
// list, occupancy, counters, indirect arguments, then velocity, scalars and colour
// (voxel arrays 0, 1, 2) into the channel of each pair that the ping's lowest bit
// selects, then pressure, divergence and open faces (scratch arrays 0, 1, 2) into
// brick_scratch[0..2].
std::vector<AtlasUploadJob> atlas_upload_jobs(const BrickAtlas& atlas, const AtlasUploadTables& tables,
                                              uint32_t velocity_ping, uint32_t scalar_ping);

// Drops jobs of size 0 or without data (voxel and scratch arrays count as data) and gives the others staging offsets (the
// running total raised to a multiple of 16). False, with a message naming the
// first offender, when a destination is missing or smaller than its job: then no
// job may run at all.
bool plan_atlas_upload(std::vector<AtlasUploadJob>& jobs, uint64_t& total_bytes, std::string& error);

}  // namespace qh::sim
