// The CPU pyro kernels.
//
// Contents
//   shared constants
//   combustion     scalar, AVX2
//   divergence     scalar, AVX2
//   projection     scalar, AVX2
//   smoothing      scalar, AVX2
//   dispatchers
//
// This file is built for baseline x86-64; only the AVX2 functions carry a target
// attribute, so the program runs everywhere and picks them at run time. The whole
// project builds with -ffp-contract=off: the scalar forms never fuse, and the AVX2
// forms fuse exactly where they call an FMA intrinsic.
//
// Clamps are written as "x > lo ? x : lo" in the scalar forms, the order in which
// the AVX2 max/min instructions resolve a NaN, so both forms turn a NaN density,
// temperature or fuel into 0 instead of spreading it through the grid.

#include "sim/pyro/cpu_pyro_kernels.h"

#include "sim/simd_level.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Defined only for x86 targets; every AVX2 kernel and each dispatcher's SIMD branch sits under it,
// so any other target builds only the scalar forms.
#define QH_KERNELS_AVX2 1
#define QH_TARGET_AVX2 __attribute__((target("avx2,fma")))
#endif

namespace qh::sim {

namespace {

// ---- Shared constants --------------------------------------------------------------

constexpr int kRowStride = 10;     // halo index step along y
// A brick is 8 voxels a side with one halo voxel around it, so a halo block is 10 by 10 by 10
// (1000 entries, index x + 10 y + 100 z), while brick arrays hold 512 entries indexed x + 8 y + 64
// z. Brick voxel (0, 0, 0) sits at halo index 1 + 10 + 100 = 111.
constexpr int kSliceStride = 100;  // halo index step along z

// Halo index of brick voxel (0, y, z).
constexpr int halo_row(int y, int z) { return 1 + kRowStride * (y + 1) + kSliceStride * (z + 1); }

// Per-call values worked out once from the parameters, so the per-voxel code only multiplies,
// compares and clamps. The scalar form reads buoyancy, smoke_weight and dt; the AVX2 form reads
// lift and sink.
struct CombustionConstants {
    float lo;              // bottom of the ignition band
    float range;           // width of the band, at least 1e-6
    float inv_range;       // the AVX2 form multiplies by this instead of dividing
    float burn;            // fuel burned per call at full ignition
    float inv_dt;
    float cool;
    float decay;           // density dissipation over dt
    float fuel_decay;
    float lift;            // dt * buoyancy (AVX2 form)
    float sink;            // dt * smoke_weight (AVX2 form)
    float heat_release;
    float smoke_yield;
    float buoyancy;
    float smoke_weight;
    float dt;
};

// The ignition band runs from 0.75 to 1.25 times the ignition temperature: with ignition 1.0 it
// spans 0.75 to 1.25, so range is 0.5 and inv_range is 2. A zero ignition temperature gives an
// empty band, and the 1e-6 floor keeps range from being zero.
CombustionConstants combustion_constants(float dt, float ignition_temperature, float burn_rate, float heat_release,
                                         float smoke_yield, float cooling, float dissipation, float buoyancy,
                                         float smoke_weight) {
    CombustionConstants c;
    c.lo = 0.75f * ignition_temperature;
    const float hi = 1.25f * ignition_temperature;
    c.range = std::max(hi - c.lo, 1e-6f);
    c.inv_range = 1.0f / c.range;
    c.burn = dt * burn_rate;
    // dt is floored at 1e-5, so a zero step gives a finite flame rate (burned times 1e5) instead
    // of a division by zero.
    c.inv_dt = 1.0f / std::max(dt, 1e-5f);
    c.cool = dt * cooling;
    c.decay = std::exp(-dissipation * dt);
    // Fuel decays at 0.15 times the density's rate. With dissipation 1 and dt 0.1, density keeps
    // exp(-0.1), about 0.905, per call and fuel keeps exp(-0.015), about 0.985.
    c.fuel_decay = std::exp(dissipation * -0.15f * dt);
    c.lift = dt * buoyancy;
    c.sink = dt * smoke_weight;
    c.heat_release = heat_release;
    c.smoke_yield = smoke_yield;
    c.buoyancy = buoyancy;
    c.smoke_weight = smoke_weight;
    c.dt = dt;
    return c;
}

// ---- Combustion ----------------------------------------------------------------------

inline void combustion_voxel(const CombustionConstants& c, float* density, float* temperature, float* fuel,
                             float* flame, float* velocity_z, int i) {
    // One voxel's update: burn first, then decay, cooling and buoyancy. The burn's heat and smoke
    // are in place before the decay and cooling act on them.
    float rho = density[i];
    float t_cur = temperature[i];
    float f = fuel[i];
    float burned = 0.0f;
    // Burning needs more than 0.002 fuel and a temperature above the band's bottom. Below either,
    // burned stays 0 and the voxel only decays, cools and gets buoyancy.
    if (f > 0.002f && t_cur > c.lo) {
        float t = (t_cur - c.lo) / c.range;
        t = t > 0.0f ? (t < 1.0f ? t : 1.0f) : 0.0f;
        // Smoothstep of the position in the band. At temperature 1.0 with ignition 1.0, t = 0.25 /
        // 0.5 = 0.5 and s = 0.25 × 2 = 0.5, so half of c.burn is offered.
        const float s = (t * t) * (3.0f - 2.0f * t);
        const float full = s * c.burn;
        // Never more than the fuel present, so the subtraction below leaves fuel at or above 0.
        burned = f < full ? f : full;
    }
    t_cur = t_cur + burned * c.heat_release;
    f = f - burned;
    rho = rho + burned * c.smoke_yield;
    // Flame holds the burn as a rate per second, burned / dt; the divergence kernel multiplies it
    // by the expansion source.
    flame[i] = burned * c.inv_dt;

    rho = rho * c.decay;
    rho = rho > 0.0f ? rho : 0.0f;
    // Cooling grows with the square of the temperature: t -= (1.4 t² + 0.35) · dt · cooling. The
    // result is then held in [0, 2.5].
    t_cur = t_cur - ((t_cur * 1.4f) * t_cur + 0.35f) * c.cool;
    t_cur = t_cur > 0.0f ? (t_cur < 2.5f ? t_cur : 2.5f) : 0.0f;
    // Uses the cooled, clamped temperature and the decayed density, so the vertical push follows
    // this call's end state: temperature pushes velocity_z up and density pulls it down.
    velocity_z[i] = velocity_z[i] + (t_cur * c.buoyancy - rho * c.smoke_weight) * c.dt;
    f = f * c.fuel_decay;
    f = f > 0.0f ? f : 0.0f;

    density[i] = rho;
    temperature[i] = t_cur;
    fuel[i] = f;
}

void cpu_combustion_brick_scalar(float* density, float* temperature, float* fuel, float* flame, float* velocity_z,
                                 const CombustionConstants& c) {
    // 512 is a multiple of 4, so the four-way unrolled loop covers the brick with no remainder.
    for (int i = 0; i < 512; i += 4) {
        combustion_voxel(c, density, temperature, fuel, flame, velocity_z, i);
        combustion_voxel(c, density, temperature, fuel, flame, velocity_z, i + 1);
        combustion_voxel(c, density, temperature, fuel, flame, velocity_z, i + 2);
        combustion_voxel(c, density, temperature, fuel, flame, velocity_z, i + 3);
    }
}

#if defined(QH_KERNELS_AVX2)

// The CombustionConstants fields the AVX2 form needs, each broadcast to all eight lanes.
struct CombustionVectors {
    __m256 lo, inv_range, burn, inv_dt, cool, decay, fuel_decay, lift, sink, heat_release, smoke_yield;
};

QH_TARGET_AVX2 inline void combustion_group_avx2(const CombustionVectors& c, float* density, float* temperature,
                                                 float* fuel, float* flame, float* velocity_z, int i) {
    const __m256 zero = _mm256_setzero_ps();
    const __m256 one = _mm256_set1_ps(1.0f);
    __m256 rho = _mm256_loadu_ps(density + i);
    __m256 t_cur = _mm256_loadu_ps(temperature + i);
    __m256 f = _mm256_loadu_ps(fuel + i);
    __m256 vz = _mm256_loadu_ps(velocity_z + i);

    // Per-lane form of the scalar gate. The ordered compares are false for NaN, so a NaN lane does
    // not burn.
    const __m256 burning = _mm256_and_ps(_mm256_cmp_ps(f, _mm256_set1_ps(0.002f), _CMP_GT_OQ),
                                         _mm256_cmp_ps(t_cur, c.lo, _CMP_GT_OQ));
    __m256 t = _mm256_mul_ps(_mm256_sub_ps(t_cur, c.lo), c.inv_range);
    t = _mm256_min_ps(_mm256_max_ps(t, zero), one);
    const __m256 s = _mm256_mul_ps(_mm256_mul_ps(t, t), _mm256_sub_ps(_mm256_set1_ps(3.0f), _mm256_mul_ps(_mm256_set1_ps(2.0f), t)));
    // Computed for every lane, then ANDed with the gate, so lanes outside it get burned = 0, as
    // the scalar branch leaves it.
    const __m256 burned = _mm256_and_ps(_mm256_min_ps(f, _mm256_mul_ps(s, c.burn)), burning);

    // Heat release and smoke yield are fused with the burn here, each in one rounding.
    t_cur = _mm256_fmadd_ps(c.heat_release, burned, t_cur);
    f = _mm256_sub_ps(f, burned);
    rho = _mm256_fmadd_ps(c.smoke_yield, burned, rho);
    _mm256_storeu_ps(flame + i, _mm256_mul_ps(burned, c.inv_dt));

    rho = _mm256_max_ps(_mm256_mul_ps(rho, c.decay), zero);
    const __m256 cooling_poly = _mm256_fmadd_ps(_mm256_mul_ps(t_cur, t_cur), _mm256_set1_ps(1.4f), _mm256_set1_ps(0.35f));
    t_cur = _mm256_sub_ps(t_cur, _mm256_mul_ps(cooling_poly, c.cool));
    t_cur = _mm256_min_ps(_mm256_max_ps(t_cur, zero), _mm256_set1_ps(2.5f));
    // The vertical push as two fused updates, vz + t·lift − rho·sink, with dt already folded into
    // lift and sink.
    vz = _mm256_fmadd_ps(t_cur, c.lift, vz);
    vz = _mm256_fnmadd_ps(rho, c.sink, vz);
    f = _mm256_max_ps(_mm256_mul_ps(f, c.fuel_decay), zero);

    _mm256_storeu_ps(density + i, rho);
    _mm256_storeu_ps(temperature + i, t_cur);
    _mm256_storeu_ps(fuel + i, f);
    _mm256_storeu_ps(velocity_z + i, vz);
}

// Unaligned loads cost nothing extra on aligned data (CpuBrickArray bricks are
// 64-byte aligned) and keep callers free to pass any brick-sized buffer.
QH_TARGET_AVX2 void cpu_combustion_brick_avx2(float* density, float* temperature, float* fuel, float* flame,
                                              float* velocity_z, const CombustionConstants& k) {
    // The broadcasts are done once per brick and shared by all 64 groups of eight voxels.
    CombustionVectors c;
    c.lo = _mm256_set1_ps(k.lo);
    c.inv_range = _mm256_set1_ps(k.inv_range);
    c.burn = _mm256_set1_ps(k.burn);
    c.inv_dt = _mm256_set1_ps(k.inv_dt);
    c.cool = _mm256_set1_ps(k.cool);
    c.decay = _mm256_set1_ps(k.decay);
    c.fuel_decay = _mm256_set1_ps(k.fuel_decay);
    c.lift = _mm256_set1_ps(k.lift);
    c.sink = _mm256_set1_ps(k.sink);
    c.heat_release = _mm256_set1_ps(k.heat_release);
    c.smoke_yield = _mm256_set1_ps(k.smoke_yield);
    // Two groups of 8 per step: 32 steps cover the 512 voxels.
    for (int i = 0; i < 512; i += 16) {
        combustion_group_avx2(c, density, temperature, fuel, flame, velocity_z, i);
        combustion_group_avx2(c, density, temperature, fuel, flame, velocity_z, i + 8);
    }
}

#endif

// ---- Divergence --------------------------------------------------------------------

void cpu_divergence_brick_scalar(const float* u, const float* v, const float* w, const int32_t* solid,
                                 const float* flame, float expansion, float* out) {
    // Velocities and solid flags are read in halo layout; flame and out are in brick layout. Each
    // voxel's velocity value is the flow through its lower face, so along each axis the divergence
    // is the face at h + 1 minus the face at h.
    for (int z = 0; z < 8; ++z) {
        for (int y = 0; y < 8; ++y) {
            const int row = halo_row(y, z);
            for (int x = 0; x < 8; ++x) {
                const int h = row + x;
                const int i = x + 8 * y + 64 * z;
                // Solid voxels get no right-hand side, so the smoothing, which also pins them to
                // 0, has nothing to solve there.
                if (solid[h] != 0) {
                    out[i] = 0.0f;
                    continue;
                }
                // A face against a solid voxel carries no flow. On the upper side the flag of h +
                // 1 zeroes u[h + 1]; on the lower side the flag of h − 1 zeroes u[h].
                const float dx = (solid[h + 1] != 0 ? 0.0f : u[h + 1]) - (solid[h - 1] != 0 ? 0.0f : u[h]);
                const float dy = (solid[h + kRowStride] != 0 ? 0.0f : v[h + kRowStride]) -
                                 (solid[h - kRowStride] != 0 ? 0.0f : v[h]);
                const float dz = (solid[h + kSliceStride] != 0 ? 0.0f : w[h + kSliceStride]) -
                                 (solid[h - kSliceStride] != 0 ? 0.0f : w[h]);
                // The right-hand side is source minus divergence, b = expansion·flame − div. The
                // smoothing then solves n·x − Σ neighbours = b for the pressure.
                out[i] = expansion * flame[i] - ((dx + dy) + dz);
            }
        }
    }
}

#if defined(QH_KERNELS_AVX2)

QH_TARGET_AVX2 inline __m256i load_flags(const int32_t* solid) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(solid));
}

