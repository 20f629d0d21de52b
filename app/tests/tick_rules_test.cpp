/*
 * Tests the per-tick rules as plain functions, with no shell or device. The rules cover the box a
 * domain object gives, which domains a scene hands on and in what order, and when an atlas counts
 * as moved. They also cover how many extra gas solvers each backend wants, when the graph's look
 * applies, and how graph-driven solver settings merge with the tabs' own. Most checks run a table
 * of cases through one function and compare each result.
 */
#include "app/tick_rules.h"

#include <gtest/gtest.h>

#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

namespace qh::ui {
namespace {

// Builds a sparse domain object at the given location and scale. The flag becomes the integer 1 or
// 0 that SceneObject::visible holds.
SceneObject domain_object(glm::vec3 location, glm::vec3 scale, bool visible = true) {
    SceneObject object;
    object.kind = SceneObjectKind::SparseDomain;
    object.location = location;
    object.scale = scale;
    object.visible = visible ? 1 : 0;
    return object;
}

TEST(TickRules, DomainBoxHalfExtentsAreAtLeastHalfAUnit) {
    struct Case {
        glm::vec3 scale;
        glm::vec3 half;
    };
    // Each half extent is half the scale, raised to at least 0.5. A scale of 4 gives 2. A scale of
    // 0.2 gives 0.1, raised to 0.5. A scale of -3 gives -1.5, also raised to 0.5.
    const Case cases[] = {
        {{4.0f, 4.0f, 4.0f}, {2.0f, 2.0f, 2.0f}},
        {{0.2f, 0.2f, 0.2f}, {0.5f, 0.5f, 0.5f}},  // a small domain keeps a usable box
        {{6.0f, 1.0f, -3.0f}, {3.0f, 0.5f, 0.5f}},
    };
    for (const Case& c : cases) EXPECT_EQ(domain_half_extents(c.scale), c.half);

    // Scale (0.2, 4, 2) gives half extents (0.5, 2, 1). Around location (1, 2, 3) that makes min
    // (0.5, 0, 2) and max (1.5, 4, 4). The true argument comes back as closed_walls.
    SceneObject object = domain_object({1.0f, 2.0f, 3.0f}, {0.2f, 4.0f, 2.0f});
    object.grid_resolution = 2;
    const nodes::DomainBox box = domain_box_of(object, true);
    EXPECT_EQ(box.min_corner, glm::vec3(0.5f, 0.0f, 2.0f));
    EXPECT_EQ(box.max_corner, glm::vec3(1.5f, 4.0f, 4.0f));
    EXPECT_EQ(box.grid_resolution, 2);
    EXPECT_TRUE(box.closed_walls);
}

// Six domains follow a leading emitter. The emitter is not a domain and domain 1 is hidden, so
// only domains 0, 2, 3 and 4 fit in the limit of four.
TEST(TickRules, SceneGivesAtMostFourVisibleDomainsInOrder) {
    Scene scene;
    scene.objects.clear();
    for (int i = 0; i < 6; ++i) scene.objects.push_back(domain_object({float(i), 0.0f, 0.0f}, {4.0f, 4.0f, 4.0f}));
    scene.objects[1].visible = 0;
    SceneObject emitter;
    emitter.kind = SceneObjectKind::SmokeEmitter;
    scene.objects.insert(scene.objects.begin(), emitter);

    const std::vector<nodes::DomainBox> boxes = scene_domain_boxes(scene, false);
    ASSERT_EQ(boxes.size(), 4u);
    // Domains 0, 2, 3, 4 (domain 1 is hidden, domain 5 is beyond the fourth).
    const float centres[] = {0.0f, 2.0f, 3.0f, 4.0f};
    // Each box is symmetric about its domain's location, so the midpoint of its x corners is that
    // location's x.
    for (size_t i = 0; i < boxes.size(); ++i)
        EXPECT_FLOAT_EQ(0.5f * (boxes[i].min_corner.x + boxes[i].max_corner.x), centres[i]);
}

TEST(TickRules, DomainMovesOnlyBeyondTheTolerance) {
    sim::BrickAtlasConfig atlas;  // (-2, -2, 0) .. (2, 2, 4), 16^3 bricks
    struct Case {
        const char* name;
        glm::vec3 min;
        glm::vec3 max;
        float tolerance;
        bool moved;
    };
    // The cases bound the tolerances. A corner shift of 5e-5 stays under kDomainFollowTolerance
    // but 5e-4 exceeds it. The looser kGasDomainTolerance accepts 5e-4 and rejects 2e-3.
    const Case cases[] = {
        {"same box", {-2, -2, 0}, {2, 2, 4}, kDomainFollowTolerance, false},
        {"below the follow tolerance", {-2.00005f, -2, 0}, {1.99995f, 2, 4}, kDomainFollowTolerance, false},
        {"beyond the follow tolerance", {-2.0005f, -2, 0}, {2, 2, 4}, kDomainFollowTolerance, true},
        {"beyond follow, within gas", {-2.0005f, -2, 0}, {1.9995f, 2, 4}, kGasDomainTolerance, false},
        {"beyond the gas tolerance", {-2, -2, 0.002f}, {2, 2, 4.002f}, kGasDomainTolerance, true},
    };
    for (const Case& c : cases) EXPECT_EQ(domain_box_moved(atlas, c.min, c.max, c.tolerance), c.moved) << c.name;
}

TEST(TickRules, NonCubicDomainIsNotAppliedAgainEveryFrame) {
    // The atlas grows a 6 x 2 x 2 box to whole cubic voxels of the longest side, so
    // its stored maximum differs from the requested one; the same request is still
    // recognised as already applied.
    sim::BrickAtlasConfig atlas;
    const glm::vec3 box_min{-3.0f, -1.0f, 0.0f};
    const glm::vec3 box_max{3.0f, 1.0f, 2.0f};
    // The request differs from the default atlas domain, so before anything is applied it counts
    // as moved.
    EXPECT_TRUE(domain_box_moved(atlas, box_min, box_max, kDomainFollowTolerance));
    const sim::DomainBounds applied = sim::apply_domain_bounds(box_min, box_max, atlas.dims);
    atlas.domain_min = applied.domain_min;
    atlas.domain_max = applied.domain_max;
    // Guards that the atlas really stored a different maximum, so the check below tests
    // recognition of the request and not plain equality.
    ASSERT_GT(glm::distance(atlas.domain_max, box_max), 1.0f);
    EXPECT_FALSE(domain_box_moved(atlas, box_min, box_max, kDomainFollowTolerance));
}

TEST(TickRules, ExtraGasSolversFollowTheBoxesOnTheGpuBackendOnly) {
    struct Case {
        int32_t backend;
        size_t boxes;
        uint32_t extra;
    };
    // On backend 0 the count is one fewer than the boxes, capped at 3: 2 boxes give 1, while 4, 5
    // and 9 give 3. Zero or one box gives none. Backend 1 gives 0 whatever the count.
    const Case cases[] = {
        {0, 0, 0}, {0, 1, 0}, {0, 2, 1}, {0, 4, 3}, {0, 5, 3}, {0, 9, 3},
        {1, 2, 0}, {1, 4, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wanted_extra_gas_solvers(c.backend, c.boxes), c.extra) << c.backend << " " << c.boxes;
}

// The four cases show a logical OR of the two flags.
TEST(TickRules, GraphLookAppliesWhenDrivingOrKeptLive) {
    EXPECT_TRUE(look_from_graph(true, false));
    EXPECT_TRUE(look_from_graph(false, true));
    EXPECT_TRUE(look_from_graph(true, true));
    EXPECT_FALSE(look_from_graph(false, false));
}

// While the graph drives, its solver node gives only the values it carries; every
// other setting is the tabs' own, so an edit there still reaches the solver.
TEST(TickRules, GraphDrivenSolverSettingsKeepTheTabsOwnWhereTheNodeCarriesNone) {
    sim::PyroParams tab;
    tab.burn_rate = 2.25f;
    tab.cooling = 1.25f;
    tab.dissipation = 0.75f;
    tab.expansion = 0.5f;
    tab.substeps = 4;
    tab.maccormack_clamp = false;
    tab.buoyancy = 1.0f;
    sim::PyroParams graph;
    graph.dt = 1.0f / 30.0f;
    graph.buoyancy = 6.3f;
    graph.vorticity = 2.6f;
    graph.turbulence = 0.9f;
    // The graph's buoyancy of 6.3 replaces the tab's 1.0, so where the node carries a value it
    // wins. Burn rate, cooling, dissipation, expansion, substeps and the clamp stay the tab's.
    const sim::PyroParams gas = graph_driven_pyro(tab, graph);
    EXPECT_EQ(glm::vec4(gas.dt, gas.buoyancy, gas.vorticity, gas.turbulence),
              glm::vec4(graph.dt, 6.3f, 2.6f, 0.9f));
    EXPECT_EQ(glm::vec4(gas.burn_rate, gas.cooling, gas.dissipation, gas.expansion), glm::vec4(2.25f, 1.25f, 0.75f, 0.5f));
    EXPECT_EQ(gas.substeps, 4u);
    EXPECT_FALSE(gas.maccormack_clamp);

    sim::LiquidParams tank;
    tank.flip_ratio = 0.6f;
    tank.whitewater = false;
    tank.whitewater_rate = 2.0f;
    tank.pressure_vcycles = 6;
    sim::LiquidParams node;
    node.gravity = -7.0f;
    node.viscosity = 0.01f;
    node.surface_tension = 0.5f;
    node.closed_walls = false;
    // The node carries gravity, viscosity, surface tension and walls. Flip ratio, whitewater, its
    // rate and the V-cycle count stay the tank's.
    const sim::LiquidParams liquid = graph_driven_liquid(tank, node);
    EXPECT_EQ(glm::vec3(liquid.gravity, liquid.viscosity, liquid.surface_tension), glm::vec3(-7.0f, 0.01f, 0.5f));
    EXPECT_FALSE(liquid.closed_walls);
    EXPECT_EQ(glm::vec2(liquid.flip_ratio, liquid.whitewater_rate), glm::vec2(0.6f, 2.0f));
    EXPECT_FALSE(liquid.whitewater);
    EXPECT_EQ(liquid.pressure_vcycles, 6u);
}

}  // namespace
}  // namespace qh::ui
