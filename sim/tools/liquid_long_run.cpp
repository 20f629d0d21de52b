// Runs the dam break on the GPU liquid solver (the device the loader picks) for
// seconds of simulated time and prints what a user would judge it by, every quarter
// second: the level-set volume (and its change from the start; then the change of
// the liquid voxel count, which jumps by a layer on a shallow grid), the live particles,
// the fastest particle, the centre of the liquid and the particles in the top tenth
// of the box (the top is open). With --images it writes a side
// view through the middle row (blue liquid, white particles) at each printed time.
//
//   qh_liquid_long_run [--preset 0] [--bricks 8] [--seconds 3] [--substeps 2] [--vcycles 4]
//                      [--surface-tension 0.15] [--flip 0.85] [--every 0.25]
//                      [--images <folder>] [--stages] [--timing] [--profile]
//                      [--dump <folder>] [--volume-rate 10] [--each-step] [--whitewater]
//
// With --stages every step runs pass by pass (slower) and each row adds where the
// level-set volume changed since the last row, in % of the start volume: the grid
// advection, the merge with the particle level set, the re-initialisation; then
// the particles in air voxels and, per liquid voxel that holds particles, the mean
// count on the floor layer, the wall layers and elsewhere, and the particles held
// at the floor or a wall by the last move.
//
// With --timing every step runs pass by pass as well and the run ends with the wall
// time of each kind of pass per substep (one submission each, so a pass's time is
// its device time plus one submission's overhead).
//
// With --profile every step is one submission of its own with the solver's GPU
// profiler scopes (substep 0 and each V-cycle phase of it) and the run ends with
// their mean device time per step.
//
// With --dump each row's snapshot is written raw (dump_snapshot) for offline study;
// with --stages as well, the last step of each row also writes the level set after
// its advection and after its merge and the particles before and after their move
// (one file each, the particles in the same order), from which one can measure how
// each region's particles are squeezed or spread by a move.
//
// With --each-step every step is submitted and judged on its own, as a user playing
// the scene sees every frame: the surface mesh the renderers and exporters get
// (duplicate triangles, edges not in exactly two triangles, the volume it encloses
// against the level set's), the particles, the fastest one, the whitewater and the
// water near the open top (above 7/8 of the height, and in the top voxel layer).
// Each row then shows the worst of its steps. --whitewater turns the whitewater on
// and adds a line per row: the live whitewater by kind, births, deaths and births
// refused for want of room per second since the last row, and the first time the
// count reached the capacity; with --images as well, a side view of the whitewater
// at each printed time (all of it seen across the box over the liquid of the middle
// row: spray white, foam yellow, bubbles cyan, more opaque where denser).
//
// --volume-rate sets the volume control's rate (1/s, 0 = off: the level set's own
// drift).
//
// Every setting not given is the liquid's default (whitewater off: it does not feed
// back into the liquid and only costs time here).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <glm/common.hpp>
#include <glm/geometric.hpp>

#include "io/image/png_writer.h"
#include "io/mesh/mesh.h"
#include "rhi/gpu_profiler.h"
#include "rhi/vk_context.h"
#include "sim/liquid/liquid_probe.h"
#include "sim/liquid/liquid_solver.h"
#include "sim/particles/whitewater_particle.h"

namespace {

using namespace qh::sim;

struct Options {
    uint32_t bricks = 8;
    int32_t preset = 0;
    float seconds = 3.0f;
    float every = 0.25f;
    LiquidParams params;
    std::filesystem::path images;
    bool stages = false;
    bool timing = false;
    bool profile = false;
    bool each_step = false;
    std::filesystem::path dump;
    float volume_rate = kLiquidVolumeRate;
};

bool parse(int argc, char** argv, Options& o) {
    o.params.whitewater = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--stages" || arg == "--timing" || arg == "--profile") {
            (arg == "--stages" ? o.stages : arg == "--timing" ? o.timing : o.profile) = true;
            continue;
        }
        if (arg == "--each-step" || arg == "--whitewater") {
            (arg == "--each-step" ? o.each_step : o.params.whitewater) = true;
            continue;
        }
        if (i + 1 >= argc) return false;
        const char* value = argv[++i];
        if (arg == "--bricks") o.bricks = uint32_t(std::atoi(value));
        else if (arg == "--preset") o.preset = std::atoi(value);
        else if (arg == "--seconds") o.seconds = float(std::atof(value));
        else if (arg == "--every") o.every = float(std::atof(value));
        else if (arg == "--substeps") o.params.substeps = uint32_t(std::atoi(value));
        else if (arg == "--vcycles") o.params.pressure_vcycles = uint32_t(std::atoi(value));
        else if (arg == "--surface-tension") o.params.surface_tension = float(std::atof(value));
        else if (arg == "--flip") o.params.flip_ratio = float(std::atof(value));
        else if (arg == "--images") o.images = value;
        else if (arg == "--dump") o.dump = value;
        else if (arg == "--volume-rate") o.volume_rate = float(std::atof(value));
        else return false;
    }
    return o.bricks >= 1 && o.bricks <= 32 && o.seconds > 0.0f && o.every > 0.0f;
}