// All-ones lanes where the flag is 0 (fluid).
QH_TARGET_AVX2 inline __m256 fluid_mask(const int32_t* solid) {
    // Used as an AND mask, this turns the loaded float into 0 in solid lanes: the vector form of
    // the scalar "? 0.0f :" choices.
    return _mm256_castsi256_ps(_mm256_cmpeq_epi32(load_flags(solid), _mm256_setzero_si256()));
}

QH_TARGET_AVX2 void cpu_divergence_brick_avx2(const float* u, const float* v, const float* w, const int32_t* solid,
                                              const float* flame, float expansion, float* out) {
    const __m256 expand = _mm256_set1_ps(expansion);
    // XOR with −0.0 flips only the sign bit, so it negates every lane exactly.
    const __m256 sign = _mm256_set1_ps(-0.0f);
    for (int z = 0; z < 8; ++z) {
        for (int y = 0; y < 8; ++y) {
            const int h = halo_row(y, z);
            const int i = 8 * y + 64 * z;
            // A whole row of eight x voxels is handled at once. Offsetting by ±1 shifts the row by
            // one lane, so the row's outer neighbours come from the halo columns.
            const __m256 dx = _mm256_sub_ps(_mm256_and_ps(fluid_mask(solid + h + 1), _mm256_loadu_ps(u + h + 1)),
                                            _mm256_and_ps(fluid_mask(solid + h - 1), _mm256_loadu_ps(u + h)));
            const __m256 dy =
                _mm256_sub_ps(_mm256_and_ps(fluid_mask(solid + h + kRowStride), _mm256_loadu_ps(v + h + kRowStride)),
                              _mm256_and_ps(fluid_mask(solid + h - kRowStride), _mm256_loadu_ps(v + h)));
            const __m256 dz = _mm256_sub_ps(
                _mm256_and_ps(fluid_mask(solid + h + kSliceStride), _mm256_loadu_ps(w + h + kSliceStride)),
                _mm256_and_ps(fluid_mask(solid + h - kSliceStride), _mm256_loadu_ps(w + h)));
            const __m256 sum = _mm256_add_ps(_mm256_add_ps(dx, dy), dz);
            // sum - expansion * flame in one rounding, then negated.
            const __m256 negated = _mm256_fnmadd_ps(expand, _mm256_loadu_ps(flame + i), sum);
            const __m256 result = _mm256_xor_ps(negated, sign);
            // The fluid mask of h writes 0 at solid voxels, as the scalar branch does.
            _mm256_storeu_ps(out + i, _mm256_and_ps(result, fluid_mask(solid + h)));
        }
    }
}

