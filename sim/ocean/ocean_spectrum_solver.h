#pragma once
// The FFT ocean: an animated open-ocean surface on a 256 x 256 grid, written into a
// displacement image and a normal image that the ocean renderer samples, and a
// coupling pass that steers a liquid simulation's border towards that ocean.
//
// One update, as ocean_update_steps lists it:
//   initial spectrum (only when wind, patch size, amplitude or seed changed, and after
//   init) -> time evolution -> FFT along x of buffers 1 and 2 into 3 and 4 -> FFT
//   along y back into 1 and 2 -> images to general -> assembly -> images to
//   shader-read-only.
// Every dispatch is followed by a barrier. What each spectrum buffer holds, the
// transform's sign and scale: sim/ocean/ocean_block.h. The spectrum model, evolution and
// assembly: the shaders under shaders/ocean/.
//
// The sea is two tiles of the same spectrum, each with its own buffers, block and
// images, transformed side by side: the patch (OceanParams::patch_size, the detail
// up close) and a swell tile whose size follows the wind (ocean_swell_tile), which
// holds the long waves a 20 m patch cannot: the Phillips spectrum peaks at a
// wavelength of about 7.7 U^2 / g (71 m at 9.5 m/s, 314 m at 20 m/s). The tiles
// split the wave vectors between them (the blocks' bands), so their heights add up
// to one sea whose variance is the spectrum's integral (ocean_spectrum_variance).
//
// The parameter block is kept once per frame-slot parity (rhi/frame_slot_buffer.h):
// an update rewrites only the copy of its own slot, and couple_fluid brings its slot's
// copy up to date first, so a frame may couple without updating.

#include <volk.h>

#include <array>
#include <cstdint>
#include <vector>

#include "rhi/frame_slot_buffer.h"
#include "rhi/gpu_buffer.h"
#include "rhi/gpu_image.h"
#include "sim/ocean/ocean_block.h"

namespace qh::rhi {
class VkContext;
class GpuProfiler;
}