constexpr size_t kPassKinds = size_t(LiquidPass::update_activity) + 1;
constexpr const char* kPassNames[kPassKinds] = {
    "clear_liquid_cells", "mark_bricks",     "manage_bricks", "advect_grid",  "p2g",
    "p2g_normalize",      "levelset_reinit", "emit",          "forces",       "pressure",
    "g2p_advect",         "clear_compaction", "nb_compact",   "nb_reseed",    "finalize_counts",
    "update_activity",
};

// Particles in the top tenth of the box: the top is open, and water thrown past it
// leaves the simulation.
uint32_t particles_near_lid(const LiquidSnapshot& s) {
    const float level = s.hi.z - 0.1f * (s.hi.z - s.lo.z);
    uint32_t count = 0;
    for (const LiquidParticle& p : s.particles) count += p.position[2] > level ? 1u : 0u;
    return count;
}

void print_row(float t, const LiquidSnapshot& s, const LiquidFigures& f, double v0, double v0_voxels) {
    std::printf("%6.2f  %8.3f  %+7.1f%%  %+7.1f%%  %9u  %7.2f  %6.1f %6.1f %6.1f  %7u%s\n", double(t), f.volume,
                v0 > 0.0 ? 100.0 * (f.volume / v0 - 1.0) : 0.0,
                v0_voxels > 0.0 ? 100.0 * (f.voxel_volume / v0_voxels - 1.0) : 0.0, f.particles, double(f.peak_speed),
                double(f.centre.x), double(f.centre.y), double(f.centre.z), particles_near_lid(s),
                f.finite ? "" : "  NON-FINITE");
    std::fflush(stdout);
}

// The snapshot as raw data for offline study: n and the particle count (i32), the
// voxel size and the domain's low corner (f32), the level set (n^3 f32, x fastest),
// the particles (32 bytes each).
void dump_snapshot(const std::filesystem::path& path, const LiquidSnapshot& s) {
    FILE* f = std::fopen(path.string().c_str(), "wb");
    if (!f) return;
    const int32_t header[2] = {s.n, int32_t(s.particles.size())};
    std::fwrite(header, sizeof(header), 1, f);
    std::fwrite(&s.h, sizeof(float), 1, f);
    std::fwrite(&s.lo, sizeof(float), 3, f);
    std::fwrite(s.phi.data(), sizeof(float), s.phi.size(), f);
    std::fwrite(s.particles.data(), sizeof(LiquidParticle), s.particles.size(), f);
    std::fclose(f);
}

// Volume changes by stage, m^3, summed over the steps since the last row.
struct StageVolumes {
    double advect = 0.0, merge = 0.0, reinit = 0.0, other = 0.0;
};

