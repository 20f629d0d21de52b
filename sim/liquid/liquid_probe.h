#pragma once
// A host copy of the GPU liquid as it stands, for the figures a user judges a run by
// (volume, particle count, peak speed, where the water is) and side-view images of
// it. The tests, the long-run table tool and anyone debugging the solver read the
// liquid through this one copy instead of each decoding the atlas again.
//
// Reading blocks on immediate readbacks: call it between submissions, never while
// a recorded step is pending.

#include <cstdint>
#include <filesystem>
#include <vector>

#include <glm/vec3.hpp>

#include "sim/liquid/liquid_particle.h"

namespace qh::rhi {
class VkContext;
}
namespace qh::io {
struct TriangleMesh;
}

namespace qh::sim {

struct LiquidSolver;

struct LiquidSnapshot {
    uint32_t counters[8] = {};          // the solver's particle counters, word 0 the live count
    std::vector<LiquidParticle> particles;
    int n = 0;                          // voxels per axis (the atlas is a cube of bricks)
    float h = 0.0f;                     // voxel size
    glm::vec3 lo{0.0f}, hi{0.0f};       // the domain box
    std::vector<float> phi;             // dense n^3, x fastest; kLevelSetOutside without a brick

    float phi_at(int x, int y, int z) const { return phi[size_t(x) + size_t(n) * (size_t(y) + size_t(n) * z)]; }
    size_t liquid_voxels() const;
};

// What a run is judged by at one moment.
struct LiquidFigures {
    // m^3 inside the level set's zero crossings, found by linear interpolation
    // between voxel centres along the grid lines of each axis (the walls mirror the
    // first and last voxel), averaged over the axes: a shallow layer of a few voxels
    // counts its partial top voxel instead of jumping by a whole layer as the surface
    // passes a voxel centre.
    double volume = 0.0;
    double voxel_volume = 0.0;    // m^3: liquid voxels times the voxel volume
    uint32_t particles = 0;
    float peak_speed = 0.0f;      // m/s, the fastest live particle
    glm::vec3 centre{0.0f};       // centre of the liquid voxels, in voxels
    bool finite = true;           // every particle and level-set value finite
};

// Reads the level set (dense, through the brick lookup) and the live particles.
LiquidSnapshot take_liquid_snapshot(const rhi::VkContext& ctx, const LiquidSolver& solver);
// The same from given pings, mid-step (LiquidSolver::step_traced): the level set of
// `levelset_ping` and, with `with_particles`, the first counters[0] particles of
// `particle_ping`.
LiquidSnapshot take_liquid_snapshot(const rhi::VkContext& ctx, const LiquidSolver& solver, uint32_t levelset_ping,
                                    uint32_t particle_ping, bool with_particles);

LiquidFigures measure_liquid(const LiquidSnapshot& s);

// Water near the open top: what water thrown up should not do is stay there.
struct LidFigures {
    double volume_above = 0.0;     // m^3 of liquid voxels whose centre lies above `level`
    size_t top_layer_voxels = 0;   // liquid voxels in the top voxel layer
    uint32_t particles_above = 0;  // live particles above `level`
};

LidFigures measure_lid(const LiquidSnapshot& s, float level);

// What keeps a surface mesh from being the closed surface of the level set it was
// made from, as a user meets it in an exported file or a render.
struct SurfaceMeshFigures {
    size_t triangles = 0;
    size_t duplicate_triangles = 0;  // triangles with the corners of an earlier one (by position)
    size_t edges_not_in_two = 0;     // index edges in one triangle or in three or more
    double enclosed_volume = 0.0;    // m^3, by the divergence theorem over the triangles
};

SurfaceMeshFigures measure_surface_mesh(const io::TriangleMesh& mesh);

// A side view (x across, z up) through voxel row y: the level set (blue inside, grey
// outside, darker toward the surface) with the particles of a one-voxel slab around
// the row in white. False when the PNG could not be written.
bool write_liquid_side_view(const std::filesystem::path& path, const LiquidSnapshot& s, int y);

}  // namespace qh::sim