#endif

// ---- Projection --------------------------------------------------------------------

void cpu_project_brick_scalar(const float* p, const int32_t* solid, float* velocity_x, float* velocity_y,
                              float* velocity_z) {
    // Subtracts the pressure difference across each voxel's lower face from that face's velocity.
    // Pressure and flags are in halo layout; the velocities are in brick layout and updated in
    // place.
    for (int z = 0; z < 8; ++z) {
        for (int y = 0; y < 8; ++y) {
            const int row = halo_row(y, z);
            for (int x = 0; x < 8; ++x) {
                const int h = row + x;
                const int i = x + 8 * y + 64 * z;
                const bool here = solid[h] != 0;
                const float centre = here ? 0.0f : p[h];
                // A face with a solid on either side is set to 0 instead of corrected, so no flow
                // enters or leaves a solid.
                velocity_x[i] = here || solid[h - 1] != 0 ? 0.0f : velocity_x[i] - (centre - p[h - 1]);
                velocity_y[i] = here || solid[h - kRowStride] != 0 ? 0.0f : velocity_y[i] - (centre - p[h - kRowStride]);
                velocity_z[i] =
                    here || solid[h - kSliceStride] != 0 ? 0.0f : velocity_z[i] - (centre - p[h - kSliceStride]);
            }
        }
    }
}