// One step pass by pass, adding each level-set stage's change of volume to `sums`.
// With `dump` (a path prefix), also writes the level set after the advection (-adv)
// and after the merge (-merged), each with the particles of that moment, and the
// particles once moved (-moved, in the same order as in -merged).
bool traced_step(const qh::rhi::VkContext& ctx, LiquidSolver& solver, const LiquidParams& params,
                 StageVolumes& sums, const std::string& dump) {
    auto volume = [&](uint32_t levelset_ping) {
        return measure_liquid(take_liquid_snapshot(ctx, solver, levelset_ping, 0, false)).volume;
    };
    double last = volume(solver.levelset_ping);
    uint32_t reinits = 0;
    return solver.step_traced(ctx, params, [&](const LiquidStepEntry& e) {
        double* stage = nullptr;
        if (e.pass == LiquidPass::advect_grid) stage = &sums.advect;
        else if (e.pass == LiquidPass::p2g_normalize) stage = &sums.merge;
        else if (e.pass == LiquidPass::levelset_reinit && ++reinits % 4 == 0) stage = &sums.reinit;
        else if (e.pass == LiquidPass::update_activity) stage = &sums.other;
        if (!dump.empty() && e.substep == 0 &&
            (e.pass == LiquidPass::advect_grid || e.pass == LiquidPass::p2g_normalize ||
             e.pass == LiquidPass::g2p_advect)) {
            const char* suffix = e.pass == LiquidPass::advect_grid     ? "-adv.bin"
                                 : e.pass == LiquidPass::p2g_normalize ? "-merged.bin"
                                                                       : "-moved.bin";
            dump_snapshot(dump + suffix,
                          take_liquid_snapshot(ctx, solver, e.levelset_destination, e.particle_source, true));
        }
        if (!stage) return;
        const double v = volume(e.levelset_destination);
        *stage += v - last;
        last = v;
    });
}

// Where the particles sit against the level set and the walls.
void print_particle_layers(const LiquidSnapshot& s) {
    const int n = s.n;
    std::vector<uint16_t> count(size_t(n) * n * n, 0);
    uint32_t in_air = 0, held = 0;
    const float margin = 0.051f;  // voxels: the move holds particles 0.05 voxels inside
    for (const LiquidParticle& p : s.particles) {
        const glm::vec3 q = (glm::vec3(p.position[0], p.position[1], p.position[2]) - s.lo) / s.h;
        const glm::ivec3 v = glm::clamp(glm::ivec3(glm::floor(q)), glm::ivec3(0), glm::ivec3(n - 1));
        if (q.z < margin || q.x < margin || q.y < margin || q.x > float(n) - margin || q.y > float(n) - margin) {
            ++held;
        }
        if (!(s.phi_at(v.x, v.y, v.z) < 0.0f)) ++in_air;
        uint16_t& c = count[size_t(v.x) + size_t(n) * (size_t(v.y) + size_t(n) * v.z)];
        c = uint16_t(std::min(int(c) + 1, 65535));
    }
    double sum[3] = {}, voxels[3] = {};
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const uint16_t c = count[size_t(x) + size_t(n) * (size_t(y) + size_t(n) * z)];
                if (c == 0 || !(s.phi_at(x, y, z) < 0.0f)) continue;
                const int layer = z == 0 ? 0 : (x == 0 || y == 0 || x == n - 1 || y == n - 1) ? 1 : 2;
                sum[layer] += c;
                voxels[layer] += 1.0;
            }
    auto mean = [&](int k) { return voxels[k] > 0.0 ? sum[k] / voxels[k] : 0.0; };
    std::printf("        in air %6u  per voxel floor %5.2f walls %5.2f inside %5.2f  held %6u\n", in_air, mean(0),
                mean(1), mean(2), held);
}

// The worst of the steps of one row (--each-step).
struct StepWorst {
    uint32_t steps = 0;
    size_t duplicates = 0, edges_not_in_two = 0, top_layer_voxels = 0;
    double mesh_volume_error = 0.0;  // largest |enclosed / level set - 1|
    double volume_min = 1e30, volume_max = 0.0, volume_above = 0.0;
    uint32_t particles = 0, whitewater = 0;
    float peak_speed = 0.0f;
    LiquidParticle fastest{};   // the fastest particle of the row
    float fastest_phi = 0.0f;   // the level set at its voxel, in voxels
    bool mesh_ok = true;
};

