#pragma once
// Secondary particles (sparks and embers around a fire, spray above a liquid) kept
// and moved on the GPU: up to 65536 records of 48 bytes (sim/particles/secondary_particle.h)
// in two ping-pong buffers. Each step records
//   fill       the counter being built back to 0;
//   step       the live particles of buffer `particle_ping` move through the
//              velocity field of the frame's atlas into the other buffer (indirect
//              over the live count);
//   emit       new particles appended behind them, a rate-controlled count with a
//              fractional carry between steps (plan_particle_step);
//   finalise   the built count becomes the live count (at most the capacity word of
//              the parameter block) and the dispatch and draw arguments;
//   mirror     the counters copied into a host-readable mirror for read_stats;
// inside the profiler scope "Secondary Particles". The draw renders the live
// buffer as camera-facing quads, six vertices per particle, from one indirect draw.
//
// Where particles appear and how they move is written in the shaders' header
// comments (shaders/particles/). In liquid mode the emission reads the liquid
// atlas's level set (sim/grid/brick_atlas.h) to find the surface.
//
// Frames in flight: the parameter block is written once by init and never again,
// so steps of different frame slots can share it; the atlas header comes from the
// step's frame slot. Log tag "Sim". Main thread only.

#include <volk.h>

#include <array>
#include <cstdint>

#include <glm/mat4x4.hpp>

#include "rhi/gpu_buffer.h"
#include "sim/particles/particle_push.h"
#include "sim/particles/particle_settings.h"
#include "sim/particles/secondary_particle.h"

namespace qh::rhi {
class VkContext;
class GpuProfiler;
}

namespace qh::sim {

struct BrickAtlas;

inline constexpr float kParticleMinDt = 1e-4f;
inline constexpr float kParticleMaxDt = 0.05f;
inline constexpr float kParticleMaxRate = 250000.0f;      // particles per second
inline constexpr float kParticleMaxPending = 8192.0f;     // r never exceeds this
inline constexpr uint32_t kParticleMaxEmitPerStep = 4096;
inline constexpr uint32_t kParticleGroupSize = 64;        // invocations per workgroup
inline constexpr const char* kScopeSecondaryParticles = "Secondary Particles";
inline constexpr const char* kParticleBufferFailure = "Failed allocating GpuParticleSystem buffers.";
inline constexpr const char* kParticleInitFailure = "Failed to initialize GpuParticleSystem.";

// The emission of one step: r = min(min(rate, 250000) x h + carry, 8192), count =
// min(floor(r), 4096), carry = r - count. A carry that is not finite or negative
// counts as 0.
struct ParticleEmission {
    uint32_t count = 0;
    float carry = 0.0f;
};
ParticleEmission particle_emission(float emit_rate, float h, float carry);

// What one step records, from the settings and the frame's sources.
struct ParticleStepPlan {
    bool record = false;          // false: nothing at all (disabled, no pipeline, dt not finite)
    float h = 0.0f;               // dt clamped to [1e-4, 0.05]
    bool emit_pass = false;       // the emission dispatch is recorded (count > 0)
    uint32_t emit_count = 0;
    float carry = 0.0f;           // emit_carry after the step
    uint32_t emitter_count = 0;   // clamped to 16, the records the atlas buffers hold
    uint32_t collider_count = 0;  // clamped to 16
};

// Emission is considered only when `emit` is set, the rate is finite and positive
// and there is a source (an emitter record or the mesh emitter); otherwise the carry
// stays as it was. A dt that is not finite records nothing and keeps the carry.
ParticleStepPlan plan_particle_step(const ParticleSettings& settings, bool has_pipelines, float dt, bool emit,
                                    uint32_t emitter_count, uint32_t collider_count, bool mesh_emitter,
                                    float carry);

// The push blocks a step and a draw record. Settings that are not finite take
// their defaults; the emission parameters are at least 0.1 and 0.004.
ParticleStepPush particle_step_push(uint64_t atlas, uint64_t block, uint32_t ping, uint32_t velocity_ping,
                                    const ParticleStepPlan& plan, const ParticleSettings& settings, float time);
ParticleEmitPush particle_emit_push(uint64_t atlas, uint64_t block, uint32_t ping, uint32_t velocity_ping,
                                    const ParticleStepPlan& plan, const ParticleSettings& settings, uint32_t seed,
                                    float time);
ParticleRenderPush particle_render_push(const glm::mat4& view_proj, const glm::mat4& view, float glow, bool stylized,
                                        uint64_t particles);

struct ParticleStats {
    uint32_t live = 0;
    uint32_t capacity = kMaxSecondaryParticles;
};

struct GpuParticleSystem {
    std::array<rhi::GpuBuffer, 2> particle_buffers{};  // kMaxSecondaryParticles records each
    rhi::GpuBuffer counters;         // live, being built, dropped for capacity, 0
    rhi::GpuBuffer dispatch_args;    // (groups, 1, 1, 0)
    rhi::GpuBuffer draw_args;        // (6, live, 0, 0)
    rhi::GpuBuffer counters_mirror;  // host copy of the counters
    rhi::GpuBuffer particle_block;   // ParticleBlock
    ParticleBlock block;
    uint32_t particle_ping = 0;      // the buffer holding the live particles
    float emit_carry = 0.0f;
    VkPipelineLayout emit_layout = VK_NULL_HANDLE;
    VkPipeline emit_pipeline = VK_NULL_HANDLE;
    VkPipelineLayout step_layout = VK_NULL_HANDLE;
    VkPipeline step_pipeline = VK_NULL_HANDLE;
    VkPipelineLayout finalize_layout = VK_NULL_HANDLE;
    VkPipeline finalize_pipeline = VK_NULL_HANDLE;
    VkPipelineLayout render_layout = VK_NULL_HANDLE;
    VkPipeline render_pipeline = VK_NULL_HANDLE;

    // Creates everything and empties the system. False, with everything released,
    // when a buffer (ERROR kParticleBufferFailure), a shader or a pipeline fails,
    // or the emptying uploads fail; the caller then logs kParticleInitFailure.
    bool init(const rhi::VkContext& ctx);
    // No particles, ping and carry 0. False when an upload failed (the device is
    // then not in a known state until the next reset).
    bool reset(const rhi::VkContext& ctx);
    void destroy(const rhi::VkContext& ctx);

    // Records one step (see the file comment). `atlas` is the atlas of the solver
    // that drives the frame and velocity_ping its current velocity channel;
    // emitter_count and collider_count are the sizes of the frame's source lists.
    // `slot` is the frame slot of this recording (atlas header copy, profiler).
    void step(VkCommandBuffer cmd, BrickAtlas& atlas, const ParticleSettings& settings, uint32_t velocity_ping,
              uint32_t emitter_count, uint32_t collider_count, float dt, float time, uint32_t seed, bool emit,
              rhi::GpuProfiler* profiler, uint32_t slot);
    // Records the draw into an RGBA16F colour view and a D32 depth view, both in
    // their attachment layouts; the contents are loaded and kept. Nothing is
    // recorded without a pipeline, views or a size.
    void draw(VkCommandBuffer cmd, VkImageView color_view, VkImageView depth_view, VkExtent2D extent,
              const glm::mat4& view_proj, const glm::mat4& view, float glow, bool stylized) const;
    // The live count of the last copied step (at most 65536), 0 without a mirror.
    ParticleStats read_stats(const rhi::VkContext& ctx) const;

private:
    bool create_buffers(const rhi::VkContext& ctx);
    bool create_pipelines(const rhi::VkContext& ctx);
};

}  // namespace qh::sim