#if defined(QH_KERNELS_AVX2)

QH_TARGET_AVX2 void cpu_project_brick_avx2(const float* p, const int32_t* solid, float* velocity_x,
                                           float* velocity_y, float* velocity_z) {
    for (int z = 0; z < 8; ++z) {
        for (int y = 0; y < 8; ++y) {
            const int h = halo_row(y, z);
            const int i = 8 * y + 64 * z;
            // Unlike the scalar form, the corrected velocity is computed for every lane. The faces
            // at solids are zeroed afterwards by the two masks at the store.
            const __m256 here = fluid_mask(solid + h);
            const __m256 centre = _mm256_and_ps(here, _mm256_loadu_ps(p + h));
            const __m256 vx = _mm256_sub_ps(_mm256_loadu_ps(velocity_x + i), _mm256_sub_ps(centre, _mm256_loadu_ps(p + h - 1)));
            const __m256 vy = _mm256_sub_ps(_mm256_loadu_ps(velocity_y + i),
                                            _mm256_sub_ps(centre, _mm256_loadu_ps(p + h - kRowStride)));
            const __m256 vz = _mm256_sub_ps(_mm256_loadu_ps(velocity_z + i),
                                            _mm256_sub_ps(centre, _mm256_loadu_ps(p + h - kSliceStride)));
            _mm256_storeu_ps(velocity_x + i, _mm256_and_ps(_mm256_and_ps(here, fluid_mask(solid + h - 1)), vx));
            _mm256_storeu_ps(velocity_y + i, _mm256_and_ps(_mm256_and_ps(here, fluid_mask(solid + h - kRowStride)), vy));
            _mm256_storeu_ps(velocity_z + i,
                            _mm256_and_ps(_mm256_and_ps(here, fluid_mask(solid + h - kSliceStride)), vz));
        }
    }
}