namespace qh::sim {

struct BrickAtlas;
struct LiquidSolver;

struct OceanParams {
    float patch_size = 20.0f;    // world size of one spectrum tile
    float wind_speed = 9.5f;     // m/s
    float wind_angle = 25.0f;    // degrees
    float choppiness = 1.25f;    // horizontal displacement scale
    float amplitude = 1.15f;     // spectrum amplitude
    float foam_bias = 0.28f;     // whitecap foam bias
    float coefficient_a = 1.0f;  // slope gain of the normals
    float coefficient_b = 0.85f; // foam gain
    float sea_level = 1.2f;      // world height of the mean surface
    uint32_t seed = 1337;        // seed of the initial spectrum
};

inline constexpr float kOceanDegreesToRadians = 0.017453292f;
// Changes of patch size, wind or amplitude smaller than this keep the spectrum.
inline constexpr float kOceanSpectrumTolerance = 1e-4f;

// True when `next` needs a new initial spectrum after `last`: patch size, wind speed,
// wind angle or amplitude moved by more than the tolerance, or the seed changed.
// A NaN counts as a change.
bool ocean_spectrum_changed(const OceanParams& last, const OceanParams& next);

// The block for params at `time`, with the given spectrum buffer addresses. The
// angle is stored in radians; non-finite fields take their defaults (the editor's
// fields can hold anything), so a NaN never reaches the shaders.
OceanBlock ocean_block_for(const OceanParams& params, float time, const std::array<uint64_t, kOceanSpectrumBuffers>& spectrum);

// The swell tile of a sea: 32 times the spectrum's length scale L = U^2 / g, so it
// holds the peak with many modes (a handful of modes there makes the sea's roughness
// pulse as the few standing-wave parts beat), at least 4 patches and at most 4 km.
// It takes the patch's modes with max(|mx|, |my|) <= patch_rings (at most 3), as
// many rings as it still resolves with 4 texels per wavelength; band_edge is the
// wave number half way past them.
struct OceanSwellTile {
    float patch_size = 0.0f;   // m
    float band_edge = 0.0f;    // rad/m
    uint32_t patch_rings = 0;  // rings of the patch's modes around k = 0 given to the swell tile
    uint32_t seed = 0;         // seed of its initial spectrum (its phases are its own)
};
OceanSwellTile ocean_swell_tile(const OceanParams& params);

// The blocks of both tiles for params at `time`: the patch's (ocean_block_for with
// its band) and the swell tile's (its own size, seed and band, and its own buffers).
struct OceanTileBlocks {
    OceanBlock patch;
    OceanBlock swell;
};
OceanTileBlocks ocean_tile_blocks(const OceanParams& params, float time,
                                  const std::array<uint64_t, kOceanSpectrumBuffers>& patch_spectrum,
                                  const std::array<uint64_t, kOceanSpectrumBuffers>& swell_spectrum);

// The height variance (m^2) of the spectrum params ask for: the integral of the
// initial spectrum's Phillips model over all wave vectors,
// amplitude * 0.0081 * (1 + 0.07) * L^2 / 8 with L = U^2 / g. Significant wave
// height is 4 sqrt of it.
double ocean_spectrum_variance(const OceanParams& params);

enum class OceanPass : uint8_t {
    initial_spectrum,
    time_evolution,
    fft_rows,     // buffers 1 -> 3 and 2 -> 4, direction 0
    fft_columns,  // buffers 3 -> 1 and 4 -> 2, direction 1
    images_to_general,
    assemble,
    images_to_read_only,
};

// The passes one update records, in order.
std::vector<OceanPass> ocean_update_steps(bool spectrum_dirty, const OceanParams& last, const OceanParams& next);

struct OceanSpectrumSolver {
    OceanBlock block;                 // host copy
    OceanParams last_applied;         // for change detection
    bool spectrum_dirty = true;
    std::array<rhi::GpuBuffer, kOceanSpectrumBuffers> spectrum_buffers{};
    rhi::FrameSlotBuffer ocean_block;  // one 128-byte copy per frame-slot parity
    rhi::GpuImage displacement_image;
    rhi::GpuImage normal_image;
    // The swell tile: its block, its seven buffers (as the block lists them) and images.
    OceanBlock swell_block;
    std::array<rhi::GpuBuffer, kOceanSpectrumBuffers> swell_buffers{};
    rhi::FrameSlotBuffer swell_ocean_block;
    rhi::GpuImage swell_displacement_image;
    rhi::GpuImage swell_normal_image;
    VkSampler sampler = VK_NULL_HANDLE;
    VkDescriptorPool descriptor_pool = VK_NULL_HANDLE;
    VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
    VkDescriptorSet descriptor_set = VK_NULL_HANDLE;
    VkDescriptorSet swell_descriptor_set = VK_NULL_HANDLE;
    VkPipelineLayout spectrum_layout = VK_NULL_HANDLE;  // initial spectrum and time evolution
    VkPipelineLayout fft_layout = VK_NULL_HANDLE;
    VkPipelineLayout assemble_layout = VK_NULL_HANDLE;
    VkPipelineLayout couple_layout = VK_NULL_HANDLE;
    VkPipeline h0_pipeline = VK_NULL_HANDLE;
    VkPipeline time_pipeline = VK_NULL_HANDLE;
    VkPipeline fft_pipeline = VK_NULL_HANDLE;
    VkPipeline assemble_pipeline = VK_NULL_HANDLE;
    VkPipeline couple_pipeline = VK_NULL_HANDLE;
    // The passes the last update_spectrum recorded (for tests and tools).
    std::vector<OceanPass> last_steps;

    bool init(const rhi::VkContext& ctx);
    void destroy(const rhi::VkContext& ctx);

    void update_spectrum(const rhi::VkContext& ctx, VkCommandBuffer cmd, float time, const OceanParams& params,
                         rhi::GpuProfiler* profiler, uint32_t slot);
    // Coupling over the active bricks of a liquid atlas (one workgroup each, indirect
    // from the atlas's args): the pings and collider count are the liquid solver's.
    // It reads the velocity and the level set of those bricks; over an atlas without
    // level sets (a gas atlas) nothing is recorded.
    void couple_fluid(VkCommandBuffer cmd, BrickAtlas& liquid, uint32_t velocity_ping, uint32_t levelset_ping,
                      uint32_t collider_count, rhi::GpuProfiler* profiler, uint32_t slot);
    // The same over a liquid solver's atlas with its current pings and collider count;
    // recorded after the solver's step.
    void couple_fluid(VkCommandBuffer cmd, LiquidSolver& liquid, rhi::GpuProfiler* profiler, uint32_t slot);

    // One FFT pass over the whole grid (256 workgroups), followed by a barrier; the
    // update records it four times. Public for the transform's test.
    void record_fft(VkCommandBuffer cmd, uint64_t source, uint64_t destination, uint32_t direction) const;
    std::array<uint64_t, kOceanSpectrumBuffers> spectrum_addresses() const;
    std::array<uint64_t, kOceanSpectrumBuffers> swell_addresses() const;
    // The swell tile's size as the last update_spectrum set it (for the renderer).
    float swell_patch_size() const { return swell_block.patch_size; }

private:
    // The four images: the patch's displacement and normal, then the swell tile's.
    std::array<rhi::GpuImage*, 4> images();
    bool create_pipelines(const rhi::VkContext& ctx);
    void write_block(uint32_t slot, bool force);
};

}  // namespace qh::sim
