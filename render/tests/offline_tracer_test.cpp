/*
 * Checks the offline path tracer piece by piece and as whole images. Small helper draws, colour
 * curves, hemisphere samples and atlas reads are compared with numbers printed by a separate
 * Python reference script, or with fixed measured values. Whole scenes are built with
 * small_request, turned into TraceInputs by prepare_trace, and traced by render() into an Image
 * whose buffers trace_rows fills. For reference runs, the arguments or a JSON scene from
 * scene_json go out, and the printed numbers are read back in request order. Other tests compare
 * two renders: with and without a volume, or with different worker counts.
 */
#include "render/offline_tracer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <glm/geometric.hpp>

#include "core/job_system.h"
#include "io/mesh/mesh.h"
#include "io/image/png_writer.h"
#include "render/offline_bvh.h"
#include "render/tests/offline_fixtures.h"
#include "render/tests/tinted_plumes.h"
#include "render/view_transform.h"
#include "sim/grid/cpu_sparse_atlas.h"
#include "sim/pyro/cpu_pyro_solver.h"

namespace qh::render {
namespace {

using namespace testing_support;

// ---- Fixtures -------------------------------------------------------------------

std::filesystem::path scratch_dir() {
    // The process id in the name keeps test processes running at the same time from sharing files;
    // create_directories does nothing when the directory already exists, so every call in one
    // process returns the same directory.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("qh_offline_tracer_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

// Runs the independent Python reference and returns its standard output.
std::string run_reference(const std::string& args) {
    const std::filesystem::path out = scratch_dir() / "reference.txt";
    // The interpreter and source tree come from the QH_PYTHON and QH_SOURCE_DIR build definitions.
    // Each call overwrites reference.txt, so a caller must read its numbers before the next call.
    const std::string command = std::string(QH_PYTHON) + " " + QH_SOURCE_DIR +
                                "/render/tests/offline_tracer_reference.py " + args + " > " + out.string();
    // The check does not stop the test. If the script fails, the file may be empty, and the
    // caller's ASSERT_TRUE on each parsed number is what then stops it.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The normal (0,0,1) and depth 100 are the starting values, and a pixel keeps them wherever
// trace_rows writes nothing.
struct Image {
    std::vector<glm::vec3> beauty, albedo, normal;
    std::vector<float> depth;
    explicit Image(const TraceInputs& in)
        : beauty(size_t(in.width) * in.height),
          albedo(beauty.size()),
          normal(beauty.size(), glm::vec3(0, 0, 1)),
          depth(beauty.size(), 100.0f) {}
    // The outputs are raw pointers into the four vectors, valid only while this Image lives and
    // its vectors keep their size.
    TraceOutputs outputs() { return {beauty.data(), albedo.data(), normal.data(), depth.data()}; }
};

// workers 0: the row function on this thread alone.
Image render(const TraceInputs& in, unsigned workers = 0) {
    Image image(in);
    const TraceOutputs out = image.outputs();
    if (workers == 0) {
        trace_rows(in, out, 0, in.height);
    } else {
        JobSystem jobs(workers);
        // Each job gets a half-open row range [b, e) and writes only those rows, so no two jobs
        // touch the same pixel; ImageIsTheSameForAnyWorkerCount checks that the split does not
        // change the result.
        jobs.parallel_for(in.height, 4, [&](uint64_t b, uint64_t e) { trace_rows(in, out, uint32_t(b), uint32_t(e)); });
    }
    return image;
}

// With QH_TEST_IMAGE_DIR set, a test scene is also written there as a PNG
// (through the view transform, upscaled 8x) to look at.
void maybe_write_png(const std::string& name, const TraceInputs& in, const Image& image) {
    const char* dir = std::getenv("QH_TEST_IMAGE_DIR");
    if (!dir) return;
    constexpr uint32_t kScale = 8;
    std::vector<uint8_t> rgba(size_t(in.width) * in.height * kScale * kScale * 4);
    for (uint32_t y = 0; y < in.height * kScale; ++y) {
        for (uint32_t x = 0; x < in.width * kScale; ++x) {
            // Nearest-neighbour upscale: output pixel (x, y) reads source pixel (x / 8, y / 8), so
            // output column 17 shows source column 2.
            const glm::vec3 c = apply_view_transform(image.beauty[(y / kScale) * in.width + x / kScale], in.params.color);
            // A row of the scaled image holds width * 8 pixels of 4 bytes each.
            uint8_t* px = &rgba[(size_t(y) * in.width * kScale + x) * 4];
            for (int k = 0; k < 3; ++k) px[k] = display_byte(c[k]);
            px[3] = 255;
        }
    }
    io::write_png_rgba8(std::filesystem::path(dir) / (name + ".png"), in.width * kScale, in.height * kScale,
                        rgba.data());
}

// Only size and sample count are set; every other field keeps its OfflineRenderParams default,
// which scene_json passes on to the reference unchanged.
OfflineRenderParams small_request(uint32_t w, uint32_t h, uint32_t samples) {
    OfflineRenderParams p;
    p.width = w;
    p.height = h;
    p.samples = samples;
    return p;
}

// ---- Random numbers and colours ---------------------------------------------------

TEST(OfflineTracer, FirstDrawsEqualAnIndependent32BitComputation) {
    // The list includes both ends of the 32-bit range, 0 and 4294967295, so seeding is checked at
    // its edges.
    const uint32_t pixels[] = {0u, 1u, 7u, 12345u, 230399u, 4294967295u};
    std::string args = "draws 8";
    for (uint32_t pixel : pixels) args += " " + std::to_string(pixel);
    // The script prints 8 integers per pixel, in the same pixel order as the arguments; they are
    // read back in that order.
    std::istringstream expected(run_reference(args));
    for (uint32_t pixel : pixels) {
        SCOPED_TRACE(pixel);
        TraceRng rng{TraceRng::seed_for_pixel(pixel)};
        for (int k = 0; k < 8; ++k) {
            uint64_t r = 0;
            ASSERT_TRUE(expected >> r);
            // The script prints raw 32-bit draws. Scaling by 2^-32 maps them onto [0, 1), for
            // example 2147483648 to 0.5. Exact equality requires next() to round the same way.
            EXPECT_EQ(rng.next(), float(r) * 0x1p-32f) << "draw " << k;
        }
    }
}

TEST(OfflineTracer, BlackbodyEqualsAnIndependentEvaluation) {
    const float temperatures[] = {-1.0f, 0.0f, 0.05f, 0.1f, 0.2f, 0.35f, 0.5f, 1.0f, 1.7f, 2.2f, 2.5f, 4.0f};
    std::string args = "blackbody";
    for (float t : temperatures) args += " " + std::to_string(t);
    std::istringstream expected(run_reference(args));
    for (float t : temperatures) {
        SCOPED_TRACE(t);
        const glm::vec3 got = blackbody(t);
        for (int c = 0; c < 3; ++c) {
            double want = 0.0;
            ASSERT_TRUE(expected >> want);
            // The reference value is read as a double, and each channel must match it to within
            // 2e-6 absolute.
            EXPECT_NEAR(got[c], want, 2e-6);
        }
    }
    EXPECT_EQ(blackbody(0.0f), glm::vec3(0.0f));  // 700 K: faded out entirely
}

// The fire's light against the reference, and in Blender's units: what Blender 3.4's
// Principled Volume emits per unit length at Blackbody Intensity 1 (fire emission 4),
// measured through a slab of non-absorbing gas, for 2000, 3900 and 6500 K.
TEST(OfflineTracer, FireRadianceIsBlendersBlackbody) {
    const float temperatures[] = {-1.0f, 0.0f, 0.1f, 0.2f, 0.40625f, 1.0f, 1.8125f, 2.5f, 4.0f};
    std::string args = "fire 8.5";
    for (float t : temperatures) args += " " + std::to_string(t);
    std::istringstream expected(run_reference(args));
    for (float t : temperatures) {
        SCOPED_TRACE(t);
        // The temperature goes through the same six-decimal text that was sent to the script, so
        // both sides evaluate the identical float.
        const glm::vec3 got = fire_radiance(std::stof(std::to_string(t)), 8.5f);
        for (int c = 0; c < 3; ++c) {
            double want = 0.0;
            ASSERT_TRUE(expected >> want);
            // The tolerance is absolute (1e-5) for values below 1 and relative above: a wanted
            // 33.0 allows 3.3e-4.
            EXPECT_NEAR(got[c], want, 1e-5 * std::max(1.0, std::fabs(want)));
        }
    }
    EXPECT_EQ(fire_radiance(0.0f, 8.5f), glm::vec3(0.0f));
    // A NaN temperature must give black rather than spreading NaN into the image.
    EXPECT_EQ(fire_radiance(std::numeric_limits<float>::quiet_NaN(), 8.5f), glm::vec3(0.0f));
    const struct {
        float t;
        glm::vec3 blender;
    } measured[] = {{0.40625f, {0.7278f, 0.1868f, 0.0059f}},
                    {1.0f, {6.016f, 3.834f, 2.124f}},
                    {1.8125f, {33.59f, 31.71f, 33.36f}}};
    for (const auto& m : measured) {
        SCOPED_TRACE(m.t);
        const glm::vec3 got = fire_radiance(m.t, 4.0f);
        // Rec. 709 luminance weights. For t = 1 the measured luminance is about 1.279 + 2.742 +
        // 0.153 = 4.174, so the luminance check allows 0.042 and each channel allows 0.334 (8%).
        const float luminance = 0.2126f * m.blender.r + 0.7152f * m.blender.g + 0.0722f * m.blender.b;
        EXPECT_NEAR(0.2126f * got.r + 0.7152f * got.g + 0.0722f * got.b, luminance, 0.01f * luminance);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], m.blender[c], 0.08f * luminance) << "channel " << c;
    }
}

TEST(OfflineTracer, CosineSamplesStayInTheHemisphere) {
    // The normals are both z directions, an x axis and two tilted ones, so the tangent frame is
    // exercised away from the z axis.
    const glm::vec3 normals[] = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, glm::normalize(glm::vec3(0.3f, -0.8f, 0.995f)),
                                 glm::normalize(glm::vec3(0.55f, -0.45f, 0.72f))};
    for (const glm::vec3& n : normals) {
        SCOPED_TRACE(testing::Message() << n.x << " " << n.y << " " << n.z);
        // Reseeding inside the loop gives every normal the same uniform pairs.
        TraceRng rng{TraceRng::seed_for_pixel(99)};
        double sum = 0.0;
        constexpr int kCount = 20000;
        for (int i = 0; i < kCount; ++i) {
            const float u1 = rng.next(), u2 = rng.next();
            const glm::vec3 d = cosine_sample(n, u1, u2);
            ASSERT_NEAR(glm::length(d), 1.0f, 1e-5f);
            ASSERT_GE(glm::dot(d, n), -1e-6f);
            sum += glm::dot(d, n);
        }
        // Under a cosine-weighted hemisphere the mean of cos theta is 2/3. With 20000 samples the
        // standard error is about 0.0017, so 0.01 leaves a wide margin.
        EXPECT_NEAR(sum / kCount, 2.0 / 3.0, 0.01);
    }
}

// ---- Gas volume -----------------------------------------------------------------

TEST(OfflineTracer, AtlasSamplingFollowsTheBrickRules) {
    // Three bricks along x, the last one empty; h = 0.125 from the origin.
    const sim::CpuSparseAtlas atlas =
        make_atlas({3, 1, 1}, glm::vec3(0.0f), 0.125f, {{0, 0, 0}, {1, 0, 0}}, kSmoke, kWarm);
    // Per the checks at the end of this test, a sampler built from null, or from an atlas whose
    // ping is 2 or more, is not usable.
    const AtlasSampler sampler = AtlasSampler::from(&atlas);
    ASSERT_TRUE(sampler.usable);
    // g -> world point.
    auto world = [](glm::vec3 g) { return (g + 0.5f) * 0.125f; };
    struct Case {
        const char* what;
        glm::vec3 g;
        float density, temperature;
    };
    // At g.x = 15.5, trilinear weights are 0.5 on voxel 15 and 0.5 on voxel 16. Voxel 16 lies in
    // the empty third brick and reads 0, which halves the field value at x = 15.
    const float beside_empty = 0.5f * kSmoke.at({15.0f, 3.25f, 2.5f});  // corner x = 16 reads 0
    // Together these cases fix the edge rule. Points below 0 read zero, and so do points at or
    // past the last voxel centre (y = 7). A point just below the last centre (y = 6.99)
    // interpolates as usual.
    const Case cases[] = {
        {"inside a brick", {1.25f, 2.5f, 3.75f}, kSmoke.at({1.25f, 2.5f, 3.75f}), kWarm.at({1.25f, 2.5f, 3.75f})},
        {"across a brick face", {7.5f, 2.5f, 3.5f}, kSmoke.at({7.5f, 2.5f, 3.5f}), kWarm.at({7.5f, 2.5f, 3.5f})},
        {"beside the empty brick", {15.5f, 3.25f, 2.5f}, beside_empty, 0.5f * kWarm.at({15.0f, 3.25f, 2.5f})},
        {"inside the empty brick", {18.0f, 3.0f, 3.0f}, 0.0f, 0.0f},
        {"below 0 on x", {-0.01f, 3.0f, 3.0f}, 0.0f, 0.0f},
        {"at the last voxel centre on y", {3.0f, 7.0f, 3.0f}, 0.0f, 0.0f},
        {"just inside it", {3.0f, 6.99f, 3.0f}, kSmoke.at({3.0f, 6.99f, 3.0f}), kWarm.at({3.0f, 6.99f, 3.0f})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        float rho = -1.0f, temp = -1.0f;
        sampler.sample(world(c.g), rho, temp);
        EXPECT_NEAR(rho, c.density, 2e-6f);
        EXPECT_NEAR(temp, c.temperature, 2e-6f);
        // The density-only path must give bit-for-bit the same density as the combined sample.
        EXPECT_EQ(sampler.sample_density(world(c.g)), rho);
    }

    // The current copy is read; a ping of 2 or more reads nothing.
    const sim::CpuSparseAtlas second = make_atlas({1, 1, 1}, glm::vec3(0.0f), 0.125f, {{0, 0, 0}}, kSmoke, kWarm, 1);
    EXPECT_NEAR(AtlasSampler::from(&second).sample_density(world({2, 2, 2})), kSmoke.at({2, 2, 2}), 1e-6f);
    // Copying first leaves `second` untouched. Setting ping to 2 makes the sampler unusable, and
    // an unusable sampler returns 0 instead of reading the atlas.
    sim::CpuSparseAtlas broken = second;
    broken.scalar_ping = 2;
    EXPECT_FALSE(AtlasSampler::from(&broken).usable);
    EXPECT_EQ(AtlasSampler::from(&broken).sample_density(world({2, 2, 2})), 0.0f);
    EXPECT_FALSE(AtlasSampler::from(nullptr).usable);
}

// Hot gas without smoke seen against the sky: it stops nothing and adds its light per
// unit length travelled, fire_radiance x the chord through the part of the box that
// reads (from half a voxel inside each face: 1.875 of the 2 units here).
TEST(OfflineTracer, FireAddsItsRadiancePerUnitLengthAndStopsNothing) {
    // Eight full bricks at h = 0.125 span 2 units per side, from (-1, -1, 0.2) to (1, 1, 2.2). All
    // density coefficients are zero, and temperature has only its first coefficient set, to 1.
    const sim::CpuSparseAtlas fire = make_atlas({2, 2, 2}, glm::vec3(-1.0f, -1.0f, 0.2f), 0.125f, all_cells({2, 2, 2}),
                                                {{0.0f, 0, 0, 0}}, {{1.0f, 0, 0, 0}});
    OfflineRenderParams p = small_request(16, 16, 16);
    p.camera_pos = {0.0f, -5.0f, 1.2f};
    p.camera_target = {0.0f, 0.0f, 1.4f};  // every ray climbs a little: sky behind, no ground
    p.fov_deg = 5.0f;
    const Image with_fire = render(prepare_trace(p, &fire, nullptr));
    const Image sky = render(prepare_trace(p, nullptr, nullptr));
    glm::dvec3 added(0.0);
    // The per-pixel differences are summed in double, so rounding over 256 pixels stays well below
    // the 1% tolerance.
    for (size_t i = 0; i < sky.beauty.size(); ++i) added += glm::dvec3(with_fire.beauty[i] - sky.beauty[i]);
    added /= double(sky.beauty.size());
    // Each narrow-field ray crosses the box along y, through 2 - 2 * 0.0625 = 1.875 units of
    // readable gas.
    const glm::vec3 want = fire_radiance(1.0f, p.fire_emission) * 1.875f;
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(added[c], want[c], 0.01 * want[c]) << "channel " << c;
}

// Each plume shows its own emitter's tint, alone and beside the other: on each
// emitter's side of the picture (the middle fifth left out), the mean displayed
// colour of the pixels whose first hit is mostly gas. The fire's light keeps its
// strength under a tint; an untinted atlas renders as it always did.
TEST(OfflineTracer, EachPlumeShowsItsOwnEmittersTint) {
    struct Case {
        const char* name;
        std::vector<sim::GpuEmitter> emitters;
        bool crimson, azure;
    };
    const Case cases[] = {
        {"azure_alone", {azure_jet()}, false, true},
        {"crimson_alone", {crimson_plume()}, true, false},
        {"two_plumes", {crimson_plume(), azure_jet()}, true, true},
    };
    OfflineRenderParams p = small_request(48, 48, 8);
    p.camera_pos = {0.0f, -7.0f, 2.0f};
    p.camera_target = {0.0f, 0.0f, 2.0f};
    p.fov_deg = 40.0f;
    p.volume_density = 2.15f;
    p.fire_emission = 3.25f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::CpuPyroSolver cpu;
        // Both emitters are simulated on the CPU solver, and its atlas is then traced directly.
        ASSERT_TRUE(simulate_plumes(cpu, c.emitters));
        const TraceInputs in = prepare_trace(p, &cpu, nullptr);
        ASSERT_TRUE(in.atlas.usable);
        const Image image = render(in, 2);
        maybe_write_png("tinted_" + std::string(c.name), in, image);
        for (const bool azure : {false, true}) {
            if (azure ? !c.azure : !c.crimson) continue;
            SCOPED_TRACE(azure ? "azure side" : "crimson side");
            const glm::vec3 at = azure ? azure_jet().position : crimson_plume().position;
            // The emitter's side is the sign of its offset from the camera along the camera's
            // right vector.
            const bool right = glm::dot(at - p.camera_pos, in.right) > 0.0f;
            glm::dvec3 sum(0.0);
            int covered = 0;
            for (uint32_t y = 0; y < in.height; ++y)
                for (uint32_t x = right ? in.width * 3 / 5 : 0; x < (right ? in.width : in.width * 2 / 5); ++x) {
                    const size_t i = size_t(y) * in.width + x;
                    if (image.albedo[i].r < 0.45f) continue;  // gas 0.7, ground and sky at most 0.24
                    sum += glm::dvec3(apply_view_transform(image.beauty[i], p.color));
                    ++covered;
                }
            // At least 21 gas pixels are required, so the mean colour does not rest on a few noisy
            // samples.
            ASSERT_GT(covered, 20);
            const glm::vec3 mean(sum / double(covered));
            // Hue is compared in the displayed (view-transformed) colour within 30 degrees; the
            // saturation check stops a near-grey mean from passing on a chance hue.
            const Hue seen = hue_of(mean), wanted = hue_of(azure ? kAzureTint : kCrimsonTint);
            EXPECT_LT(hue_distance(seen.degrees, wanted.degrees), 30.0f)
                << "mean " << mean.r << ", " << mean.g << ", " << mean.b << " hue " << seen.degrees << " (tint "
                << wanted.degrees << ")";
            EXPECT_GT(seen.saturation, 0.1f) << "mean " << mean.r << ", " << mean.g << ", " << mean.b;
        }
    }

    // The fire's light under a tint: the tint's hue at the fire's luminance; no
    // weight, no change; a black tint cannot blow the light up.
    const glm::vec3 fire = fire_radiance(1.2f, 3.25f);
    const glm::vec3 luma(0.2126f, 0.7152f, 0.0722f);
    const glm::vec3 blue = tinted_fire(fire, glm::vec4(kAzureTint, 0.5f));
    // The tint may change hue but must keep luminance to within 1e-4 relative.
    EXPECT_NEAR(glm::dot(blue, luma), glm::dot(fire, luma), 1e-4f * glm::dot(fire, luma));
    EXPECT_LT(hue_distance(hue_of(blue).degrees, hue_of(kAzureTint).degrees), 1.0f);
    // A tint whose fourth component is 0 must return the inputs exactly, for fire light and for
    // scatter colour alike.
    EXPECT_EQ(tinted_fire(fire, glm::vec4(kAzureTint, 0.0f)), fire);
    EXPECT_EQ(tinted_scatter(glm::vec4(kAzureTint, 0.0f)), kScatterColor);
    EXPECT_LE(glm::dot(tinted_fire(fire, glm::vec4(0.0f, 0.0f, 0.0f, 1.0f)), luma), glm::dot(fire, luma));
}

// ---- Whole pixels against the reference -------------------------------------------

void append_vec(std::ostringstream& j, const glm::vec3& v) {
    // Writes one vector as a JSON array of three numbers.
    j << "[" << v.x << "," << v.y << "," << v.z << "]";
}

// The scene as the reference reads it.
std::string scene_json(const OfflineRenderParams& p, const io::TriangleMesh* mesh, const sim::CpuSparseAtlas* atlas,
                       const std::vector<glm::uvec2>& pixels) {
    std::ostringstream j;
    // Nine significant digits are enough to round-trip any float, so the reference sees exactly
    // the values the tracer used.
    j.precision(9);
    j << "{\"width\":" << p.width << ",\"height\":" << p.height << ",\"samples\":" << p.samples
      << ",\"fov_deg\":" << p.fov_deg << ",\"ior\":" << p.ior << ",\"volume_density\":" << p.volume_density
      << ",\"fire_emission\":" << p.fire_emission << ",\"water_absorption\":" << p.water_absorption
      << ",\"include_mesh\":" << (p.include_mesh ? "true" : "false");
    j << ",\"camera_pos\":";
    append_vec(j, p.camera_pos);
    j << ",\"camera_target\":";
    append_vec(j, p.camera_target);
    j << ",\"light_dir\":";
    append_vec(j, p.light_dir);
    j << ",\"deep_color\":";
    append_vec(j, p.deep_color);
    if (mesh) {
        j << ",\"triangles\":[";
        // One JSON entry per triangle: three positions, then three normals. k % 3 picks the corner
        // in both halves, so k = 4 is the normal of index t + 1. The condition t + 2 < size drops
        // a trailing partial triangle.
        for (size_t t = 0; t + 2 < mesh->indices.size(); t += 3) {
            j << (t ? "," : "") << "[";
            for (int k = 0; k < 6; ++k) {
                const uint32_t i = mesh->indices[t + k % 3];
                append_vec(j, k < 3 ? mesh->positions[i] : mesh->normals[i]);
                j << (k < 5 ? "," : "");
            }
            j << "]";
        }
        j << "]";
    }
    if (atlas) {
        const glm::ivec3 res = atlas->resolution();
        j << ",\"volume\":{\"min\":";
        append_vec(j, atlas->config.domain_min);
        j << ",\"max\":";
        append_vec(j, atlas->config.domain_max);
        // The reference rebuilds the fields from the kSmoke and kWarm coefficients, not from the
        // voxels. An atlas given here must therefore have been filled from those two fields.
        j << ",\"voxel\":" << atlas->voxel_size << ",\"res\":[" << res.x << "," << res.y << "," << res.z << "]"
          << ",\"density\":[" << kSmoke.c[0] << "," << kSmoke.c[1] << "," << kSmoke.c[2] << "," << kSmoke.c[3] << "]"
          << ",\"temperature\":[" << kWarm.c[0] << "," << kWarm.c[1] << "," << kWarm.c[2] << "," << kWarm.c[3]
          << "]}";
    }
    j << ",\"pixels\":[";
    for (size_t i = 0; i < pixels.size(); ++i) j << (i ? "," : "") << "[" << pixels[i].x << "," << pixels[i].y << "]";
    j << "]}";
    return j.str();
}

TEST(OfflineTracer, WholePixelsAgreeWithAnIndependentReference) {
    struct Scene {
        const char* what;
        OfflineRenderParams params;
        bool volume;
        io::TriangleMesh mesh;
        std::vector<glm::uvec2> pixels;
    };
    std::vector<Scene> scenes;
    {
        // Looking up at the sun: the sky gradient and the sun's highlight.
        Scene s{"sky and sun", small_request(24, 16, 4), false, {}, {{12, 8}, {13, 7}, {20, 5}, {3, 1}}};
        s.params.fov_deg = 20.0f;
        // The camera aims along light_dir, so the sun lies at the centre of the view.
        s.params.camera_target = s.params.camera_pos + s.params.light_dir;
        scenes.push_back(s);
    }
    scenes.push_back({"through the volume box", small_request(32, 18, 3), true, {},
                      {{16, 9}, {14, 11}, {18, 7}, {5, 15}}});
    {
        Scene s{"ground in the shadow of a quad", small_request(24, 16, 3), false, floating_quad(1.0f),
                {{12, 8}, {4, 12}, {20, 3}}};
        s.params.include_mesh = true;
        s.params.camera_pos = {-0.76f, -3.0f, 4.0f};
        s.params.camera_target = {-0.76f, 0.62f, 0.0f};
        scenes.push_back(s);
    }
    {
        Scene s{"through a refracting box", small_request(24, 16, 4), false,
                water_box({-0.8f, -0.8f, 0.3f}, {0.8f, 0.8f, 1.5f}), {{12, 8}, {10, 9}, {15, 6}}};
        s.params.include_mesh = true;
        s.params.camera_target = {0.0f, 0.0f, 0.9f};
        scenes.push_back(s);
    }

    const sim::CpuSparseAtlas atlas =
        smoke_cube();
    for (const Scene& s : scenes) {
        SCOPED_TRACE(s.what);
        OfflineBvh bvh;
        // Scenes without a mesh pass an empty BVH.
        if (!s.mesh.indices.empty()) bvh.build(s.mesh);
        const TraceInputs in = prepare_trace(s.params, s.volume ? &atlas : nullptr, &bvh);
        const Image image = render(in);
        maybe_write_png(std::string("pixels_") + s.what, in, image);
        const std::filesystem::path json = scratch_dir() / "scene.json";
        // The temporary stream is destroyed at the end of this statement, which closes and flushes
        // the file before the script reads it.
        std::ofstream(json) << scene_json(s.params, s.mesh.indices.empty() ? nullptr : &s.mesh,
                                          s.volume ? &atlas : nullptr, s.pixels);
        // The script writes to /dev/stdout, which run_reference redirects into its file. The
        // output is three numbers per listed pixel, in list order.
        std::istringstream expected(run_reference("pixels " + json.string() + " /dev/stdout"));
        for (const glm::uvec2& p : s.pixels) {
            // Pixels are stored row by row, so (x, y) is at index y * width + x.
            const glm::vec3 got = image.beauty[p.y * in.width + p.x];
            for (int c = 0; c < 3; ++c) {
                double want = 0.0;
                ASSERT_TRUE(expected >> want);
                EXPECT_NEAR(got[c], want, 1e-4 * std::max(1.0, std::fabs(want)))
                    << "pixel " << p.x << "," << p.y << " channel " << c;
            }
        }
    }
}

// ---- What is sampled and how much a sample may carry ------------------------------

TEST(OfflineTracer, MeshRendersNeverSampleTheVolume) {
    const sim::CpuSparseAtlas atlas =
        smoke_cube();
    OfflineRenderParams p = small_request(20, 12, 2);
    p.include_mesh = true;
    OfflineBvh bvh;
    bvh.build(water_box({-0.5f, -0.5f, 0.1f}, {0.5f, 0.5f, 0.8f}));
    // The volume must have no effect when the mesh is requested, whether or not a BVH is actually
    // given.
    for (const OfflineBvh* mesh : {static_cast<const OfflineBvh*>(&bvh), static_cast<const OfflineBvh*>(nullptr)}) {
        const Image with_atlas = render(prepare_trace(p, &atlas, mesh));
        const Image without = render(prepare_trace(p, nullptr, mesh));
        // Exact equality of beauty and depth means the atlas is never read at all, not merely that
        // its effect is small.
        EXPECT_EQ(with_atlas.beauty, without.beauty);
        EXPECT_EQ(with_atlas.depth, without.depth);
    }
    // And the volume does show when the mesh is not asked for.
    p.include_mesh = false;
    // This control shows that the atlas is visible in this view, so the equalities above are not
    // passing trivially.
    EXPECT_NE(render(prepare_trace(p, &atlas, nullptr)).beauty, render(prepare_trace(p, nullptr, nullptr)).beauty);
}

TEST(OfflineTracer, SamplesAreCappedAndNaNVoxelsCarryNothing) {
    OfflineRenderParams p = small_request(20, 12, 3);
    // An emission of 1e5 at temperature 2.5 drives every sample far above any cap.
    p.fire_emission = 1e5f;
    const sim::CpuSparseAtlas hot =
        make_atlas({2, 2, 2}, glm::vec3(-1.0f, -1.0f, 0.2f), 0.125f, all_cells({2, 2, 2}), {{0.0f, 0, 0, 0}},
                   {{2.5f, 0, 0, 0}});
    const Image image = render(prepare_trace(p, &hot, nullptr));
    float brightest = 0.0f;
    for (const glm::vec3& c : image.beauty) brightest = std::max(brightest, std::max(c.r, std::max(c.g, c.b)));
    // Exact equality with 40 means some pixel had every one of its samples clamped to 40, and none
    // went higher.
    EXPECT_EQ(brightest, 40.0f);

    // One NaN voxel in a smoky atlas: no pixel turns NaN.
    sim::CpuSparseAtlas bad = make_atlas({2, 2, 2}, glm::vec3(-1.0f, -1.0f, 0.2f), 0.125f, all_cells({2, 2, 2}),
                                         kSmoke, kWarm);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (uint32_t slot : bad.active_list) {
        // A brick holds 512 voxels. Every 7th gets a NaN density and the next a NaN temperature.
        // At i = 511, i + 1 would be 512, so the temperature NaN stays at 511.
        for (uint32_t i = 0; i < 512; i += 7) {
            bad.channel(sim::CpuChannel::density, 0)[slot][i] = nan;
            bad.channel(sim::CpuChannel::temperature, 0)[slot][i + 1 < 512 ? i + 1 : i] = nan;
        }
    }
    // Emission returns to a normal level for this part.
    p.fire_emission = 8.5f;
    const Image bad_image = render(prepare_trace(p, &bad, nullptr));
    for (const glm::vec3& c : bad_image.beauty) {
        ASSERT_TRUE(std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b));
    }
}