#endif

// ---- Smoothing ---------------------------------------------------------------------

// Index of b's row (y, z): in a halo block, or in a brick with kBrickRhs.
template <bool kBrickRhs>
constexpr int rhs_row(int y, int z) {
    // b's index for brick voxel (0, y, z). With y = 1 and z = 2 it is 8 + 128 = 136 in a brick and
    // 1 + 20 + 300 = 321 in a halo block.
    return kBrickRhs ? 8 * y + 64 * z : halo_row(y, z);
}

// Red-black Gauss-Seidel inside one brick. Only the 8³ interior of x is written and the halo is
// only read, so neighbour values stay fixed for the whole call. A voxel's six neighbours all have
// the other colour, so the order within a colour does not change the result.
template <bool kBrickRhs>
void cpu_smooth_brick_scalar(float* x, const float* b, const int32_t* solid, uint32_t iterations) {
    // A null solid halo stands for all fluid; this zero table has the 1000 entries of a halo
    // block.
    static const int32_t kAllFluid[1000] = {};
    if (solid == nullptr) solid = kAllFluid;
    for (uint32_t sweep = 0; sweep < iterations; ++sweep) {
        for (int colour = 0; colour < 2; ++colour) {
            for (int z = 0; z < 8; ++z) {
                for (int y = 0; y < 8; ++y) {
                    const int row = halo_row(y, z);
                    const float* b_row = b + rhs_row<kBrickRhs>(y, z);
                    // Starting x at (colour + y + z) & 1 visits exactly the voxels whose x + y + z
                    // has the parity of colour.
                    for (int xi = (colour + y + z) & 1; xi < 8; xi += 2) {
                        const int h = row + xi;
                        // Solid voxels are pinned to 0, which the neighbour sum below relies on.
                        if (solid[h] != 0) {
                            x[h] = 0.0f;
                            continue;
                        }
                        // Each fluid neighbour adds one to the diagonal. A solid neighbour's face
                        // carries no flow and drops out.
                        const int fluid_neighbours = (solid[h + 1] == 0) + (solid[h - 1] == 0) +
                                                     (solid[h - kRowStride] == 0) + (solid[h + kRowStride] == 0) +
                                                     (solid[h - kSliceStride] == 0) + (solid[h + kSliceStride] == 0);
                        // A fluid voxel walled in on all six sides has no equation to relax, so it
                        // keeps its value.
                        if (fluid_neighbours == 0) continue;
                        // All six neighbours are summed, solid ones included. This equals the sum
                        // over fluid neighbours as long as x is 0 at each solid voxel.
                        const float sum = x[h + 1] + x[h - 1] + x[h - kRowStride] + x[h + kRowStride] +
                                          x[h - kSliceStride] + x[h + kSliceStride] + b_row[xi];
                        // Solves n·x − Σ = b for x. With four fluid neighbours of value 1 and b =
                        // 2, the voxel gets (4 + 2) / 4 = 1.5.
                        x[h] = sum / static_cast<float>(fluid_neighbours);
                    }
                }
            }
        }
    }
}

