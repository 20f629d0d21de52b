// Contents
//   pure rules        ocean_spectrum_changed, ocean_block_for, ocean_update_steps
//   life cycle        init, create_pipelines, destroy
//   recording         update_spectrum, record_fft, couple_fluid

#include "sim/ocean/ocean_spectrum_solver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "core/log.h"
#include "core/paths.h"
#include "rhi/barriers.h"
#include "rhi/descriptors.h"
#include "rhi/gpu_profiler.h"
#include "rhi/pipeline.h"
#include "rhi/shader_module.h"
#include "rhi/vk_context.h"
#include "sim/grid/brick_atlas.h"
#include "sim/liquid/liquid_solver.h"

namespace qh::sim {

namespace {

constexpr const char* kTag = "Sim";
// Must match the shaders, or the swell tile's size and the variance would disagree with the
// spectrum they compute.
constexpr float kOceanGravity = 9.81f;  // as the shaders' OCEAN_GRAVITY
constexpr float kOceanPi = 3.14159265f;

constexpr VkBufferUsageFlags kStorageUsage =
    VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
constexpr VkFormat kImageFormat = VK_FORMAT_R16G16B16A16_SFLOAT;
// There are 16 workgroups per axis, which with 16 x 16 invocations each covers all 256 x 256
// texels.
constexpr uint32_t kGridGroups = kOceanGrid / 16;  // 16 x 16 invocations per workgroup

constexpr VkPipelineStageFlags2 kCompute = VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT;
// The displacement and normal images are sampled by the renderer's vertex and fragment stages and
// by compute passes.
constexpr VkPipelineStageFlags2 kSamplingStages =
    VK_PIPELINE_STAGE_2_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT | kCompute;
constexpr VkAccessFlags2 kReadWrite = VK_ACCESS_2_SHADER_STORAGE_READ_BIT | VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT;

// Orders one compute pass's storage writes before the next pass's reads and writes.
void compute_barrier(VkCommandBuffer cmd) {
    rhi::memory_barrier(cmd, kCompute, VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT, kCompute, kReadWrite);
}

bool moved(float last, float next) {
    // Written as !(x <= tol) so that a NaN on either side counts as moved and forces the spectrum
    // to be rebuilt.
    return !(std::fabs(next - last) <= kOceanSpectrumTolerance);  // NaN: moved
}

// Turns NaN or infinite user input into the fallback, so the block never carries a non-finite
// value.
float finite_or(float value, float fallback) { return std::isfinite(value) ? value : fallback; }

// narrow path -> resolved path -> module -> pipeline; the module goes either way.
VkPipeline load_pass(VkDevice device, const char* path, VkPipelineLayout layout) {
    // A null layout gives a null pipeline, so create_pipelines can load every pass and test only
    // the pipelines at the end.
    if (!layout) return VK_NULL_HANDLE;
    VkShaderModule module = rhi::load_shader_module(device, resolve_shader_path(std::filesystem::path(path)));
    if (!module) return VK_NULL_HANDLE;
    VkPipeline pipeline = rhi::create_compute_pipeline(device, module, layout, "main");
    vkDestroyShaderModule(device, module, nullptr);
    return pipeline;
}

template <typename T>
void destroy_handle(VkDevice device, T& handle, void (*fn)(VkDevice, T, const VkAllocationCallbacks*)) {
    // Resets the handle to null, so destroy can run more than once, or after a partial init,
    // without a double free.
    if (handle) fn(device, handle, nullptr);
    handle = VK_NULL_HANDLE;
}

}  // namespace

// --- pure rules -------------------------------------------------------------

bool ocean_spectrum_changed(const OceanParams& last, const OceanParams& next) {
    // Only the inputs of the initial spectrum are compared: choppiness, foam_bias, sea_level, the
    // coefficients and time are not, so changing those alone does not schedule initial_spectrum.
    return moved(last.patch_size, next.patch_size) || moved(last.wind_speed, next.wind_speed) ||
           moved(last.wind_angle, next.wind_angle) || moved(last.amplitude, next.amplitude) || last.seed != next.seed;
}

// Builds a single-tile block: grid size, FFT stages and both band limits keep the OceanBlock
// defaults (band 0 and 0, no split), and wind_angle is converted here from the params' degrees to
// radians.
OceanBlock ocean_block_for(const OceanParams& params, float time,
                           const std::array<uint64_t, kOceanSpectrumBuffers>& spectrum) {
    const OceanParams defaults;
    OceanBlock block;
    for (uint32_t i = 0; i < kOceanSpectrumBuffers; ++i) block.spectrum[i] = spectrum[i];
    block.seed = params.seed;
    block.patch_size = finite_or(params.patch_size, defaults.patch_size);
    block.wind_speed = finite_or(params.wind_speed, defaults.wind_speed);
    block.wind_angle = finite_or(params.wind_angle, defaults.wind_angle) * kOceanDegreesToRadians;
    block.choppiness = finite_or(params.choppiness, defaults.choppiness);
    block.amplitude = finite_or(params.amplitude, defaults.amplitude);
    // A non-finite time falls back to 0, not to a default.
    block.time = finite_or(time, 0.0f);
    block.foam_bias = finite_or(params.foam_bias, defaults.foam_bias);
    block.sea_level = finite_or(params.sea_level, defaults.sea_level);
    block.coefficient_b = finite_or(params.coefficient_b, defaults.coefficient_b);
    block.coefficient_a = finite_or(params.coefficient_a, defaults.coefficient_a);
    return block;
}

// Example with patch 20 and wind 9.5: the length scale is 90.25 / 9.81 ≈ 9.20, so the tile is
// max(80, 294.4) = 294.4. The patch step is 2π/20 ≈ 0.314 and the swell Nyquist is ≈ 2.73, with
// half of it ≈ 1.37. Starting from 0 rings, ring tests of 0.67 and 1.11 pass while 1.55 fails,
// which gives 2 rings and a band edge of 2.5 × 0.314 ≈ 0.785 rad/m.
OceanSwellTile ocean_swell_tile(const OceanParams& params) {
    const OceanParams defaults;
    // The floor keeps a zero or negative patch size from dividing by zero in patch_step.
    const float patch = std::max(finite_or(params.patch_size, defaults.patch_size), 1e-3f);
    const float wind = finite_or(params.wind_speed, defaults.wind_speed);
    const float length_scale = std::max(wind * wind / kOceanGravity, 1e-4f);
    OceanSwellTile tile;
    // The tile is at least four patches wide and grows with wind up to 4000.
    tile.patch_size = std::max(4.0f * patch, std::min(32.0f * length_scale, 4000.0f));
    const float patch_step = 2.0f * kOceanPi / patch;
    const float swell_nyquist = kOceanPi * float(kOceanGrid) / tile.patch_size;
    // One more ring while the corner of its square stays within half the swell's Nyquist.
    while (tile.patch_rings < 3 &&
           (float(tile.patch_rings) + 1.5f) * patch_step * std::sqrt(2.0f) <= 0.5f * swell_nyquist)
        ++tile.patch_rings;
    // The edge lies halfway between patch ring patch_rings and the next ring, so no patch mode
    // sits exactly on it.
    tile.band_edge = (float(tile.patch_rings) + 0.5f) * patch_step;
    // The swell tile gets a seed different from the patch's, so its random phases are not a copy
    // of the patch spectrum.
    tile.seed = params.seed ^ 0x9e3779b9u;
    return tile;
}

// The patch keeps modes at or above band_edge and the swell keeps those below it, so each wave
// number is held by exactly one of the two tiles.
OceanTileBlocks ocean_tile_blocks(const OceanParams& params, float time,
                                  const std::array<uint64_t, kOceanSpectrumBuffers>& patch_spectrum,
                                  const std::array<uint64_t, kOceanSpectrumBuffers>& swell_spectrum) {
    const OceanSwellTile tile = ocean_swell_tile(params);
    OceanTileBlocks blocks;
    blocks.patch = ocean_block_for(params, time, patch_spectrum);
    blocks.patch.band_low = tile.band_edge;
    blocks.swell = ocean_block_for(params, time, swell_spectrum);
    blocks.swell.patch_size = tile.patch_size;
    blocks.swell.seed = tile.seed;
    blocks.swell.band_high = tile.band_edge;
    return blocks;
}

double ocean_spectrum_variance(const OceanParams& params) {
    const OceanParams defaults;
    const double wind = finite_or(params.wind_speed, defaults.wind_speed);
    const double amplitude = std::max(double(finite_or(params.amplitude, defaults.amplitude)), 0.0);
    const double length_scale = std::max(wind * wind / double(kOceanGravity), 1e-4);
    return amplitude * 0.0081 * (1.0 + 0.07) * length_scale * length_scale / 8.0;
}

// Each call returns the six per-frame passes in order, preceded by initial_spectrum when the
// spectrum is dirty or its inputs moved.
std::vector<OceanPass> ocean_update_steps(bool spectrum_dirty, const OceanParams& last, const OceanParams& next) {
    std::vector<OceanPass> steps;
    if (spectrum_dirty || ocean_spectrum_changed(last, next)) steps.push_back(OceanPass::initial_spectrum);
    for (OceanPass pass : {OceanPass::time_evolution, OceanPass::fft_rows, OceanPass::fft_columns,
                           OceanPass::images_to_general, OceanPass::assemble, OceanPass::images_to_read_only})
        steps.push_back(pass);
    return steps;
}

// --- life cycle -------------------------------------------------------------

bool OceanSpectrumSolver::init(const rhi::VkContext& ctx) {
    // Releases earlier resources first, so init can be called again.
    destroy(ctx);
    bool ok = true;
    // Every buffer is created even after a failure, because ok is tested after the call, so
    // destroy can free the ones that succeeded; the frame-slot blocks below short-circuit instead.
    for (auto* buffers : {&spectrum_buffers, &swell_buffers}) {
        for (auto& buffer : *buffers) {
            buffer = rhi::create_buffer(ctx, kOceanSpectrumBytes, kStorageUsage, rhi::MemoryKind::DeviceLocal);
            ok = ok && buffer.buffer != VK_NULL_HANDLE;
        }
    }
    ok = ok && rhi::create_frame_slot_buffer(ctx, ocean_block, sizeof(OceanBlock), kStorageUsage);
    ok = ok && rhi::create_frame_slot_buffer(ctx, swell_ocean_block, sizeof(OceanBlock), kStorageUsage);
    const VkExtent3D extent{kOceanGrid, kOceanGrid, 1};
    // Transfer source besides storage and sampled: tools and tests copy the images out.
    const VkImageUsageFlags image_usage =
        VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    for (rhi::GpuImage* image : images()) {
        *image = rhi::create_image(ctx, kImageFormat, extent, image_usage, VK_IMAGE_ASPECT_COLOR_BIT);
        ok = ok && image->image;
    }
    if (!ok) {
        QH_LOG_ERROR(kTag, "Failed allocating OceanSpectrumSolver GPU resources.");
        destroy(ctx);
        return false;
    }

    // Images start in SHADER_READ_ONLY_OPTIMAL, so they can be bound for sampling and the first
    // images_to_general barrier has the layout it names as old.
    const bool transitioned = ctx.immediate_submit([&](VkCommandBuffer cmd) {
        for (rhi::GpuImage* image : images())
            rhi::transition_image(cmd, image->image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                                  VK_IMAGE_ASPECT_COLOR_BIT);
    });
    if (!transitioned) {
        destroy(ctx);
        return false;
    }
    // The recorded layout is updated only once the submit has succeeded.
    for (rhi::GpuImage* image : images()) image->layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;

    // Repeat addressing makes sampling wrap at the image edges; the spectrum is periodic over the
    // tile.
    VkSamplerCreateInfo sampler_info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    sampler_info.magFilter = VK_FILTER_LINEAR;
    sampler_info.minFilter = VK_FILTER_LINEAR;
    sampler_info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    sampler_info.addressModeU = VK_SAMPLER_ADDRESS_MODE_REPEAT;
    sampler_info.addressModeV = VK_SAMPLER_ADDRESS_MODE_REPEAT;
    sampler_info.addressModeW = VK_SAMPLER_ADDRESS_MODE_REPEAT;
    if (vkCreateSampler(ctx.device, &sampler_info, nullptr, &sampler) != VK_SUCCESS) {
        sampler = VK_NULL_HANDLE;
        destroy(ctx);
        return false;
    }

    // Both blocks start from default params and are marked changed before any frame writes them;
    // last_applied starts at the defaults.
    const OceanTileBlocks blocks = ocean_tile_blocks(OceanParams{}, 0.0f, spectrum_addresses(), swell_addresses());
    block = blocks.patch;
    swell_block = blocks.swell;
    last_applied = OceanParams{};
    rhi::mark_frame_slot_changed(ocean_block);
    rhi::mark_frame_slot_changed(swell_ocean_block);
    if (!create_pipelines(ctx)) {
        destroy(ctx);
        return false;
    }
    // Set last, so the first update_spectrum records initial_spectrum whatever params it is given.
    spectrum_dirty = true;
    return true;
}

bool OceanSpectrumSolver::create_pipelines(const rhi::VkContext& ctx) {
    const VkDevice device = ctx.device;
    // One set per tile: its displacement and normal images.
    descriptor_pool = rhi::create_descriptor_pool(device, {{VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 4}}, 2);
    if (!descriptor_pool) return false;
    const rhi::DescriptorBinding storage{VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, VK_SHADER_STAGE_COMPUTE_BIT};
    set_layout = rhi::create_descriptor_set_layout(device, {storage, storage});
    if (!set_layout) return false;
    descriptor_set = rhi::allocate_descriptor_set(device, descriptor_pool, set_layout);
    swell_descriptor_set = rhi::allocate_descriptor_set(device, descriptor_pool, set_layout);
    if (!descriptor_set || !swell_descriptor_set) return false;
    const VkDescriptorImageInfo image_infos[4] = {
        {VK_NULL_HANDLE, displacement_image.view, VK_IMAGE_LAYOUT_GENERAL},
        {VK_NULL_HANDLE, normal_image.view, VK_IMAGE_LAYOUT_GENERAL},
        {VK_NULL_HANDLE, swell_displacement_image.view, VK_IMAGE_LAYOUT_GENERAL},
        {VK_NULL_HANDLE, swell_normal_image.view, VK_IMAGE_LAYOUT_GENERAL},
    };
    VkWriteDescriptorSet writes[4]{};
    for (uint32_t i = 0; i < 4; ++i) {
        writes[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        // Entries 0 and 1 go to the patch set and entries 2 and 3 to the swell set, each at
        // binding 0 (displacement) and binding 1 (normal).
        writes[i].dstSet = i < 2 ? descriptor_set : swell_descriptor_set;
        writes[i].dstBinding = i % 2;
        writes[i].descriptorCount = 1;
        writes[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
        writes[i].pImageInfo = &image_infos[i];
    }
    vkUpdateDescriptorSets(device, 4, writes, 0, nullptr);

    constexpr VkShaderStageFlags kStage = VK_SHADER_STAGE_COMPUTE_BIT;
    spectrum_layout = rhi::create_pipeline_layout(device, sizeof(OceanBlockPush), kStage);
    fft_layout = rhi::create_pipeline_layout(device, sizeof(OceanFftPush), kStage);
    // Only assemble binds the image set; the other passes reach their buffers through device
    // addresses in push constants.
    assemble_layout = rhi::create_pipeline_layout(device, sizeof(OceanBlockPush), kStage, {set_layout});
    couple_layout = rhi::create_pipeline_layout(device, sizeof(OceanCouplePush), kStage);
    h0_pipeline = load_pass(device, "ocean/ocean_h0.comp.spv", spectrum_layout);
    time_pipeline = load_pass(device, "ocean/ocean_time.comp.spv", spectrum_layout);
    fft_pipeline = load_pass(device, "ocean/ocean_fft_pass.comp.spv", fft_layout);
    assemble_pipeline = load_pass(device, "ocean/ocean_assemble.comp.spv", assemble_layout);
    couple_pipeline = load_pass(device, "ocean/ocean_couple.comp.spv", couple_layout);
    // Any earlier failure leaves a null handle here, so the result is false and init's destroy
    // frees whatever was created.
    return h0_pipeline && time_pipeline && fft_pipeline && assemble_pipeline && couple_pipeline;
}

void OceanSpectrumSolver::destroy(const rhi::VkContext& ctx) {
    const VkDevice device = ctx.device;
    // Without a device the Vulkan handles are skipped, but images, buffers and frame-slot blocks
    // still go through their rhi destroy calls.
    if (device) {
        for (VkPipeline* pipeline : {&h0_pipeline, &time_pipeline, &fft_pipeline, &assemble_pipeline, &couple_pipeline})
            destroy_handle(device, *pipeline, vkDestroyPipeline);
        for (VkPipelineLayout* layout : {&spectrum_layout, &fft_layout, &assemble_layout, &couple_layout})
            destroy_handle(device, *layout, vkDestroyPipelineLayout);
        destroy_handle(device, set_layout, vkDestroyDescriptorSetLayout);
        destroy_handle(device, descriptor_pool, vkDestroyDescriptorPool);
        destroy_handle(device, sampler, vkDestroySampler);
    }
    // The sets belong to the pool and are freed with it, so only the handles are cleared here.
    descriptor_set = VK_NULL_HANDLE;
    swell_descriptor_set = VK_NULL_HANDLE;
    for (rhi::GpuImage* image : images()) rhi::destroy_image(ctx, *image);
    for (auto* buffers : {&spectrum_buffers, &swell_buffers})
        for (auto& buffer : *buffers) rhi::destroy_buffer(ctx, buffer);
    rhi::destroy_frame_slot_buffer(ctx, ocean_block);
    rhi::destroy_frame_slot_buffer(ctx, swell_ocean_block);
    // A later init or update then rebuilds the initial spectrum.
    spectrum_dirty = true;
}

std::array<uint64_t, kOceanSpectrumBuffers> OceanSpectrumSolver::spectrum_addresses() const {
    std::array<uint64_t, kOceanSpectrumBuffers> addresses{};
    for (uint32_t i = 0; i < kOceanSpectrumBuffers; ++i) addresses[i] = spectrum_buffers[i].address;
    return addresses;
}

std::array<uint64_t, kOceanSpectrumBuffers> OceanSpectrumSolver::swell_addresses() const {
    std::array<uint64_t, kOceanSpectrumBuffers> addresses{};
    for (uint32_t i = 0; i < kOceanSpectrumBuffers; ++i) addresses[i] = swell_buffers[i].address;
    return addresses;
}

std::array<rhi::GpuImage*, 4> OceanSpectrumSolver::images() {
    return {&displacement_image, &normal_image, &swell_displacement_image, &swell_normal_image};
}

void OceanSpectrumSolver::write_block(uint32_t slot, bool force) {
    // Both tiles' blocks go into the same slot; with force false, whether a write happens follows
    // the frame-slot change marks.
    rhi::write_frame_slot(ocean_block, slot, &block, sizeof(block), force);
    rhi::write_frame_slot(swell_ocean_block, slot, &swell_block, sizeof(swell_block), force);
}

// --- recording --------------------------------------------------------------

void OceanSpectrumSolver::record_fft(VkCommandBuffer cmd, uint64_t source, uint64_t destination,
                                     uint32_t direction) const {
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, fft_pipeline);
    const OceanFftPush push{source, destination, direction, 0};
    vkCmdPushConstants(cmd, fft_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(push), &push);
    // There are 256 workgroups, one for each row or column of the 256 x 256 grid.
    vkCmdDispatch(cmd, kOceanGrid, 1, 1);
}

void OceanSpectrumSolver::update_spectrum(const rhi::VkContext& ctx, VkCommandBuffer cmd, float time,
                                          const OceanParams& params, rhi::GpuProfiler* profiler, uint32_t slot) {
    (void)ctx;
    // The steps are chosen against last_applied before that value is changed below.
    last_steps = ocean_update_steps(spectrum_dirty, last_applied, params);
    // The blocks are rebuilt every frame because time and the non-spectrum parameters change
    // without any rebuild of h0.
    const OceanTileBlocks blocks = ocean_tile_blocks(params, time, spectrum_addresses(), swell_addresses());
    block = blocks.patch;
    swell_block = blocks.swell;
    rhi::mark_frame_slot_changed(ocean_block);
    rhi::mark_frame_slot_changed(swell_ocean_block);
    write_block(slot, false);
    // Every pass runs on both tiles: the patch, then the swell tile (own buffers and
    // images, so the two need no barrier between them).
    struct Tile {
        OceanBlockPush push;
        const std::array<rhi::GpuBuffer, kOceanSpectrumBuffers>* buffers;
        VkDescriptorSet set;
    };
    const Tile tiles[2] = {
        {{rhi::frame_slot_address(ocean_block, slot)}, &spectrum_buffers, descriptor_set},
        {{rhi::frame_slot_address(swell_ocean_block, slot)}, &swell_buffers, swell_descriptor_set},
    };

    uint32_t scope = rhi::GpuProfiler::kNoScope;
    if (profiler) scope = profiler->begin_scope(cmd, slot, "Ocean FFT Spectrum");
    // Each pass dispatches on the patch and then on the swell tile before a single barrier; the
    // tiles touch separate memory.
    for (OceanPass pass : last_steps) {
        switch (pass) {
        case OceanPass::initial_spectrum:
        case OceanPass::time_evolution:
            vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE,
                              pass == OceanPass::initial_spectrum ? h0_pipeline : time_pipeline);
            for (const Tile& tile : tiles) {
                vkCmdPushConstants(cmd, spectrum_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(tile.push), &tile.push);
                vkCmdDispatch(cmd, kGridGroups, kGridGroups, 1);
            }
            compute_barrier(cmd);
            if (pass == OceanPass::initial_spectrum) {
                // Updated when the pass is recorded, not when it runs on the GPU: a command buffer
                // that is dropped leaves the state saying the spectrum is built.
                last_applied = params;
                spectrum_dirty = false;
            }
            break;
        case OceanPass::fft_rows:
            for (const Tile& tile : tiles) {
                const auto& b = *tile.buffers;
                // Rows read fields 1 and 2 into 3 and 4, and columns write them back into 1 and 2,
                // the buffers the assemble pass and the header's table expect.
                record_fft(cmd, b[1].address, b[3].address, 0);
                record_fft(cmd, b[2].address, b[4].address, 0);
            }
            compute_barrier(cmd);
            break;
        case OceanPass::fft_columns:
            for (const Tile& tile : tiles) {
                const auto& b = *tile.buffers;
                record_fft(cmd, b[3].address, b[1].address, 1);
                record_fft(cmd, b[4].address, b[2].address, 1);
            }
            compute_barrier(cmd);
            break;
        case OceanPass::images_to_general:
            for (rhi::GpuImage* image : images()) {
                // Waits for earlier sampling of the images before assemble overwrites them in
                // GENERAL layout.
                rhi::image_barrier(cmd, image->image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL,
                                   kSamplingStages, VK_ACCESS_2_SHADER_SAMPLED_READ_BIT, kCompute,
                                   VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT, VK_IMAGE_ASPECT_COLOR_BIT);
                image->layout = VK_IMAGE_LAYOUT_GENERAL;
            }
            break;
        case OceanPass::assemble:
            vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, assemble_pipeline);
            for (const Tile& tile : tiles) {
                vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, assemble_layout, 0, 1, &tile.set, 0,
                                        nullptr);
                vkCmdPushConstants(cmd, assemble_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(tile.push), &tile.push);
                vkCmdDispatch(cmd, kGridGroups, kGridGroups, 1);
            }
            // Makes the assembled images visible to the renderer's stages and to later compute
            // passes before they are sampled.
            rhi::memory_barrier(cmd, kCompute, VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT, kSamplingStages,
                                VK_ACCESS_2_SHADER_READ_BIT);
            break;
        case OceanPass::images_to_read_only:
            for (rhi::GpuImage* image : images()) {
                // Returns the images to the layout the renderer samples them in, ready for the
                // next frame's images_to_general.
                rhi::transition_image(cmd, image->image, VK_IMAGE_LAYOUT_GENERAL,
                                      VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
                image->layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
            }
            break;
        }
    }
    // The scope is ended only if one was actually opened.
    if (profiler && scope != rhi::GpuProfiler::kNoScope) profiler->end_scope(cmd, slot, scope);
}

