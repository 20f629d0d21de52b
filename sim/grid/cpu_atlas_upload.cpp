// Upload of the CPU atlas into a GPU brick atlas.
//
// Contents
//   tables       build_atlas_upload_tables
//   voxels       pack_atlas_voxels, pack_atlas_scratch_into
//   copy plan    plan_atlas_upload
//   upload       CpuPyroSolver::upload_to_gpu_atlas

#include "sim/grid/cpu_atlas_upload.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "core/job_system.h"
#include "core/log.h"
#include "io/codec/half_float.h"
#include "rhi/gpu_buffer.h"
#include "rhi/vk_context.h"
#include "sim/grid/brick_atlas.h"
#include "sim/grid/brick_atlas_push.h"
#include "sim/pyro/cpu_pyro_solver.h"

namespace qh::sim {

// ---- Tables ----------------------------------------------------------------------------

AtlasUploadTables build_atlas_upload_tables(const CpuSparseAtlas& cpu, uint32_t gpu_max_bricks) {
    // Walks the CPU active list once, filling lookup, info, flags and occupancy for each slot it
    // keeps, then gives every slot below n that the walk did not mark to the free list. Entries
    // the walk never touches keep their fill values: lookup every bit set, info and flags zero.
    AtlasUploadTables t;
    const glm::uvec3& dims = cpu.config.dims;
    // The smaller pool wins: a GPU pool of 2048 and a CPU pool of 1024 give 1024 slots, and CPU
    // slots at or above the GPU pool are dropped.
    const uint32_t n = std::min(gpu_max_bricks, cpu.config.max_bricks);
    const glm::uvec3 occ = occupancy_dims(dims);
    t.slots = n;
    // Sized by the grid, not by the CPU table: a CPU atlas that was never sized still
    // empties every GPU lookup entry instead of leaving stale slots behind.
    t.lookup.assign(brick_cell_count(dims), 0xFFFFFFFFu);
    t.info.assign(size_t(n) * 4, 0);
    t.flags.assign(n, 0);
    t.occupancy.assign(size_t(occ.x) * occ.y * occ.z, 0);
    // Marks slots met in the active list, so the free list below comes out ascending without a
    // sort.
    std::vector<uint8_t> used(n, 0);

    for (const uint32_t s : cpu.active_list) {
        // A slot below n that is skipped here for lack of a brick_info entry keeps used at 0 and
        // so lands in the free list.
        if (s >= n || s >= cpu.brick_info.size()) continue;
        used[s] = 1;
        t.active.push_back(s);
        const glm::ivec4 cell = cpu.brick_info[s];
        const uint32_t x = uint32_t(cell.x), y = uint32_t(cell.y), z = uint32_t(cell.z);
        t.info[size_t(s) * 4 + 0] = x;
        t.info[size_t(s) * 4 + 1] = y;
        t.info[size_t(s) * 4 + 2] = z;
        // The fourth word is 1 for every uploaded slot; the CPU's own fourth component is not
        // copied.
        t.info[size_t(s) * 4 + 3] = 1;
        // Busy only when idle_steps has an entry for s and it is 0; a slot without an entry counts
        // as quiet.
        const bool busy = s < cpu.idle_steps.size() && cpu.idle_steps[s] == 0;
        t.flags[s] = kBrickInUse | (busy ? kBrickBusy : kBrickQuiet);
        // x counts fastest: with dims (16, 16, 16), brick (1, 2, 3) gives 1 + 16 * (2 + 16 * 3) =
        // 801. The 64-bit sum keeps the bound check below meaningful for large grids.
        const uint64_t cell_index = x + uint64_t(dims.x) * (y + uint64_t(dims.y) * z);
        if (cell_index < t.lookup.size()) t.lookup[cell_index] = s;
        // Each 2x2x2 group of brick cells shares one occupancy word: brick (3, 2, 5) marks block
        // (1, 1, 2).
        const uint64_t occ_index = (x >> 1) + uint64_t(occ.x) * ((y >> 1) + uint64_t(occ.y) * (z >> 1));
        if (occ_index < t.occupancy.size()) t.occupancy[occ_index] = 1;
    }
    for (uint32_t j = 0; j < n; ++j) {
        if (!used[j]) t.free.push_back(j);
    }
    const uint32_t active = uint32_t(t.active.size());
    const uint32_t counters[4] = {active, uint32_t(t.free.size()), 0, 0};
    const uint32_t indirect[4] = {active, 1, 1, 0};
    std::memcpy(t.counters, counters, sizeof(counters));
    std::memcpy(t.indirect, indirect, sizeof(indirect));
    return t;
}

// ---- Voxels ----------------------------------------------------------------------------

namespace {

// a lands in bits 0 to 15, b in 16 to 31, c in 32 to 47, d in 48 to 63.
uint64_t pack_halves(float a, float b, float c, float d) {
    return uint64_t(io::float_to_half(a)) | uint64_t(io::float_to_half(b)) << 16 |
           uint64_t(io::float_to_half(c)) << 32 | uint64_t(io::float_to_half(d)) << 48;
}

// Morton index of each CPU voxel index x + 8y + 64z.
struct MortonTable {
    uint32_t index[kBrickVoxels];
    MortonTable() {
        for (uint32_t z = 0; z < kBrickSize; ++z)
            for (uint32_t y = 0; y < kBrickSize; ++y)
                for (uint32_t x = 0; x < kBrickSize; ++x) index[linear_voxel_index(x, y, z)] = morton_voxel_index(x, y, z);
    }
};

// The function-local static is built on the first call, and the language makes that initialisation
// thread-safe, so parallel packing tasks can all call this.
const MortonTable& morton_table() {
    static const MortonTable morton;
    return morton;
}

// The CPU channels an upload reads; null pointers for an atlas that was never sized.
struct VoxelSources {
    const float *vx, *vy, *vz, *density, *temperature, *fuel, *flame, *r, *g, *b, *tint;
    bool sized;