// One step, then the surface mesh and the figures of the liquid it left.
bool judged_step(const qh::rhi::VkContext& ctx, LiquidSolver& solver, const LiquidParams& params, uint32_t step,
                 StepWorst& worst) {
    if (!ctx.immediate_submit([&](VkCommandBuffer cmd) {
            solver.step(ctx, cmd, params, {}, {}, {}, nullptr, step & 1u);
            solver.record_surface_nets(cmd, nullptr, step & 1u);
        })) {
        return false;
    }
    const LiquidSnapshot s = take_liquid_snapshot(ctx, solver);
    const LiquidFigures f = measure_liquid(s);
    const LidFigures lid = measure_lid(s, s.lo.z + 0.875f * (s.hi.z - s.lo.z));
    qh::io::TriangleMesh mesh;
    if (SurfaceMesher::read_back_mesh(ctx, solver.mesher, mesh, nullptr)) {
        const SurfaceMeshFigures m = measure_surface_mesh(mesh);
        worst.duplicates = std::max(worst.duplicates, m.duplicate_triangles);
        worst.edges_not_in_two = std::max(worst.edges_not_in_two, m.edges_not_in_two);
        if (f.volume > 0.0) {
            worst.mesh_volume_error = std::max(worst.mesh_volume_error, std::abs(m.enclosed_volume / f.volume - 1.0));
        }
    } else {
        worst.mesh_ok = false;
    }
    worst.steps += 1;
    worst.volume_min = std::min(worst.volume_min, f.volume);
    worst.volume_max = std::max(worst.volume_max, f.volume);
    worst.volume_above = std::max(worst.volume_above, lid.volume_above);
    worst.top_layer_voxels = std::max(worst.top_layer_voxels, lid.top_layer_voxels);
    worst.particles = std::max(worst.particles, f.particles);
    if (f.peak_speed > worst.peak_speed) {
        worst.peak_speed = f.peak_speed;
        for (const LiquidParticle& p : s.particles) {
            const glm::vec3 u(p.velocity[0], p.velocity[1], p.velocity[2]);
            if (glm::length(u) < f.peak_speed) continue;
            worst.fastest = p;
            const glm::ivec3 v = glm::clamp(
                glm::ivec3(glm::floor((glm::vec3(p.position[0], p.position[1], p.position[2]) - s.lo) / s.h)),
                glm::ivec3(0), glm::ivec3(s.n - 1));
            worst.fastest_phi = s.phi_at(v.x, v.y, v.z) / s.h;
            break;
        }
    }
    worst.whitewater = std::max(worst.whitewater, solver.read_stats_immediate(ctx).whitewater_particles);
    return true;
}

// The whitewater counters (live, being built, refused and born since the reset).
struct WhitewaterTally {
    uint32_t words[4] = {0, 0, 0, 0};
    uint32_t live() const { return words[kWhitewaterCounterLive]; }
    uint32_t refused() const { return words[kWhitewaterCounterRefused]; }
    uint32_t born() const { return words[kWhitewaterCounterBorn]; }
};

WhitewaterTally read_whitewater_tally(const qh::rhi::VkContext& ctx, const LiquidSolver& solver) {
    WhitewaterTally tally;
    if (solver.whitewater_system.counters.buffer) {
        qh::rhi::readback_buffer_immediate(ctx, solver.whitewater_system.counters, tally.words, sizeof(tally.words),
                                           0);
    }
    return tally;
}

std::vector<WhitewaterParticle> read_whitewater(const qh::rhi::VkContext& ctx, const LiquidSolver& solver,
                                                uint32_t live) {
    std::vector<WhitewaterParticle> particles(live);
    if (!particles.empty() &&
        !qh::rhi::readback_buffer_immediate(ctx, solver.whitewater_system.current_particles(), particles.data(),
                                            particles.size() * sizeof(WhitewaterParticle), 0)) {
        particles.clear();
    }
    return particles;
}

