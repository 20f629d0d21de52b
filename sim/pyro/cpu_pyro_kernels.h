#pragma once
// The per-brick arithmetic of the CPU pyro solver: combustion with buoyancy,
// velocity divergence, pressure-gradient projection and red-black relaxation. Each
// has a scalar and an AVX2+FMA form; these dispatchers pick the AVX2 form when
// use_simd_kernels(force_scalar) allows it.
//
// Bricks are 512 floats, voxel (x, y, z) at x + 8y + 64z. Halo blocks are 10^3
// entries with brick voxel (x, y, z) at (x + 1) + 10 (y + 1) + 100 (z + 1); the solid
// halo holds int32 flags that are exactly 1 (solid) or 0 (fluid). Velocity
// component x stored at voxel i is the flow through the face between voxel i - 1
// and voxel i (likewise y and z); a face touching a solid voxel carries no flow.
//
// The two forms compute the same formulas and differ only in rounding where the
// AVX2 form fuses multiply-adds or sums in another order; the projection is
// bit-identical. Every kernel is a pure function of its arguments.

#include <cstdint>

namespace qh::sim {

// Burns fuel above the ignition band, releases heat and smoke, cools, dissipates
// and adds buoyancy to velocity_z; all five bricks are updated in place and flame
// is overwritten with the burn rate of this call.
void cpu_combustion_brick(float* density, float* temperature, float* fuel, float* flame, float* velocity_z,
                          float dt, float ignition_temperature, float burn_rate, float heat_release,
                          float smoke_yield, float cooling, float dissipation, float buoyancy, float smoke_weight,
                          bool force_scalar);

// out = expansion * flame - divergence of the face velocities (unit spacing);
// 0 in solid voxels.
void cpu_divergence_brick(const float* u_halo, const float* v_halo, const float* w_halo, const int32_t* solid_halo,
                          const float* flame, float expansion, float* out, bool force_scalar);

// Subtracts the pressure gradient from the face velocities; faces touching a solid
// voxel get 0.
void cpu_project_brick(const float* pressure_halo, const int32_t* solid_halo, float* velocity_x, float* velocity_y,
                       float* velocity_z, bool force_scalar);

// `iterations` red-black Gauss-Seidel sweeps of n x - sum(neighbours) = b on the
// 512 inner entries of x_halo (its border stays as gathered). A null solid_halo
// stands for a halo without solid voxels (same result as one of zeros).
void cpu_smooth_brick(float* x_halo, const float* b_halo, const int32_t* solid_halo, uint32_t iterations,
                      bool force_scalar);
// The same with b as a brick instead of a halo block (same bits).
void cpu_smooth_brick_brick_rhs(float* x_halo, const float* b_brick, const int32_t* solid_halo, uint32_t iterations,
                                bool force_scalar);

}  // namespace qh::sim
