// Every block that C++ and GLSL share, against the compiled SPIR-V: the offsets of
// its members as the compiler laid them out must be the offsets of the C++ twin.
//
// One row per block. A block that a shader compiled at build time declares names
// that shader; one that only run-time compiled shaders include is declared in
// tests/shaders/block_layout_probe.comp and names the probe.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "app/viewport_blocks.h"
#include "io/mesh/sdf_triangles.h"
#include "render/color_pass_push.h"
#include "render/liquid_render_push.h"
#include "render/liquid_render_ubo.h"
#include "render/ocean_surface_push.h"
#include "render/stylized_push.h"
#include "render/volume_render_params.h"
#include "rhi/bda_verify_push.h"
#include "sim/grid/atlas_header.h"
#include "sim/grid/brick_atlas_push.h"
#include "sim/grid/gmg_push.h"
#include "sim/liquid/liquid_block.h"
#include "sim/liquid/liquid_gmg_push.h"
#include "sim/liquid/liquid_particle.h"
#include "sim/liquid/liquid_push.h"
#include "sim/grid/mesh_sdf_push.h"
#include "sim/ocean/ocean_block.h"
#include "sim/particles/particle_push.h"
#include "sim/pyro/pyro_push.h"
#include "sim/particles/secondary_particle.h"
#include "sim/liquid/surface_mesher_push.h"
#include "sim/solver_records.h"
#include "sim/particles/whitewater_particle.h"
#include "sim/particles/whitewater_push.h"
#include "testing/spirv_blocks.h"

