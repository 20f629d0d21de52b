// Every block the simulation shaders share with the host, compared member by member
// with the offsets in the compiled SPIR-V (OpMemberDecorate Offset on the struct
// that OpName names). One row per block; a shader that declares no such struct
// fails the row, so a renamed block cannot slip through.

#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/paths.h"
#include "sim/atlas_header.h"
#include "sim/brick_atlas_push.h"
#include "sim/gmg_push.h"
#include "sim/liquid_gmg_push.h"
#include "sim/surface_mesher_push.h"
#include "sim/solver_records.h"

namespace qh::sim {
namespace {

// Reads a whole file as 32-bit words: opening at the end makes tellg the size, bytes past a
// multiple of 4 are dropped, and a file that cannot be opened gives an empty vector, which the
// test reports as unreadable.
std::vector<uint32_t> read_words(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    if (!f) return {};
    std::vector<uint32_t> words(static_cast<size_t>(f.tellg()) / 4);
    f.seekg(0);
    f.read(reinterpret_cast<char*>(words.data()), std::streamsize(words.size() * 4));
    return words;
}

// Member index -> offset of the struct named `name`; empty when there is none.
std::vector<uint32_t> compiled_offsets(const std::vector<uint32_t>& words, const std::string& name) {
    // Opcode and decoration numbers from the SPIR-V specification for OpName, OpMemberDecorate and
    // the Offset decoration.
    constexpr uint32_t kOpName = 5, kOpMemberDecorate = 72, kDecorationOffset = 35;
    // names maps a result id to its debug name; offsets maps a struct id to member index and byte
    // offset. Both are ordered maps, so members come out in ascending index order.
    std::map<uint32_t, std::string> names;
    std::map<uint32_t, std::map<uint32_t, uint32_t>> offsets;
    // Instructions start after the five-word SPIR-V module header; the first word of each packs
    // its word count in the high 16 bits and its opcode in the low 16.
    for (size_t at = 5; at < words.size();) {
        const uint32_t count = words[at] >> 16, opcode = words[at] & 0xFFFFu;
        // A zero count would never advance and a count past the end would read outside the module,
        // so either ends the walk with whatever was collected so far.
        if (count == 0 || at + count > words.size()) break;
        // OpName is the target id followed by a nul-terminated string padded to whole words;
        // strnlen bounds the scan to the instruction's own words, so a missing terminator cannot
        // run past it.
        if (opcode == kOpName && count >= 3) {
            const char* text = reinterpret_cast<const char*>(&words[at + 2]);
            names[words[at + 1]] = std::string(text, strnlen(text, (count - 2) * 4));
        }
        // OpMemberDecorate holds struct id, member index, decoration and its literal; only Offset
        // decorations are kept, e.g. member 2 at byte 8 stores offsets[id][2] = 8.
        if (opcode == kOpMemberDecorate && count >= 5 && words[at + 3] == kDecorationOffset) {
            offsets[words[at + 1]][words[at + 2]] = words[at + 4];
        }
        at += count;
    }
    // Takes the first id, in ascending id order, that has the wanted name and also carries member
    // offsets; a name on something without Offset decorations, such as a variable, is passed over.
    // Member indices are dropped, so the result is the bare offsets in member order.
    for (const auto& [id, n] : names) {
        if (n != name || !offsets.count(id)) continue;
        std::vector<uint32_t> out;
        for (const auto& [member, offset] : offsets[id]) out.push_back(offset);
        return out;
    }
    return {};
}

// One expected layout: the compiled shader to search, the struct name to find in it, and the host
// struct's offsets, which must equal the compiled ones in count and order.
struct BlockRow {
    const char* shader;  // relative path of a compiled shader that declares the block
    const char* block;   // the GLSL struct or block name
    std::vector<uint32_t> offsets;  // the C++ twin's member offsets, in member order
};

// offsetof cast to uint32_t, the element type of the offset vectors compared against the SPIR-V
// literals.
#define QH_OFF(type, member) static_cast<uint32_t>(offsetof(type, member))

// Shared lists for blocks that two shaders declare, so the sparse restrict and prolongate rows,
// and the surface-nets vertices and quads rows, check the same host offsets.
const std::vector<uint32_t> kLiquidSparseLevelOffsets = {
    QH_OFF(LiquidSparseLevelPush, atlas), QH_OFF(LiquidSparseLevelPush, levelset_ping),
    QH_OFF(LiquidSparseLevelPush, collider_count), QH_OFF(LiquidSparseLevelPush, level0_edge),
    QH_OFF(LiquidSparseLevelPush, zero)};
const std::vector<uint32_t> kSurfaceNetsOffsets = {QH_OFF(SurfaceNetsPush, atlas), QH_OFF(SurfaceNetsPush, params),
                                                   QH_OFF(SurfaceNetsPush, velocity_ping),
                                                   QH_OFF(SurfaceNetsPush, levelset_ping)};

// A function-local static built on first call, by which time the namespace-scope shared lists
// above have been initialized and can be copied into rows.
const std::vector<BlockRow>& block_rows() {
    // Each row names one shader that declares the block, and a block appears in more rows when
    // more shaders carry their own copy, as BrickListPush and GmgSparseLevelPush do. The GLSL name
    // can differ from the C++ type, as AtlasHeaderBuf against AtlasHeader. SurfaceVertex lists
    // position and normal at +0, +4 and +8, so the compiled struct is expected to hold three
    // 4-byte members for each where the host struct has one.
    static const std::vector<BlockRow> rows = {
        {"grid/brick_allocate.comp.spv", "BrickAllocatePush",
         {QH_OFF(BrickAllocatePush, atlas), QH_OFF(BrickAllocatePush, pass), QH_OFF(BrickAllocatePush, emitter_count)}},
        {"grid/brick_active_list.comp.spv", "BrickListPush", {QH_OFF(BrickListPush, atlas)}},
        {"grid/brick_clear_new.comp.spv", "BrickListPush", {QH_OFF(BrickListPush, atlas)}},
        {"grid/brick_update_activity.comp.spv", "BrickActivityPush",
         {QH_OFF(BrickActivityPush, atlas), QH_OFF(BrickActivityPush, velocity_ping),
          QH_OFF(BrickActivityPush, scalar_ping), QH_OFF(BrickActivityPush, mode),
          QH_OFF(BrickActivityPush, levelset_ping)}},
        {"grid/brick_allocate.comp.spv", "AtlasHeaderBuf",
         {QH_OFF(AtlasHeader, channel_addr),        QH_OFF(AtlasHeader, brick_scratch_addr),
          QH_OFF(AtlasHeader, brick_lookup_addr),   QH_OFF(AtlasHeader, brick_info_addr),
          QH_OFF(AtlasHeader, active_list_addr),    QH_OFF(AtlasHeader, brick_flags_addr),
          QH_OFF(AtlasHeader, free_list_addr),      QH_OFF(AtlasHeader, counters_addr),
          QH_OFF(AtlasHeader, indirect_args_addr),  QH_OFF(AtlasHeader, occupancy_addr),
          QH_OFF(AtlasHeader, mg_x_addr),           QH_OFF(AtlasHeader, mg_b_addr),
          QH_OFF(AtlasHeader, emitter_addr),        QH_OFF(AtlasHeader, collider_addr),
          QH_OFF(AtlasHeader, liquid_scratch_addr), QH_OFF(AtlasHeader, liquid_cell_addr),
          QH_OFF(AtlasHeader, mg_w_addr),           QH_OFF(AtlasHeader, force_field_addr),
          QH_OFF(AtlasHeader, mesh_sdf_addr),       QH_OFF(AtlasHeader, color_channel_addr),
          QH_OFF(AtlasHeader, reserved0),           QH_OFF(AtlasHeader, dims),
          QH_OFF(AtlasHeader, max_bricks),          QH_OFF(AtlasHeader, domain_min),
          QH_OFF(AtlasHeader, voxel_size),          QH_OFF(AtlasHeader, domain_max),
          QH_OFF(AtlasHeader, inv_voxel_size),      QH_OFF(AtlasHeader, flags),
          QH_OFF(AtlasHeader, force_field_count),   QH_OFF(AtlasHeader, mesh_sdf_flags),
          QH_OFF(AtlasHeader, reserved1),           QH_OFF(AtlasHeader, mesh_sdf_origin),
          QH_OFF(AtlasHeader, mesh_sdf_voxel),      QH_OFF(AtlasHeader, mesh_sdf_dims),
          QH_OFF(AtlasHeader, mesh_sdf_mode)}},
        {"grid/brick_allocate.comp.spv", "GpuEmitter",
         {QH_OFF(GpuEmitter, position), QH_OFF(GpuEmitter, radius), QH_OFF(GpuEmitter, half_extents),
          QH_OFF(GpuEmitter, shape), QH_OFF(GpuEmitter, velocity), QH_OFF(GpuEmitter, density_rate),
          QH_OFF(GpuEmitter, temperature), QH_OFF(GpuEmitter, fuel_rate), QH_OFF(GpuEmitter, noise_mask),
          QH_OFF(GpuEmitter, enabled), QH_OFF(GpuEmitter, tint), QH_OFF(GpuEmitter, tint_mix)}},
        {"grid/divergence.comp.spv", "GmgDivergencePush",
         {QH_OFF(GmgDivergencePush, atlas), QH_OFF(GmgDivergencePush, velocity_ping),
          QH_OFF(GmgDivergencePush, scalar_ping), QH_OFF(GmgDivergencePush, collider_count),
          QH_OFF(GmgDivergencePush, cold_start), QH_OFF(GmgDivergencePush, expansion),
          QH_OFF(GmgDivergencePush, zero)}},
        {"grid/gmg_smooth_sparse.comp.spv", "GmgSmoothSparsePush",
         {QH_OFF(GmgSmoothSparsePush, atlas), QH_OFF(GmgSmoothSparsePush, collider_count),
          QH_OFF(GmgSmoothSparsePush, voxels_per_invocation), QH_OFF(GmgSmoothSparsePush, colour),
          QH_OFF(GmgSmoothSparsePush, pad)}},
        {"grid/gmg_restrict_sparse.comp.spv", "GmgSparseLevelPush",
         {QH_OFF(GmgSparseLevelPush, atlas), QH_OFF(GmgSparseLevelPush, collider_count),
          QH_OFF(GmgSparseLevelPush, level0_edge)}},
        {"grid/gmg_prolongate_sparse.comp.spv", "GmgSparseLevelPush",
         {QH_OFF(GmgSparseLevelPush, atlas), QH_OFF(GmgSparseLevelPush, collider_count),
          QH_OFF(GmgSparseLevelPush, level0_edge)}},
        {"grid/gmg_smooth_dense.comp.spv", "GmgSmoothDensePush",
         {QH_OFF(GmgSmoothDensePush, atlas), QH_OFF(GmgSmoothDensePush, x), QH_OFF(GmgSmoothDensePush, b),
          QH_OFF(GmgSmoothDensePush, edge), QH_OFF(GmgSmoothDensePush, colour)}},
        {"grid/gmg_restrict_dense.comp.spv", "GmgRestrictDensePush",
         {QH_OFF(GmgRestrictDensePush, atlas), QH_OFF(GmgRestrictDensePush, fine_x),
          QH_OFF(GmgRestrictDensePush, fine_b), QH_OFF(GmgRestrictDensePush, coarse_x),
          QH_OFF(GmgRestrictDensePush, coarse_b), QH_OFF(GmgRestrictDensePush, fine_edge),
          QH_OFF(GmgRestrictDensePush, coarse_edge)}},
        {"grid/gmg_prolongate_dense.comp.spv", "GmgProlongateDensePush",
         {QH_OFF(GmgProlongateDensePush, atlas), QH_OFF(GmgProlongateDensePush, fine_x),
          QH_OFF(GmgProlongateDensePush, coarse_x), QH_OFF(GmgProlongateDensePush, fine_edge),
          QH_OFF(GmgProlongateDensePush, coarse_edge)}},
        {"grid/gmg_solve_coarsest.comp.spv", "GmgSolveCoarsestPush",
         {QH_OFF(GmgSolveCoarsestPush, atlas), QH_OFF(GmgSolveCoarsestPush, x), QH_OFF(GmgSolveCoarsestPush, b),
          QH_OFF(GmgSolveCoarsestPush, iterations), QH_OFF(GmgSolveCoarsestPush, edge)}},
        {"grid/project_velocity.comp.spv", "GmgProjectPush",
         {QH_OFF(GmgProjectPush, atlas), QH_OFF(GmgProjectPush, velocity_ping),
          QH_OFF(GmgProjectPush, collider_count)}},
        {"grid/divergence.comp.spv", "GpuCollider",
         {QH_OFF(GpuCollider, position), QH_OFF(GpuCollider, shape), QH_OFF(GpuCollider, half_extents),
          QH_OFF(GpuCollider, enabled), QH_OFF(GpuCollider, world_to_local)}},
        // Liquid multigrid.
        {"liquid/liquid_divergence.comp.spv", "LiquidDivergencePush",
         {QH_OFF(LiquidDivergencePush, atlas), QH_OFF(LiquidDivergencePush, velocity_ping),
          QH_OFF(LiquidDivergencePush, levelset_ping), QH_OFF(LiquidDivergencePush, collider_count),
          QH_OFF(LiquidDivergencePush, cold_start)}},
        {"liquid/liquid_gmg_smooth_sparse.comp.spv", "LiquidSmoothSparsePush",
         {QH_OFF(LiquidSmoothSparsePush, atlas), QH_OFF(LiquidSmoothSparsePush, levelset_ping),
          QH_OFF(LiquidSmoothSparsePush, collider_count), QH_OFF(LiquidSmoothSparsePush, voxels_per_invocation),
          QH_OFF(LiquidSmoothSparsePush, colour)}},
        {"liquid/liquid_gmg_restrict_sparse.comp.spv", "LiquidSparseLevelPush", kLiquidSparseLevelOffsets},
        {"liquid/liquid_gmg_prolongate_sparse.comp.spv", "LiquidSparseLevelPush", kLiquidSparseLevelOffsets},
        {"liquid/liquid_gmg_smooth_dense.comp.spv", "LiquidSmoothDensePush",
         {QH_OFF(LiquidSmoothDensePush, atlas), QH_OFF(LiquidSmoothDensePush, x), QH_OFF(LiquidSmoothDensePush, b),
          QH_OFF(LiquidSmoothDensePush, w), QH_OFF(LiquidSmoothDensePush, edge),
          QH_OFF(LiquidSmoothDensePush, colour)}},
        {"liquid/liquid_gmg_restrict_dense.comp.spv", "LiquidRestrictDensePush",
         {QH_OFF(LiquidRestrictDensePush, atlas), QH_OFF(LiquidRestrictDensePush, fine_x),
          QH_OFF(LiquidRestrictDensePush, fine_b), QH_OFF(LiquidRestrictDensePush, fine_w),
          QH_OFF(LiquidRestrictDensePush, coarse_x), QH_OFF(LiquidRestrictDensePush, coarse_b),
          QH_OFF(LiquidRestrictDensePush, coarse_w), QH_OFF(LiquidRestrictDensePush, fine_edge),
          QH_OFF(LiquidRestrictDensePush, coarse_edge)}},
        {"liquid/liquid_gmg_prolongate_dense.comp.spv", "LiquidProlongateDensePush",
         {QH_OFF(LiquidProlongateDensePush, atlas), QH_OFF(LiquidProlongateDensePush, fine_x),
          QH_OFF(LiquidProlongateDensePush, fine_w), QH_OFF(LiquidProlongateDensePush, coarse_x),
          QH_OFF(LiquidProlongateDensePush, coarse_w), QH_OFF(LiquidProlongateDensePush, fine_edge),
          QH_OFF(LiquidProlongateDensePush, coarse_edge)}},
        {"liquid/liquid_gmg_solve_coarsest.comp.spv", "LiquidSolveCoarsestPush",
         {QH_OFF(LiquidSolveCoarsestPush, atlas), QH_OFF(LiquidSolveCoarsestPush, x),
          QH_OFF(LiquidSolveCoarsestPush, b), QH_OFF(LiquidSolveCoarsestPush, w),
          QH_OFF(LiquidSolveCoarsestPush, iterations), QH_OFF(LiquidSolveCoarsestPush, edge)}},
        {"liquid/liquid_project_velocity.comp.spv", "LiquidProjectPush",
         {QH_OFF(LiquidProjectPush, atlas), QH_OFF(LiquidProjectPush, velocity_ping),
          QH_OFF(LiquidProjectPush, levelset_ping), QH_OFF(LiquidProjectPush, collider_count),
          QH_OFF(LiquidProjectPush, zero)}},
        {"liquid/liquid_extrapolate_vel.comp.spv", "LiquidExtrapolatePush",
         {QH_OFF(LiquidExtrapolatePush, atlas), QH_OFF(LiquidExtrapolatePush, source_velocity),
          QH_OFF(LiquidExtrapolatePush, destination_velocity), QH_OFF(LiquidExtrapolatePush, source_mask),
          QH_OFF(LiquidExtrapolatePush, destination_mask), QH_OFF(LiquidExtrapolatePush, collider_count),
          QH_OFF(LiquidExtrapolatePush, zero)}},
        // Surface mesher.
        {"liquid/surface_nets_vertices.comp.spv", "SurfaceNetsPush", kSurfaceNetsOffsets},
        {"liquid/surface_nets_quads.comp.spv", "SurfaceNetsPush", kSurfaceNetsOffsets},
        {"liquid/surface_nets_finalize.comp.spv", "SurfaceNetsFinalizePush",
         {QH_OFF(SurfaceNetsFinalizePush, params)}},
        {"liquid/surface_nets_finalize.comp.spv", "SurfaceMesherParams",
         {QH_OFF(SurfaceMesherParams, vertex_addr), QH_OFF(SurfaceMesherParams, index_addr),
          QH_OFF(SurfaceMesherParams, cell_map_addr), QH_OFF(SurfaceMesherParams, counters_addr),
          QH_OFF(SurfaceMesherParams, draw_args_addr), QH_OFF(SurfaceMesherParams, max_vertices),
          QH_OFF(SurfaceMesherParams, max_indices)}},
        {"liquid/surface_nets_vertices.comp.spv", "SurfaceVertex",
         {QH_OFF(SurfaceVertex, position), QH_OFF(SurfaceVertex, position) + 4, QH_OFF(SurfaceVertex, position) + 8,
          QH_OFF(SurfaceVertex, speed), QH_OFF(SurfaceVertex, normal), QH_OFF(SurfaceVertex, normal) + 4,
          QH_OFF(SurfaceVertex, normal) + 8, QH_OFF(SurfaceVertex, reserved)}},
    };
    return rows;
}

// Each row's shader is resolved, read and parsed; ASSERT stops the whole test at the first
// unreadable shader, while each layout mismatch is reported with block and shader names and the
// loop goes on. A struct absent from the module yields an empty list, which fails against the
// row's non-empty offsets.
TEST(SimShaderBlockLayout, CompiledOffsetsMatchTheHostTwins) {
    for (const BlockRow& row : block_rows()) {
        const std::filesystem::path path = resolve_shader_path(row.shader);
        const std::vector<uint32_t> words = read_words(path);
        ASSERT_FALSE(words.empty()) << "cannot read " << path;
        EXPECT_EQ(compiled_offsets(words, row.block), row.offsets) << row.block << " in " << row.shader;
    }
}

}  // namespace
}  // namespace qh::sim