#if defined(QH_KERNELS_AVX2)

// The six neighbours of the halo row at h plus the row's right-hand side, added in
// the order the scalar smoothing uses.
template <bool kBrickRhs>
QH_TARGET_AVX2 inline __m256 neighbours_plus_rhs_avx2(const float* x, const float* b, int h, int y, int z) {
    return _mm256_add_ps(
        _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_loadu_ps(x + h - kRowStride), _mm256_loadu_ps(x + h + kRowStride)),
                                    _mm256_add_ps(_mm256_loadu_ps(x + h - 1), _mm256_loadu_ps(x + h + 1))),
                      _mm256_add_ps(_mm256_loadu_ps(x + h - kSliceStride), _mm256_loadu_ps(x + h + kSliceStride))),
        _mm256_loadu_ps(b + rhs_row<kBrickRhs>(y, z)));
}

// Each row of eight is relaxed in one step: the sum is formed from the row as it stood, then only
// this colour's lanes are stored. This matches the voxel-by-voxel order, because same-coloured
// voxels of a row never read each other; their x neighbours are of the other colour.
template <bool kBrickRhs>
QH_TARGET_AVX2 void cpu_smooth_brick_avx2(float* x, const float* b, const int32_t* solid, uint32_t iterations) {
    // Lanes of a row that hold even or odd x.
    const __m256 even_lanes = _mm256_castsi256_ps(_mm256_setr_epi32(-1, 0, -1, 0, -1, 0, -1, 0));
    // Lane k holds x = k, so even_lanes picks x = 0, 2, 4, 6 and odd_lanes picks x = 1, 3, 5, 7.
    const __m256 odd_lanes = _mm256_castsi256_ps(_mm256_setr_epi32(0, -1, 0, -1, 0, -1, 0, -1));
    const __m256i six = _mm256_set1_epi32(6);
    const __m256 one = _mm256_set1_ps(1.0f);
    if (solid == nullptr) {
        // Every voxel has six fluid neighbours: the same sum divided by 6.
        const __m256 six_neighbours = _mm256_set1_ps(6.0f);
        for (uint32_t sweep = 0; sweep < iterations; ++sweep) {
            for (int colour = 0; colour < 2; ++colour) {
                for (int z = 0; z < 8; ++z) {
                    for (int y = 0; y < 8; ++y) {
                        const int h = halo_row(y, z);
                        // Even lanes when colour + y + z is even: the same parity rule as the
                        // scalar start index.
                        const __m256 lanes = ((colour + y + z) & 1) == 0 ? even_lanes : odd_lanes;
                        const __m256 sum = neighbours_plus_rhs_avx2<kBrickRhs>(x, b, h, y, z);
                        _mm256_storeu_ps(x + h, _mm256_blendv_ps(_mm256_loadu_ps(x + h), _mm256_div_ps(sum, six_neighbours), lanes));
                    }
                }
            }
        }
        return;
    }
    for (uint32_t sweep = 0; sweep < iterations; ++sweep) {
        for (int colour = 0; colour < 2; ++colour) {
            for (int z = 0; z < 8; ++z) {
                for (int y = 0; y < 8; ++y) {
                    const int h = halo_row(y, z);
                    const __m256 lanes = ((colour + y + z) & 1) == 0 ? even_lanes : odd_lanes;
                    const __m256 centre = _mm256_loadu_ps(x + h);
                    const __m256 sum = neighbours_plus_rhs_avx2<kBrickRhs>(x, b, h, y, z);
                    const int32_t* s = solid + h;
                    // The number of solid neighbours, found by adding the flags. Six minus it is
                    // the scalar's fluid count when each flag is 0 or 1.
                    const __m256i solid_count = _mm256_add_epi32(
                        _mm256_add_epi32(_mm256_add_epi32(load_flags(s - kRowStride), load_flags(s + kRowStride)),
                                         _mm256_add_epi32(load_flags(s - 1), load_flags(s + 1))),
                        _mm256_add_epi32(load_flags(s - kSliceStride), load_flags(s + kSliceStride)));
                    const __m256i count = _mm256_sub_epi32(six, solid_count);
                    // The divisor is floored at 1 so a lane with no fluid neighbour does not
                    // divide by zero. has_fluid then keeps its old value, as the scalar skip does.
                    const __m256 divided = _mm256_div_ps(sum, _mm256_max_ps(_mm256_cvtepi32_ps(count), one));
                    const __m256 has_fluid = _mm256_castsi256_ps(_mm256_cmpgt_epi32(count, _mm256_setzero_si256()));
                    __m256 updated = _mm256_blendv_ps(centre, divided, has_fluid);
                    // Solid lanes become 0 before the colour blend, as the scalar form pins them.
                    updated = _mm256_and_ps(updated, fluid_mask(solid + h));
                    // Lanes of the other colour keep the value loaded before the update.
                    _mm256_storeu_ps(x + h, _mm256_blendv_ps(centre, updated, lanes));
                }
            }
        }
    }
}