TEST(OfflineTracer, TotalInternalReflectionReflectsWithoutADraw) {
    // Leaving the water 60 degrees off the normal: past the critical angle of 1.333.
    const glm::vec3 n(0, 0, 1), d(std::sin(1.0471976f), 0.0f, std::cos(1.0471976f));
    TraceRng rng{12345};
    // The hit point is origin + 2 * d. An unchanged RNG state shows that total internal reflection
    // draws no random number.
    const SurfaceEvent tir = dielectric_event({0, 0, -1}, d, 2.0f, n, 1.333f, rng);
    EXPECT_EQ(rng.state, 12345u);
    EXPECT_TRUE(tir.reflected);
    EXPECT_NEAR(tir.direction.x, d.x, 1e-6f);
    // Mirroring in a z-facing surface keeps x and flips z.
    EXPECT_NEAR(tir.direction.z, -d.z, 1e-6f);
    EXPECT_LT(tir.origin.z, (glm::vec3(0, 0, -1) + 2.0f * d).z);  // stays inside

    // Head-on from above: one draw, and nearly always refracted straight down.
    const SurfaceEvent in = dielectric_event({0, 0, 2}, {0, 0, -1}, 1.0f, n, 1.333f, rng);
    EXPECT_NE(rng.state, 12345u);
    TraceRng one{12345};
    one.next();
    // Matching one fresh next() shows that exactly one draw was used.
    EXPECT_EQ(rng.state, one.state);
    // Only the refracted outcome is checked, so the test holds whichever way the draw went.
    if (!in.reflected) {
        EXPECT_NEAR(in.direction.z, -1.0f, 1e-6f);
    }
}

