/*
 * Unit tests that fix the byte layout and value rules of the volume renderer's GPU blocks by
 * packing parameters and reading raw 32-bit words back at fixed offsets. They cover the uniform
 * block from pack_volume_render_ubo, the raymarch and deep-shadow push blocks, clamping and NaN
 * handling of each packed parameter, the rule that picks one light direction, ring-slot and stride
 * arithmetic, and the dispatch group count. A final test checks that volume_source refers to a
 * pyro solver's own atlas and its current pings.
 */
#include "render/volume_render_params.h"
#include "render/volume_raymarcher.h"
#include "sim/pyro/pyro_solver.h"
#include "testing/special_floats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <vector>

#include <glm/geometric.hpp>

namespace qh::render {
namespace {

using test_support::kInf;
using test_support::kNaN;

// Reads through memcpy rather than a cast, so any byte offset works without alignment or aliasing
// concerns; offset plus 4 must stay inside the block.
uint32_t word_at(const void* block, size_t offset) {
    uint32_t w;
    std::memcpy(&w, static_cast<const uint8_t*>(block) + offset, 4);
    return w;
}
float float_at(const void* block, size_t offset) {
    float f;
    std::memcpy(&f, static_cast<const uint8_t*>(block) + offset, 4);
    return f;
}

// Builds default parameters and checks every documented slot, so any reordering or resizing of a
// field moves an offset and fails here.
TEST(VolumeRenderBlocks, DefaultParametersPackAsDocumented) {
    VolumeRenderParams p;
    // Setting one distinct element per matrix shows column-major placement: column 3, row 1 is
    // float 13, byte 52; in the second matrix, which starts at 64, column 2, row 0 is float 8,
    // byte 96.
    p.view_proj[3][1] = 7.0f;
    p.prev_view_proj[2][0] = -3.0f;
    const VolumeRenderUbo ubo = pack_volume_render_ubo(p);
    EXPECT_EQ(float_at(&ubo, 0 + 13 * 4), 7.0f);   // column 3, row 1
    EXPECT_EQ(float_at(&ubo, 64 + 8 * 4), -3.0f);  // column 2, row 0
    // Bytes 128, 132 and 136 carry the IBL intensity, HDRI rotation and sky exposure, as the clamp
    // cases below confirm.
    EXPECT_EQ(float_at(&ubo, 128), 0.85f);
    EXPECT_EQ(float_at(&ubo, 132), 0.0f);
    EXPECT_EQ(float_at(&ubo, 136), 1.0f);
    EXPECT_EQ(float_at(&ubo, 140), 1.0f);
    // With default parameters the four words at 144 to 156 are zero, including the light count at
    // 144.
    EXPECT_EQ(word_at(&ubo, 144), 0u);
    EXPECT_EQ(word_at(&ubo, 148), 0u);
    EXPECT_EQ(word_at(&ubo, 152), 0u);
    EXPECT_EQ(word_at(&ubo, 156), 0u);
    // Every light entry is the default light; the ramp area is zero.
    const float default_light[16] = {0.55f, -0.45f, 0.72f, 0.0f, 0.55f, -0.45f, 0.72f, 12.0f,
                                     1.0f,  0.96f,  0.9f,  2.2f, 0.92f, 0.78f,  0.85f, 1.0f};
    // Eight light entries of 64 bytes each run from byte 160 to 672, and all of them hold the
    // default light here.
    for (int l = 0; l < 8; ++l)
        for (int f = 0; f < 16; ++f) EXPECT_EQ(float_at(&ubo, 160 + 64 * l + 4 * f), default_light[f]) << l << " " << f;
    // The colour ramp occupies 1024 bytes, 64 vec4 entries from 672 to 1696, and stays zero unless
    // a custom ramp is set.
    for (size_t o = 672; o < 1696; o += 4) ASSERT_EQ(word_at(&ubo, o), 0u) << o;
    // The 64-byte tail holds, among others, anisotropy at 1740, density at 1744, quality at 1748,
    // the deep-shadow flag at 1752 and emission contrast at 1756.
    const float tail[] = {1, 1, 1, 0, 1, 1, 1, 1, 0.28f, 0.34f, 0.44f, 0.62f, 1, 1, 1, 1};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(float_at(&ubo, 1696 + 4 * i), tail[i]) << i;

    // The pings passed are 3 and 2, and the push stores only their lowest bit, so they pack as 1
    // and 0.
    const RaymarchPush push = pack_raymarch_push(p, glm::vec3(0, 0, 1), 0x1234567800ull, 3, 2);
    EXPECT_EQ(float_at(&push, 76), 0.0f);
    EXPECT_EQ(float_at(&push, 88), 1.0f);
    EXPECT_EQ(float_at(&push, 92), 2.6f);
    EXPECT_EQ(float_at(&push, 96), 3.0f);
    EXPECT_EQ(float_at(&push, 104), 8.5f);
    EXPECT_EQ(float_at(&push, 108), 0.75f);
    uint64_t address;
    std::memcpy(&address, reinterpret_cast<const uint8_t*>(&push) + 112, 8);
    EXPECT_EQ(address, 0x1234567800ull);
    EXPECT_EQ(word_at(&push, 120), 1u);  // pings keep their lowest bit
    EXPECT_EQ(word_at(&push, 124), 0u);
    // With no extent argument the shadow push uses 64, the ping lands at byte 8 and the extinction
    // at byte 28.
    const DeepShadowPush shadow = pack_deep_shadow_push(0xABCDull, 1, glm::vec3(1, 0, 0), 2.6f);
    EXPECT_EQ(word_at(&shadow, 8), 1u);
    EXPECT_EQ(word_at(&shadow, 12), 64u);
    EXPECT_EQ(float_at(&shadow, 16), 1.0f);
    EXPECT_EQ(float_at(&shadow, 28), 2.6f);
}

// The shadow volume is no finer than the voxels along the grid's longest axis.
TEST(VolumeRenderBlocks, DeepShadowExtentFollowsTheGrid) {
    // The expected extents equal eight times the longest axis, capped at 64, with a minimum of 1:
    // a longest axis of 6 gives 48, and 16 is capped to 64.
    const struct {
        glm::uvec3 dims;
        uint32_t extent;
    } cases[] = {{{4, 4, 4}, 32}, {{4, 2, 6}, 48}, {{8, 8, 8}, 64}, {{16, 16, 16}, 64}, {{0, 0, 0}, 1}};
    for (const auto& c : cases) EXPECT_EQ(deep_shadow_extent(c.dims), c.extent) << c.dims.x << c.dims.y << c.dims.z;
    // An explicit extent is passed through up to the cap, so 32 stays 32 and 1000 becomes 64.
    const DeepShadowPush small = pack_deep_shadow_push(0, 0, glm::vec3(0, 0, 1), 2.6f, 32);
    EXPECT_EQ(word_at(&small, 12), 32u);
    const DeepShadowPush huge = pack_deep_shadow_push(0, 0, glm::vec3(0, 0, 1), 2.6f, 1000);
    EXPECT_EQ(word_at(&huge, 12), 64u);
}

// Every clamp at both ends and its NaN; flags; the light count above 8; the ramp
// copied only for a custom ramp.
TEST(VolumeRenderBlocks, ExtremeParametersAreClamped) {
    struct Case {
        const char* name;
        std::function<void(VolumeRenderParams&)> set;
        size_t offset;
        float want;
    };
    const Case cases[] = {
        {"ibl below", [](auto& p) { p.ibl_intensity = -4.0f; }, 128, 0.0f},
        {"ibl above", [](auto& p) { p.ibl_intensity = 1e6f; }, 128, 1e6f},
        {"ibl NaN", [](auto& p) { p.ibl_intensity = kNaN; }, 128, 0.0f},
        {"sky exposure below", [](auto& p) { p.sky_exposure = -1.0f; }, 136, 0.0f},
        {"sky exposure NaN", [](auto& p) { p.sky_exposure = kNaN; }, 136, 0.0f},
        {"rotation NaN", [](auto& p) { p.hdri_rotation = kNaN; }, 132, 0.0f},
        {"density below", [](auto& p) { p.density_scale = 0.0f; }, 1744, 0.05f},
        {"density above", [](auto& p) { p.density_scale = 50.0f; }, 1744, 10.0f},
        {"density NaN", [](auto& p) { p.density_scale = kNaN; }, 1744, 1.0f},
        {"density +inf", [](auto& p) { p.density_scale = kInf; }, 1744, 10.0f},
        {"quality below", [](auto& p) { p.raymarch_quality = 0.1f; }, 1748, 0.4f},
        {"quality above", [](auto& p) { p.raymarch_quality = 9.0f; }, 1748, 2.0f},
        {"quality NaN", [](auto& p) { p.raymarch_quality = kNaN; }, 1748, 1.0f},
        {"contrast below", [](auto& p) { p.emission_contrast = 0.0f; }, 1756, 0.25f},
        {"contrast above", [](auto& p) { p.emission_contrast = 8.0f; }, 1756, 4.0f},
        {"anisotropy below", [](auto& p) { p.phase_anisotropy = -3.0f; }, 1740, -0.95f},
        {"anisotropy above", [](auto& p) { p.phase_anisotropy = 1.0f; }, 1740, 0.95f},
        {"deep shadows off", [](auto& p) { p.deep_shadows = false; }, 1752, 0.0f},
    };
    // Each case starts from fresh defaults, so only the one field it sets differs from the
    // documented layout.
    for (const Case& c : cases) {
        VolumeRenderParams p;
        c.set(p);
        const VolumeRenderUbo ubo = pack_volume_render_ubo(p);
        EXPECT_EQ(float_at(&ubo, c.offset), c.want) << c.name;
    }
    struct PushCase {
        const char* name;
        std::function<void(VolumeRenderParams&)> set;
        size_t offset;
        float want;
    };
    const PushCase push_cases[] = {
        {"extinction below", [](auto& p) { p.extinction = -1.0f; }, 92, 0.0f},
        {"extinction NaN", [](auto& p) { p.extinction = kNaN; }, 92, 2.6f},
        {"extinction inf", [](auto& p) { p.extinction = kInf; }, 92, 2.6f},
        {"secondary below", [](auto& p) { p.shading_secondary = 0.0f; }, 108, 0.05f},
        {"secondary above", [](auto& p) { p.shading_secondary = 3.0f; }, 108, 1.0f},
        {"emission below", [](auto& p) { p.fire_emission = -2.0f; }, 104, 0.0f},
        {"emission NaN", [](auto& p) { p.fire_emission = kNaN; }, 104, 8.5f},
        {"diagnostic", [](auto& p) { p.diagnostic_view = 3; }, 76, 3.0f},
        {"palette", [](auto& p) { p.diagnostic_palette = 1; }, 100, 1.0f},
        {"shading mode", [](auto& p) { p.shading_mode = 2; }, 96, 2.0f},
    };
    for (const PushCase& c : push_cases) {
        VolumeRenderParams p;
        c.set(p);
        // Push cases use the parameters' own light direction and zero for the address and pings,
        // since only the scalar offsets are checked.
        const RaymarchPush push = pack_raymarch_push(p, volume_light_direction(p), 0, 0, 0);
        EXPECT_EQ(float_at(&push, c.offset), c.want) << c.name;
    }
    // A NaN extinction falls back to 2.6 in the shadow push, as it does in the raymarch push.
    EXPECT_EQ(pack_deep_shadow_push(0, 0, glm::vec3(0, 0, 1), kNaN).extinction, 2.6f);

    // A light count of 12 is packed as 8, every flag is raised, and all eight lights and the whole
    // ramp get distinct values, so copying of each slot can be seen.
    VolumeRenderParams p;
    p.light_count = 12;
    p.has_custom_ramp = true;
    p.secondary_domain = true;
    p.volume_aov = kAovEmissiveMask;
    for (int i = 0; i < 8; ++i) p.lights[i].intensity = float(i);
    for (int i = 0; i < kColorRampSize; ++i) p.color_ramp[i] = glm::vec4(float(i));
    VolumeRenderUbo ubo = pack_volume_render_ubo(p);
    EXPECT_EQ(word_at(&ubo, 144), 8u);
    EXPECT_EQ(word_at(&ubo, 148), 5u);
    EXPECT_EQ(word_at(&ubo, 152), 1u);
    EXPECT_EQ(word_at(&ubo, 156), 1u);
    // Offset 44 within a light entry is float 11, the intensity, which defaults to 2.2.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(float_at(&ubo, 160 + 64 * i + 44), float(i));
    // Byte 8 of ramp entry 63 is its third component, which holds 63 only because the custom ramp
    // was copied.
    EXPECT_EQ(float_at(&ubo, 672 + 16 * 63 + 8), 63.0f);
    // Three packed lights: the rest are default lights even when the caller's are not.
    p.light_count = 3;
    p.has_custom_ramp = false;
    ubo = pack_volume_render_ubo(p);
    // Entry 2 is within the count and keeps the caller's 2.0; entry 3 is beyond it and reverts to
    // the default 2.2.
    EXPECT_EQ(float_at(&ubo, 160 + 64 * 2 + 44), 2.0f);
    EXPECT_EQ(float_at(&ubo, 160 + 64 * 3 + 44), 2.2f);
    EXPECT_EQ(float_at(&ubo, 672 + 16 * 63 + 8), 0.0f);
}

// An enabled directional light with a non-zero direction, taken in order within the count, wins
// over the sun; otherwise a long enough sun direction is used; otherwise the default direction is.
TEST(VolumeRenderBlocks, LightDirectionRule) {
    auto light = [](float kind, glm::vec3 direction, float enabled) {
        ShaderLight l;
        l.kind = kind;
        l.direction = direction;
        l.enabled = enabled;
        return l;
    };
    struct Case {
        const char* name;
        glm::vec3 sun;
        std::vector<ShaderLight> lights;
        uint32_t count;
        glm::vec3 want;
    };
    // The cases show that an enabled value of 0.49 counts as off while 0.5 counts as on, and that
    // only kind 0 is taken as a direction source.
    const glm::vec3 d = kDefaultLightDirection;
    const Case cases[] = {
        {"zero sun, no light", glm::vec3(0.0f), {}, 0, d},
        {"tiny sun", glm::vec3(1e-5f, 0.0f, 0.0f), {}, 0, d},
        {"sun normalised", glm::vec3(0.0f, 0.0f, 4.0f), {}, 0, glm::vec3(0, 0, 1)},
        {"disabled light skipped", glm::vec3(0.0f), {light(0, {1, 0, 0}, 0.49f)}, 1, d},
        {"point and spot skipped", glm::vec3(0, 3, 0), {light(1, {1, 0, 0}, 1), light(2, {0, 0, 1}, 1)}, 2,
         glm::vec3(0, 1, 0)},
        {"zero direction skipped", glm::vec3(0.0f), {light(0, {0, 0, 0}, 1), light(0, {0, 0, -2}, 1)}, 2,
         glm::vec3(0, 0, -1)},
        {"first valid wins", glm::vec3(0, 3, 0), {light(0, {2, 0, 0}, 0.5f), light(0, {0, 0, 1}, 1)}, 2,
         glm::vec3(1, 0, 0)},
        {"beyond the count ignored", glm::vec3(0, 3, 0), {light(1, {1, 0, 0}, 1), light(0, {1, 0, 0}, 1)}, 1,
         glm::vec3(0, 1, 0)},
        {"count above 8 reads 8", glm::vec3(0.0f), {}, 12, d},
    };
    for (const Case& c : cases) {
        VolumeRenderParams p;
        p.sun_dir = c.sun;
        // Every slot beyond a case's own lights is a point light, so no stray entry can supply the
        // direction.
        for (auto& l : p.lights) l = light(1, {0, 0, 1}, 1);  // point lights everywhere else
        for (size_t i = 0; i < c.lights.size(); ++i) p.lights[i] = c.lights[i];
        p.light_count = c.count;
        const glm::vec3 got = volume_light_direction(p);
        // Distance with a tolerance absorbs rounding in normalisation, for example (0, 0, -2)
        // becoming (0, 0, -1).
        EXPECT_NEAR(glm::distance(got, c.want), 0.0f, 1e-6f) << c.name;
    }
    // The fallback is used as it stands, not normalised.
    EXPECT_EQ(volume_light_direction(VolumeRenderParams{}), kDefaultLightDirection);
}

// The expected strides equal 1792 rounded up to a multiple of the alignment, so 1024 gives 2048,
// and an alignment of 0 leaves 1792.
TEST(VolumeRenderBlocks, SlotsStridesAndDispatch) {
    const uint64_t alignments[][2] = {{16, 1792}, {64, 1792}, {256, 1792}, {1024, 2048}, {0, 1792}};
    for (const auto& a : alignments) EXPECT_EQ(volume_slot_stride(a[0]), a[1]) << a[0];
    std::set<uint32_t> slots;
    // Two frames by eight domains yield 16 distinct slots, 0 to 15, with the slot computed as
    // frame times 8 plus domain.
    for (uint32_t frame = 0; frame < 2; ++frame)
        for (uint32_t domain = 0; domain < 8; ++domain) slots.insert(volume_ring_slot(frame, domain));
    EXPECT_EQ(slots.size(), 16u);
    EXPECT_EQ(*slots.rbegin(), 15u);
    // Frame 2 wraps to 0 and domain 9 wraps to 1, so both calls name slot 1.
    EXPECT_EQ(volume_ring_slot(2, 9), volume_ring_slot(0, 1));  // wraps as the frame slot and domain do
    EXPECT_EQ(volume_ring_slot(1, 0), 8u);
    // Group counts are the width divided by 8, rounded up, so 1281 needs 161 groups; the largest
    // 32-bit width gives 0x20000000 without the sum overflowing.
    EXPECT_EQ(raymarch_group_count(1), 1u);
    EXPECT_EQ(raymarch_group_count(1281), 161u);
    EXPECT_EQ(raymarch_group_count(1280), 160u);
    EXPECT_EQ(raymarch_group_count(0), 0u);
    EXPECT_EQ(raymarch_group_count(0xFFFFFFFFu), 0x20000000u);
}

}  // namespace
}  // namespace qh::render

namespace qh::render {
namespace {

// The source points at the solver's own atlas rather than a copy and reports both current pings as
// they are set.
TEST(VolumeSourceOfPyroSolver, NamesTheSolversAtlasAndCurrentPings) {
    sim::PyroSolver solver;
    solver.scalar_ping = 1;
    solver.velocity_ping = 0;
    const VolumeSource source = volume_source(solver);
    EXPECT_EQ(source.atlas, &solver.atlas);
    EXPECT_EQ(source.scalar_ping, 1u);
    EXPECT_EQ(source.velocity_ping, 0u);
}

}  // namespace
}  // namespace qh::render
