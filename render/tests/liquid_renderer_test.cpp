/*
 * Tests the liquid renderer at two levels. Host-side tests compare the packed uniform block byte
 * for byte with a hand-written expectation, and check the mesh and composite pipeline choice and
 * the pass plan of one record against tables of rows. GPU tests share one LiquidRenderer, fixture
 * and offscreen target set created in SetUpTestSuite. They run whole frames through
 * run_liquid_frame and inspect the colour and AOV readbacks against projected pixel boxes. Tests
 * that alter the shared sources or the viewport targets put them back before finishing, because
 * later tests reuse the same objects. The last tests feed real surface-mesher and liquid-solver
 * output, and measure caustic contrast through the view transform.
 */
#include "render/liquid_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "io/mesh/mesh.h"
#include "render/tests/liquid_frame_checks.h"
#include "render/view_transform.h"
#include "sim/liquid/liquid_solver.h"
#include "sim/liquid/surface_mesher.h"
#include "sim/particles/whitewater_system.h"
#include "sim/tests/liquid_test_fields.h"
#include "testing/gpu_test_context.h"
#include "testing/special_floats.h"

namespace qh::render {
namespace {

using namespace testing_support;

using test_support::kInf;
using test_support::kNaN;

// ---------------------------------------------------------------------------
// Host side: the block, the pipeline choice and the record plan

// The block of default parameters, written out field by field from the values the
// renderer must send (not through the packing code).
LiquidRenderUbo expected_default_block() {
    // The block is zeroed byte by byte before any field is set, so its padding matches the packed
    // block under the byte-wise comparison below, not only its named fields.
    LiquidRenderUbo u;
    std::memset(&u, 0, sizeof u);
    // Makes each of the five 4x4 matrices the identity: with four floats per row, index i * 5
    // visits the diagonal slots 0, 5, 10 and 15.
    for (float* m : {u.view, u.proj, u.view_proj, u.inv_view_proj, u.inv_proj}) {
        for (int i = 0; i < 4; ++i) m[i * 5] = 1.0f;
    }
    const float light[4] = {0.55f, -0.45f, 0.72f, 0.0f};  // zero sun: the fallback as it stands
    std::memcpy(u.light_dir_radius, light, sizeof light);
    u.camera_pos_absorption[3] = 0.65f;
    // The "sources carried" row turns this into {2, 3, 1, 5} from shading_mode 2, diagnostic_view
    // 3, diagnostic_palette 1 and foam_steps 5. So the default packs shading 3, diagnostic 0,
    // palette 0 and 3 foam steps.
    const int32_t flags0[4] = {3, 0, 0, 3};
    std::memcpy(u.flags0, flags0, sizeof flags0);
    // The rows below show that slot 1 carries the near plane and slots 2 and 3 carry the target
    // width and height, which are 64 x 64 in every row that leaves the size alone.
    const float flags1[4] = {1.5f, 0.05f, 64.0f, 64.0f};
    std::memcpy(u.flags1, flags1, sizeof flags1);
    // style0[0] carries sim_time, which is 0 by default (the "sources carried" row sends 2.5
    // here).
    const float style0[4] = {0.0f, 0.42f, 0.9f, 0.85f};
    const float style1[4] = {3.0f, 0.68f, 3.8f, 0.14f};
    const float deep[4] = {0.015f, 0.11f, 0.215f, 1.333f};
    const float shallow[4] = {0.085f, 0.48f, 0.61f, 1.65f};
    const float shadow[4] = {0.105f, 0.082f, 0.26f, 0.3f};
    std::memcpy(u.style0, style0, 16);
    std::memcpy(u.style1, style1, 16);
    std::memcpy(u.deep_color_ior, deep, 16);
    std::memcpy(u.shallow_color_spec, shallow, 16);
    std::memcpy(u.shadow_tint_foam, shadow, 16);
    return u;
}

// Each row starts from default parameters, empty sources and a 64 x 64 target, and changes some of
// them. It patches the same fields into the default expectation, then checks that
// pack_liquid_render_ubo yields exactly that block.
TEST(LiquidRenderUbo, PacksTheBlockForDefaultAndEdgeParameters) {
    struct Row {
        const char* name;
        // Width and height come by reference, so a row can also change the target size handed to
        // the packer.
        std::function<void(LiquidRenderParams&, LiquidDrawSources&, uint32_t&, uint32_t&)> change;
        std::function<void(LiquidRenderUbo&)> expect;
    };
    // Patches only the xyz of light_dir_radius and leaves the w slot, the particle radius, at its
    // default of 0.
    const auto light = [](float x, float y, float z) {
        return [=](LiquidRenderUbo& u) {
            u.light_dir_radius[0] = x;
            u.light_dir_radius[1] = y;
            u.light_dir_radius[2] = z;
        };
    };
    // The packed near plane lives in flags1[1].
    const auto near = [](float n) { return [=](LiquidRenderUbo& u) { u.flags1[1] = n; }; };
    // The sprite radius lives in the w slot of light_dir_radius.
    const auto radius = [](float r) { return [=](LiquidRenderUbo& u) { u.light_dir_radius[3] = r; }; };
    using P = LiquidRenderParams;
    using S = LiquidDrawSources;
    const Row rows[] = {
        {"defaults", [](P&, S&, uint32_t&, uint32_t&) {}, [](LiquidRenderUbo&) {}},
        {"sun normalised", [](P& p, S&, uint32_t&, uint32_t&) { p.sun_dir = {0.0f, 3.0f, 4.0f}; },
         light(0.0f, 0.6f, 0.8f)},
        {"tiny sun takes the fallback", [](P& p, S&, uint32_t&, uint32_t&) { p.sun_dir = {1e-5f, 0.0f, 0.0f}; },
         light(0.55f, -0.45f, 0.72f)},
        {"NaN sun takes the fallback", [](P& p, S&, uint32_t&, uint32_t&) { p.sun_dir = {kNaN, 0.0f, 1.0f}; },
         light(0.55f, -0.45f, 0.72f)},
        {"infinite sun takes the fallback", [](P& p, S&, uint32_t&, uint32_t&) { p.sun_dir = {kInf, 0.0f, 1.0f}; },
         light(0.55f, -0.45f, 0.72f)},
        {"near plane 0 sent as 1e-4", [](P& p, S&, uint32_t&, uint32_t&) { p.near_plane = 0.0f; }, near(1e-4f)},
        {"negative near plane", [](P& p, S&, uint32_t&, uint32_t&) { p.near_plane = -2.0f; }, near(1e-4f)},
        {"NaN near plane", [](P& p, S&, uint32_t&, uint32_t&) { p.near_plane = kNaN; }, near(1e-4f)},
        {"near plane kept", [](P& p, S&, uint32_t&, uint32_t&) { p.near_plane = 0.25f; }, near(0.25f)},
        {"radius is voxel times scale", [](P&, S& s, uint32_t&, uint32_t&) { s.voxel_size = 0.1f; },
         radius(0.1f * 1.15f)},
        {"negative scale sends no radius",
         [](P& p, S& s, uint32_t&, uint32_t&) {
             s.voxel_size = 0.1f;
             p.ssfr_particle_scale = -1.0f;
         },
         radius(0.0f)},
        {"NaN voxel sends no radius", [](P&, S& s, uint32_t&, uint32_t&) { s.voxel_size = kNaN; }, radius(0.0f)},
        {"target size",
         [](P&, S&, uint32_t& w, uint32_t& h) {
             w = 1280;
             h = 720;
         },
         [](LiquidRenderUbo& u) {
             u.flags1[2] = 1280.0f;
             u.flags1[3] = 720.0f;
         }},
        {"node shaders flag", [](P& p, S&, uint32_t&, uint32_t&) { p.use_node_shaders = true; },
         [](LiquidRenderUbo& u) { u.sim_meta[3] = 1u; }},
        {"both flags",
         [](P& p, S&, uint32_t&, uint32_t&) {
             p.use_node_shaders = true;
             p.ocean_active = true;
         },
         [](LiquidRenderUbo& u) { u.sim_meta[3] = 3u; }},
        {"ocean flag", [](P& p, S&, uint32_t&, uint32_t&) { p.ocean_active = true; },
         [](LiquidRenderUbo& u) { u.sim_meta[3] = 2u; }},
        {"sources carried",
         [](P& p, S& s, uint32_t&, uint32_t&) {
             s.atlas_header_addr = 0x1000;
             s.particle_addr = 0x2000;
             s.whitewater_addr = 0x3000;
             s.scalar_ping = 1;
             s.velocity_ping = 1;
             s.collider_count = 7;
             // The two capacities share one 64-bit field: whitewater_capacity 9 in the high half
             // and particle_capacity 0x12345 in the low half, giving 0x0000000900012345.
             s.particle_capacity = 0x12345;
             s.whitewater_capacity = 9;
             p.shading_mode = 2;
             p.diagnostic_view = 3;
             p.diagnostic_palette = 1;
             p.foam_steps = 5;
             p.sim_time = 2.5f;
             p.camera_pos = {1.0f, 2.0f, 3.0f};
         },
         [](LiquidRenderUbo& u) {
             u.atlas_hdr = 0x1000;
             u.particles_addr = 0x2000;
             u.whitewater_addr = 0x3000;
             u.sim_meta[0] = 1;
             u.sim_meta[1] = 1;
             u.sim_meta[2] = 7;
             u.reserved0 = 0x0000000900012345ull;
             const int32_t flags0[4] = {2, 3, 1, 5};
             std::memcpy(u.flags0, flags0, sizeof flags0);
             u.style0[0] = 2.5f;
             u.camera_pos_absorption[0] = 1.0f;
             u.camera_pos_absorption[1] = 2.0f;
             u.camera_pos_absorption[2] = 3.0f;
         }},
    };
    // Width and height are reset to 64 for each row, so a size change in one row never reaches the
    // next.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LiquidRenderParams params;
        LiquidDrawSources sources;
        uint32_t width = 64, height = 64;
        row.change(params, sources, width, height);
        LiquidRenderUbo expected = expected_default_block();
        row.expect(expected);
        const LiquidRenderUbo packed = pack_liquid_render_ubo(params, sources, width, height);
        // Comparing raw bytes also checks padding and exact float bit patterns. ASSERT_EQ ends the
        // whole test at the first mismatch, so rows after a failing one are not checked.
        const auto* a = reinterpret_cast<const uint8_t*>(&packed);
        const auto* b = reinterpret_cast<const uint8_t*>(&expected);
        for (size_t i = 0; i < sizeof packed; ++i) {
            ASSERT_EQ(a[i], b[i]) << "first differing byte at offset " << i;
        }
    }
}

// From the rows: shading 0 always takes the wire mesh pipeline. Other shading modes take the node
// pipeline only when node shaders are asked for, the node pipelines are built and no diagnostic
// view is on; otherwise they take the shipped one. The composite follows the same three conditions
// regardless of shading, so it stays on the node pipeline even for a wireframe mesh.
TEST(LiquidRenderPlan, PipelineChoice) {
    struct Row {
        int shading;
        bool use_node;
        int diagnostic;
        bool built;
        WaterMeshPipeline mesh;
        bool composite_node;
    };
    using W = WaterMeshPipeline;
    // Each row is shading, use_node, diagnostic, built, the expected mesh pipeline, and whether
    // the composite uses the node pipeline.
    const Row rows[] = {
        {0, false, 0, false, W::Wire, false},   {0, true, 0, true, W::Wire, true},
        {1, false, 0, true, W::Shipped, false}, {3, true, 0, false, W::Shipped, false},
        {3, true, 0, true, W::Node, true},      {2, true, 0, true, W::Node, true},
        {3, true, 1, true, W::Shipped, false},  {1, true, 0, true, W::Node, true},
        {3, false, 2, true, W::Shipped, false},
    };
    for (const Row& row : rows) {
        LiquidRenderParams params;
        params.shading_mode = row.shading;
        params.use_node_shaders = row.use_node;
        params.diagnostic_view = row.diagnostic;
        SCOPED_TRACE(testing::Message() << "shading " << row.shading << " node " << row.use_node << " diagnostic "
                                        << row.diagnostic << " built " << row.built);
        EXPECT_EQ(choose_water_mesh_pipeline(params, row.built), row.mesh);
        EXPECT_EQ(composite_uses_node_pipeline(params, row.built), row.composite_node);
    }
}

// Rows give surface, shading, diagnostic, ocean, whitewater and whether the targets match, then
// the expected plan. Rows that give five plan flags leave mesh_on_sea false through aggregate
// initialisation.
TEST(LiquidRenderPlan, PassesOfOneRecord) {
    struct Row {
        const char* name;
        int surface, shading, diagnostic;
        bool ocean, whitewater, match;
        LiquidRecordPlan plan;  // scene copy, mesh, screen space, clear AOV, whitewater, mesh on the sea
    };
    // From the rows: a size mismatch plans nothing. Wireframe skips the scene copy and the
    // whitewater, and a wireframe fluid only clears the AOV. A diagnostic view skips the copy
    // unless the ocean is on. A rendered mesh over the ocean draws as mesh_on_sea without
    // whitewater, and surface 7 falls back to the mesh.
    const Row rows[] = {
        {"mesh rendered", 0, 3, 0, false, true, true, {true, true, false, false, true}},
        {"mesh wireframe", 0, 0, 0, false, true, true, {false, true, false, false, false}},
        {"fluid rendered", 1, 3, 0, false, false, true, {true, false, true, false, false}},
        {"fluid wireframe", 1, 0, 0, false, true, true, {false, false, false, true, false}},
        {"diagnostic skips the copy", 1, 1, 2, false, true, true, {false, false, true, false, true}},
        {"diagnostic with ocean copies", 0, 2, 2, true, false, true, {true, true, false, false, false}},
        {"mesh on the sea", 0, 3, 0, true, true, true, {true, true, false, false, false, true}},
        {"fluid beside the sea", 1, 3, 0, true, true, true, {true, false, true, false, true, false}},
        {"unknown surface draws the mesh", 7, 3, 0, false, false, true, {true, true, false, false, false}},
        {"other target size", 0, 3, 0, false, true, false, {false, false, false, false, false}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LiquidRenderParams params;
        params.liquid_surface = row.surface;
        params.shading_mode = row.shading;
        params.diagnostic_view = row.diagnostic;
        params.ocean_active = row.ocean;
        params.whitewater_enabled = row.whitewater;
        const LiquidRecordPlan plan = plan_liquid_record(params, row.match);
        EXPECT_EQ(plan.scene_copy, row.plan.scene_copy);
        EXPECT_EQ(plan.water_mesh, row.plan.water_mesh);
        EXPECT_EQ(plan.screen_space, row.plan.screen_space);
        EXPECT_EQ(plan.clear_aov, row.plan.clear_aov);
        EXPECT_EQ(plan.whitewater, row.plan.whitewater);
        EXPECT_EQ(plan.mesh_on_sea, row.plan.mesh_on_sea);
    }
}

// ---------------------------------------------------------------------------
// On the GPU: the fixture's water square, particles and whitewater

// One renderer and one fixture for the whole suite: building the nine pipelines
// dominates the time.
class GpuLiquidRenderer : public ::testing::Test {
protected:
    // Runs once for the suite. Without a shared context nothing is created and ready_ stays false.
    // The && chain stops at the first step that fails, so ready_ is true only when the renderer,
    // its viewport targets at kTestTargetSize, the fixture and the offscreen targets all came up.
    static void SetUpTestSuite() {
        const rhi::VkContext* ctx = rhi::testing_support::shared_context();
        if (!ctx) return;
        renderer_ = new LiquidRenderer;
        fixture_ = new LiquidFixture;
        ready_ = renderer_->init(*ctx) && renderer_->update_viewport_targets(*ctx, kTestTargetSize, kTestTargetSize) &&
                 fixture_->create(*ctx) && targets_.create(*ctx);
    }
    // Waits for the device to go idle before destroying anything, so no submitted work still uses
    // the images and buffers being freed.
    static void TearDownTestSuite() {
        const rhi::VkContext* ctx = rhi::testing_support::shared_context();
        if (ctx && renderer_) {
            ctx->wait_idle();
            renderer_->destroy(*ctx);
            fixture_->destroy(*ctx);
            targets_.destroy(*ctx);
        }
        // Deletion runs even without a context, because SetUpTestSuite may have allocated the
        // objects before a later step failed.
        delete renderer_;
        delete fixture_;
        renderer_ = nullptr;
        fixture_ = nullptr;
    }
    // Any failure in the suite setup fails each test here, before its body runs.
    void SetUp() override { ASSERT_TRUE(ready_) << "renderer, fixture or targets failed to start"; }

    // Copies the fixture's params, which carry its camera and look, and overrides only the
    // surface, the shading mode and whitewater; whitewater is off unless asked for.
    LiquidRenderParams params(int surface, int shading, bool whitewater = false) const {
        LiquidRenderParams p = fixture_->params;
        p.liquid_surface = surface;
        p.shading_mode = shading;
        p.whitewater_enabled = whitewater;
        return p;
    }

    // Static inline members are shared by every test of the suite and live from SetUpTestSuite to
    // TearDownTestSuite.
    static inline LiquidRenderer* renderer_ = nullptr;
    static inline LiquidFixture* fixture_ = nullptr;
    static inline OffscreenTargets targets_;
    static inline bool ready_ = false;
};

TEST_F(GpuLiquidRenderer, WaterMeshAndScreenSpaceFluidDrawOnlyInsideTheirBoxes) {
    QH_REQUIRE_GPU(ctx);
    struct Case {
        const char* name;
        int surface, shading, diagnostic;
        const char* png;
    };
    const Case cases[] = {
        {"mesh solid", 0, 1, 0, nullptr},
        {"mesh stylized", 0, 2, 0, "liquid_mesh_stylized.png"},
        {"mesh rendered", 0, 3, 0, "liquid_mesh_rendered.png"},
        {"mesh in a diagnostic view", 0, 3, 1, nullptr},
        {"fluid solid", 1, 1, 0, nullptr},
        {"fluid stylized", 1, 2, 0, "liquid_ssfr_stylized.png"},
        {"fluid rendered", 1, 3, 0, "liquid_ssfr_rendered.png"},
        {"fluid in a diagnostic view", 1, 3, 2, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiquidRenderParams p = params(c.surface, c.shading);
        p.diagnostic_view = c.diagnostic;
        // The shading parity picks the frame slot, so cases alternate between both uniform
        // buffers: shading 3 records into slot 1 and shading 2 into slot 0.
        const uint32_t slot = c.shading & 1;
        LiquidFrame frame;
        ASSERT_TRUE(run_liquid_frame(ctx, *renderer_, targets_, *fixture_, p, true, frame, slot));
        // Surface 0 is the fixture's water-square mesh and surface 1 its particles, each with its
        // own expected screen box.
        const PixelBox box = c.surface == 0 ? fixture_->water_square_box() : fixture_->particle_box();
        const FrameStats stats = check_water_frame(frame, box, kTestTargetSize);
        // The mesh square covers more pixels than the particle splats, hence the lower bound of 60
        // for the fluid.
        EXPECT_GT(stats.aov_drawn, c.surface == 0 ? 300 : 60);
        // At least half as many colour pixels must change as AOV pixels are written, so the water
        // is visible and not just present in the AOV.
        EXPECT_GT(stats.changed, stats.aov_drawn / 2);
        if (c.png) write_frame_png(frame.color, kTestTargetSize, kTestTargetSize, c.png);

        // The frame's block went into the buffer of its slot's parity.
        const LiquidRenderUbo packed = pack_liquid_render_ubo(p, fixture_->sources, kTestTargetSize, kTestTargetSize);
        // The renderer's mapped uniform buffer for this slot must hold exactly the block the
        // packer produces for the same inputs.
        EXPECT_EQ(std::memcmp(renderer_->ubo[slot].mapped, &packed, sizeof packed), 0);
    }
    write_frame_png(fixture_->scene_color, kTestTargetSize, kTestTargetSize, "liquid_scene.png");
}

// The orthographic camera takes other branches in the splats and the composite;
// look values a broken preset could hold must not reach the targets as NaN.
TEST_F(GpuLiquidRenderer, OrthographicCameraAndBrokenLookValuesStillDrawCleanWater) {
    QH_REQUIRE_GPU(ctx);
    // A separate orthographic fixture built from the shared camera. set_camera must run before
    // create so its params and boxes use the new projection.
    LiquidFixture ortho;
    ortho.camera = fixture_->camera;
    ortho.camera.orthographic = 1;
    ortho.set_camera();
    ASSERT_TRUE(ortho.create(ctx));
    for (int surface : {0, 1}) {
        for (int shading : {2, 3}) {
            SCOPED_TRACE(testing::Message() << "orthographic, surface " << surface << ", shading " << shading);
            LiquidRenderParams p = ortho.params;
            p.liquid_surface = surface;
            p.shading_mode = shading;
            p.whitewater_enabled = false;
            LiquidFrame frame;
            ASSERT_TRUE(run_liquid_frame(ctx, *renderer_, targets_, ortho, p, true, frame));
            const PixelBox box = surface == 0 ? ortho.water_square_box() : ortho.particle_box();
            EXPECT_GT(check_water_frame(frame, box, kTestTargetSize).aov_drawn, surface == 0 ? 100 : 20);
            if (shading == 3) {
                write_frame_png(frame.color, kTestTargetSize, kTestTargetSize,
                                surface == 0 ? "liquid_mesh_ortho.png" : "liquid_ssfr_ortho.png");
            }
        }
    }
    // Freed before the broken-look loop, which draws with the shared fixture instead.
    ortho.destroy(ctx);

    for (int surface : {0, 1}) {
        for (int shading : {1, 2, 3}) {
            SCOPED_TRACE(testing::Message() << "broken look, surface " << surface << ", shading " << shading);
            // Every look value below is NaN, infinite or negative, with whitewater on, across all
            // three shaded modes.
            LiquidRenderParams p = params(surface, shading, true);
            p.water_absorption = kNaN;
            p.refraction_ior = kInf;
            p.refraction_strength = kNaN;
            p.deep_color = {kNaN, -1.0f, kInf};
            p.shallow_color = {kInf, kNaN, 0.5f};
            p.toon_bands = kNaN;
            p.foam_threshold = kNaN;
            p.specular_intensity = kInf;
            p.caustics_intensity = kInf;
            p.flow_normal_strength = kNaN;
            p.sim_time = kInf;
            LiquidFrame frame;
            ASSERT_TRUE(run_liquid_frame(ctx, *renderer_, targets_, *fixture_, p, true, frame));
            PixelBox box = surface == 0 ? fixture_->water_square_box() : fixture_->particle_box();
            // The allowed box adds the whitewater sprites. The stats are discarded, so only
            // check_water_frame's own expectations apply here.
            box.add(fixture_->whitewater_box());
            check_water_frame(frame, box, kTestTargetSize, false);
        }
    }
}

TEST_F(GpuLiquidRenderer, WireframeDrawsMeshLinesAndNeitherFluidNorWhitewater) {
    QH_REQUIRE_GPU(ctx);
    LiquidFrame solid, wire, wire_white, fluid_wire;
    // Four frames: a rendered mesh as the reference, a wireframe mesh, the same with whitewater
    // on, and a wireframe fluid with whitewater on.
    ASSERT_TRUE(run_liquid_frame(ctx, *renderer_, targets_, *fixture_, params(0, 3), true, solid));
    ASSERT_TRUE(run_liquid_frame(ctx, *renderer_, targets_, *fixture_, params(0, 0), true, wire));
    ASSERT_TRUE(run_liquid_frame(ctx, *renderer_, targets_, *fixture_, params(0, 0, true), true, wire_white));
    ASSERT_TRUE(run_liquid_frame(ctx, *renderer_, targets_, *fixture_, params(1, 0, true), true, fluid_wire));

    // Lines: fewer pixels than the filled square, all inside it; no normals written.
    const FrameStats filled = check_water_frame(solid, fixture_->water_square_box(), kTestTargetSize);
    const FrameStats lines = check_water_frame(wire, fixture_->water_square_box(), kTestTargetSize, false);
    EXPECT_GT(lines.changed, 30);
    // The stricter bound against the filled square is checked only when the context reports
    // fill_mode_non_solid.
    if (ctx.fill_mode_non_solid) {
        EXPECT_LT(lines.changed, filled.changed / 2);
    }
    EXPECT_EQ(lines.aov_drawn, 0);
    write_frame_png(wire.color, kTestTargetSize, kTestTargetSize, "liquid_mesh_wireframe.png");

    // Turning whitewater on in wireframe must leave the colour identical.
    EXPECT_EQ(wire_white.color, wire.color) << "whitewater drawn in wireframe";
    // A wireframe fluid draws nothing into colour and leaves an all-zero AOV, matching the
    // clear-AOV-only plan above.
    EXPECT_EQ(fluid_wire.color, fluid_wire.before) << "screen-space fluid drawn in wireframe";
    EXPECT_EQ(fluid_wire.aov, std::vector<uint16_t>(fluid_wire.aov.size(), 0)) << "AOV not cleared";
}

TEST_F(GpuLiquidRenderer, WhitewaterSpritesStayInTheirBoxAndBehindSolidThings) {
    QH_REQUIRE_GPU(ctx);
    LiquidFrame plain, white;
    ASSERT_TRUE(run_liquid_frame(ctx, *renderer_, targets_, *fixture_, params(0, 3), true, plain));
    ASSERT_TRUE(run_liquid_frame(ctx, *renderer_, targets_, *fixture_, params(0, 3, true), true, white));
    PixelBox box = fixture_->water_square_box();
    box.add(fixture_->whitewater_box());
    check_water_frame(white, box, kTestTargetSize, false);
    // Sprites leave the AOV exactly as the plain frame wrote it.
    EXPECT_EQ(white.aov, plain.aov) << "whitewater writes no normals";
    int differs = 0, outside = 0;
    const PixelBox sprites = fixture_->whitewater_box();
    // Pixels are compared on all four RGBA channels. A changed pixel at index i lies at x = i %
    // size, y = i / size and must fall in the sprite box.
    for (uint32_t i = 0; i < kTestTargetSize * kTestTargetSize; ++i) {
        bool changed = false;
        for (int c = 0; c < 4; ++c) changed |= white.color[i * 4 + c] != plain.color[i * 4 + c];
        if (!changed) continue;
        ++differs;
        if (!sprites.contains(int(i % kTestTargetSize), int(i / kTestTargetSize))) ++outside;
    }
    EXPECT_GT(differs, 10);
    EXPECT_EQ(outside, 0);
    write_frame_png(white.color, kTestTargetSize, kTestTargetSize, "liquid_mesh_whitewater.png");

    // A solid wall in front of everything (depth 1, the near plane) hides the water
    // and the sprites alike.
    const std::vector<float> wall(size_t(kTestTargetSize) * kTestTargetSize, 1.0f);
    for (int surface : {0, 1}) {
        LiquidFrame hidden;
        // Slot 0, with the all-ones wall passed as the scene depth.
        ASSERT_TRUE(run_liquid_frame(ctx, *renderer_, targets_, *fixture_, params(surface, 3, true), true, hidden, 0,
                                     &wall));
        EXPECT_EQ(hidden.color, hidden.before) << "surface " << surface;
        EXPECT_EQ(check_water_frame(hidden, fixture_->water_square_box(), kTestTargetSize).aov_drawn, 0);
    }
}

// Two frames back to back in one submission, as a frame loop with two frames in
// flight can leave them on the queue: every reuse of the renderer's images and of
// the viewport targets is ordered (the synchronisation checks stay silent) and the
// second frame is as clean as one alone.
TEST_F(GpuLiquidRenderer, TwoFramesInOneSubmissionAreOrdered) {
    QH_REQUIRE_GPU(ctx);
    for (int surface : {1, 0}) {
        SCOPED_TRACE(surface);
        LiquidFrame frame;
        // Depth is uploaded as 4-byte floats and colour as 2-byte halves, hence the byte counts of
        // size * 4 and size * 2.
        ASSERT_TRUE(upload_texels(ctx, targets_.depth, fixture_->scene_depth.data(),
                                  fixture_->scene_depth.size() * 4, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL));
        ASSERT_TRUE(upload_texels(ctx, targets_.hdr, fixture_->scene_color.data(), fixture_->scene_color.size() * 2,
                                  VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL));
        ASSERT_TRUE(move_to_layout(ctx, targets_.aov, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL));
        const LiquidRenderParams p = params(surface, 3, true);
        ASSERT_TRUE(ctx.immediate_submit([&](VkCommandBuffer cmd) {
            for (uint32_t slot : {0u, 1u}) {
                renderer_->record(ctx, cmd, fixture_->sources, targets_.hdr, targets_.depth, targets_.aov, p, nullptr,
                                  slot);
            }
        }));
        // before is filled by hand so check_water_frame can compare the result with the uploaded
        // scene colour.
        frame.before = fixture_->scene_color;
        ASSERT_TRUE(read_halves(ctx, targets_.hdr, frame.color));
        ASSERT_TRUE(read_halves(ctx, targets_.aov, frame.aov));
        PixelBox box = surface == 0 ? fixture_->water_square_box() : fixture_->particle_box();
        box.add(fixture_->whitewater_box());
        EXPECT_GT(check_water_frame(frame, box, kTestTargetSize, false).aov_drawn, 60);
    }
}

// Indirect arguments that claim far more particles than the buffers hold (a solver
// fault) read nothing past the buffers: the frames equal those of the true counts.
TEST_F(GpuLiquidRenderer, CountsBeyondTheParticleBuffersReadNothingPastThem) {
    QH_REQUIRE_GPU(ctx);
    // The particle arguments claim 6 vertices for each of 100000 instances. The whitewater
    // arguments put all 600000 vertices in a single instance, so both indirect layouts are
    // covered.
    const VkDrawIndirectCommand huge{6u, 100000u, 0, 0};
    const VkDrawIndirectCommand huge_vertices{6u * 100000u, 1, 0, 0};
    const LiquidDrawSources honest = fixture_->sources;
    LiquidDrawSources inflated = honest;
    inflated.particle_draw_args = fixture_->make_buffer(ctx, &huge, sizeof huge).buffer;
    inflated.whitewater_draw_args = fixture_->make_buffer(ctx, &huge_vertices, sizeof huge_vertices).buffer;
    // make_buffer records a failed upload in upload_failed rather than through its return value.
    ASSERT_FALSE(fixture_->upload_failed);
    for (int surface : {0, 1}) {
        SCOPED_TRACE(surface);
        LiquidFrame expected, frame;
        ASSERT_TRUE(run_liquid_frame(ctx, *renderer_, targets_, *fixture_, params(surface, 3, true), true, expected));
        // The inflated sources are swapped in for a single frame and the honest ones are restored
        // at once, so the shared fixture stays intact for later tests.
        fixture_->sources = inflated;
        ASSERT_TRUE(run_liquid_frame(ctx, *renderer_, targets_, *fixture_, params(surface, 3, true), true, frame));
        fixture_->sources = honest;
        EXPECT_EQ(frame.color, expected.color);
        EXPECT_EQ(frame.aov, expected.aov);
    }
}

TEST_F(GpuLiquidRenderer, RecordsNothingForAnotherTargetSizeOrWithoutTargets) {
    QH_REQUIRE_GPU(ctx);
    OffscreenTargets small;
    // 32 x 32 targets, while the renderer's own targets stay sized to kTestTargetSize.
    ASSERT_TRUE(small.create(ctx, 32, 32));
    for (int surface : {0, 1}) {
        LiquidFrame frame;
        ASSERT_TRUE(run_liquid_frame(ctx, *renderer_, small, *fixture_, params(surface, 3, true), false, frame));
        EXPECT_EQ(frame.color, frame.before) << "surface " << surface;
        // The AOV must still hold the fill value kAovMarker in every texel, so nothing was written
        // or cleared.
        EXPECT_EQ(frame.aov, std::vector<uint16_t>(frame.aov.size(), io::float_to_half(kAovMarker)));
    }
    small.destroy(ctx);

    // A failed resize leaves no targets: nothing is recorded until the next good one.
    // Either way the old copies are gone, so their generation has moved on.
    const uint64_t generation = renderer_->targets_generation;
    EXPECT_FALSE(renderer_->update_viewport_targets(ctx, 0, kTestTargetSize));
    EXPECT_GT(renderer_->targets_generation, generation);
    EXPECT_FALSE(renderer_->targets_ready);
    EXPECT_EQ(renderer_->target_width, 0u);
    EXPECT_EQ(renderer_->ssfr_depth.image, VK_NULL_HANDLE);
    LiquidFrame frame;
    // With no targets, a frame at the right size also records nothing.
    ASSERT_TRUE(run_liquid_frame(ctx, *renderer_, targets_, *fixture_, params(1, 3, true), false, frame));
    EXPECT_EQ(frame.color, frame.before);
    const uint64_t failed_generation = renderer_->targets_generation;
    // Restores the suite's targets so the tests that follow can draw.
    ASSERT_TRUE(renderer_->update_viewport_targets(ctx, kTestTargetSize, kTestTargetSize));
    EXPECT_TRUE(renderer_->targets_ready);
    EXPECT_GT(renderer_->targets_generation, failed_generation);
}

TEST_F(GpuLiquidRenderer, RebuildRefusesEmptyOrBrokenShadersAndKeepsTheShippedOnes) {
    QH_REQUIRE_GPU(ctx);
    const std::vector<uint32_t> none;
    // Eight small words are not a valid SPIR-V module, so each mix of empty and garbage code must
    // be refused.
    const std::vector<uint32_t> garbage = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_FALSE(renderer_->rebuild_water_pipelines(ctx, none, none));
    EXPECT_FALSE(renderer_->rebuild_water_pipelines(ctx, garbage, none));
    EXPECT_FALSE(renderer_->rebuild_water_pipelines(ctx, none, garbage));
    EXPECT_FALSE(renderer_->rebuild_water_pipelines(ctx, garbage, garbage));
    // After the refusals both node pipelines are still null.
    EXPECT_EQ(renderer_->water_mesh_node_pipeline, VK_NULL_HANDLE);
    EXPECT_EQ(renderer_->composite_node_pipeline, VK_NULL_HANDLE);

    // Asking for node shaders before any compile draws with the shipped ones.
    LiquidRenderParams p = params(0, 3);
    LiquidFrame shipped, asked;
    ASSERT_TRUE(run_liquid_frame(ctx, *renderer_, targets_, *fixture_, p, true, shipped));
    // With no node pipeline built, asking for node shaders falls back to the shipped pipeline, as
    // in the pipeline-choice rows with built false, so the colour must match exactly.
    p.use_node_shaders = true;
    ASSERT_TRUE(run_liquid_frame(ctx, *renderer_, targets_, *fixture_, p, true, asked));
    EXPECT_EQ(asked.color, shipped.color);
}

// The surface mesher's own output for a dam-break block of liquid (against the -x
// wall and the floor of a 4^3-brick domain, moving at 0.5 m/s): the renderer reads
// its vertices, indices and indirect arguments as the mesher lays them out, and the
// water lies where the mesh projects.
TEST_F(GpuLiquidRenderer, DrawsTheSurfaceMesherOutputOfADamBreakBlock) {
    QH_REQUIRE_GPU(ctx);
    const sim::BrickAtlasConfig config = sim::liquid_test::liquid_test_config(4, 64, true);
    sim::BrickAtlas atlas;
    ASSERT_TRUE(atlas.init(ctx, config));
    sim::SurfaceMesher mesher;
    ASSERT_TRUE(mesher.init(ctx, config.max_bricks));
    sim::CpuPyroSolver cpu;
    ASSERT_TRUE(cpu.init(config, 1));
    ASSERT_TRUE(sim::liquid_test::place_bricks_with_velocity(ctx, cpu, atlas,
                                                             [](const glm::vec3&, int) { return 0.5f; }));
    ASSERT_TRUE(sim::liquid_test::write_levelset(ctx, cpu, atlas, 0, [](const glm::vec3& p) {
        // The signed distance to a box with centre (-1.5, 0, 1.25) and half extents (1, 3, 1.5):
        // outside, the length of the positive part of q; inside, the largest component of q. At
        // the centre q = (-1, -3, -1.5), which gives -1.
        const glm::vec3 q = glm::abs(p - glm::vec3(-1.5f, 0.0f, 1.25f)) - glm::vec3(1.0f, 3.0f, 1.5f);
        return glm::length(glm::max(q, glm::vec3(0.0f))) + std::min(std::max(q.x, std::max(q.y, q.z)), 0.0f);
    }));
    // The mesher runs on the GPU, then its mesh is read back so the test knows where the vertices
    // project.
    ASSERT_TRUE(ctx.immediate_submit([&](VkCommandBuffer cmd) { mesher.record(cmd, atlas, 0, 0, 0); }));
    io::TriangleMesh mesh;
    std::string error;
    ASSERT_TRUE(sim::SurfaceMesher::read_back_mesh(ctx, mesher, mesh, &error)) << error;

    LiquidFixture scene;
    scene.camera.target = {0.0f, 0.0f, 1.2f};
    scene.camera.distance = 9.0f;
    scene.set_camera();
    ASSERT_TRUE(scene.create(ctx));
    // The renderer draws straight from the mesher's vertex, index and indirect-argument buffers,
    // so any layout mismatch shows up in the frame.
    scene.sources.mesh_vertices = mesher.vertex_buffer.buffer;
    scene.sources.mesh_indices = mesher.index_buffer.buffer;
    scene.sources.mesh_draw_args = mesher.draw_args.buffer;
    scene.sources.atlas_header_addr = atlas.header_address(0);
    scene.sources.voxel_size = atlas.header.voxel_size;
    PixelBox box;
    // Each mesh vertex is projected to a pixel. The box grows by one pixel to allow for
    // rasterisation at its edges.
    for (const glm::vec3& p : mesh.positions) box.add(scene.to_pixel(scene.params.view_proj * glm::vec4(p, 1.0f)));
    box.grow(1);

    for (int shading : {1, 2, 3}) {
        SCOPED_TRACE(shading);
        LiquidRenderParams p = scene.params;
        p.shading_mode = shading;
        p.whitewater_enabled = false;
        LiquidFrame frame;
        ASSERT_TRUE(run_liquid_frame(ctx, *renderer_, targets_, scene, p, true, frame));
        const FrameStats stats = check_water_frame(frame, box, kTestTargetSize);
        EXPECT_GT(stats.aov_drawn, 200);
        if (shading == 3) write_frame_png(frame.color, kTestTargetSize, kTestTargetSize, "liquid_mesher_dam_break.png");
    }
    // Waits for the GPU before freeing the mesher and the atlas that the last frame read.
    ctx.wait_idle();
    scene.destroy(ctx);
    mesher.destroy(ctx);
    atlas.destroy(ctx);
}

// A real dam-break: the liquid solver's own buffers after a few steps, its surface
// nets and its whitewater, drawn as the application draws them (through
// liquid_draw_sources). Catches layout drift between the solver, the mesher, the
// whitewater system and the renderer: water lies where the solver's mesh and
// particles project, with no NaN.
TEST_F(GpuLiquidRenderer, DrawsARealDamBreakStepOfTheLiquidSolver) {
    QH_REQUIRE_GPU(ctx);
    sim::BrickAtlasConfig config;
    config.dims = glm::uvec3(8);
    config.max_bricks = 512;
    sim::LiquidSolver solver;
    ASSERT_TRUE(solver.init(ctx, config));
    sim::LiquidParams liquid;
    constexpr uint32_t kSteps = 4;
    ASSERT_TRUE(ctx.immediate_submit([&](VkCommandBuffer cmd) {
        for (uint32_t k = 0; k < kSteps; ++k) {
            // The last argument alternates parity 0, 1, 0, 1 across the steps. Surface nets then
            // read parity kSteps & 1, which is 0 after four steps.
            solver.step(ctx, cmd, liquid, {}, {}, {}, nullptr, k & 1u);
        }
        solver.record_surface_nets(cmd, nullptr, kSteps & 1u);
    }));
    io::TriangleMesh mesh;
    std::string error;
    ASSERT_TRUE(sim::SurfaceMesher::read_back_mesh(ctx, solver.mesher, mesh, &error)) << error;
    // A solver with no live particles would leave the particle box empty, so the test stops there.
    const uint32_t live = solver.read_stats_immediate(ctx).particles;
    ASSERT_GT(live, 0u);
    std::vector<sim::LiquidParticle> particles(live);
    // Only the live prefix of the current ping buffer is read back.
    ASSERT_TRUE(rhi::readback_buffer_immediate(ctx, solver.particle_buffers[solver.particle_ping & 1u],
                                               particles.data(), live * sizeof(sim::LiquidParticle), 0));

    // The camera frames the domain from the open side of the dam.
    const sim::AtlasHeader& header = solver.atlas.header;
    const glm::vec3 lo(header.domain_min[0], header.domain_min[1], header.domain_min[2]);
    const glm::vec3 hi(header.domain_max[0], header.domain_max[1], header.domain_max[2]);
    LiquidFixture scene;
    // Aims at the domain centre lowered by a quarter of its height, from 1.3 times the domain
    // diagonal.
    scene.camera.target = (lo + hi) * 0.5f - glm::vec3(0.0f, 0.0f, 0.25f * (hi.z - lo.z));
    scene.camera.distance = 1.3f * glm::length(hi - lo);
    scene.camera.yaw = -20.0f;
    scene.camera.pitch = 30.0f;
    scene.set_camera();
    scene.cast_scene();
    // Sources built the same way the application builds them, using the parity the last step
    // wrote.
    scene.sources = liquid_draw_sources(solver, kSteps & 1u);
    EXPECT_EQ(scene.sources.particle_capacity, sim::kLiquidMaxParticles);

    PixelBox mesh_box;
    for (const glm::vec3& p : mesh.positions) mesh_box.add(scene.to_pixel(scene.params.view_proj * glm::vec4(p, 1.0f)));
    mesh_box.grow(1);
    PixelBox particle_box;
    // The same radius the packer sends, voxel size times particle scale, so the sprite boxes match
    // what is drawn.
    const float radius = header.voxel_size * scene.params.ssfr_particle_scale;
    for (const sim::LiquidParticle& p : particles) {
        // Only particles flagged alive enter the box.
        if (p.flags & sim::kParticleAlive) {
            particle_box.add(scene.sprite_box({p.position[0], p.position[1], p.position[2]}, radius));
        }
    }
    particle_box.grow(1);

    for (int surface : {0, 1}) {
        SCOPED_TRACE(surface == 0 ? "surface nets" : "screen-space fluid");
        LiquidRenderParams p = scene.params;
        p.liquid_surface = surface;
        p.whitewater_enabled = false;
        LiquidFrame frame;
        ASSERT_TRUE(run_liquid_frame(ctx, *renderer_, targets_, scene, p, true, frame, kSteps & 1u));
        const FrameStats stats = check_water_frame(frame, surface == 0 ? mesh_box : particle_box, kTestTargetSize);
        EXPECT_GT(stats.aov_drawn, 100);
        write_frame_png(frame.color, kTestTargetSize, kTestTargetSize,
                        surface == 0 ? "liquid_dam_break_mesh.png" : "liquid_dam_break_ssfr.png");

        // Its whitewater on top: still no NaN, and the AOV keeps 0 or 1.
        p.whitewater_enabled = true;
        LiquidFrame white;
        ASSERT_TRUE(run_liquid_frame(ctx, *renderer_, targets_, scene, p, true, white, kSteps & 1u));
        // A box spanning the whole target, so the whitewater pass is checked only through
        // check_water_frame's own expectations.
        PixelBox anywhere;
        anywhere.add(glm::vec2(0.0f));
        anywhere.add(glm::vec2(float(kTestTargetSize)));
        check_water_frame(white, anywhere, kTestTargetSize, false);
    }
    ctx.wait_idle();
    solver.destroy(ctx);
}

// ---------------------------------------------------------------------------
// Caustics on the floor under shallow water

// Water over the viewport floor between its lines: the grid writes depth only on
// its lines, so the scene behind the water is the dark backdrop with no depth at
// all. Two meshes: a wide, flat, shallow pool, and a tall wall of water facing the
// camera, which looks onto ground far behind it.
struct CausticsScene {
    // A 128 x 128 scene of its own, separate from the suite's shared fixture and targets.
    static constexpr uint32_t kSide = 128;
    LiquidFixture fixture{kSide, kSide};
    OffscreenTargets targets;
    std::vector<float> no_depth;

    bool create(const rhi::VkContext& ctx) {
        fixture.camera.target = {0.0f, 0.0f, 0.2f};
        fixture.camera.distance = 4.6f;
        fixture.camera.pitch = 34.0f;
        fixture.set_camera();
        if (!fixture.create(ctx) || !targets.create(ctx, kSide, kSide)) return false;
        // All-zero depth: since 1 is the near plane in these tests, every scene pixel sits at the
        // far end, behind the water.
        no_depth.assign(size_t(kSide) * kSide, 0.0f);
        const glm::vec3 backdrop(0.015f, 0.017f, 0.02f);
        // Sets the RGB halves of each texel to the dark backdrop and leaves alpha as the fixture
        // wrote it.
        for (size_t i = 0; i < fixture.scene_color.size(); i += 4) {
            for (int c = 0; c < 3; ++c) fixture.scene_color[i + c] = io::float_to_half(backdrop[c]);
        }
        return !fixture.upload_failed;
    }

    // A quad from a corner along two edges, its normal n.
    void set_quad(const rhi::VkContext& ctx, glm::vec3 corner, glm::vec3 edge_a, glm::vec3 edge_b, glm::vec3 n) {
        // Corners go around the quad, and the indices 0-1-2 and 0-2-3 split it into two triangles
        // that share the diagonal.
        const glm::vec3 p[4] = {corner, corner + edge_a, corner + edge_a + edge_b, corner + edge_b};
        sim::SurfaceVertex vertices[4];
        for (int i = 0; i < 4; ++i) vertices[i] = {{p[i].x, p[i].y, p[i].z}, 0.0f, {n.x, n.y, n.z}, 0u};
        const uint32_t indices[6] = {0, 1, 2, 0, 2, 3};
        fixture.set_mesh(ctx, vertices, indices);
    }

    void set_pool(const rhi::VkContext& ctx) {
        // A 3.2 m square centred on the origin at height 0.35, facing up.
        set_quad(ctx, {-1.6f, -1.6f, 0.35f}, {3.2f, 0.0f, 0.0f}, {0.0f, 3.2f, 0.0f}, {0.0f, 0.0f, 1.0f});
    }

    // Upright, 2.4 m wide, from 0.6 m to 1.6 m above the ground, facing the camera.
    void set_wall(const rhi::VkContext& ctx) {
        // The normal points horizontally from the origin toward the eye, and along is that
        // direction turned 90 degrees about z. The corner at -1.2 along and 0.6 up, with edges of
        // 2.4 along and 1 up, spans 0.6 m to 1.6 m in height.
        const glm::vec3 eye = fixture.params.camera_pos;
        const glm::vec3 n = glm::normalize(glm::vec3(eye.x, eye.y, 0.0f));
        const glm::vec3 along(-n.y, n.x, 0.0f);
        set_quad(ctx, -1.2f * along + glm::vec3(0.0f, 0.0f, 0.6f), 2.4f * along, {0.0f, 0.0f, 1.0f}, n);
    }

    void destroy(const rhi::VkContext& ctx) {
        targets.destroy(ctx);
        fixture.destroy(ctx);
    }
};

// Local contrast of the water as the scene's look shows it: the mean absolute
// difference of each pixel's luminance from the mean of its 5 x 5 neighbourhood,
// over pixels whose neighbourhood is all water (AOV alpha 1).
float water_local_contrast(const LiquidFrame& frame) {
    constexpr uint32_t n = CausticsScene::kSide;
    // The view-transform look the contrast is judged through, so the measure follows the displayed
    // image rather than linear radiance.
    const ColorPassParams look{kViewAgx, 0.25f, 1.04f, 1.05f};
    std::vector<float> luma(size_t(n) * n, 0.0f);
    for (size_t i = 0; i < luma.size(); ++i) {
        const glm::vec3 linear(io::half_to_float(frame.color[i * 4]), io::half_to_float(frame.color[i * 4 + 1]),
                               io::half_to_float(frame.color[i * 4 + 2]));
        const glm::vec3 shown = apply_view_transform(linear, look);
        // Rec. 709 luminance weights.
        luma[i] = glm::dot(shown, glm::vec3(0.2126f, 0.7152f, 0.0722f));
    }
    double sum = 0.0;
    int count = 0;
    // Starts and stops two pixels from each border, so every 5 x 5 window stays inside the image.
    for (uint32_t y = 2; y + 2 < n; ++y) {
        for (uint32_t x = 2; x + 2 < n; ++x) {
            float mean = 0.0f;
            bool inside = true;
            for (int dy = -2; dy <= 2; ++dy) {
                for (int dx = -2; dx <= 2; ++dx) {
                    const size_t j = size_t(y + dy) * n + (x + dx);
                    // Every window texel must have AOV alpha exactly 1, or the pixel is skipped.
                    inside = inside && io::half_to_float(frame.aov[j * 4 + 3]) == 1.0f;
                    mean += luma[j] / 25.0f;
                }
            }
            if (!inside) continue;
            sum += std::abs(luma[size_t(y) * n + x] - mean);
            ++count;
        }
    }
    // -1 means no pixel qualified; the caller's ASSERT_GT on the zero-strength value catches it.
    return count > 0 ? float(sum / count) : -1.0f;
}

// The water of the caustics demo scene, over the floor as the viewport grid draws
// it: at its "Caustics Intensity" 1.85 bright lines lie on the floor under shallow
// water, at 0 they are gone, and the pattern grows with the slider (subtler at the
// default 0.9). Through a tall wall of water the ground lies far away: its face
// keeps next to no pattern instead of streaks.
TEST(GpuLiquidCaustics, FloorUnderShallowWaterShowsLinesThatScaleWithTheSlider) {
    QH_REQUIRE_GPU(ctx);
    LiquidRenderer renderer;
    CausticsScene scene;
    ASSERT_TRUE(renderer.init(ctx));
    ASSERT_TRUE(renderer.update_viewport_targets(ctx, CausticsScene::kSide, CausticsScene::kSide));
    ASSERT_TRUE(scene.create(ctx));

    LiquidRenderParams p = scene.fixture.params;
    p.whitewater_enabled = false;
    p.water_absorption = 0.72f;
    p.refraction_strength = 1.15f;
    p.foam_threshold = 0.45f;
    p.flow_normal_strength = 0.28f;
    p.specular_intensity = 1.85f;
    p.deep_color = {0.012f, 0.095f, 0.2f};
    p.shallow_color = {0.08f, 0.56f, 0.68f};
    // Strengths 0, the default 0.9, 1.85 and 2.5. The expectations below compare the contrasts at
    // these indices.
    const float strengths[] = {0.0f, 0.9f, 1.85f, 2.5f};
    // An ASSERT inside this lambda returns only from the lambda, so the test keeps running with
    // whatever contrasts were already filled in.
    const auto measure = [&](const char* name, float (&contrast)[4]) {
        for (int k = 0; k < 4; ++k) {
            p.caustics_intensity = strengths[k];
            LiquidFrame frame;
            ASSERT_TRUE(run_liquid_frame(ctx, renderer, scene.targets, scene.fixture, p, true, frame, 0,
                                         &scene.no_depth));
            contrast[k] = water_local_contrast(frame);
            write_frame_png(frame.color, CausticsScene::kSide, CausticsScene::kSide,
                            std::string("liquid_caustics_") + name + std::to_string(k) + ".png");
        }
    };

    float pool[4] = {};
    scene.set_pool(ctx);
    measure("pool", pool);
    SCOPED_TRACE(testing::Message() << "pool's local contrast " << pool[0] << ", " << pool[1] << ", " << pool[2]
                                    << ", " << pool[3]);
    ASSERT_GT(pool[0], 0.0f) << "no water pixels measured";
    // At 1.85 the pool's contrast must be over five times its contrast without caustics.
    EXPECT_GT(pool[2], 5.0f * pool[0]) << "no caustic lines at 1.85";
    EXPECT_GT(pool[1], pool[0]);
    // The default must lie between none and three quarters of the 1.85 pattern.
    EXPECT_LT(pool[1], 0.75f * pool[2]) << "the default is not the subtler pattern";
    EXPECT_GT(pool[3], pool[2]);

    float wall[4] = {};
    scene.set_wall(ctx);
    measure("wall", wall);
    SCOPED_TRACE(testing::Message() << "wall's local contrast " << wall[0] << ", " << wall[2]);
    ASSERT_GT(wall[0], 0.0f) << "no water pixels measured";
    // From 0 to 1.85 the wall's contrast may rise by less than a third of the pool's rise.
    EXPECT_LT(wall[2] - wall[0], (pool[2] - pool[0]) / 3.0f) << "caustic streaks on the wall's face";

    ctx.wait_idle();
    scene.destroy(ctx);
    renderer.destroy(ctx);
}

TEST(LiquidRendererLifecycle, WithoutADeviceEverythingFailsSafely) {
    // A context with no device: every call must fail or do nothing rather than touch Vulkan.
    rhi::VkContext no_device;
    LiquidRenderer renderer;
    EXPECT_FALSE(renderer.init(no_device));
    EXPECT_FALSE(renderer.update_viewport_targets(no_device, 64, 64));
    // Each module is one word, the SPIR-V magic number.
    EXPECT_FALSE(renderer.rebuild_water_pipelines(no_device, {0x07230203u}, {0x07230203u}));
    // Destroy is called twice, so a repeated destroy on an uninitialised renderer must be
    // harmless.
    renderer.destroy(no_device);
    renderer.destroy(no_device);
    EXPECT_FALSE(renderer.targets_ready);
}

}  // namespace
}  // namespace qh::render
