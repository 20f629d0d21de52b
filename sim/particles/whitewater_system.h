#pragma once
// Spray, foam and bubbles over a liquid, on the GPU: up to kWhitewaterCapacity
// particles (sim/particles/whitewater_particle.h) in two ping-pong buffers. Each step records,
// into the caller's command buffer, a step pass that moves the live particles of one
// buffer into the other (dropping the dead), an emit pass that adds particles where
// the liquid's surface is fast, convex and moving outwards or where its flow closes
// and shears, and a finalise pass that turns the count into the dispatch arguments
// of the next step and the draw arguments of the renderer's sprites (six vertices,
// one instance per particle). After the liquid's surface mesh is made, a surface
// pass lays the live particles onto its vertices as a density (the water material's
// foam where the surface broke up). The liquid is reached only through the atlas header
// (level set and current velocity channel) and the particles only through the
// parameter block; records and counter words: sim/particles/whitewater_push.h, the rules of
// motion and emission: shaders/liquid/whitewater_*.comp.
//
// Frames in flight: the parameter block has one copy, written by init and
// set_capacity only; the step rewrites nothing on the host.

#include <volk.h>

#include <array>
#include <cstdint>

#include "rhi/gpu_buffer.h"
#include "sim/particles/whitewater_push.h"

namespace qh::rhi {
class VkContext;
}

namespace qh::sim {

struct BrickAtlas;
struct LiquidSolver;
struct SurfaceMesher;

inline constexpr uint32_t kWhitewaterPipelineCount = 4;
// Emission needs a rate above this.
inline constexpr float kWhitewaterMinRate = 1e-4f;
// Limits of what a step passes to the shaders (any finite value within them is
// used as given).
inline constexpr float kWhitewaterMaxDt = 1.0f;
inline constexpr float kWhitewaterMaxRate = 1000.0f;

// Values index the pipelines (created in this order).
enum class WhitewaterPass : uint32_t { Emit = 0, Step = 1, Finalize = 2, Surface = 3 };

// What one step records: the passes in order and the dt and rate they get (a
// non-finite dt becomes 0, a non-finite or negative rate 0, both clamped to their
// limits).
struct WhitewaterStepPlan {
    std::array<WhitewaterPass, 3> passes{};
    uint32_t pass_count = 0;
    float dt = 0.0f;
    float rate = 0.0f;
    bool emits() const;
};
WhitewaterStepPlan whitewater_step_plan(float dt, float rate, bool enabled);

struct WhitewaterSystem {
    WhitewaterParams params;
    std::array<rhi::GpuBuffer, 2> particle_buffers{};
    rhi::GpuBuffer counters;
    rhi::GpuBuffer dispatch_args;
    rhi::GpuBuffer draw_args;
    rhi::GpuBuffer counters_mirror;
    rhi::GpuBuffer param_buffer;
    std::array<VkPipelineLayout, kWhitewaterPipelineCount> layouts{};
    std::array<VkPipeline, kWhitewaterPipelineCount> pipelines{};
    uint32_t particle_ping = 0;
    WhitewaterStepPlan last_plan;  // what the last step recorded

    // Buffers, parameter block and pipelines, then reset; false (after destroy) on
    // any failure, the reset's uploads included.
    bool init(const rhi::VkContext& ctx);
    // No particles: counters {0, 0, 0, 0}, dispatch arguments {0, 1, 1, 0}, draw
    // arguments {6, 0, 0, 0}, zeroed mirror. False when an upload failed.
    bool reset(const rhi::VkContext& ctx);
    // Lowers (or restores) the capacity in the parameter block, at most
    // kWhitewaterCapacity. The block has one copy: call it only while no recorded
    // step is pending.
    void set_capacity(const rhi::VkContext& ctx, uint32_t capacity);
    // Records one step over the liquid of `atlas` (frame_slot as for the atlas):
    // dt the liquid step's length, rate scales the emission, seed varies it, enabled
    // switches it. Nothing is recorded before init or for an atlas without buffers.
    void step(VkCommandBuffer cmd, BrickAtlas& atlas, uint32_t frame_slot, uint32_t velocity_ping,
              uint32_t levelset_ping, float dt, float rate, uint32_t collider_count, uint32_t seed, bool enabled);
    // The same over a liquid solver's atlas (its step calls this after the substeps).
    void step(VkCommandBuffer cmd, LiquidSolver& solver, uint32_t frame_slot, uint32_t velocity_ping,
              uint32_t levelset_ping, float dt, float rate, uint32_t collider_count, uint32_t seed, bool enabled);
    // Records the surface pass: adds the live particles' density to the whitewater
    // word of every vertex of `mesher`'s mesh within reach of them
    // (shaders/liquid/whitewater_surface.comp). Record it after the mesher's record
    // of the same liquid, which zeroes the words; the vertex buffer is then ready
    // for the draw. Nothing is recorded before init or without an atlas or mesh.
    void record_surface_density(VkCommandBuffer cmd, BrickAtlas& atlas, uint32_t frame_slot,
                                const SurfaceMesher& mesher) const;
    void copy_counts(VkCommandBuffer cmd) const;
    // The live count of the last copy_counts that completed; 0 without a mirror.
    uint32_t read_count(const rhi::VkContext& ctx) const;
    // The live count read back now; 0 when that fails.
    uint32_t read_count_immediate(const rhi::VkContext& ctx) const;
    void destroy(const rhi::VkContext& ctx);

    // The buffer holding the live particles (for the renderer's sprites).
    const rhi::GpuBuffer& current_particles() const { return particle_buffers[particle_ping & 1u]; }
};

}  // namespace qh::sim