#endif

}  // namespace

// ---- Dispatchers -------------------------------------------------------------------

void cpu_combustion_brick(float* density, float* temperature, float* fuel, float* flame, float* velocity_z,
                          float dt, float ignition_temperature, float burn_rate, float heat_release,
                          float smoke_yield, float cooling, float dissipation, float buoyancy, float smoke_weight,
                          bool force_scalar) {
    // The constants are rebuilt on every call, that is, once per brick.
    const CombustionConstants constants = combustion_constants(dt, ignition_temperature, burn_rate, heat_release,
                                                               smoke_yield, cooling, dissipation, buoyancy,
                                                               smoke_weight);
#if defined(QH_KERNELS_AVX2)
    // The AVX2 form runs only when use_simd_kernels returns true for this force_scalar. Otherwise,
    // and on every non-x86 build, the scalar form runs.
    if (use_simd_kernels(force_scalar)) {
        cpu_combustion_brick_avx2(density, temperature, fuel, flame, velocity_z, constants);
        return;
    }
#endif
    (void)force_scalar;
    cpu_combustion_brick_scalar(density, temperature, fuel, flame, velocity_z, constants);
}

// The three velocity halos and the solid halo are 1000-entry halo blocks. Flame and out are
// 512-entry bricks in x + 8 y + 64 z order.
void cpu_divergence_brick(const float* u_halo, const float* v_halo, const float* w_halo, const int32_t* solid_halo,
                          const float* flame, float expansion, float* out, bool force_scalar) {
#if defined(QH_KERNELS_AVX2)
    if (use_simd_kernels(force_scalar)) {
        cpu_divergence_brick_avx2(u_halo, v_halo, w_halo, solid_halo, flame, expansion, out);
        return;
    }
#endif
    (void)force_scalar;
    cpu_divergence_brick_scalar(u_halo, v_halo, w_halo, solid_halo, flame, expansion, out);
}