// Side view (x to the right, z up, 512 pixels) of every whitewater particle over the
// liquid of the middle row.
bool write_whitewater_side_view(const std::filesystem::path& path, const LiquidSnapshot& s,
                                const std::vector<WhitewaterParticle>& particles) {
    constexpr int kSize = 512;
    const int n = s.n;
    if (n <= 0) return false;
    std::vector<uint8_t> rgba(size_t(kSize) * kSize * 4);
    for (int row = 0; row < kSize; ++row) {
        for (int col = 0; col < kSize; ++col) {
            const int x = col * n / kSize, z = (kSize - 1 - row) * n / kSize;
            const bool liquid = s.phi_at(x, n / 2, z) < 0.0f;
            uint8_t* px = &rgba[(size_t(row) * kSize + col) * 4];
            px[0] = liquid ? 20 : 28;
            px[1] = liquid ? 60 : 28;
            px[2] = liquid ? 150 : 36;
            px[3] = 255;
        }
    }
    std::vector<uint32_t> hits(size_t(kSize) * kSize * 3, 0);
    const glm::vec3 extent = s.hi - s.lo;
    for (const WhitewaterParticle& p : particles) {
        const int col = int((p.position[0] - s.lo.x) / extent.x * kSize);
        const int row = int((s.hi.z - p.position[2]) / extent.z * kSize);
        if (col < 0 || row < 0 || col >= kSize || row >= kSize) continue;
        hits[(size_t(row) * kSize + size_t(col)) * 3 + std::min(uint32_t(whitewater_kind(p.kind)), 2u)] += 1;
    }
    const float colours[3][3] = {{255, 255, 255}, {255, 215, 70}, {70, 240, 255}};
    for (size_t i = 0; i < size_t(kSize) * kSize; ++i) {
        const uint32_t* h = &hits[i * 3];
        const uint32_t total = h[0] + h[1] + h[2];
        if (total == 0) continue;
        const float alpha = std::min(1.0f, 0.3f + float(total) / 6.0f);
        for (int c = 0; c < 3; ++c) {
            float colour = 0.0f;
            for (int k = 0; k < 3; ++k) colour += colours[k][c] * float(h[k]) / float(total);
            rgba[i * 4 + c] = uint8_t(float(rgba[i * 4 + c]) * (1.0f - alpha) + colour * alpha);
        }
    }
    return qh::io::write_png_rgba8(path, kSize, kSize, rgba.data());
}

// What happened to the whitewater between two tallies `seconds` apart, and the live
// particles by kind now.
void print_whitewater(const std::vector<WhitewaterParticle>& particles, const WhitewaterTally& before,
                      const WhitewaterTally& now, double seconds, float cap_time) {
    uint32_t kinds[3] = {0, 0, 0};
    for (const WhitewaterParticle& p : particles) kinds[std::min(uint32_t(whitewater_kind(p.kind)), 2u)] += 1;
    const double born = double(now.born() - before.born());
    const double died = double(before.live()) + born - double(now.live());
    const double per_second = seconds > 0.0 ? 1.0 / seconds : 0.0;
    std::printf("        whitewater %6u (spray %6u foam %6u bubbles %6u)  born %8.0f/s  died %8.0f/s  refused %8.0f/s",
                now.live(), kinds[0], kinds[1], kinds[2], born * per_second, died * per_second,
                double(now.refused() - before.refused()) * per_second);
    if (cap_time >= 0.0f) std::printf("  at capacity since %.2f s", double(cap_time));
    std::printf("\n");
    std::fflush(stdout);
}