    explicit VoxelSources(const CpuSparseAtlas& cpu) {
        // Velocity and scalars each have their own ping, which picks the current copy of each
        // channel pair; flame has a single copy.
        const uint32_t vp = cpu.velocity_ping, sp = cpu.scalar_ping;
        vx = cpu.channel(CpuChannel::velocity_x, vp).data();
        vy = cpu.channel(CpuChannel::velocity_y, vp).data();
        vz = cpu.channel(CpuChannel::velocity_z, vp).data();
        density = cpu.channel(CpuChannel::density, sp).data();
        temperature = cpu.channel(CpuChannel::temperature, sp).data();
        fuel = cpu.channel(CpuChannel::fuel, sp).data();
        flame = cpu.flame.data();
        r = cpu.channel(CpuChannel::color_r, sp).data();
        g = cpu.channel(CpuChannel::color_g, sp).data();
        b = cpu.channel(CpuChannel::color_b, sp).data();
        tint = cpu.channel(CpuChannel::tint_weight, sp).data();
        sized = vx && density && flame && r;
    }
};

// One slot's 512 voxels of the three voxel arrays, written from `out[a] + 0`:
// its brick in Morton order, or zeros for a slot without one.
void pack_voxel_slot(const VoxelSources& in, const AtlasUploadTables& tables, uint32_t slot,
                     uint64_t* const out[kUploadVoxelArrays]) {
    // Slots not in use have flags 0 and get zeros in all three arrays, as does every slot when the
    // sources lack storage.
    if (!in.sized || tables.flags[slot] == 0) {
        for (uint32_t a = 0; a < kUploadVoxelArrays; ++a) std::fill_n(out[a], kBrickVoxels, 0);
        return;
    }
    const MortonTable& morton = morton_table();
    // The CPU keeps each slot's 512 voxels contiguous in linear order, so voxel i of slot s is at
    // s * 512 + i.
    const size_t base = size_t(slot) * kBrickVoxels;
    for (uint32_t i = 0; i < kBrickVoxels; ++i) {
        const size_t src = base + i;
        // Reads run linearly through the source while writes scatter to each voxel's Morton
        // position.
        const uint32_t dst = morton.index[i];
        out[0][dst] = pack_halves(in.vx[src], in.vy[src], in.vz[src], 0.0f);
        out[1][dst] = pack_halves(in.density[src], in.temperature[src], in.fuel[src], in.flame[src]);
        out[2][dst] = pack_halves(in.r[src], in.g[src], in.b[src], in.tint[src]);
    }
}

// Sizes count bricks (open_flow floats): an atlas that was never sized gives 0.
bool scratch_sized(const CpuSparseAtlas& cpu, uint32_t slots) {
    // Pressure and divergence sizes count bricks, while open_flow counts floats, hence the
    // multiply.
    return cpu.pressure.size() >= slots && cpu.divergence.size() >= slots &&
           cpu.open_flow.size() >= size_t(slots) * kOpenFacesPerSlot;
}

// One slot's 512 entries of the three scratch arrays, written from `out[a] + 0`.
void pack_scratch_slot(const CpuSparseAtlas& cpu, bool sized, const AtlasUploadTables& tables, uint32_t slot,
                       float* const out[kUploadScratchArrays]) {
    // Everything is zeroed first because the open faces fill only the first kOpenFacesPerSlot
    // floats of the third array, and the rest of it must read 0.
    for (uint32_t a = 0; a < kUploadScratchArrays; ++a) std::fill_n(out[a], kBrickVoxels, 0.0f);
    if (!sized || tables.flags[slot] == 0) return;
    const MortonTable& morton = morton_table();
    const float* pressure = cpu.pressure.brick(slot);
    const float* divergence = cpu.divergence.brick(slot);
    for (uint32_t i = 0; i < kBrickVoxels; ++i) {
        out[0][morton.index[i]] = pressure[i];
        out[1][morton.index[i]] = divergence[i];
    }
    // Open faces keep their face-index layout, not Morton order.
    std::copy_n(cpu.open_faces(slot), kOpenFacesPerSlot, out[2]);
}

// Without a job system the whole range runs on the calling thread. Each slot writes only its own
// 512 entries per array, so tasks never share an output range.
void for_slot_ranges(JobSystem* jobs, uint64_t count, const std::function<void(uint64_t, uint64_t)>& fn) {
    if (jobs) {
        jobs->parallel_for(count, 4, fn);
    } else {
        fn(0, count);
    }
}

}  // namespace

void pack_atlas_voxels_into(const CpuSparseAtlas& cpu, const AtlasUploadTables& tables, JobSystem* jobs,
                            uint64_t* const arrays[kUploadVoxelArrays]) {
    const VoxelSources in(cpu);
    for_slot_ranges(jobs, tables.slots, [&](uint64_t begin, uint64_t end) {
        for (uint64_t slot = begin; slot < end; ++slot) {
            const size_t base = size_t(slot) * kBrickVoxels;
            uint64_t* const out[kUploadVoxelArrays] = {arrays[0] + base, arrays[1] + base, arrays[2] + base};
            pack_voxel_slot(in, tables, uint32_t(slot), out);
        }
    });
}

void pack_atlas_scratch_into(const CpuSparseAtlas& cpu, const AtlasUploadTables& tables, JobSystem* jobs,
                             float* const arrays[kUploadScratchArrays]) {
    const bool sized = scratch_sized(cpu, tables.slots);
    for_slot_ranges(jobs, tables.slots, [&](uint64_t begin, uint64_t end) {
        for (uint64_t slot = begin; slot < end; ++slot) {
            const size_t base = size_t(slot) * kBrickVoxels;
            float* const out[kUploadScratchArrays] = {arrays[0] + base, arrays[1] + base, arrays[2] + base};
            pack_scratch_slot(cpu, sized, tables, uint32_t(slot), out);
        }
    });
}

// Output goes to list position k while data is read from slot slots[k]. With slots {3, 4, 9}, slot
// 9 fills entries 1024 to 1535 of each array.
void pack_atlas_slots_into(const CpuSparseAtlas& cpu, const AtlasUploadTables& tables,
                           const std::vector<uint32_t>& slots, JobSystem* jobs,
                           uint64_t* const voxels[kUploadVoxelArrays], float* const scratch[kUploadScratchArrays]) {
    const VoxelSources in(cpu);
    // The scratch size check uses the full pool count, so an atlas sized for fewer bricks than the
    // pool gets zeros for every listed slot.
    const bool sized = scratch_sized(cpu, tables.slots);
    for_slot_ranges(jobs, slots.size(), [&](uint64_t begin, uint64_t end) {
        for (uint64_t k = begin; k < end; ++k) {
            const size_t base = size_t(k) * kBrickVoxels;
            uint64_t* const voxel_out[kUploadVoxelArrays] = {voxels[0] + base, voxels[1] + base, voxels[2] + base};
            float* const scratch_out[kUploadScratchArrays] = {scratch[0] + base, scratch[1] + base, scratch[2] + base};
            pack_voxel_slot(in, tables, slots[k], voxel_out);
            pack_scratch_slot(cpu, sized, tables, slots[k], scratch_out);
        }
    });
}

AtlasUploadVoxels pack_atlas_voxels(const CpuSparseAtlas& cpu, const AtlasUploadTables& tables, JobSystem* jobs) {
    AtlasUploadVoxels out;
    // resize zero-fills the vectors, but pack_atlas_voxels_into writes every entry anyway.
    const size_t voxels = size_t(tables.slots) * kBrickVoxels;
    out.velocity.resize(voxels);
    out.scalars.resize(voxels);
    out.colour.resize(voxels);
    uint64_t* const arrays[kUploadVoxelArrays] = {out.velocity.data(), out.scalars.data(), out.colour.data()};
    pack_atlas_voxels_into(cpu, tables, jobs, arrays);
    return out;
}

// ---- Copy plan -------------------------------------------------------------------------

bool plan_atlas_upload(std::vector<AtlasUploadJob>& jobs, uint64_t& total_bytes, std::string& error) {
    // The first pass filters and validates the jobs, and the second assigns offsets. On a refusal,
    // jobs and total_bytes are left untouched.
    std::vector<AtlasUploadJob> kept;
    for (const AtlasUploadJob& job : jobs) {
        // A job with neither host bytes nor an array to pack in place has nothing to copy.
        if (job.size == 0 || (!job.data && job.voxel_array < 0 && job.scratch_array < 0)) continue;
        if (!job.destination || !job.destination->buffer || job.destination->size < job.size) {
            error = std::string("GPU atlas buffer '") + job.name + "' is missing or smaller than the CPU atlas needs";
            return false;
        }
        kept.push_back(job);
    }
    uint64_t total = 0;
    for (AtlasUploadJob& job : kept) {
        // Each offset is rounded up to 16. A running total of 40 gives offset 48; a 20-byte job
        // then makes the total 68, and the next offset is 80.
        job.staging_offset = (total + 15) & ~uint64_t(15);
        total = job.staging_offset + job.size;
    }
    jobs = std::move(kept);
    total_bytes = total;
    return true;
}

std::vector<AtlasUploadJob> atlas_upload_jobs(const BrickAtlas& atlas, const AtlasUploadTables& tables,
                                              uint32_t velocity_ping, uint32_t scalar_ping) {
    // Voxel and scratch sizes span the whole pool here; upload_to_gpu_atlas shrinks them to the
    // staged slots afterwards.
    const uint64_t voxel_bytes = uint64_t(tables.slots) * kChannelBytesPerSlot;
    const uint64_t scratch_bytes = uint64_t(tables.slots) * kScratchBytesPerSlot;
    auto bytes4 = [](const std::vector<uint32_t>& v) { return uint64_t(v.size()) * 4; };
    // Aggregate initialisation follows the field order name, destination, data, voxel_array, size,
    // staging_offset, scratch_array. The scratch jobs therefore pass a placeholder offset of 0 so
    // they can set scratch_array.
    return {
        {"brick_lookup", &atlas.brick_lookup, tables.lookup.data(), -1, bytes4(tables.lookup)},
        {"brick_info", &atlas.brick_info, tables.info.data(), -1, bytes4(tables.info)},
        {"active_list", &atlas.active_list, tables.active.data(), -1, bytes4(tables.active)},
        {"brick_flags", &atlas.brick_flags, tables.flags.data(), -1, bytes4(tables.flags)},
        {"free_list", &atlas.free_list, tables.free.data(), -1, bytes4(tables.free)},
        {"occupancy", &atlas.occupancy, tables.occupancy.data(), -1, bytes4(tables.occupancy)},
        {"counters", &atlas.counters, tables.counters, -1, sizeof(tables.counters)},
        {"indirect_args", &atlas.indirect_args, tables.indirect, -1, sizeof(tables.indirect)},
        {"velocity channel", &atlas.ping_channel(0, velocity_ping), nullptr, 0, voxel_bytes},
        {"scalar channel", &atlas.ping_channel(3, scalar_ping), nullptr, 1, voxel_bytes},
        {"colour channel", &atlas.ping_channel(6, scalar_ping), nullptr, 2, voxel_bytes},
        {"pressure scratch", &atlas.brick_scratch[0], nullptr, -1, scratch_bytes, 0, 0},
        {"divergence scratch", &atlas.brick_scratch[1], nullptr, -1, scratch_bytes, 0, 1},
        {"open-face scratch", &atlas.brick_scratch[2], nullptr, -1, scratch_bytes, 0, 2},
    };
}

// ---- Upload ----------------------------------------------------------------------------

namespace {

// Consecutive slots in use: `count` slots from `first`, packed from `compact` on.
struct SlotRun {
    uint32_t first = 0;
    uint32_t count = 0;
    uint32_t compact = 0;
};

// Expects ascending slots without repeats. {2, 3, 4, 9, 10} gives runs {first 2, count 3, compact
// 0} and {9, 2, 3}, where compact is the run's position in the staged list.
std::vector<SlotRun> slot_runs(const std::vector<uint32_t>& sorted_slots) {
    std::vector<SlotRun> runs;
    for (uint32_t k = 0; k < sorted_slots.size(); ++k) {
        const uint32_t slot = sorted_slots[k];
        if (!runs.empty() && runs.back().first + runs.back().count == slot) {
            ++runs.back().count;
        } else {
            runs.push_back({slot, 1, k});
        }
    }
    return runs;
}

// Bytes per slot of a voxel or scratch job, 0 for a table.
uint64_t slot_bytes(const AtlasUploadJob& job) {
    // A non-zero result marks a job that is staged per slot and copied run by run, rather than as
    // one table.
    if (job.voxel_array >= 0) return kChannelBytesPerSlot;
    if (job.scratch_array >= 0) return kScratchBytesPerSlot;
    return 0;
}

}  // namespace

bool CpuPyroSolver::upload_to_gpu_atlas(const rhi::VkContext& ctx, BrickAtlas& atlas, uint32_t velocity_ping,
                                        uint32_t scalar_ping) const {
    // The lookup table is indexed with these dims, so an atlas with other dims cannot take this
    // state.
    if (!ctx.device || atlas.config.dims != config.dims) return false;

    // Pool-wide job sizes are validated here against the destination buffers before anything is
    // staged. The offsets plan_atlas_upload assigns are recomputed below.
    const AtlasUploadTables tables = build_atlas_upload_tables(*this, atlas.config.max_bricks);
    std::vector<AtlasUploadJob> jobs_list = atlas_upload_jobs(atlas, tables, velocity_ping, scalar_ping);
    uint64_t total = 0;
    std::string error;
    if (!plan_atlas_upload(jobs_list, total, error)) {
        QH_LOG_WARN("Sim", "CPU atlas upload refused: %s.", error.c_str());
        return false;
    }

    // Only the slots in use travel through the staging buffer, packed one after the
    // other in slot order; the device fills the other slots' ranges with zeros. A
    // domain with a few hundred bricks in use thus stages a few MB instead of every
    // slot of the pool (36 MB for 2048 slots), which made each upload slow.
    std::vector<uint32_t> slots = tables.active;
    // slot_runs and pack_atlas_slots_into both need an ascending list without repeats.
    std::sort(slots.begin(), slots.end());
    slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
    const std::vector<SlotRun> runs = slot_runs(slots);
    // Offsets are recomputed with the same 16-byte rounding after each per-slot job shrinks to the
    // staged count. For example, 300 staged slots give a voxel job of 300 * kChannelBytesPerSlot
    // bytes.
    total = 0;
    for (AtlasUploadJob& job : jobs_list) {
        if (slot_bytes(job) != 0) job.size = uint64_t(slots.size()) * slot_bytes(job);
        job.staging_offset = (total + 15) & ~uint64_t(15);
        total = job.staging_offset + job.size;
    }

    rhi::GpuBuffer staging =
        rhi::create_buffer(ctx, total, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, rhi::MemoryKind::HostUpload);
    // A partly created buffer is still handed to destroy_buffer before giving up.
    if (!staging.buffer || !staging.mapped) {
        rhi::destroy_buffer(ctx, staging);
        return false;
    }
    // Tables are copied; the voxel arrays are packed in place (they are 16-byte
    // aligned like every job, so the 64-bit entries are aligned too).
    uint8_t* const mapped = static_cast<uint8_t*>(staging.mapped);
    uint64_t* voxel_arrays[kUploadVoxelArrays] = {};
    float* scratch_arrays[kUploadScratchArrays] = {};
    // Tables are written at their offsets now. Array jobs only record where their packed data will
    // go.
    for (const AtlasUploadJob& job : jobs_list) {
        if (job.voxel_array >= 0) {
            voxel_arrays[job.voxel_array] = reinterpret_cast<uint64_t*>(mapped + job.staging_offset);
        } else if (job.scratch_array >= 0) {
            scratch_arrays[job.scratch_array] = reinterpret_cast<float*>(mapped + job.staging_offset);
        } else {
            std::memcpy(mapped + job.staging_offset, job.data, job.size);
        }
    }
    // The six arrays are absent only when plan_atlas_upload dropped them for size 0, which happens
    // with a pool of zero slots, and then there is nothing to pack.
    const bool all_arrays = voxel_arrays[0] && voxel_arrays[1] && voxel_arrays[2] && scratch_arrays[0] &&
                            scratch_arrays[1] && scratch_arrays[2];
    if (all_arrays) pack_atlas_slots_into(*this, tables, slots, jobs.get(), voxel_arrays, scratch_arrays);
    // The flush covers the whole staging range so the device sees every host write, even on memory
    // that is not coherent.
    rhi::allocator_flush(ctx.allocator, staging.allocation, 0, total);
    uint32_t outside_bits = 0;
    // vkCmdFillBuffer repeats a 32-bit word, so the float's bit pattern is copied into an integer.
    std::memcpy(&outside_bits, &kLevelSetOutside, sizeof(outside_bits));
    std::vector<VkBufferCopy> regions;
    const bool submitted = ctx.immediate_submit([&](VkCommandBuffer cmd) {
        // No liquid in a CPU pyro state: both level sets read outside everywhere.
        for (const rhi::GpuBuffer& levelset : atlas.liquid_scratch) {
            if (levelset.buffer) vkCmdFillBuffer(cmd, levelset.buffer, 0, VK_WHOLE_SIZE, outside_bits);
        }
        for (const AtlasUploadJob& job : jobs_list) {
            const uint64_t per_slot = slot_bytes(job);
            // A table goes across whole, to offset 0 of its buffer.
            if (per_slot == 0) {
                const VkBufferCopy region{job.staging_offset, 0, job.size};
                vkCmdCopyBuffer(cmd, staging.buffer, job.destination->buffer, 1, &region);
                continue;
            }
            // Runs of slots in use are copied, the gaps between them zeroed: the
            // ranges are disjoint, so the copies and fills need no barrier.
            regions.clear();
            uint64_t next_slot = 0;
            for (const SlotRun& run : runs) {
                // Runs {2, 3, 0} and {9, 2, 3} work as follows. Slots 0 to 1 are zeroed and three
                // slots are copied from compact 0 to slot 2. Then slots 5 to 8 are zeroed and two
                // slots are copied from compact 3 to slot 9, leaving the tail fill from slot 11.
                regions.push_back({job.staging_offset + run.compact * per_slot, run.first * per_slot,
                                   run.count * per_slot});
                if (run.first > next_slot) {
                    vkCmdFillBuffer(cmd, job.destination->buffer, next_slot * per_slot,
                                    (run.first - next_slot) * per_slot, 0);
                }
                next_slot = uint64_t(run.first) + run.count;
            }
            // Zeroes up to the end of the pool. With no slots in use next_slot stays 0, so the
            // whole range is zeroed; bytes past tables.slots are left alone.
            if (next_slot < tables.slots) {
                vkCmdFillBuffer(cmd, job.destination->buffer, next_slot * per_slot,
                                (tables.slots - next_slot) * per_slot, 0);
            }
            // All of a job's runs go in one copy command.
            if (!regions.empty()) {
                vkCmdCopyBuffer(cmd, staging.buffer, job.destination->buffer, uint32_t(regions.size()),
                                regions.data());
            }
        }
    });
    // The staging buffer is released whether or not the submission succeeded.
    rhi::destroy_buffer(ctx, staging);
    return submitted;
}

}  // namespace qh::sim