// QH_OFFSETS(Type, a, b, ...) is the map {"a": offsetof(Type, a), ...}: the C++
// side of a row, with the GLSL block's member names.
#define QH_PARENS ()
// QH_EXPAND nests 64 layers of QH_EXPAND1, plus the QH_EXPAND2 and QH_EXPAND3 layers between them.
// Each layer hands its argument through one more full rescan, and each rescan turns one more
// member into an entry. A list therefore expands completely only while it has no more members than
// there are scans. The longest row below, the atlas header, has 35. Past that limit, an unexpanded
// QH_FOR_EACH_MEMBER_AGAIN is left in the initializer instead of the remaining entries.
#define QH_EXPAND(...) QH_EXPAND3(QH_EXPAND3(QH_EXPAND3(QH_EXPAND3(__VA_ARGS__))))
// Four nested QH_EXPAND2 calls, so each QH_EXPAND3 gives sixteen QH_EXPAND1 rescans.
#define QH_EXPAND3(...) QH_EXPAND2(QH_EXPAND2(QH_EXPAND2(QH_EXPAND2(__VA_ARGS__))))
// Four nested QH_EXPAND1 calls. Each call fully expands its argument once more before passing it
// on.
#define QH_EXPAND2(...) QH_EXPAND1(QH_EXPAND1(QH_EXPAND1(QH_EXPAND1(__VA_ARGS__))))
// The innermost layer adds nothing but a rescan. The preprocessor scans a macro's argument before
// substituting it and scans the replacement again afterwards, so each call advances the member
// walk by one step.
#define QH_EXPAND1(...) __VA_ARGS__
// __VA_OPT__ makes an empty member list expand to nothing, so QH_OFFSETS(T) becomes the empty map
// Offsets{}. Otherwise the first step runs inside the full QH_EXPAND nest, so every later step
// gets a rescan of its own.
#define QH_FOR_EACH_MEMBER(T, ...) __VA_OPT__(QH_EXPAND(QH_FOR_EACH_MEMBER_STEP(T, __VA_ARGS__)))
// Each step emits one {"name", offset} entry followed by a comma, including after the last member;
// a trailing comma is legal in a braced initializer list. The step then leaves
// QH_FOR_EACH_MEMBER_AGAIN QH_PARENS (T, rest) for the rest. When QH_FOR_EACH_MEMBER_AGAIN is
// scanned, the next token is QH_PARENS rather than "(", so it is not called in the same scan that
// produced it. The call waits for the next rescan.
#define QH_FOR_EACH_MEMBER_STEP(T, member, ...) \
    {#member, static_cast<uint32_t>(offsetof(T, member))}, \
    __VA_OPT__(QH_FOR_EACH_MEMBER_AGAIN QH_PARENS(T, __VA_ARGS__))
// The indirection is needed because a macro is never expanded again inside its own replacement.
// QH_FOR_EACH_MEMBER_STEP cannot call itself directly. Instead, on a later rescan,
// QH_FOR_EACH_MEMBER_AGAIN () becomes the name QH_FOR_EACH_MEMBER_STEP outside the step's
// expansion. The (T, rest) that follows then invokes it fresh for the next member.
#define QH_FOR_EACH_MEMBER_AGAIN() QH_FOR_EACH_MEMBER_STEP
// For example, QH_OFFSETS(rhi::BdaVerifyPush, result_addr, count, zero) becomes
// Offsets{{"result_addr", offsetof(rhi::BdaVerifyPush, result_addr)}, {"count", ...}, {"zero",
// ...},}. The key is the stringized C++ member name, so the C++ member must carry exactly the name
// that OpMemberName gives in the shader. A member renamed on one side alone shows up as a
// differing key, not as an offset mismatch.
#define QH_OFFSETS(T, ...) Offsets{QH_FOR_EACH_MEMBER(T, __VA_ARGS__)}

namespace qh {
namespace {

namespace fs = std::filesystem;
using Offsets = std::map<std::string, uint32_t>;

// Where a row's SPIR-V comes from.
const fs::path kShipped = QH_SHADER_BUILD_DIR;
// The probe module is the only SPIR-V that UnknownBlockHasNoMembers reads. It is also the module
// for blocks that only run-time compiled shaders include. Its entry point must be a compute
// shader, because that test expects execution model 5.
const fs::path kProbe = fs::path(QH_TEST_SHADER_DIR) / "block_layout_probe.comp.spv";

// One comparison. The block type named `block` in module `spirv` must decorate exactly the members
// listed in `offsets`, at exactly those byte offsets.
struct BlockRow {
    // Read with read_spirv when the test runs. A file that cannot be read, or holds no SPIR-V,
    // stops the whole layout test at that row.
    fs::path spirv;       // compiled module that declares the block
    // Matched against OpName strings, so it is the GLSL name, which can differ from the C++ type
    // (AtlasHeaderBuf pairs with sim::AtlasHeader). Every struct type with this name in the module
    // is merged into one map.
    const char* block;    // GLSL type name of the block
    // Must list every member that carries an Offset decoration in the module; a member left out on
    // either side makes the maps unequal. A GLSL member with no OpMemberName appears under
    // "#<index>", which no row here lists.
    Offsets offsets;      // member name -> offset in the C++ twin
};

// Built during static initialization, so every offsetof is a constant of the build being tested. A
// block used by several shaders has one row per compiled module, because each module carries its
// own layout. Examples are BrickListPush, GmgSparseLevelPush, SurfaceNetsPush and the vertex and
// fragment copies of ParticleRenderPush and OceanSurfacePush. A vec3-like pair is written out by
// hand as px/py/pz at position, position + 4 and position + 8, since those GLSL blocks declare
// three floats where the C++ record has one member.
const BlockRow kBlocks[] = {
    // The viewport grid: its push block and the composite uniform.
    {kShipped / "render/viewport_grid.frag.spv", "GridPush",
     QH_OFFSETS(ui::GridPush, inverse_view_proj, view_proj, eye, extent)},
    {kShipped / "render/viewport_grid.frag.spv", "CompositeUniform",
     QH_OFFSETS(ui::CompositeUniform, show_skybox, ibl_intensity, hdri_rotation, sky_exposure)},
    {kShipped / "grid/bda_verify.comp.spv", "BdaVerifyPush", QH_OFFSETS(rhi::BdaVerifyPush, result_addr, count, zero)},
    {kShipped / "render/tonemap_ocio.comp.spv", "ColorPassPush",
     QH_OFFSETS(render::ColorPassPush, view_transform, exposure_scale, contrast, saturation)},
    {kShipped / "stylized/outline_composite.comp.spv", "StylizedPush",
     QH_OFFSETS(render::StylizedPush, ink_r, ink_g, ink_b, outline_px, near_plane, depth_scale, normal_scale,
                ink_strength)},
    // The volume raymarcher: its uniform record, the light inside it and both push blocks.
    {kShipped / "render/volume_raymarch.comp.spv", "VolumeRenderUbo",
     QH_OFFSETS(render::VolumeRenderUbo, view_proj, prev_view_proj, ibl_intensity, hdri_rotation, sky_exposure,
                environment_scale, light_count, volume_aov, has_custom_ramp, secondary_domain, lights, color_ramp,
                emitter_tint, volume_tint, fire_temp_scale, ambient_color, phase_anisotropy, density_scale,
                raymarch_quality, deep_shadows, emission_contrast, march_lookup, pad0)},
    {kShipped / "render/volume_raymarch.comp.spv", "ShaderLight",
     QH_OFFSETS(render::ShaderLight, position, kind, direction, range, color, intensity, cos_inner, cos_outer,
                shadow_weight, enabled)},
    {kShipped / "render/volume_raymarch.comp.spv", "RaymarchPush",
     QH_OFFSETS(render::RaymarchPush, inv_view_proj, camera_pos, diagnostic_view, light_dir, extinction, shading_mode,
                diagnostic_palette, fire_emission, shading_secondary, atlas_header, scalar_ping, velocity_ping)},
    {kShipped / "render/deep_shadow.comp.spv", "DeepShadowPush",
     QH_OFFSETS(render::DeepShadowPush, atlas_header, scalar_ping, shadow_size, light_dir, extinction,
                march_lookup)},
    {kShipped / "render/volume_brick_bound.comp.spv", "BrickBoundPush",
     QH_OFFSETS(render::BrickBoundPush, atlas_header, bounds, scalar_ping, density_scale)},
    // The GPU brick atlas and the gas multigrid.
    {kShipped / "grid/brick_allocate.comp.spv", "BrickAllocatePush",
     QH_OFFSETS(sim::BrickAllocatePush, atlas, pass, emitter_count)},
    {kShipped / "grid/brick_active_list.comp.spv", "BrickListPush", QH_OFFSETS(sim::BrickListPush, atlas)},
    {kShipped / "grid/brick_clear_new.comp.spv", "BrickListPush", QH_OFFSETS(sim::BrickListPush, atlas)},
    {kShipped / "grid/brick_update_activity.comp.spv", "BrickActivityPush",
     QH_OFFSETS(sim::BrickActivityPush, atlas, velocity_ping, scalar_ping, mode, levelset_ping)},
    {kShipped / "grid/brick_allocate.comp.spv", "AtlasHeaderBuf",
     QH_OFFSETS(sim::AtlasHeader, channel_addr, brick_scratch_addr, brick_lookup_addr, brick_info_addr,
                active_list_addr, brick_flags_addr, free_list_addr, counters_addr, indirect_args_addr, occupancy_addr,
                mg_x_addr, mg_b_addr, emitter_addr, collider_addr, liquid_scratch_addr, liquid_cell_addr, mg_w_addr,
                force_field_addr, mesh_sdf_addr, color_channel_addr, reserved0, dims, max_bricks, domain_min,
                voxel_size, domain_max, inv_voxel_size, flags, force_field_count, mesh_sdf_flags, reserved1,
                mesh_sdf_origin, mesh_sdf_voxel, mesh_sdf_dims, mesh_sdf_mode)},
    {kShipped / "grid/brick_allocate.comp.spv", "GpuEmitter",
     QH_OFFSETS(sim::GpuEmitter, position, radius, half_extents, shape, velocity, density_rate, temperature, fuel_rate,
                noise_mask, enabled, tint, tint_mix)},
    {kShipped / "grid/divergence.comp.spv", "GmgDivergencePush",
     QH_OFFSETS(sim::GmgDivergencePush, atlas, velocity_ping, scalar_ping, collider_count, cold_start, expansion,
                keep_open_faces)},
    {kShipped / "grid/gmg_smooth_sparse.comp.spv", "GmgSmoothSparsePush",
     QH_OFFSETS(sim::GmgSmoothSparsePush, atlas, collider_count, voxels_per_invocation, colour, pad)},
    {kShipped / "grid/gmg_restrict_sparse.comp.spv", "GmgSparseLevelPush",
     QH_OFFSETS(sim::GmgSparseLevelPush, atlas, collider_count, level0_edge)},
    {kShipped / "grid/gmg_prolongate_sparse.comp.spv", "GmgSparseLevelPush",
     QH_OFFSETS(sim::GmgSparseLevelPush, atlas, collider_count, level0_edge)},
    {kShipped / "grid/gmg_smooth_dense.comp.spv", "GmgSmoothDensePush",
     QH_OFFSETS(sim::GmgSmoothDensePush, atlas, x, b, edge, colour)},
    {kShipped / "grid/gmg_restrict_dense.comp.spv", "GmgRestrictDensePush",
     QH_OFFSETS(sim::GmgRestrictDensePush, atlas, fine_x, fine_b, coarse_x, coarse_b, fine_edge, coarse_edge)},
    {kShipped / "grid/gmg_prolongate_dense.comp.spv", "GmgProlongateDensePush",
     QH_OFFSETS(sim::GmgProlongateDensePush, atlas, fine_x, coarse_x, fine_edge, coarse_edge)},
    {kShipped / "grid/gmg_small_levels.comp.spv", "GmgSmallLevelsPush",
     QH_OFFSETS(sim::GmgSmallLevelsPush, atlas, first_level, zero, edges, sweeps)},
    {kShipped / "grid/project_velocity.comp.spv", "GmgProjectPush",
     QH_OFFSETS(sim::GmgProjectPush, atlas, velocity_ping, collider_count)},
    {kShipped / "gas/emitter_inject.comp.spv", "EmitterInjectPush",
     QH_OFFSETS(sim::EmitterInjectPush, atlas, velocity_ping, scalar_ping, emitter_count, collider_count, dt,
                sim_time)},
    {kShipped / "gas/combustion_step.comp.spv", "CombustionPush",
     QH_OFFSETS(sim::CombustionPush, atlas, scalar_ping, dt, ignition_temperature, burn_rate, heat_release,
                smoke_yield, cooling, dissipation)},
    {kShipped / "gas/buoyancy_vorticity.comp.spv", "BuoyancyVorticityPush",
     QH_OFFSETS(sim::BuoyancyVorticityPush, atlas, velocity_ping, scalar_ping, collider_count, dt, sim_time, buoyancy,
                smoke_weight, vorticity, turbulence, forces_extra, zero)},
    {kShipped / "grid/advect_semilag.comp.spv", "SemiLagrangianPush",
     QH_OFFSETS(sim::SemiLagrangianPush, atlas, velocity_ping, scalar_ping, collider_count, dt)},
    {kShipped / "grid/advect_maccormack.comp.spv", "MacCormackPush",
     QH_OFFSETS(sim::MacCormackPush, atlas, velocity_ping, scalar_ping, collider_count, clamp_flag, dt)},
    {kShipped / "gas/density_conserve.comp.spv", "DensityConservePush",
     QH_OFFSETS(sim::DensityConservePush, atlas, budget, velocity_ping, scalar_ping, collider_count, mode, dt,
                record_count)},
    {kShipped / "gas/emitter_inject.comp.spv", "GpuForceField",
     QH_OFFSETS(sim::GpuForceField, position, radius, axis, strength, falloff, frequency, swirl, enabled, type,
                reserved)},
    {kShipped / "grid/divergence.comp.spv", "GpuCollider",
     QH_OFFSETS(sim::GpuCollider, position, shape, half_extents, enabled, world_to_local)},
    // The mesh signed-distance voxeliser.
    {kShipped / "grid/mesh_to_sdf.comp.spv", "MeshSdfPush",
     QH_OFFSETS(sim::MeshSdfPush, triangles, sdf, sdf_origin, sdf_voxel, grid_size, triangle_count)},
    {kShipped / "grid/mesh_to_sdf.comp.spv", "SdfTriangle",
     QH_OFFSETS(io::SdfTriangle, v0, pad0, v1, pad1, v2, pad2)},
    {kShipped / "grid/mesh_sdf_resample.comp.spv", "MeshSdfResamplePush",
     QH_OFFSETS(sim::MeshSdfResamplePush, shape_sdf, sdf, world_to_shape, sdf_origin, sdf_voxel, shape_origin,
                shape_voxel, grid_size, pad0, pad1, pad2)},
    // The liquid multigrid.
    {kShipped / "liquid/liquid_divergence.comp.spv", "LiquidDivergencePush",
     QH_OFFSETS(sim::LiquidDivergencePush, atlas, velocity_ping, levelset_ping, collider_count, cold_start,
                surface_pressure, zero)},
    {kShipped / "liquid/liquid_gmg_smooth_sparse.comp.spv", "LiquidSmoothSparsePush",
     QH_OFFSETS(sim::LiquidSmoothSparsePush, atlas, levelset_ping, collider_count, voxels_per_invocation, colour)},
    {kShipped / "liquid/liquid_gmg_restrict_sparse.comp.spv", "LiquidSparseLevelPush",
     QH_OFFSETS(sim::LiquidSparseLevelPush, atlas, levelset_ping, collider_count, level0_edge, zero)},
    {kShipped / "liquid/liquid_gmg_prolongate_sparse.comp.spv", "LiquidSparseLevelPush",
     QH_OFFSETS(sim::LiquidSparseLevelPush, atlas, levelset_ping, collider_count, level0_edge, zero)},
    {kShipped / "liquid/liquid_gmg_smooth_dense.comp.spv", "LiquidSmoothDensePush",
     QH_OFFSETS(sim::LiquidSmoothDensePush, atlas, x, b, w, edge, colour)},
    {kShipped / "liquid/liquid_gmg_restrict_dense.comp.spv", "LiquidRestrictDensePush",
     QH_OFFSETS(sim::LiquidRestrictDensePush, atlas, fine_x, fine_b, fine_w, coarse_x, coarse_b, coarse_w, fine_edge,
                coarse_edge)},
    {kShipped / "liquid/liquid_gmg_prolongate_dense.comp.spv", "LiquidProlongateDensePush",
     QH_OFFSETS(sim::LiquidProlongateDensePush, atlas, fine_x, fine_w, coarse_x, coarse_w, fine_edge, coarse_edge)},
    {kShipped / "liquid/liquid_gmg_small_levels.comp.spv", "GmgSmallLevelsPush",
     QH_OFFSETS(sim::GmgSmallLevelsPush, atlas, first_level, zero, edges, sweeps)},
    {kShipped / "liquid/liquid_project_velocity.comp.spv", "LiquidProjectPush",
     QH_OFFSETS(sim::LiquidProjectPush, atlas, velocity_ping, levelset_ping, collider_count, surface_pressure)},
    {kShipped / "liquid/liquid_extrapolate_vel.comp.spv", "LiquidExtrapolatePush",
     QH_OFFSETS(sim::LiquidExtrapolatePush, atlas, source_velocity, destination_velocity, source_mask,
                destination_mask, collider_count, zero)},
    // The surface mesher.
    {kShipped / "liquid/surface_nets_vertices.comp.spv", "SurfaceNetsPush",
     QH_OFFSETS(sim::SurfaceNetsPush, atlas, params, velocity_ping, levelset_ping)},
    {kShipped / "liquid/surface_nets_quads.comp.spv", "SurfaceNetsPush",
     QH_OFFSETS(sim::SurfaceNetsPush, atlas, params, velocity_ping, levelset_ping)},
    {kShipped / "liquid/surface_nets_finalize.comp.spv", "SurfaceNetsFinalizePush",
     QH_OFFSETS(sim::SurfaceNetsFinalizePush, params)},
    {kShipped / "liquid/surface_nets_finalize.comp.spv", "SurfaceMesherParams",
     QH_OFFSETS(sim::SurfaceMesherParams, vertex_addr, index_addr, cell_map_addr, counters_addr, draw_args_addr,
                max_vertices, max_indices)},
    // Position and normal are three floats each in GLSL.
    {kShipped / "liquid/surface_nets_vertices.comp.spv", "SurfaceVertex",
     Offsets{{"px", offsetof(sim::SurfaceVertex, position)},
             {"py", offsetof(sim::SurfaceVertex, position) + 4},
             {"pz", offsetof(sim::SurfaceVertex, position) + 8},
             {"speed", offsetof(sim::SurfaceVertex, speed)},
             {"nx", offsetof(sim::SurfaceVertex, normal)},
             {"ny", offsetof(sim::SurfaceVertex, normal) + 4},
             {"nz", offsetof(sim::SurfaceVertex, normal) + 8},
             {"whitewater", offsetof(sim::SurfaceVertex, whitewater)}}},
    // The liquid solver: its thirteen push blocks, its block and particle records.
    {kShipped / "liquid/liquid_mark_preset_bricks.comp.spv", "LiquidMarkPresetPush",
     QH_OFFSETS(sim::LiquidMarkPresetPush, atlas, preset, zero)},
    {kShipped / "liquid/liquid_init_preset.comp.spv", "LiquidInitPresetPush",
     QH_OFFSETS(sim::LiquidInitPresetPush, atlas, block, preset, zero)},
    {kShipped / "liquid/liquid_mark_bricks.comp.spv", "LiquidMarkBricksPush",
     QH_OFFSETS(sim::LiquidMarkBricksPush, atlas, block, particle_ping, zero)},
    {kShipped / "liquid/liquid_emit.comp.spv", "LiquidEmitPush",
     QH_OFFSETS(sim::LiquidEmitPush, atlas, block, velocity_ping, levelset_ping, particle_ping, emitter_count, dt, seed)},
    {kShipped / "liquid/liquid_advect_grid.comp.spv", "LiquidAdvectGridPush",
     QH_OFFSETS(sim::LiquidAdvectGridPush, atlas, block, velocity_ping, levelset_source, levelset_destination, collider_count, dt, zero)},
    {kShipped / "liquid/liquid_p2g.comp.spv", "LiquidP2GPush",
     QH_OFFSETS(sim::LiquidP2GPush, atlas, block, particle_ping, zero)},
    {kShipped / "liquid/liquid_p2g_normalize.comp.spv", "LiquidNormalizePush",
     QH_OFFSETS(sim::LiquidNormalizePush, atlas, block, velocity_ping, levelset_source, levelset_destination, collider_count)},
    {kShipped / "liquid/levelset_reinit.comp.spv", "LevelSetReinitPush",
     QH_OFFSETS(sim::LevelSetReinitPush, atlas, source, destination, collider_count, step)},
    {kShipped / "liquid/liquid_forces.comp.spv", "LiquidForcesPush",
     QH_OFFSETS(sim::LiquidForcesPush, atlas, velocity_ping, levelset_ping, collider_count, dt, gravity, viscosity, surface_tension, sim_time)},
    {kShipped / "liquid/liquid_g2p_advect.comp.spv", "LiquidG2PPush",
     QH_OFFSETS(sim::LiquidG2PPush, atlas, block, particle_ping, velocity_ping, levelset_ping, collider_count, dt, gravity, flip_ratio, zero)},
    {kShipped / "liquid/liquid_nb_compact.comp.spv", "LiquidCompactPush",
     QH_OFFSETS(sim::LiquidCompactPush, atlas, block, source, destination, levelset_ping, collider_count, velocity_ping, dt)},
    {kShipped / "liquid/liquid_nb_reseed.comp.spv", "LiquidReseedPush",
     QH_OFFSETS(sim::LiquidReseedPush, atlas, block, particle_ping, velocity_ping, levelset_ping, collider_count, seed, dt)},
    {kShipped / "liquid/liquid_finalize_counts.comp.spv", "LiquidFinalizePush",
     QH_OFFSETS(sim::LiquidFinalizePush, block)},
    {kShipped / "liquid/liquid_volume.comp.spv", "LiquidVolumePush",
     QH_OFFSETS(sim::LiquidVolumePush, atlas, block, levelset_ping, collider_count, mode, sources, rate, zero)},
    {kShipped / "liquid/liquid_g2p_advect.comp.spv", "LiquidBlockBuf",
     QH_OFFSETS(sim::LiquidBlock, particle_addr, particle_aux_addr, particle_counters_addr,
                particle_dispatch_args_addr, particle_draw_args_addr, transfer_grid_addr, reserved, max_particles,
                second_capacity, reserved_words)},
    {kShipped / "liquid/liquid_g2p_advect.comp.spv", "LiquidParticle",
     Offsets{{"px", offsetof(sim::LiquidParticle, position)},
             {"py", offsetof(sim::LiquidParticle, position) + 4},
             {"pz", offsetof(sim::LiquidParticle, position) + 8},
             {"vx", offsetof(sim::LiquidParticle, velocity)},
             {"vy", offsetof(sim::LiquidParticle, velocity) + 4},
             {"vz", offsetof(sim::LiquidParticle, velocity) + 8},
             {"flags", offsetof(sim::LiquidParticle, flags)},
             {"radius", offsetof(sim::LiquidParticle, radius)}}},
    {kShipped / "liquid/liquid_g2p_advect.comp.spv", "LiquidParticleAux", QH_OFFSETS(sim::LiquidParticleAux, affine, id)},
    // The whitewater system: its block, push blocks and particle record.
    {kShipped / "liquid/whitewater_finalize.comp.spv", "WhitewaterParamsBuf",
     QH_OFFSETS(sim::WhitewaterParams, particle_addr, counters_addr, dispatch_args_addr, draw_args_addr, capacity,
                reserved)},
    {kShipped / "liquid/whitewater_step.comp.spv", "WhitewaterStepPush",
     QH_OFFSETS(sim::WhitewaterStepPush, atlas, params, source, destination, velocity_ping, levelset_ping, dt,
                collider_count)},
    {kShipped / "liquid/whitewater_emit.comp.spv", "WhitewaterEmitPush",
     QH_OFFSETS(sim::WhitewaterEmitPush, atlas, params, velocity_ping, levelset_ping, destination, collider_count, dt,
                rate, seed, zero)},
    {kShipped / "liquid/whitewater_finalize.comp.spv", "WhitewaterFinalizePush",
     QH_OFFSETS(sim::WhitewaterFinalizePush, params)},
    {kShipped / "liquid/whitewater_surface.comp.spv", "WhitewaterSurfacePush",
     QH_OFFSETS(sim::WhitewaterSurfacePush, atlas, params, mesher, source, zero)},
    {kShipped / "liquid/whitewater_step.comp.spv", "WhitewaterParticle",
     Offsets{{"px", offsetof(sim::WhitewaterParticle, position)},
             {"py", offsetof(sim::WhitewaterParticle, position) + 4},
             {"pz", offsetof(sim::WhitewaterParticle, position) + 8},
             {"life", offsetof(sim::WhitewaterParticle, life)},
             {"vx", offsetof(sim::WhitewaterParticle, velocity)},
             {"vy", offsetof(sim::WhitewaterParticle, velocity) + 4},
             {"vz", offsetof(sim::WhitewaterParticle, velocity) + 8},
             {"kind", offsetof(sim::WhitewaterParticle, kind)}}},
    // Secondary particles: the record, the parameter block and the four push blocks.
    {kShipped / "particles/particles_step.comp.spv", "SecondaryParticle",
     Offsets{{"px", offsetof(sim::SecondaryParticle, position)},
             {"py", offsetof(sim::SecondaryParticle, position) + 4},
             {"pz", offsetof(sim::SecondaryParticle, position) + 8},
             {"life", offsetof(sim::SecondaryParticle, life)},
             {"vx", offsetof(sim::SecondaryParticle, velocity)},
             {"vy", offsetof(sim::SecondaryParticle, velocity) + 4},
             {"vz", offsetof(sim::SecondaryParticle, velocity) + 8},
             {"max_life", offsetof(sim::SecondaryParticle, max_life)},
             {"size", offsetof(sim::SecondaryParticle, size)},
             {"heat", offsetof(sim::SecondaryParticle, heat)},
             {"kind", offsetof(sim::SecondaryParticle, kind)},
             {"reserved", offsetof(sim::SecondaryParticle, reserved)}}},
    {kShipped / "particles/particles_finalize.comp.spv", "ParticleBlockBuf",
     QH_OFFSETS(sim::ParticleBlock, particles, counters, dispatch_args, draw_args, capacity, reserved0, reserved1)},
    {kShipped / "particles/particles_step.comp.spv", "ParticleStepPush",
     QH_OFFSETS(sim::ParticleStepPush, atlas, block, source, destination, velocity_ping, collider_count, dt,
                motion_gravity, motion_follow, motion_cooling, motion_scale, turbulence, time, zero)},
    {kShipped / "particles/particles_emit.comp.spv", "ParticleEmitPush",
     QH_OFFSETS(sim::ParticleEmitPush, atlas, block, destination, velocity_ping, emitter_count, count, liquid_mode,
                seed, mean_life, size, time, zero)},
    {kShipped / "particles/particles_finalize.comp.spv", "ParticleFinalizePush",
     QH_OFFSETS(sim::ParticleFinalizePush, block)},
    {kShipped / "particles/particles_render.vert.spv", "ParticleRenderPush",
     QH_OFFSETS(sim::ParticleRenderPush, view_proj, right, glow, up, stylized, particles)},
    {kShipped / "particles/particles_render.frag.spv", "ParticleRenderPush",
     QH_OFFSETS(sim::ParticleRenderPush, view_proj, right, glow, up, stylized, particles)},
    // The FFT ocean.
    {kShipped / "ocean/ocean_h0.comp.spv", "OceanBlockBuf",
     QH_OFFSETS(sim::OceanBlock, spectrum, reserved, grid_x, grid_y, fft_stages, seed, patch_size, wind_speed,
                wind_angle, choppiness, amplitude, time, foam_bias, sea_level, coefficient_b, coefficient_a, band_low,
                band_high)},
    {kShipped / "ocean/ocean_time.comp.spv", "OceanBlockPush", QH_OFFSETS(sim::OceanBlockPush, block)},
    {kShipped / "ocean/ocean_fft_pass.comp.spv", "OceanFftPush",
     QH_OFFSETS(sim::OceanFftPush, source, destination, direction, pad)},
    {kShipped / "ocean/ocean_couple.comp.spv", "OceanCouplePush",
     QH_OFFSETS(sim::OceanCouplePush, atlas, ocean, velocity_ping, levelset_ping, collider_count, dt)},
    // The ocean surface pass.
    {kShipped / "ocean/ocean_surface.vert.spv", "OceanSurfacePush",
     QH_OFFSETS(render::OceanSurfacePush, ubo_addr, inv_swell_patch_length, reserved, domain_min, domain_max,
                sea_level, inv_patch_length, grid_extent, cut_out_domain)},
    {kShipped / "ocean/ocean_liquid.vert.spv", "OceanSurfacePush",
     QH_OFFSETS(render::OceanSurfacePush, ubo_addr, inv_swell_patch_length, reserved, domain_min, domain_max,
                sea_level, inv_patch_length, grid_extent, cut_out_domain)},
    // The liquid renderer.
    {kShipped / "render/water_mesh.frag.spv", "LiquidRenderUboBuf",
     QH_OFFSETS(render::LiquidRenderUbo, view, proj, view_proj, inv_view_proj, inv_proj, camera_pos_absorption,
                light_dir_radius, flags0, flags1, style0, style1, deep_color_ior, shallow_color_spec,
                shadow_tint_foam, atlas_hdr, particles_addr, whitewater_addr, reserved0, sim_meta)},
    {kShipped / "render/ssfr_composite.frag.spv", "LiquidDrawPush", QH_OFFSETS(render::LiquidDrawPush, ubo_addr)},
    {kShipped / "render/ssfr_smooth.comp.spv", "LiquidSmoothPush",
     QH_OFFSETS(render::LiquidSmoothPush, ubo_addr, step_x, step_y)},
};

// Walks kBlocks in order; every row has at least one member, so a block missing from its module
// yields an empty map and fails the comparison rather than passing vacuously.
TEST(BlockLayout, CompiledShadersUseTheHostOffsets) {
    // Adding a shared block means adding a row here. Without one, its C++ and GLSL layouts are
    // never compared.
    for (const BlockRow& row : kBlocks) {
        // Labels each failure message with the block and the module it came from. Several rows
        // share a block name, so the path is needed to tell them apart.
        SCOPED_TRACE(std::string(row.block) + " in " + row.spirv.string());
        // Empty when the file is missing, is shorter than the 20-byte header, has a size that is
        // not a multiple of four, or does not start with the SPIR-V magic word.
        const std::vector<uint32_t> words = test_support::read_spirv(row.spirv);
        // ASSERT returns from the whole test, so the rows after a missing module are not checked
        // until that module is built.
        ASSERT_FALSE(words.empty()) << "no SPIR-V module here";
        // std::map equality compares both the key sets and the values. For example, if the
        // compiler placed GridPush.extent at 200 while the C++ twin has it at 204, this fails and
        // gtest prints both maps. A member present on one side only fails the same way. EXPECT
        // lets the loop go on, so a single run reports every mismatched row.
        EXPECT_EQ(test_support::block_member_offsets(words, row.block), row.offsets);
    }
}

// The reader itself: a block it cannot find is empty, not a match of nothing.
TEST(BlockLayout, UnknownBlockHasNoMembers) {
    // The probe declares no block named NoSuchBlock, and it has a compute entry point. This makes
    // it a fixed input for checking the reader's own behaviour.
    const std::vector<uint32_t> words = test_support::read_spirv(kProbe);
    // Without the module, the expectations below would test an empty vector, where every answer is
    // trivially empty or ~0u.
    ASSERT_FALSE(words.empty());
    // A name that no OpName carries gives an empty map. This is what makes a missing block fail
    // the main test instead of matching.
    EXPECT_TRUE(test_support::block_member_offsets(words, "NoSuchBlock").empty());
    // execution_model reports the first OpEntryPoint's model; 5 is compute, and ~0u would mean the
    // reader found no entry point at all.
    EXPECT_EQ(test_support::execution_model(words), 5u);  // compute
    // A path that does not exist makes the ifstream fail to open, so read_spirv returns an empty
    // vector rather than throwing or reading stale data.
    EXPECT_TRUE(test_support::read_spirv(kProbe.string() + ".missing").empty());
}

}  // namespace
}  // namespace qh
