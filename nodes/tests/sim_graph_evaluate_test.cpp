/*
 * Tests SimGraph::evaluate(time, dt), which walks the graph's nodes and fills one SimGraphOutput.
 * It covers the solver choice and settings, capped lists of GPU emitter, collider, force field,
 * light and domain records, a mesh source, a baked 64-entry color ramp, and shading, volume and
 * post values. Nodes run in topological order, or in array order when the links hold a cycle. For
 * most single-valued fields a later node overrides an earlier one, though the ramp bake and the
 * output tint keep the first. Once an enabled solver and any link exist, only nodes joined to a
 * solver by a path in either direction contribute, except lights. Tests start from empty_graph()
 * and check matrices against hand_model.
 */
#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "nodes/sim_graph.h"

namespace qh::nodes {
namespace {

// One frame at 60 Hz, passed as dt; it should come back unchanged in the solver settings.
constexpr float kStep = 1.0f / 60.0f;
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Pins the byte sizes of the records handed to the GPU. all_finite below walks these records as
// runs of 4-byte words, so a layout change must show up here first.
static_assert(sizeof(sim::GpuEmitter) == 80);
static_assert(sizeof(sim::GpuCollider) == 96);
static_assert(sizeof(sim::GpuForceField) == 64);
static_assert(sizeof(render::GpuLight) == 64);

// Compares component by component, so a failure names the component that differs.
void expect_vec3(const glm::vec3& got, const glm::vec3& want, float tolerance = 1e-5f) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tolerance) << "component " << i;
}

// A default SimGraph already holds preset 0 (the tornado test evaluates one directly), so clear()
// is needed to get a graph with no nodes or links.
SimGraph empty_graph() {
    SimGraph graph;
    graph.clear();
    return graph;
}

// Names the node after its type, places it at the editor origin, and returns it through find_node.
// The tests set a node's fields before the next add and keep only its id after that.
SimNode& add(SimGraph& graph, SimNodeType type) {
    const int32_t id = graph.add_node(type, sim_node_type_name(type), {0.0f, 0.0f});
    return *graph.find_node(id);
}

// A model matrix T(p) Rz Ry Rx S written out by hand, to check the graph's
// matrices without going through the same helper.
glm::mat4 hand_model(glm::vec3 p, glm::vec3 degrees, glm::vec3 scale) {
    // Degrees to radians. The nodes store rotations in degrees, and the graph's matrices are
    // compared against this function.
    const float d = 3.14159265358979f / 180.0f;
    const float cx = std::cos(degrees.x * d), sx = std::sin(degrees.x * d);
    const float cy = std::cos(degrees.y * d), sy = std::sin(degrees.y * d);
    const float cz = std::cos(degrees.z * d), sz = std::sin(degrees.z * d);
    const glm::mat3 rz{{cz, sz, 0}, {-sz, cz, 0}, {0, 0, 1}};  // column-major
    const glm::mat3 ry{{cy, 0, -sy}, {0, 1, 0}, {sy, 0, cy}};
    const glm::mat3 rx{{1, 0, 0}, {0, cx, sx}, {0, -sx, cx}};
    // Applied to a vector, rx acts first, then ry, then rz.
    const glm::mat3 r = rz * ry * rx;
    glm::mat4 m(1.0f);
    // Each rotation column is scaled by its own axis, giving T · R · S with the translation in
    // column 3.
    for (int c = 0; c < 3; ++c) m[c] = glm::vec4(r[c] * scale[c], 0.0f);
    m[3] = glm::vec4(p, 1.0f);
    return m;
}

// glm indexes [column][row], and the failure message reports both.
void expect_mat(const glm::mat4& got, const glm::mat4& want, float tolerance = 1e-5f) {
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) EXPECT_NEAR(got[c][r], want[c][r], tolerance) << "[" << c << "][" << r << "]";
    }
}

// ---- Start values and presets -------------------------------------------------------

TEST(SimGraphEvaluate, EmptyGraphYieldsStartValues) {
    // With no nodes, evaluate returns start values. dt 0.02 passes through to both solvers, every
    // record list is empty and nothing is baked.
    const SimGraphOutput out = empty_graph().evaluate(1.0f, 0.02f);
    EXPECT_EQ(out.solver, kSolverPyro);
    EXPECT_FALSE(out.closed_walls);
    EXPECT_EQ(out.pyro.dt, 0.02f);
    EXPECT_EQ(out.pyro.substeps, 2u);
    EXPECT_EQ(out.pyro.buoyancy, 4.2f);
    EXPECT_EQ(out.pyro.dissipation, 0.28f);
    EXPECT_EQ(out.liquid.dt, 0.02f);
    EXPECT_EQ(out.liquid.gravity, -9.81f);
    EXPECT_TRUE(out.liquid.closed_walls);
    EXPECT_FALSE(out.particles.enabled);
    EXPECT_EQ(out.particles.emit_rate, 1800.0f);
    EXPECT_EQ(out.particles.motion, glm::vec4(-4.2f, 0.9f, 0.72f, 0.45f));
    EXPECT_TRUE(out.emitters.empty());
    EXPECT_TRUE(out.colliders.empty());
    EXPECT_TRUE(out.force_fields.empty());
    EXPECT_TRUE(out.lights.empty());
    EXPECT_TRUE(out.domains.empty());
    EXPECT_FALSE(out.mesh.enabled);
    EXPECT_EQ(out.mesh.transform, glm::mat4(1.0f));
    EXPECT_EQ(out.ibl_intensity, 0.85f);
    EXPECT_FALSE(out.ramp_baked);
    // The last table entry, 63, is zero when no ramp was baked.
    EXPECT_EQ(out.ramp_table[63], glm::vec4(0.0f));
    EXPECT_EQ(out.extinction, 2.6f);
    EXPECT_EQ(out.fire_emission, 8.5f);
    EXPECT_EQ(out.tint, glm::vec4(1.0f, 1.0f, 1.0f, 0.0f));
    EXPECT_EQ(out.ambient_color, glm::vec3(0.28f, 0.34f, 0.44f));
    EXPECT_EQ(out.phase_anisotropy, 0.62f);
    EXPECT_EQ(out.deep_color, glm::vec3(0.015f, 0.11f, 0.215f));
    EXPECT_EQ(out.shallow_color, glm::vec3(0.085f, 0.48f, 0.61f));
    EXPECT_EQ(out.time_scale, 1.0f);
}

// The box the presets come out with spans -2..2 across x and y, 0..4 up z, with grid resolution 0.
// The walls flag must agree in the domain record, the output and the liquid settings.
void expect_default_domain(const SimGraphOutput& out, bool closed) {
    ASSERT_EQ(out.domains.size(), 1u);
    EXPECT_EQ(out.domains[0].min_corner, glm::vec3(-2.0f, -2.0f, 0.0f));
    EXPECT_EQ(out.domains[0].max_corner, glm::vec3(2.0f, 2.0f, 4.0f));
    EXPECT_EQ(out.domains[0].grid_resolution, 0);
    EXPECT_EQ(out.domains[0].closed_walls, closed);
    EXPECT_EQ(out.closed_walls, closed);
    EXPECT_EQ(out.liquid.closed_walls, closed);
}