void print_worst(const StepWorst& w, double v0, uint32_t p0) {
    std::printf("        worst of %u steps: volume %+5.1f%%..%+5.1f%%  particles %.2fx  peak %5.2f m/s  whitewater %6u"
                "  above 7/8 %.4f m^3  top layer %4zu voxels  mesh: dup %4zu  edges!=2 %4zu  |enclosed/levelset-1| "
                "%5.1f%%%s\n",
                w.steps, v0 > 0.0 ? 100.0 * (w.volume_min / v0 - 1.0) : 0.0,
                v0 > 0.0 ? 100.0 * (w.volume_max / v0 - 1.0) : 0.0, p0 ? double(w.particles) / p0 : 0.0,
                double(w.peak_speed), w.whitewater, w.volume_above, w.top_layer_voxels, w.duplicates,
                w.edges_not_in_two, 100.0 * w.mesh_volume_error, w.mesh_ok ? "" : "  (a mesh did not read back)");
    const LiquidParticle& p = w.fastest;
    std::printf("        fastest at (%.2f, %.2f, %.2f) m moving (%.1f, %.1f, %.1f) m/s, level set there %.1f voxels\n",
                double(p.position[0]), double(p.position[1]), double(p.position[2]), double(p.velocity[0]),
                double(p.velocity[1]), double(p.velocity[2]), double(w.fastest_phi));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: qh_liquid_long_run [--preset P] [--bricks N] [--seconds S] [--substeps K] [--vcycles V]\n"
                     "       [--surface-tension s] [--flip r] [--every S] [--images folder] [--stages] [--timing] [--profile]\n"
                     "       [--dump folder] [--volume-rate r] [--each-step] [--whitewater]\n");
        return 2;
    }
    qh::rhi::VkContext ctx;
    qh::rhi::VkContextDesc desc;
    desc.app_name = "qh_liquid_long_run";
    if (ctx.init(desc) != 0) {
        std::fprintf(stderr, "no Vulkan device\n");
        return 1;
    }
    BrickAtlasConfig config;
    config.dims = glm::uvec3(o.bricks);
    config.max_bricks = o.bricks * o.bricks * o.bricks;
    LiquidSolver solver;
    if (!solver.init(ctx, config)) {
        std::fprintf(stderr, "the liquid solver did not start\n");
        return 1;
    }
    solver.volume_rate = o.volume_rate;
    if (o.preset != 0 && !solver.reset(ctx, checked_liquid_preset(o.preset))) {
        std::fprintf(stderr, "the liquid preset was not seeded\n");
        return 1;
    }
    const uint32_t steps_per_row = std::max(1u, uint32_t(std::lround(o.every / o.params.dt)));
    const uint32_t rows = uint32_t(std::lround(o.seconds / o.every));
    std::printf("preset %d, %u^3 bricks, dt %.4f s, substeps %u, V-cycles %u, surface tension %.3f, FLIP %.2f, "
                "volume rate %.1f/s\n",
                o.preset, o.bricks, double(o.params.dt), o.params.substeps, o.params.pressure_vcycles,
                double(o.params.surface_tension), double(o.params.flip_ratio), double(o.volume_rate));
    std::printf("%6s  %8s  %8s  %8s  %9s  %7s  %20s  %7s\n", "t (s)", "vol m^3", "change", "voxels", "particles", "peak",
                "centre (voxels)", "at lid");

    auto image = [&](const LiquidSnapshot& s, float t) {
        if (o.images.empty()) return;
        char name[64];
        std::snprintf(name, sizeof(name), "dam_break_%u_%05.2fs.png", o.bricks, double(t));
        write_liquid_side_view(o.images / name, s, s.n / 2);
    };
    LiquidSnapshot s = take_liquid_snapshot(ctx, solver);
    const LiquidFigures start = measure_liquid(s);
    print_row(0.0f, s, start, start.volume, start.voxel_volume);
    image(s, 0.0f);
    const auto began = std::chrono::steady_clock::now();
    uint32_t step = 0;
    WhitewaterTally tally = read_whitewater_tally(ctx, solver);
    float cap_time = -1.0f;  // when the whitewater first filled its capacity
    auto watch_capacity = [&]() {
        if (!o.params.whitewater || cap_time >= 0.0f) return;
        if (read_whitewater_tally(ctx, solver).live() >= solver.whitewater_system.params.capacity) {
            cap_time = float(step) * o.params.dt;
        }
    };
    std::vector<double> pass_seconds(kPassKinds, 0.0);
    std::vector<uint32_t> pass_counts(kPassKinds, 0);
    qh::rhi::GpuProfiler profiler;
    std::vector<std::pair<std::string, double>> scope_ms;  // summed over the steps
    if (o.profile) {
        if (!profiler.init(ctx, 1)) {
            std::fprintf(stderr, "no GPU profiler on this device\n");
            return 1;
        }
        solver.gmg.profiler = &profiler;
        solver.gmg.profiler_slot = 0;
    }
    for (uint32_t row = 1; row <= rows; ++row) {
        StageVolumes stages;
        for (uint32_t k = 0; o.stages && k < steps_per_row; ++k, ++step) {
            std::string prefix;
            if (!o.dump.empty() && k + 1 == steps_per_row) {
                char name[64];
                std::snprintf(name, sizeof(name), "step_%u_%05u", o.bricks, step);
                prefix = (o.dump / name).string();
            }
            if (!traced_step(ctx, solver, o.params, stages, prefix)) return 1;
        }
        for (uint32_t k = 0; o.timing && !o.stages && k < steps_per_row; ++k, ++step) {
            auto last = std::chrono::steady_clock::now();
            const bool ok = solver.step_traced(ctx, o.params, [&](const LiquidStepEntry& e) {
                const auto now = std::chrono::steady_clock::now();
                pass_seconds[size_t(e.pass)] += std::chrono::duration<double>(now - last).count();
                pass_counts[size_t(e.pass)] += 1;
                last = now;
            });
            if (!ok) return 1;
        }
        for (uint32_t k = 0; o.profile && !o.stages && !o.timing && k < steps_per_row; ++k, ++step) {
            if (!ctx.immediate_submit([&](VkCommandBuffer cmd) {
                    profiler.reset(cmd, 0);
                    solver.step(ctx, cmd, o.params, {}, {}, {}, &profiler, 0);
                })) {
                return 1;
            }
            for (const qh::rhi::GpuTiming& t : profiler.collect(ctx, 0)) {
                auto found = std::find_if(scope_ms.begin(), scope_ms.end(),
                                          [&](const auto& entry) { return entry.first == t.name; });
                if (found == scope_ms.end()) scope_ms.emplace_back(t.name, t.ms);
                else found->second += t.ms;
            }
        }
        StepWorst worst;
        for (uint32_t k = 0; o.each_step && !o.stages && !o.timing && !o.profile && k < steps_per_row; ++k, ++step) {
            if (!judged_step(ctx, solver, o.params, step, worst)) return 1;
            watch_capacity();
        }
        for (uint32_t k = 0; !o.each_step && !o.stages && !o.timing && !o.profile && k < steps_per_row;) {
            const uint32_t batch = std::min(steps_per_row - k, 5u);
            ctx.immediate_submit([&](VkCommandBuffer cmd) {
                for (uint32_t j = 0; j < batch; ++j) solver.step(ctx, cmd, o.params, {}, {}, {}, nullptr, (step + j) & 1u);
            });
            step += batch;
            k += batch;
            watch_capacity();
        }
        s = take_liquid_snapshot(ctx, solver);
        const float t = float(step) * o.params.dt;
        print_row(t, s, measure_liquid(s), start.volume, start.voxel_volume);
        if (o.each_step) print_worst(worst, start.volume, start.particles);
        if (o.params.whitewater) {
            const WhitewaterTally now = read_whitewater_tally(ctx, solver);
            const std::vector<WhitewaterParticle> particles = read_whitewater(ctx, solver, now.live());
            print_whitewater(particles, tally, now, double(steps_per_row) * o.params.dt, cap_time);
            tally = now;
            if (!o.images.empty()) {
                char name[64];
                std::snprintf(name, sizeof(name), "whitewater_%u_%05.2fs.png", o.bricks, double(t));
                write_whitewater_side_view(o.images / name, s, particles);
            }
        }
        if (o.stages) {
            const double to_percent = start.volume > 0.0 ? 100.0 / start.volume : 0.0;
            std::printf("        advect %+6.2f%%  merge %+6.2f%%  reinit %+6.2f%%  other %+6.2f%%\n",
                        stages.advect * to_percent, stages.merge * to_percent, stages.reinit * to_percent,
                        stages.other * to_percent);
            print_particle_layers(s);
        }
        image(s, t);
        if (!o.dump.empty()) {
            char name[64];
            std::snprintf(name, sizeof(name), "liquid_%u_%05.2fs.bin", o.bricks, double(t));
            dump_snapshot(o.dump / name, s);
        }
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::printf("%u steps in %.1f s wall clock\n", step, wall);
    if (o.timing) {
        const uint32_t substeps = std::max(1u, step * std::max(1u, o.params.substeps));
        double total = 0.0;
        for (double t : pass_seconds) total += t;
        std::printf("%-24s %10s %8s %6s\n", "pass", "ms/substep", "share", "runs");
        for (size_t i = 0; i < kPassKinds; ++i) {
            if (pass_counts[i] == 0) continue;
            std::printf("%-24s %10.2f %7.1f%% %6u\n", kPassNames[i], 1e3 * pass_seconds[i] / substeps,
                        total > 0.0 ? 100.0 * pass_seconds[i] / total : 0.0, pass_counts[i]);
        }
        std::printf("%-24s %10.2f\n", "all", 1e3 * total / substeps);
    }
    if (o.profile && step > 0) {
        double total = 0.0;
        // The V-cycle phases nest in the pressure scope: only the solver's own add up.
        for (const auto& [name, ms] : scope_ms) total += name.rfind("Liq ", 0) == 0 ? ms : 0.0;
        std::printf("%-28s %10s\n", "scope (substep 0)", "ms/step");
        for (const auto& [name, ms] : scope_ms) std::printf("%-28s %10.3f\n", name.c_str(), ms / step);
        std::printf("%-28s %10.3f\n", "all (Liq scopes)", total / step);
    }
    vkDeviceWaitIdle(ctx.device);
    solver.gmg.profiler = nullptr;
    profiler.destroy(ctx);
    solver.destroy(ctx);
    return 0;
}