// pressure_halo and solid_halo are in halo layout; the three velocity arrays are in brick layout
// and corrected in place.
void cpu_project_brick(const float* pressure_halo, const int32_t* solid_halo, float* velocity_x, float* velocity_y,
                       float* velocity_z, bool force_scalar) {
#if defined(QH_KERNELS_AVX2)
    if (use_simd_kernels(force_scalar)) {
        cpu_project_brick_avx2(pressure_halo, solid_halo, velocity_x, velocity_y, velocity_z);
        return;
    }
#endif
    (void)force_scalar;
    cpu_project_brick_scalar(pressure_halo, solid_halo, velocity_x, velocity_y, velocity_z);
}

// The right-hand side is in halo layout. A null solid_halo means all fluid in both forms.
void cpu_smooth_brick(float* x_halo, const float* b_halo, const int32_t* solid_halo, uint32_t iterations,
                      bool force_scalar) {
#if defined(QH_KERNELS_AVX2)
    if (use_simd_kernels(force_scalar)) {
        cpu_smooth_brick_avx2<false>(x_halo, b_halo, solid_halo, iterations);
        return;
    }
#endif
    (void)force_scalar;
    cpu_smooth_brick_scalar<false>(x_halo, b_halo, solid_halo, iterations);
}

// The same smoothing with the right-hand side as a plain 512-entry brick, indexed through
// rhs_row's brick form.
void cpu_smooth_brick_brick_rhs(float* x_halo, const float* b_brick, const int32_t* solid_halo, uint32_t iterations,
                                bool force_scalar) {
#if defined(QH_KERNELS_AVX2)
    if (use_simd_kernels(force_scalar)) {
        cpu_smooth_brick_avx2<true>(x_halo, b_brick, solid_halo, iterations);
        return;
    }
#endif
    (void)force_scalar;
    cpu_smooth_brick_scalar<true>(x_halo, b_brick, solid_halo, iterations);
}

}  // namespace qh::sim