// ---- Workers ----------------------------------------------------------------------

TEST(OfflineTracer, ImageIsTheSameForAnyWorkerCount) {
    const sim::CpuSparseAtlas atlas =
        smoke_cube();
    OfflineBvh bvh;
    bvh.build(water_box({-0.6f, -0.6f, 0.2f}, {0.6f, 0.6f, 1.0f}));
    // 22 rows shared among 2, 3 or 7 workers give uneven row ranges.
    OfflineRenderParams volume = small_request(40, 22, 2);
    OfflineRenderParams mesh = volume;
    mesh.include_mesh = true;
    // One volume-only input and one mesh-only input, so both kinds of tracing are covered.
    for (const TraceInputs& in : {prepare_trace(volume, &atlas, nullptr), prepare_trace(mesh, nullptr, &bvh)}) {
        // One worker through the job system is the baseline, rather than the direct call.
        const Image one = render(in, 1);
        for (unsigned workers : {2u, 3u, 7u}) {
            const Image many = render(in, workers);
            // Exact equality requires each pixel's outputs to depend only on its own inputs, not
            // on which worker traced it or in what order.
            EXPECT_EQ(many.beauty, one.beauty) << workers << " workers";
            EXPECT_EQ(many.albedo, one.albedo);
            EXPECT_EQ(many.normal, one.normal);
            EXPECT_EQ(many.depth, one.depth);
        }
    }
}

}  // namespace
}  // namespace qh::render
