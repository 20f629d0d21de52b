#pragma once
// Pass 1 of every CPU pyro substep: kill boxes, then the emitters, blended into the
// current copies of the atlas's fields brick by brick.
//
// For each voxel (z, then y, then x) with centre p:
//   1. solid voxels are skipped;
//   2. the first enabled kill box (force-field type 10) that holds p zeroes the
//      velocity, the scalars, the colour, the tint weight and the flame, and no
//      emitter touches the voxel;
//   3. every enabled emitter in list order whose shape holds p raises the voxel
//      towards its values with strength K = clamp(max(0.2, 1 + noise x noise_mask)
//      x J, 0, 1.5), J = 1 - the shape's normalised distance: velocity 45 % K of the
//      way to the emitter's velocity, density, temperature and fuel raised to at
//      least K x rate (rates are levels, not amounts per second), and the smoke
//      colour pulled towards the tint.
// Pressure and divergence are never touched.
//
// Also here: the force-field half of pass 2, brick by brick.

#include "sim/solver_records.h"

#include <glm/vec3.hpp>

#include <cstdint>
#include <vector>

namespace qh {
class JobSystem;
}

namespace qh::sim {

struct CpuSparseAtlas;

// Emitter shape indices (the nearest integer of GpuEmitter::shape; any other value,
// including a non-finite one, is a torus).
enum class EmitterShape : int32_t { Sphere = 0, Box = 1, Cylinder = 2, Cone = 3, Torus = 4 };
EmitterShape emitter_shape(float shape);

// Normalised distance I of offset d from the emitter's centre: 0 at the core, towards
// 1 at the surface. False when d lies outside the shape.
bool emitter_shape_distance(const GpuEmitter& emitter, const glm::vec3& d, float& normalized_distance);

// Half size per axis of a box around the emitter's position that holds every offset
// emitter_shape_distance accepts, with room for rounding. Voxels whose centre and
// lower faces lie beyond it are left alone by the emitter.
glm::vec3 emitter_reach_box(const GpuEmitter& emitter);

// Whether the box of kill-box record `field` (type 10) holds world point p. Half sizes
// are falloff, frequency and swirl, each replaced by max(0.05, radius) when not
// above 0.001.
bool kill_box_contains(const GpuForceField& field, const glm::vec3& p);

// The pass body for one active brick: writes only the brick's voxels in copies
// velocity_ping and scalar_ping, and flame.
void emit_into_brick(CpuSparseAtlas& atlas, uint32_t slot, const std::vector<GpuEmitter>& emitters,
                     const std::vector<GpuCollider>& colliders, const std::vector<GpuForceField>& force_fields,
                     float sim_time);

// The whole pass: emit_into_brick over active_list, in parallel one brick per chunk
// when a pool is given, dealt out in `order` (entries of active_list, see
// order_by_layer) when one is given.
void run_emission_pass(CpuSparseAtlas& atlas, JobSystem* jobs, const std::vector<GpuEmitter>& emitters,
                       const std::vector<GpuCollider>& colliders, const std::vector<GpuForceField>& force_fields,
                       float sim_time, const uint32_t* order = nullptr);

// ---- Pass 2, its force-field half ------------------------------------------------------

// Adds force_field_acceleration x dt to the current velocity of every voxel of brick
// `slot` (z, then y, then x), evaluated at the voxel centre with that voxel's current
// velocity. Writes only that brick, so bricks can run in parallel.
void apply_force_fields_to_brick(CpuSparseAtlas& atlas, uint32_t slot, const std::vector<GpuForceField>& fields,
                                 float t, float dt);

}  // namespace qh::sim