// Preset 0 sampled over time. Only the ring emitter's x and the vortex strength are keyframed, and
// both hold their last key afterwards (t = 3).
TEST(SimGraphEvaluate, VortexFireTornadoOverTime) {
    const SimGraph graph;  // preset 0
    struct Case {
        float t;
        float ring_x;   // smooth segments of the ring's pos_x track
        float tornado;  // smooth segment 14 -> 20 over 0..0.8 s
    };
    // The smooth segments follow 3u² − 2u³. For the tornado at t = 0.375, u = 0.375 / 0.8 = 15/32
    // gives 0.4531860, and 14 + 6 × 0.4531860 = 16.7191162.
    const Case cases[] = {
        {0.0f, -0.22f, 14.0f},
        {0.375f, 0.0f, 16.7191162f},     // tornado u = 15/32, smooth 0.4531860
        {0.4f, 0.0219674f, 17.0f},       // ring u = 8/15: -0.22 + 0.44 * 0.5499259
        {1.0f, 0.1370370f, 20.0f},       // ring u = 1/3 of 0.22 -> -0.1: 0.22 - 0.32 * 7/27
        {3.0f, -0.1f, 20.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        const SimGraphOutput out = graph.evaluate(c.t, kStep);
        EXPECT_EQ(out.solver, kSolverPyro);
        expect_default_domain(out, false);
        EXPECT_EQ(out.pyro.dt, kStep);
        EXPECT_FLOAT_EQ(out.pyro.buoyancy, 5.4f);
        EXPECT_FLOAT_EQ(out.pyro.vorticity, 3.0f);
        EXPECT_FLOAT_EQ(out.pyro.turbulence, 1.8f);
        EXPECT_EQ(out.pyro.burn_rate, 1.8f);

        // The pyro preset has one emitter with shape code 0 and a tint alpha of zero, so
        // tint_enabled stays off.
        ASSERT_EQ(out.emitters.size(), 1u);
        const sim::GpuEmitter& e = out.emitters[0];
        expect_vec3(e.position, {c.ring_x, 0.0f, 0.34f});
        EXPECT_FLOAT_EQ(e.radius, 0.32f);
        EXPECT_EQ(e.half_extents, glm::vec3(0.32f, 0.32f, 0.18f));
        EXPECT_EQ(e.shape, 0.0f);
        EXPECT_EQ(e.velocity, glm::vec3(0.0f, 0.0f, 3.4f));
        EXPECT_FLOAT_EQ(e.density_rate, 1.35f);
        EXPECT_FLOAT_EQ(e.temperature, 2.1f);
        EXPECT_FLOAT_EQ(e.fuel_rate, 0.55f);
        EXPECT_FLOAT_EQ(e.noise_mask, 0.35f);
        EXPECT_EQ(e.enabled, 1.0f);
        EXPECT_EQ(e.tint, glm::vec3(0.85f, 0.85f, 0.88f));
        EXPECT_EQ(e.tint_mix, 0.0f);
        EXPECT_FALSE(out.tint_enabled);

        // Two force fields in node order: the vortex (type 1) and a type 2 field. Only the vortex
        // strength moves over time.
        ASSERT_EQ(out.force_fields.size(), 2u);
        const sim::GpuForceField& v = out.force_fields[0];
        EXPECT_EQ(v.position, glm::vec3(0.0f, 0.0f, 1.45f));
        EXPECT_FLOAT_EQ(v.radius, 1.55f);
        EXPECT_EQ(v.axis, glm::vec3(0.0f, 0.0f, 1.0f));
        EXPECT_NEAR(v.strength, c.tornado, 1e-5f);
        EXPECT_FLOAT_EQ(v.falloff, 0.85f);
        EXPECT_FLOAT_EQ(v.frequency, 0.85f);
        EXPECT_FLOAT_EQ(v.swirl, 0.48f);
        EXPECT_EQ(v.enabled, 1.0f);
        EXPECT_EQ(v.type, 1u);
        const sim::GpuForceField& s = out.force_fields[1];
        EXPECT_EQ(s.position, glm::vec3(0.0f, 0.0f, 1.4f));
        EXPECT_FLOAT_EQ(s.radius, 2.2f);
        EXPECT_FLOAT_EQ(s.strength, 4.2f);
        EXPECT_FLOAT_EQ(s.falloff, 1.6f);
        EXPECT_FLOAT_EQ(s.frequency, 1.6f);
        EXPECT_EQ(s.swirl, 0.0f);
        EXPECT_EQ(s.type, 2u);
        // The reserved words must come out as zero.
        EXPECT_EQ(s.reserved[0] | s.reserved[1] | s.reserved[2], 0u);

        // Particles are on at the preset's rate, and liquid_mode 0 goes with the pyro solver.
        EXPECT_TRUE(out.particles.enabled);
        EXPECT_FLOAT_EQ(out.particles.emit_rate, 1500.0f);
        EXPECT_FLOAT_EQ(out.particles.emission_a, 1.75f);
        EXPECT_FLOAT_EQ(out.particles.emission_b, 0.019f);
        EXPECT_EQ(out.particles.liquid_mode, 0u);
        EXPECT_EQ(out.particles.turbulence, 1.35f);

        EXPECT_TRUE(out.colliders.empty());
        EXPECT_FALSE(out.mesh.enabled);
        EXPECT_TRUE(out.lights.empty());
    }
}

// Preset 1 drives a collider mesh instead of primitive colliders. The blade's z rotation grows 210
// degrees per second (105 at 0.5 s, 189 at 0.9 s) and holds at 420 after 2 s. The wind eases from
// 0.4 to 1.1 over the first second: u = 0.9 gives 0.972, and 0.4 + 0.7 × 0.972 = 1.0804.
TEST(SimGraphEvaluate, AnimatedMeshSlashOverTime) {
    SimGraph graph;
    graph.build_preset(1);
    struct Case {
        float t;
        float blade_x;
        float blade_rz;
        float wind;
    };
    const Case cases[] = {
        {0.0f, -0.22f, 0.0f, 0.4f},
        {0.5f, 0.0365158f, 105.0f, 0.75f},  // blade u = 5/9, smooth 0.5829904
        {0.9f, 0.22f, 189.0f, 1.0804f},     // wind u = 0.9, smooth 0.972
        {2.5f, -0.22f, 420.0f, 1.1f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        const SimGraphOutput out = graph.evaluate(c.t, kStep);
        expect_default_domain(out, false);
        EXPECT_EQ(out.pyro.buoyancy, 1.0f);
        EXPECT_EQ(out.pyro.vorticity, 1.0f);
        EXPECT_EQ(out.pyro.turbulence, 1.0f);

        ASSERT_EQ(out.emitters.size(), 1u);
        const sim::GpuEmitter& e = out.emitters[0];
        EXPECT_EQ(e.position, glm::vec3(0.0f, 0.0f, 0.36f));
        EXPECT_FLOAT_EQ(e.radius, 0.34f);
        EXPECT_EQ(e.velocity, glm::vec3(0.0f, 0.0f, 4.2f));
        EXPECT_FLOAT_EQ(e.density_rate, 1.45f);
        EXPECT_FLOAT_EQ(e.temperature, 2.15f);
        EXPECT_FLOAT_EQ(e.fuel_rate, 1.0f);

        EXPECT_TRUE(out.mesh.enabled);
        EXPECT_EQ(out.mesh.mode, kMeshSourceCollider);
        EXPECT_EQ(out.mesh.mesh_shape, 0);
        EXPECT_TRUE(out.mesh.mesh_path.empty());
        // The blade is also tilted 14 degrees about x, so comparing with hand_model checks the
        // rotation order as well as the keyed values.
        expect_mat(out.mesh.transform, hand_model({c.blade_x, 0.0f, 0.92f}, {14.0f, 0.0f, c.blade_rz}, glm::vec3(1.0f)),
                   2e-5f);
        EXPECT_TRUE(out.colliders.empty());

        ASSERT_EQ(out.force_fields.size(), 1u);
        const sim::GpuForceField& w = out.force_fields[0];
        EXPECT_EQ(w.position, glm::vec3(0.0f, 0.0f, 0.5f));
        EXPECT_EQ(w.radius, 60.0f);
        EXPECT_EQ(w.axis, glm::vec3(1.0f, 0.15f, 0.0f));  // kept as stored
        EXPECT_NEAR(w.strength, c.wind, 1e-5f);
        EXPECT_EQ(w.falloff, 1.0f);
        EXPECT_EQ(w.frequency, 1.0f);
        EXPECT_EQ(w.type, 0u);

        EXPECT_FLOAT_EQ(out.particles.emit_rate, 1900.0f);
        EXPECT_FLOAT_EQ(out.particles.emission_b, 0.02f);
    }
}

TEST(SimGraphEvaluate, FuelShockwaveBurstOverTime) {
    SimGraph graph;
    graph.build_preset(2);
    struct Case {
        float t;
        float fuel;
        float shock;
    };
    const Case cases[] = {
        {0.0f, 2.2f, 14.0f},
        {0.2f, 2.2f, -7.0f},          // step segment; midpoint of the smooth 14 -> -28
        {0.4f, 2.2f, -28.0f},
        {0.7f, 1.0279921f, -28.0f},   // fuel u = 5/13, smooth 0.3299954: 0.5 + 1.6 * that
        {0.95f, 1.8837050f, -4.0f},   // fuel u = 10/13, smooth 0.8648156
        {2.0f, 2.1f, -4.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        const SimGraphOutput out = graph.evaluate(c.t, kStep);
        expect_default_domain(out, false);
        ASSERT_EQ(out.emitters.size(), 1u);
        const sim::GpuEmitter& e = out.emitters[0];
        // The keyed fuel value lands in the emitter's density rate.
        EXPECT_NEAR(e.density_rate, c.fuel, 1e-5f);
        EXPECT_EQ(e.position, glm::vec3(0.0f, 0.0f, 0.65f));
        EXPECT_EQ(e.half_extents, glm::vec3(0.42f, 0.42f, 0.35f));
        EXPECT_FLOAT_EQ(e.radius, 0.42f);
        EXPECT_EQ(e.velocity, glm::vec3(0.0f, 0.0f, 2.2f));
        EXPECT_FLOAT_EQ(e.temperature, 3.0f);

        ASSERT_EQ(out.force_fields.size(), 2u);
        const sim::GpuForceField& a = out.force_fields[0];
        EXPECT_EQ(a.type, 3u);
        EXPECT_EQ(a.position, glm::vec3(0.0f, 0.0f, 0.85f));
        EXPECT_FLOAT_EQ(a.radius, 2.4f);
        EXPECT_NEAR(a.strength, c.shock, 1e-4f);
        EXPECT_EQ(a.falloff, 1.0f);
        const sim::GpuForceField& b = out.force_fields[1];
        EXPECT_EQ(b.type, 2u);
        EXPECT_FLOAT_EQ(b.strength, 9.0f);
        EXPECT_FLOAT_EQ(b.falloff, 1.65f);
        EXPECT_FLOAT_EQ(b.frequency, 1.65f);

        EXPECT_FLOAT_EQ(out.particles.emit_rate, 3200.0f);
        EXPECT_FLOAT_EQ(out.particles.emission_a, 1.5f);
        EXPECT_FLOAT_EQ(out.particles.emission_b, 0.025f);
    }
}

// Preset 3 selects the liquid solver with closed walls and keys only the collider mesh's z
// rotation: 0 to 360 degrees over 2 s, then held. rz below recomputes that value for each t.
TEST(SimGraphEvaluate, LiquidVortexBasinOverTime) {
    SimGraph graph;
    graph.build_preset(3);
    for (float t : {0.0f, 0.5f, 1.25f, 4.0f}) {
        SCOPED_TRACE(t);
        const SimGraphOutput out = graph.evaluate(t, kStep);
        EXPECT_EQ(out.solver, kSolverLiquid);
        expect_default_domain(out, true);
        EXPECT_EQ(out.liquid.dt, kStep);
        EXPECT_FLOAT_EQ(out.liquid.gravity, -9.81f);
        EXPECT_FLOAT_EQ(out.liquid.viscosity, 0.002f);
        EXPECT_FLOAT_EQ(out.liquid.surface_tension, 0.04f);
        EXPECT_EQ(out.liquid.flip_ratio, 0.85f);
        // The pyro settings keep their start values when the liquid solver is chosen.
        EXPECT_EQ(out.pyro.buoyancy, 4.2f);

        const float rz = std::min(t, 2.0f) / 2.0f * 360.0f;
        EXPECT_TRUE(out.mesh.enabled);
        EXPECT_EQ(out.mesh.mode, kMeshSourceCollider);
        EXPECT_EQ(out.mesh.mesh_shape, 1);
        expect_mat(out.mesh.transform, hand_model({0.0f, 0.0f, 1.25f}, {42.0f, 0.0f, rz}, glm::vec3(1.0f)), 2e-5f);

        ASSERT_EQ(out.force_fields.size(), 1u);
        const sim::GpuForceField& v = out.force_fields[0];
        EXPECT_EQ(v.type, 1u);
        EXPECT_EQ(v.position, glm::vec3(0.0f, 0.0f, 0.65f));
        EXPECT_FLOAT_EQ(v.radius, 2.2f);
        EXPECT_FLOAT_EQ(v.strength, 12.0f);
        EXPECT_FLOAT_EQ(v.falloff, 0.8f);
        EXPECT_FLOAT_EQ(v.frequency, 0.8f);
        EXPECT_FLOAT_EQ(v.swirl, 0.08f);

        // There are no emitters. Particles run in liquid mode with an emit rate of zero.
        EXPECT_TRUE(out.emitters.empty());
        EXPECT_TRUE(out.particles.enabled);
        EXPECT_EQ(out.particles.emit_rate, 0.0f);
        EXPECT_FLOAT_EQ(out.particles.emission_a, 1.25f);
        EXPECT_FLOAT_EQ(out.particles.emission_b, 0.016f);
        EXPECT_EQ(out.particles.liquid_mode, 1u);
    }
}

// ---- Gating and order ------------------------------------------------------------

TEST(SimGraphEvaluate, GatingSkipsSourcesNotLinkedToASolver) {
    SimGraph graph = empty_graph();
    const int32_t solver = add(graph, SimNodeType::PyroSolver).id;
    const int32_t linked = add(graph, SimNodeType::VortexForce).id;
    add(graph, SimNodeType::WindForce);  // not linked
    add(graph, SimNodeType::DirectionalLight);  // not linked, but lights always count
    const int32_t sparks = add(graph, SimNodeType::SecondaryParticles).id;
    const int32_t mod = add(graph, SimNodeType::ConstantMod).id;
    const int32_t upstream = add(graph, SimNodeType::GravityForce).id;
    // SimGraph::connect takes the two node ids first and the sockets after. The vortex feeds the
    // solver and the solver feeds the particles. Gravity reaches the solver only through the mod
    // and then the vortex.
    ASSERT_TRUE(graph.connect(linked, solver, 0, 0));
    ASSERT_TRUE(graph.connect(solver, sparks, 0, 0));
    ASSERT_TRUE(graph.connect(upstream, mod, 0, 0));
    ASSERT_TRUE(graph.connect(mod, linked, 0, 0));  // reaches the solver through two links

    SimGraphOutput out = graph.evaluate(0.0f, kStep);
    // Gravity sorts ahead of the vortex because it is upstream of it. The unlinked wind is
    // dropped, while the unlinked light still counts.
    ASSERT_EQ(out.force_fields.size(), 2u);
    EXPECT_EQ(out.force_fields[0].type, 4u);  // gravity, upstream of the vortex
    EXPECT_EQ(out.force_fields[1].type, 1u);
    EXPECT_EQ(out.lights.size(), 1u);
    // The particle node sits downstream of the solver, so the gate accepts paths in either
    // direction.
    EXPECT_TRUE(out.particles.enabled);

    // With the solver disabled gating is off and every node counts again.
    graph.find_node(solver)->enabled = false;
    out = graph.evaluate(0.0f, kStep);
    // Gravity, vortex and the unlinked wind.
    EXPECT_EQ(out.force_fields.size(), 3u);
    EXPECT_TRUE(out.particles.enabled);

    // Without links gating is off too.
    graph.find_node(solver)->enabled = true;
    graph.links.clear();
    out = graph.evaluate(0.0f, kStep);
    EXPECT_EQ(out.force_fields.size(), 3u);
}

// The gate as written for one node: a solver itself, or a path to or from any
// enabled solver, tested pair by pair with has_path.
bool passes_gate_pairwise(const SimGraph& graph, const SimNode& node) {
    for (const SimNode& solver : graph.nodes) {
        // Checks each enabled solver in both directions with has_path. evaluate must reach the
        // same set of nodes.
        const bool is_solver = solver.type == SimNodeType::PyroSolver || solver.type == SimNodeType::LiquidFlipSolver;
        if (!is_solver || !solver.enabled) continue;
        if (graph.has_path(node.id, solver.id) || graph.has_path(solver.id, node.id)) return true;
    }
    return false;
}

// 200 seeded random graphs of 3 to 12 nodes. Each wind's strength is its id, so the list of force
// field strengths shows which winds passed the gate and in what order. The expected list walks
// topological order, applies the pairwise gate and is cut at kMaxSourceRecords.
TEST(SimGraphEvaluate, GatingMatchesPairwisePathSearchOnRandomGraphs) {
    std::mt19937 rng(77);
    const SimNodeType kinds[] = {SimNodeType::PyroSolver, SimNodeType::LiquidFlipSolver, SimNodeType::WindForce,
                                 SimNodeType::ConstantMod, SimNodeType::SurfaceMesher};
    std::uniform_int_distribution<int> kind(0, 4);
    for (int trial = 0; trial < 200; ++trial) {
        SimGraph graph = empty_graph();
        const int n = 3 + trial % 10;
        for (int i = 0; i < n; ++i) {
            SimNode& node = add(graph, kinds[kind(rng)]);
            // Winds carry their id as strength to name their record; Constant Mods
            // multiply by 1 so they change nothing.
            node.strength = node.type == SimNodeType::WindForce ? static_cast<float>(node.id) : 1.0f;
            // A node is disabled when rng() % 5 is 0, about one node in five.
            node.enabled = rng() % 5 != 0;
        }
        std::uniform_int_distribution<int> pick(1, n);
        // The random links include self-links and loops. connect's result is ignored, and the
        // ASSERT on topological_order below requires that the graph still sorts.
        for (int i = 0; i < n; ++i) graph.connect(pick(rng), pick(rng), 0, 0);

        // Gating is on only when some enabled solver exists and the graph has at least one link,
        // matching what the gating test above shows.
        bool gating = false;
        for (const SimNode& node : graph.nodes) {
            gating |= node.enabled &&
                      (node.type == SimNodeType::PyroSolver || node.type == SimNodeType::LiquidFlipSolver);
        }
        gating &= !graph.links.empty();
        std::vector<float> want;
        std::vector<int32_t> order;
        ASSERT_TRUE(graph.topological_order(order));
        for (int32_t id : order) {
            const SimNode& node = *graph.find_node(id);
            if (node.type != SimNodeType::WindForce || !node.enabled) continue;
            if (gating && !passes_gate_pairwise(graph, node)) continue;
            want.push_back(node.strength);
        }
        // The output keeps only the first kMaxSourceRecords winds, in the same order.
        if (want.size() > sim::kMaxSourceRecords) want.resize(sim::kMaxSourceRecords);

        const SimGraphOutput out = graph.evaluate(0.0f, kStep);
        std::vector<float> got;
        for (const sim::GpuForceField& f : out.force_fields) got.push_back(f.strength);
        ASSERT_EQ(got, want) << "trial " << trial;
    }
}

// A Constant Mod multiplies its target's strength, 5 × 2 = 10. Once disabled it changes nothing,
// and a disabled light yields no light record.
TEST(SimGraphEvaluate, DisabledNodesAddNothingAndModulatorsMustBeEnabled) {
    SimGraph graph = empty_graph();
    SimNode& vortex = add(graph, SimNodeType::VortexForce);
    vortex.strength = 5.0f;
    const int32_t vortex_id = vortex.id;
    SimNode& mod = add(graph, SimNodeType::ConstantMod);
    mod.strength = 2.0f;
    const int32_t mod_id = mod.id;
    add(graph, SimNodeType::PointLight).enabled = false;
    graph.connect(mod_id, vortex_id, 0, 0);
    EXPECT_FLOAT_EQ(graph.evaluate(0.0f, kStep).force_fields[0].strength, 10.0f);
    graph.find_node(mod_id)->enabled = false;
    const SimGraphOutput out = graph.evaluate(0.0f, kStep);
    EXPECT_FLOAT_EQ(out.force_fields[0].strength, 5.0f);
    EXPECT_TRUE(out.lights.empty());
}

// The second link is pushed straight into links, forming a cycle, so topological_order fails and
// evaluate walks the node array instead.
TEST(SimGraphEvaluate, CycleFallsBackToArrayOrder) {
    SimGraph graph = empty_graph();
    const int32_t a = add(graph, SimNodeType::PyroSolver).id;
    SimNode& liquid = add(graph, SimNodeType::LiquidFlipSolver);
    liquid.strength = -3.0f;
    const int32_t b = liquid.id;
    add(graph, SimNodeType::WindForce);
    ASSERT_TRUE(graph.connect(b, a, 0, 0));
    graph.links.push_back({99, a, b, 0, 0});  // a cycle written from outside

    std::vector<int32_t> order;
    ASSERT_FALSE(graph.topological_order(order));
    const SimGraphOutput out = graph.evaluate(0.0f, kStep);
    // Array order: the pyro solver first, then the liquid solver decides.
    EXPECT_EQ(out.solver, kSolverLiquid);
    // The liquid solver's strength, -3, becomes the liquid gravity.
    EXPECT_FLOAT_EQ(out.liquid.gravity, -3.0f);
    EXPECT_TRUE(out.force_fields.empty());  // gated: the wind is linked to nothing
}

// The link from pyro to liquid puts the liquid solver last, so it decides the solver even though
// it was added first.
TEST(SimGraphEvaluate, TopologicalOrderDecidesSingleValuedFields) {
    SimGraph graph = empty_graph();
    const int32_t liquid = add(graph, SimNodeType::LiquidFlipSolver).id;
    const int32_t pyro = add(graph, SimNodeType::PyroSolver).id;
    ASSERT_TRUE(graph.connect(pyro, liquid, 0, 0));
    EXPECT_EQ(graph.evaluate(0.0f, kStep).solver, kSolverLiquid);

    SimGraph ambient_then_sky = empty_graph();
    add(ambient_then_sky, SimNodeType::AmbientLight).strength = 2.0f;
    SimNode& sky = add(ambient_then_sky, SimNodeType::SkyboxHdri);
    sky.strength = 3.0f;
    sky.choice = 2;
    sky.mode = 1;
    sky.rotation.z = 90.0f;
    sky.file_path = "sky.hdr";
    // Ambient then sky: the sky's strength sets the IBL intensity, and its rotation.z of 90
    // degrees arrives as π/2 radians. The ambient color is the start color scaled by 2.
    SimGraphOutput out = ambient_then_sky.evaluate(0.0f, kStep);
    EXPECT_EQ(out.ibl_intensity, 3.0f);
    EXPECT_TRUE(out.hdri_enabled);
    EXPECT_EQ(out.hdri_preset, 2);
    EXPECT_EQ(out.hdri_path, "sky.hdr");
    EXPECT_TRUE(out.show_skybox);
    EXPECT_NEAR(out.hdri_rotation, 1.5707963f, 1e-6f);
    EXPECT_TRUE(out.ambient_enabled);
    expect_vec3(out.ambient_color, glm::vec3(0.28f, 0.34f, 0.44f) * 2.0f);

    SimGraph sky_then_ambient = empty_graph();
    add(sky_then_ambient, SimNodeType::SkyboxHdri).strength = 3.0f;
    add(sky_then_ambient, SimNodeType::AmbientLight).strength = 9.0f;  // clamped to 4
    // Sky then ambient: the ambient node also writes the IBL intensity, held at 4, and turns the
    // skybox off.
    out = sky_then_ambient.evaluate(0.0f, kStep);
    EXPECT_EQ(out.ibl_intensity, 4.0f);
    EXPECT_FALSE(out.show_skybox);
}

// ---- Per-type rules ----------------------------------------------------------------

TEST(SimGraphEvaluate, DomainBoxesAndTheirLimit) {
    SimGraph graph = empty_graph();
    SimNode& big = add(graph, SimNodeType::Domain);
    big.extents = {3.0f, 3.0f, 5.0f};
    big.position = {0.0f, 0.0f, 2.5f};
    big.choice = 2;
    SimNode& small = add(graph, SimNodeType::Domain);
    small.position = {7.0f, 7.0f, 7.0f};
    small.mode = 1;
    for (int i = 0; i < 3; ++i) add(graph, SimNodeType::Domain);
    const SimGraphOutput out = graph.evaluate(0.0f, kStep);
    ASSERT_EQ(out.domains.size(), 4u);
    EXPECT_EQ(out.domains[0].min_corner, glm::vec3(-1.5f, -1.5f, 0.0f));
    EXPECT_EQ(out.domains[0].max_corner, glm::vec3(1.5f, 1.5f, 5.0f));
    EXPECT_EQ(out.domains[0].grid_resolution, 2);
    EXPECT_FALSE(out.domains[0].closed_walls);
    EXPECT_EQ(out.domains[1].min_corner, glm::vec3(-2.0f, -2.0f, 0.0f));
    EXPECT_EQ(out.domains[1].max_corner, glm::vec3(2.0f, 2.0f, 4.0f));
    EXPECT_TRUE(out.domains[1].closed_walls);
    // The last domain decides the walls; the fifth adds no box but still counts.
    EXPECT_FALSE(out.closed_walls);
    EXPECT_FALSE(out.liquid.closed_walls);
}

// Ten lights give eight records. For the spot, direction (0, 0, -2) is normalised and each color
// component is held to 0..4. Intensity 40 is held to 32, and extents.x of 2 gives range 8.
TEST(SimGraphEvaluate, LightsAndTheirLimit) {
    SimGraph graph = empty_graph();
    SimNode& spot = add(graph, SimNodeType::SpotLight);
    spot.direction = {0.0f, 0.0f, -2.0f};
    spot.color = {5.0f, -1.0f, 0.5f};
    spot.strength = 40.0f;
    spot.extents = {2.0f, 1.0f, 1.0f};
    spot.param_c = 1.5f;   // inner 30
    spot.param_d = 1.2f;   // outer max(40, 42) = 42
    spot.secondary = 0.4f;
    spot.position = {1.0f, 2.0f, 3.0f};
    SimNode& sun = add(graph, SimNodeType::DirectionalLight);
    sun.direction = glm::vec3(0.0f);
    sun.param_c = 0.0f;    // inner clamps to 5, outer to max(15, 0) = 15
    sun.strength = -1.0f;
    SimNode& point = add(graph, SimNodeType::PointLight);
    point.param_c = 10.0f;  // inner 75
    point.param_d = 3.0f;   // outer max(85, 105) clamps to 89
    for (int i = 0; i < 7; ++i) add(graph, SimNodeType::PointLight);

    const SimGraphOutput out = graph.evaluate(0.0f, kStep);
    ASSERT_EQ(out.lights.size(), 8u);
    const render::GpuLight& s = out.lights[0];
    EXPECT_EQ(s.kind, render::kLightSpot);
    EXPECT_EQ(s.position, glm::vec3(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(s.direction, glm::vec3(0.0f, 0.0f, -1.0f));
    EXPECT_EQ(s.color, glm::vec3(4.0f, 0.0f, 0.5f));
    EXPECT_EQ(s.intensity, 32.0f);
    EXPECT_EQ(s.range, 8.0f);
    EXPECT_FLOAT_EQ(s.inner_cone, 30.0f);
    EXPECT_FLOAT_EQ(s.outer_cone, 42.0f);
    EXPECT_FLOAT_EQ(s.shadow_weight, 0.4f);
    EXPECT_EQ(s.enabled, 1);
    // The zero direction falls back to (0.55, -0.45, 0.72) as it stands, and the negative strength
    // is raised to 0.
    const render::GpuLight& d = out.lights[1];
    EXPECT_EQ(d.kind, render::kLightDirectional);
    EXPECT_EQ(d.direction, glm::vec3(0.55f, -0.45f, 0.72f));  // not normalised
    EXPECT_EQ(d.intensity, 0.0f);
    EXPECT_EQ(d.inner_cone, 5.0f);
    EXPECT_EQ(d.outer_cone, 15.0f);
    EXPECT_FLOAT_EQ(d.range, 1.4f);
    const render::GpuLight& p = out.lights[2];
    EXPECT_EQ(p.kind, render::kLightPoint);
    EXPECT_EQ(p.inner_cone, 75.0f);
    EXPECT_EQ(p.outer_cone, 89.0f);
}

// Squaring a component this large overflows a float; the direction must still come
// out as a unit vector, not as the zero vector an infinite length would give.
TEST(SimGraphEvaluate, LightDirectionIsUnitForVeryLargeComponents) {
    struct Case {
        glm::vec3 direction;
        glm::vec3 expected;
    };
    const float r = 1.0f / std::sqrt(2.0f);
    // The last case is too short to normalise and gets the same fallback direction that a zero
    // vector gets.
    const Case cases[] = {
        {{1e20f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}},
        {{3e38f, -3e38f, 0.0f}, {r, -r, 0.0f}},
        {{0.0f, 0.0f, -2.0f}, {0.0f, 0.0f, -1.0f}},
        {{1e-4f, 0.0f, 0.0f}, {0.55f, -0.45f, 0.72f}},  // squared length 1e-8: too short
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.direction.x << " " << c.direction.y << " " << c.direction.z);
        SimGraph graph = empty_graph();
        add(graph, SimNodeType::SpotLight).direction = c.direction;
        const SimGraphOutput out = graph.evaluate(0.0f, kStep);
        ASSERT_EQ(out.lights.size(), 1u);
        expect_vec3(out.lights[0].direction, c.expected, 1e-6f);
    }
}

// Linking the Math Mod before the Constant Mod still gives 5 × 2 + 3 = 13, not (5 + 3) × 2 = 16.
// The order of links into a target does not change the result.
TEST(SimGraphEvaluate, ModulatorsCombineRegardlessOfLinkOrder) {
    SimGraph graph = empty_graph();
    SimNode& vortex = add(graph, SimNodeType::VortexForce);
    vortex.strength = 5.0f;
    const int32_t target = vortex.id;
    SimNode& math = add(graph, SimNodeType::MathMod);
    math.mode = 1;
    math.strength = 3.0f;
    const int32_t math_id = math.id;
    SimNode& constant = add(graph, SimNodeType::ConstantMod);
    constant.strength = 2.0f;
    const int32_t constant_id = constant.id;

    ASSERT_TRUE(graph.connect(constant_id, target, 0, 0));
    EXPECT_FLOAT_EQ(graph.evaluate(0.0f, kStep).force_fields[0].strength, 10.0f);
    graph.links.clear();
    ASSERT_TRUE(graph.connect(math_id, target, 0, 0));
    ASSERT_TRUE(graph.connect(constant_id, target, 0, 0));
    EXPECT_FLOAT_EQ(graph.evaluate(0.0f, kStep).force_fields[0].strength, 13.0f);

    // A Math Mod of any other mode multiplies: 5 x 2 x 3.
    graph.find_node(math_id)->mode = 0;
    EXPECT_FLOAT_EQ(graph.evaluate(0.0f, kStep).force_fields[0].strength, 30.0f);
}

// The wind's strength of 4 is scaled by the curve value at the node's phase and by the curve
// node's strength. That strength is held at no less than 0.05.
TEST(SimGraphEvaluate, CurveAndNoiseModulators) {
    SimGraph graph = empty_graph();
    SimNode& wind = add(graph, SimNodeType::WindForce);
    wind.strength = 4.0f;
    const int32_t target = wind.id;
    SimNode& curve = add(graph, SimNodeType::CurveMod);
    curve.curve.apply_preset(2);  // Bell Curve
    curve.param_c = 0.5f;         // phase = fract(0.5 t)
    curve.strength = 0.01f;       // raised to 0.05
    const int32_t curve_id = curve.id;
    ASSERT_TRUE(graph.connect(curve_id, target, 0, 0));
    // t = 1: phase 0.5, bell 1.0 -> 4 x 1 x 0.05.
    EXPECT_NEAR(graph.evaluate(1.0f, kStep).force_fields[0].strength, 0.2f, 1e-6f);
    // t = 2.2: phase 0.1, bell 0.22528.
    EXPECT_NEAR(graph.evaluate(2.2f, kStep).force_fields[0].strength, 4.0f * 0.22528f * 0.05f, 1e-5f);

    graph.links.clear();
    SimNode& noise = add(graph, SimNodeType::NoiseMod);
    noise.strength = 1.0f;
    noise.param_c = 2.0f;
    noise.position = {0.5f, -0.25f, 9.0f};
    const int32_t noise_id = noise.id;
    ASSERT_TRUE(graph.connect(noise_id, target, 0, 0));
    const float t = 0.3f;
    // The node's z position of 9 plays no part in the expected wave; only x and y offset the
    // phase.
    const double wave = std::sin(3.1 * 2.0 * t + 1.7 * 0.5 + 2.3 * -0.25);
    EXPECT_NEAR(graph.evaluate(t, kStep).force_fields[0].strength, 4.0 * (1.0 + 0.45 * wave), 1e-5);
    // A strong negative swing is held at 0.1 of the strength.
    graph.find_node(noise_id)->strength = -10.0f;
    // With strength -10 at t = 0, the factor 1 − 4.5 × sin(0.275) ≈ -0.22 falls under the 0.1
    // floor.
    EXPECT_NEAR(graph.evaluate(0.0f, kStep).force_fields[0].strength,
                4.0 * std::max(1.0 - 4.5 * std::sin(1.7 * 0.5 + 2.3 * -0.25), 0.1), 1e-5);
}

TEST(SimGraphEvaluate, ShapesShapeEmittersAndColliders) {
    SimGraph graph = empty_graph();
    SimNode& emitter = add(graph, SimNodeType::PrimitiveEmitter);
    const int32_t emitter_id = emitter.id;
    SimNode& big_emitter = add(graph, SimNodeType::PrimitiveEmitter);
    big_emitter.extents = {0.5f, 0.2f, 0.2f};
    big_emitter.mode = 3;
    const int32_t big_id = big_emitter.id;
    SimNode& collider = add(graph, SimNodeType::PrimitiveCollider);
    collider.position = {1.0f, 0.0f, 0.5f};
    collider.rotation = {0.0f, 0.0f, 90.0f};
    const int32_t collider_id = collider.id;
    SimNode& box = add(graph, SimNodeType::ShapePrimitive);
    box.mode = 1;
    box.extents = {0.2f, 0.2f, 0.2f};
    const int32_t box_id = box.id;
    SimNode& noise = add(graph, SimNodeType::ShapeNoise);
    noise.mode = 4;
    noise.strength = 2.0f;
    noise.extents = {0.6f, 0.4f, 0.05f};
    const int32_t noise_id = noise.id;
    // Both shapes feed each of the three targets, box first.
    for (int32_t target : {emitter_id, big_id, collider_id}) {
        ASSERT_TRUE(graph.connect(box_id, target, 0, 0));
        ASSERT_TRUE(graph.connect(noise_id, target, 0, 0));
    }

    const SimGraphOutput out = graph.evaluate(0.0f, kStep);
    ASSERT_EQ(out.emitters.size(), 2u);
    const sim::GpuEmitter& shaped = out.emitters[0];
    expect_vec3(shaped.half_extents, {0.4f, 0.3f, 0.15f});  // mean of (0.2,0.2,0.2) and (0.6,0.4,0.1)
    EXPECT_FLOAT_EQ(shaped.radius, 0.4f);
    EXPECT_EQ(shaped.shape, 1.0f);  // the first shape's kind
    EXPECT_FLOAT_EQ(shaped.noise_mask, 0.7f);
    const sim::GpuEmitter& own = out.emitters[1];
    EXPECT_EQ(own.half_extents, glm::vec3(0.5f, 0.2f, 0.2f));
    EXPECT_EQ(own.shape, 3.0f);  // its own non-zero mode wins

    ASSERT_EQ(out.colliders.size(), 1u);
    const sim::GpuCollider& c = out.colliders[0];
    expect_vec3(c.half_extents, {0.4f, 0.3f, 0.15f});
    EXPECT_EQ(c.shape, 1.0f);
    EXPECT_EQ(c.enabled, 1.0f);
    EXPECT_EQ(c.position, glm::vec3(1.0f, 0.0f, 0.5f));
    // The collider's model matrix scales by twice its half extents, (0.8, 0.6, 0.3).
    // world_to_local must be the inverse of that matrix and send the collider's center to the
    // local origin.
    const glm::mat4 model = hand_model({1.0f, 0.0f, 0.5f}, {0.0f, 0.0f, 90.0f}, {0.8f, 0.6f, 0.3f});
    expect_mat(c.world_to_local * model, glm::mat4(1.0f), 1e-5f);
    const glm::vec4 origin = c.world_to_local * glm::vec4(1.0f, 0.0f, 0.5f, 1.0f);
    expect_vec3(glm::vec3(origin), glm::vec3(0.0f));
}

// Values below their floors are raised: density and temperature to 0.1 and fuel to 0. The radius
// comes out as 0.1 for these tiny extents. A tint alpha above zero also makes this emitter set the
// output tint.
TEST(SimGraphEvaluate, PlainEmitterColliderAndKillBox) {
    SimGraph graph = empty_graph();
    SimNode& emitter = add(graph, SimNodeType::PrimitiveEmitter);
    emitter.strength = 0.0f;     // density raised to 0.1
    emitter.secondary = -1.0f;   // temperature raised to 0.1
    emitter.param_c = -2.0f;     // fuel raised to 0
    emitter.param_d = 0.2f;      // its own noise mask
    emitter.tint_alpha = 0.5f;
    emitter.color = {0.1f, 0.2f, 0.3f};
    emitter.extents = {0.01f, 0.02f, 0.03f};
    SimNode& collider = add(graph, SimNodeType::PrimitiveCollider);
    collider.extents = {0.01f, 1.0f, 2.0f};
    SimNode& kill = add(graph, SimNodeType::KillBox);
    kill.extents = {0.05f, 0.5f, 2.0f};
    kill.direction = glm::vec3(0.0f);
    add(graph, SimNodeType::VectorField);

    const SimGraphOutput out = graph.evaluate(0.0f, kStep);
    const sim::GpuEmitter& e = out.emitters[0];
    EXPECT_EQ(e.radius, 0.1f);
    EXPECT_EQ(e.half_extents, glm::vec3(0.01f, 0.02f, 0.03f));
    EXPECT_EQ(e.density_rate, 0.1f);
    EXPECT_EQ(e.temperature, 0.1f);
    EXPECT_EQ(e.fuel_rate, 0.0f);
    EXPECT_EQ(e.noise_mask, 0.2f);
    EXPECT_EQ(e.tint, glm::vec3(0.1f, 0.2f, 0.3f));
    EXPECT_EQ(e.tint_mix, 0.5f);
    EXPECT_TRUE(out.tint_enabled);
    EXPECT_EQ(out.tint, glm::vec4(0.1f, 0.2f, 0.3f, 0.5f));

    const sim::GpuCollider& c = out.colliders[0];
    EXPECT_EQ(c.shape, 0.0f);
    EXPECT_EQ(c.half_extents, glm::vec3(0.01f, 1.0f, 2.0f));
    // Scale max(2e, 0.05): (0.05, 2, 4).
    expect_mat(c.world_to_local * hand_model({0.0f, 0.0f, 0.5f}, glm::vec3(0.0f), {0.05f, 2.0f, 4.0f}), glm::mat4(1.0f));

    // The kill box comes out as type 10 with its zero direction stored as it stands. The default
    // Vector Field comes out as type 9.
    ASSERT_EQ(out.force_fields.size(), 2u);
    const sim::GpuForceField& k = out.force_fields[0];
    EXPECT_EQ(k.type, 10u);
    EXPECT_EQ(k.radius, 0.2f);
    EXPECT_EQ(k.axis, glm::vec3(0.0f));  // as stored
    EXPECT_EQ(k.falloff, 0.1f);
    EXPECT_EQ(k.frequency, 0.5f);
    EXPECT_EQ(k.swirl, 2.0f);
    EXPECT_EQ(out.force_fields[1].type, 9u);
}

TEST(SimGraphEvaluate, ColorRampTintsEmittersAtItsPhase) {
    SimGraph graph = empty_graph();
    const int32_t emitter = add(graph, SimNodeType::PrimitiveEmitter).id;
    const int32_t second = add(graph, SimNodeType::PrimitiveEmitter).id;
    graph.find_node(second)->tint_alpha = 0.9f;
    const int32_t ramp = add(graph, SimNodeType::ColorRamp).id;  // Blackbody Fire, param C 1
    ASSERT_TRUE(graph.connect(ramp, emitter, 0, 0));

    // The linked emitter comes last in topological order. Phase 0.3 lies between
    // stops 0.28 and 0.62 with f = 1/17; alpha 0.5694 is raised to 0.85.
    SimGraphOutput out = graph.evaluate(0.3f, kStep);
    ASSERT_EQ(out.emitters.size(), 2u);
    expect_vec3(out.emitters[1].tint, {0.8588235f, 0.1847059f, 0.0247059f});
    EXPECT_FLOAT_EQ(out.emitters[1].tint_mix, 0.85f);
    // The first emitter with a visible tint decides the output tint.
    EXPECT_FLOAT_EQ(out.emitters[0].tint_mix, 0.9f);
    EXPECT_TRUE(out.tint_enabled);
    EXPECT_EQ(out.tint, glm::vec4(0.85f, 0.85f, 0.88f, 0.9f));
    // With the second emitter's tint hidden, the ramp-tinted emitter becomes the first visible one
    // and decides the output tint.
    graph.find_node(second)->tint_alpha = 0.0f;
    out = graph.evaluate(0.3f, kStep);
    expect_vec3(glm::vec3(out.tint), {0.8588235f, 0.1847059f, 0.0247059f});
    EXPECT_FLOAT_EQ(out.tint.a, 0.85f);

    // The Color Ramp node bakes its ramp into the table (use_ramp is on for the type).
    EXPECT_TRUE(out.ramp_baked);
    // Entry 0 holds the Blackbody Fire ramp sampled at its start.
    EXPECT_EQ(out.ramp_table[0], glm::vec4(0.05f, 0.01f, 0.0f, 0.05f));

    // Phase fract(max(0.1, 0.25) x 2.7) = 0.675: between 0.62 and 1 with f = 0.055 / 0.38.
    graph.find_node(ramp)->param_c = 0.1f;
    out = graph.evaluate(2.7f, kStep);
    const float f = 0.055f / 0.38f;
    expect_vec3(out.emitters[1].tint, {1.0f, 0.58f + (0.96f - 0.58f) * f, 0.1f + (0.86f - 0.1f) * f}, 2e-5f);
    EXPECT_NEAR(out.emitters[1].tint_mix, 0.88f + 0.12f * f, 2e-5f);
}

// Table entry i holds the ramp sampled at i / 63, so entries 32 and 40 compare directly with
// ColorRamp::evaluate on the reference ramps below.
TEST(SimGraphEvaluate, RampBakePrecedence) {
    auto ramp_node = [](SimGraph& graph, int preset, bool use) -> int32_t {
        SimNode& node = add(graph, SimNodeType::ColorRamp);
        node.ramp.apply_preset(preset);
        node.use_ramp = use;
        return node.id;
    };
    // Reference ramps for presets 1, 2 and 3, built outside any graph.
    ColorRamp plasma, acid, smoke;
    plasma.apply_preset(1);
    acid.apply_preset(2);
    smoke.apply_preset(3);

    {   // A Volume with its own ramp replaces what a Color Ramp node baked before it.
        SimGraph graph = empty_graph();
        ramp_node(graph, 0, true);
        SimNode& volume = add(graph, SimNodeType::Volume);
        volume.use_ramp = true;
        volume.ramp.apply_preset(1);
        const SimGraphOutput out = graph.evaluate(0.0f, kStep);
        EXPECT_TRUE(out.ramp_baked);
        EXPECT_EQ(out.ramp_table[32], plasma.evaluate(32.0f / 63.0f));
    }
    {   // A Color Ramp node after a bake leaves it alone.
        SimGraph graph = empty_graph();
        SimNode& volume = add(graph, SimNodeType::Volume);
        volume.use_ramp = true;
        volume.ramp.apply_preset(1);
        ramp_node(graph, 0, true);
        EXPECT_EQ(graph.evaluate(0.0f, kStep).ramp_table[32], plasma.evaluate(32.0f / 63.0f));
    }
    {   // Shading bakes the stops linked into it, even from a ramp node with use_ramp off.
        SimGraph graph = empty_graph();
        const int32_t ramp = ramp_node(graph, 2, false);
        SimNode& shading = add(graph, SimNodeType::Shading);
        shading.ramp.apply_preset(3);
        shading.use_ramp = true;
        const int32_t shading_id = shading.id;
        ASSERT_TRUE(graph.connect(ramp, shading_id, 0, 0));
        SimGraphOutput out = graph.evaluate(0.0f, kStep);
        EXPECT_TRUE(out.ramp_baked);
        EXPECT_EQ(out.ramp_table[40], acid.evaluate(40.0f / 63.0f));
        // Unlinked, it bakes its own ramp when use_ramp is set.
        graph.links.clear();
        out = graph.evaluate(0.0f, kStep);
        EXPECT_EQ(out.ramp_table[40], smoke.evaluate(40.0f / 63.0f));
        // And bakes nothing without it.
        graph.find_node(shading_id)->use_ramp = false;
        EXPECT_FALSE(graph.evaluate(0.0f, kStep).ramp_baked);
    }
}

// Every value here lies outside its range and is held. Extinction goes from 50 to 20, secondary
// from 0.01 up to 0.05, anisotropy from -2 to -0.85 and tint alpha from 1.5 to 1. Volume density
// goes from 0.01 to 0.05, exposure from 20 to 16, contrast from 0.1 to 0.25, saturation from 3 to
// 2.5 and view mode from 7 to 3.
TEST(SimGraphEvaluate, ShadingVolumePostAndTimeControl) {
    SimGraph graph = empty_graph();
    SimNode& shading = add(graph, SimNodeType::Shading);
    shading.strength = 50.0f;
    shading.secondary = 0.01f;
    shading.param_c = 12.0f;
    shading.param_d = -2.0f;
    shading.tint_alpha = 1.5f;
    shading.color = {0.5f, 2.0f, 0.0f};
    SimNode& volume = add(graph, SimNodeType::Volume);
    volume.strength = 0.01f;
    volume.tint_alpha = 0.25f;
    volume.color = {0.0f, 8.0f, 1.0f};
    volume.secondary = 5.0f;
    volume.param_c = 0.04f;
    SimNode& post = add(graph, SimNodeType::VolumePost);
    post.strength = 20.0f;
    post.secondary = 0.1f;
    post.param_c = 3.0f;
    post.mode = 7;
    add(graph, SimNodeType::TimeControl).strength = 2.5f;

    const SimGraphOutput out = graph.evaluate(0.0f, kStep);
    EXPECT_TRUE(out.shading_enabled);
    EXPECT_EQ(out.extinction, 20.0f);
    EXPECT_EQ(out.shading_secondary, 0.05f);
    EXPECT_EQ(out.fire_emission, 12.0f);
    EXPECT_EQ(out.phase_anisotropy, -0.85f);
    EXPECT_TRUE(out.tint_enabled);
    EXPECT_EQ(out.tint, glm::vec4(0.5f, 2.0f, 0.02f, 1.0f));
    // The shallow color is the shading color with each component held to 1. The deep color is that
    // color times 0.35: 0.5 × 0.35 = 0.175.
    EXPECT_TRUE(out.water_tint_enabled);
    EXPECT_EQ(out.shallow_color, glm::vec3(0.5f, 1.0f, 0.0f));
    expect_vec3(out.deep_color, {0.175f, 0.35f, 0.0f});
    EXPECT_FALSE(out.ramp_baked);

    EXPECT_TRUE(out.volume_enabled);
    EXPECT_EQ(out.density_scale, 0.05f);
    // The volume color components are held to 0.02..4 before the 0.75 + 0.25 × c blend, so 0
    // becomes 0.02 and 8 becomes 4.
    expect_vec3(out.volume_color, {0.75f + 0.25f * 0.02f, 0.75f + 0.25f * 4.0f, 1.0f});
    EXPECT_EQ(out.fire_temp_scale, 4.0f);
    EXPECT_EQ(out.emission_contrast, 1.0f);  // param C at or below 0.05 means 1

    EXPECT_TRUE(out.post_enabled);
    EXPECT_EQ(out.post_exposure, 16.0f);
    EXPECT_EQ(out.post_contrast, 0.25f);
    EXPECT_EQ(out.post_saturation, 2.5f);
    EXPECT_EQ(out.view_transform, 3);
    // Time Control's strength becomes the time scale unchanged.
    EXPECT_EQ(out.time_scale, 2.5f);

    // Shading defaults leave the phase anisotropy at 0.62 and add no tint.
    SimGraph plain = empty_graph();
    add(plain, SimNodeType::Shading);
    const SimGraphOutput d = plain.evaluate(0.0f, kStep);
    EXPECT_FLOAT_EQ(d.phase_anisotropy, 0.62f);
    EXPECT_FALSE(d.tint_enabled);
    EXPECT_FALSE(d.water_tint_enabled);
    EXPECT_FLOAT_EQ(d.extinction, 2.6f);
}

// The later Mesh Emitter overrides the Mesh Collider as the mesh source. Unlike the primitive
// collider, its scale is the extents themselves, with x raised from 0.01 to 0.05. The rot_y track
// keyed at 30 becomes a 30-degree turn about y.
TEST(SimGraphEvaluate, MeshEmitterAndLaterMeshNodeWins) {
    SimGraph graph = empty_graph();
    SimNode& collider = add(graph, SimNodeType::MeshCollider);
    collider.mesh_shape = 2;
    SimNode& emitter = add(graph, SimNodeType::MeshEmitter);
    emitter.mesh_shape = 3;
    emitter.mesh_path = "meshes/blade.obj";
    emitter.extents = {0.01f, 2.0f, 1.0f};
    emitter.position = {1.0f, 2.0f, 3.0f};
    emitter.get_or_add_track("rot_y")->set_key(0.0f, 30.0f, kKeyLinear);
    const SimGraphOutput out = graph.evaluate(0.0f, kStep);
    EXPECT_TRUE(out.mesh.enabled);
    EXPECT_EQ(out.mesh.mode, kMeshSourceEmitter);
    EXPECT_EQ(out.mesh.mesh_shape, 3);
    EXPECT_EQ(out.mesh.mesh_path, "meshes/blade.obj");
    expect_mat(out.mesh.transform, hand_model({1.0f, 2.0f, 3.0f}, {0.0f, 30.0f, 0.0f}, {0.05f, 2.0f, 1.0f}));
}

// Twenty of each record kind give sixteen, keeping the first in node order: the last emitter kept
// is the sixteenth, with strength 16. Drag Force records are type 5.
TEST(SimGraphEvaluate, SourceRecordsStopAtSixteen) {
    SimGraph graph = empty_graph();
    for (int i = 0; i < 20; ++i) {
        add(graph, SimNodeType::PrimitiveEmitter).strength = 1.0f + i;
        add(graph, SimNodeType::PrimitiveCollider);
        add(graph, SimNodeType::DragForce);
    }
    const SimGraphOutput out = graph.evaluate(0.0f, kStep);
    EXPECT_EQ(out.emitters.size(), 16u);
    EXPECT_EQ(out.colliders.size(), 16u);
    EXPECT_EQ(out.force_fields.size(), 16u);
    EXPECT_EQ(out.emitters.back().density_rate, 16.0f);
    EXPECT_EQ(out.force_fields[0].type, 5u);
}

// ---- Non-finite values ----------------------------------------------------------------

bool all_finite(const float* values, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (!std::isfinite(values[i])) return false;
    }
    return true;
}

// Each bad input must be replaced rather than passed on. A non-finite field takes the default
// record's value. A transform built from a non-finite position or rotation becomes the identity.
// The 3e38 strength overflows to infinity once multiplied by the 3e38 mod and is replaced by the
// default as well.
TEST(SimGraphEvaluate, NonFiniteNodeValuesNeverReachTheRecords) {
    SimGraph graph = empty_graph();
    SimNode& emitter = add(graph, SimNodeType::PrimitiveEmitter);
    const int32_t emitter_id = emitter.id;
    emitter.position.x = kNan;
    emitter.strength = kNan;
    emitter.extents = {kInf, 0.2f, 0.2f};
    emitter.direction.y = -kInf;
    emitter.color.r = kNan;
    emitter.tint_alpha = 0.5f;
    SimNode& collider = add(graph, SimNodeType::PrimitiveCollider);
    const int32_t collider_id = collider.id;
    collider.rotation.z = kNan;
    SimNode& vortex = add(graph, SimNodeType::VortexForce);
    vortex.strength = 3e38f;
    const int32_t vortex_id = vortex.id;
    SimNode& amplifier = add(graph, SimNodeType::ConstantMod);
    amplifier.strength = 3e38f;  // overflows the record strength to infinity
    const int32_t amplifier_id = amplifier.id;
    SimNode& light = add(graph, SimNodeType::PointLight);
    light.color = {kNan, 1.0f, kInf};
    light.direction = {kInf, 0.0f, 0.0f};
    light.param_d = kNan;
    SimNode& mesh = add(graph, SimNodeType::MeshCollider);
    const int32_t mesh_id = mesh.id;
    mesh.position.z = kInf;
    SimNode& domain = add(graph, SimNodeType::Domain);
    domain.extents = {2.0f, 2.0f, 2.0f};
    domain.position.y = kNan;
    SimNode& solver = add(graph, SimNodeType::PyroSolver);
    const int32_t solver_id = solver.id;
    solver.secondary = kNan;
    SimNode& shading = add(graph, SimNodeType::Shading);
    shading.strength = kNan;
    shading.ramp.stops[1].color.g = kNan;
    shading.use_ramp = true;
    SimNode& particles = add(graph, SimNodeType::SecondaryParticles);
    particles.strength = -kInf;  // max(-inf, 0) is a finite 0
    const int32_t particles_id = particles.id;
    ASSERT_TRUE(graph.connect(amplifier_id, vortex_id, 0, 0));
    for (int32_t source : {emitter_id, collider_id, vortex_id, mesh_id}) {
        ASSERT_TRUE(graph.connect(source, solver_id, 0, 0));
    }
    ASSERT_TRUE(graph.connect(solver_id, particles_id, 0, 0));

    const SimGraphOutput out = graph.evaluate(0.0f, kStep);
    ASSERT_EQ(out.emitters.size(), 1u);
    const sim::GpuEmitter& e = out.emitters[0];
    // The emitter record is checked over its whole size as floats.
    EXPECT_TRUE(all_finite(&e.position.x, sizeof(e) / sizeof(float)));
    const sim::GpuEmitter default_emitter;
    EXPECT_EQ(e.position.x, default_emitter.position.x);
    EXPECT_EQ(e.density_rate, default_emitter.density_rate);
    EXPECT_EQ(e.half_extents.x, default_emitter.half_extents.x);
    EXPECT_EQ(e.velocity.y, default_emitter.velocity.y);
    EXPECT_EQ(e.tint.r, default_emitter.tint.r);
    EXPECT_TRUE(std::isfinite(out.tint.r));

    const sim::GpuCollider& c = out.colliders[0];
    EXPECT_TRUE(all_finite(&c.position.x, sizeof(c) / sizeof(float)));
    EXPECT_EQ(c.world_to_local, glm::mat4(1.0f));

    const sim::GpuForceField& f = out.force_fields[0];
    // Only 12 words of the force field and 13 of the light are checked, because both records also
    // hold integer fields such as type and kind.
    EXPECT_TRUE(all_finite(&f.position.x, 12));
    EXPECT_EQ(f.strength, sim::GpuForceField{}.strength);

    const render::GpuLight& l = out.lights[0];
    EXPECT_TRUE(all_finite(&l.position.x, 13));
    // The NaN red takes the default's red, the infinite blue is held to 4 like any light color,
    // and the infinite direction falls back to the default.
    EXPECT_EQ(l.color, glm::vec3(render::GpuLight{}.color.r, 1.0f, 4.0f));
    EXPECT_EQ(l.direction, render::GpuLight{}.direction);

    EXPECT_EQ(out.mesh.transform, glm::mat4(1.0f));
    ASSERT_EQ(out.domains.size(), 1u);
    EXPECT_EQ(out.domains[0].min_corner, glm::vec3(-1.0f, -2.0f, -0.5f));
    EXPECT_EQ(out.domains[0].max_corner, glm::vec3(1.0f, 2.0f, 1.5f));
    // The solver's NaN secondary gives vorticity 1.8 instead of NaN.
    EXPECT_EQ(out.pyro.vorticity, 1.8f);
    EXPECT_EQ(out.extinction, 2.6f);
    EXPECT_EQ(out.particles.emit_rate, 0.0f);
    // The shading ramp still bakes with a NaN stop, and every table entry must stay finite.
    EXPECT_TRUE(out.ramp_baked);
    for (const glm::vec4& entry : out.ramp_table) EXPECT_TRUE(all_finite(&entry.x, 4));

    // A non-finite time: the tracks fall back to the node values.
    const SimGraph preset;
    // Preset 0 at a NaN time uses the node values instead of the tracks. The emitter sits at x 0
    // rather than a keyed value, and the vortex strength is 17.5 rather than a keyed value between
    // 14 and 20. A NaN dt falls back to one 60 Hz frame.
    const SimGraphOutput at_nan = preset.evaluate(kNan, kStep);
    ASSERT_EQ(at_nan.emitters.size(), 1u);
    EXPECT_EQ(at_nan.emitters[0].position, glm::vec3(0.0f, 0.0f, 0.34f));
    EXPECT_FLOAT_EQ(at_nan.force_fields[0].strength, 17.5f);
    EXPECT_EQ(preset.evaluate(0.0f, kNan).pyro.dt, 1.0f / 60.0f);
}

}  // namespace
}  // namespace qh::nodes