void OceanSpectrumSolver::couple_fluid(VkCommandBuffer cmd, BrickAtlas& liquid, uint32_t velocity_ping,
                                       uint32_t levelset_ping, uint32_t collider_count, rhi::GpuProfiler* profiler,
                                       uint32_t slot) {
    // Before init, or over a liquid that was never built (or was destroyed), there is
    // nothing to dispatch from: record nothing rather than read through null. A gas
    // atlas has no level set for the pass to read.
    if (!couple_pipeline || !rhi::frame_slot_buffer_ready(ocean_block) || !liquid.indirect_args.buffer ||
        !rhi::frame_slot_buffer_ready(liquid.header_buffer) || !liquid.liquid_scratch[0].buffer ||
        !liquid.liquid_scratch[1].buffer) {
        return;
    }
    // A frame that skipped its update still couples against the current settings.
    write_block(slot, false);
    uint32_t scope = rhi::GpuProfiler::kNoScope;
    if (profiler) scope = profiler->begin_scope(cmd, slot, "Ocean Fluid Coupling");
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, couple_pipeline);
    // Only the patch tile's block is passed; dt is fixed at 1/60 s whatever the frame's time step.
    const OceanCouplePush push{liquid.header_address(slot), rhi::frame_slot_address(ocean_block, slot), velocity_ping,
                               levelset_ping, collider_count, 1.0f / 60.0f};
    vkCmdPushConstants(cmd, couple_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(push), &push);
    // The dispatch size comes from the atlas's indirect arguments at offset 0, one workgroup per
    // active brick.
    vkCmdDispatchIndirect(cmd, liquid.indirect_args.buffer, 0);
    // The coupled velocities and level set are visible to the liquid's next compute pass.
    compute_barrier(cmd);
    if (profiler && scope != rhi::GpuProfiler::kNoScope) profiler->end_scope(cmd, slot, scope);
}

void OceanSpectrumSolver::couple_fluid(VkCommandBuffer cmd, LiquidSolver& liquid, rhi::GpuProfiler* profiler,
                                       uint32_t slot) {
    // Passes on the solver's atlas, its current ping indices and its collider count.
    couple_fluid(cmd, liquid.atlas, liquid.velocity_ping, liquid.levelset_ping, liquid.collider_count, profiler, slot);
}

}  // namespace qh::sim
