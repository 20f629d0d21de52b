// Scene and simulation-graph synchronisation: the rebuild, the single-object push,
// the application of a graph to the scene, and their round trips.

#include "app/graph_sync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "app/app_shell.h"

namespace qh::ui {
namespace {

using nodes::SimNode;
using nodes::SimNodeType;

// An application object without a device, under the names the tests use for the
// members the synchronisation works on.
struct Workspace {
    AppShell shell;
    Scene& scene = shell.scene;
    nodes::SimGraph& graph = shell.sim_graph;
    int32_t& solver_mode = shell.solver_mode;
    sim::PyroParams& pyro_params = shell.pyro_params;
    sim::LiquidParams& liquid_params = shell.liquid_params;
    int32_t& selected_sim_node = shell.selected_sim_node;
    bool& fit_pending = shell.sim_canvas.fit_pending;

    // The flag is cleared here so that a test can see whether a rebuild sets it (it does) or an
    // added object leaves it clear (it does not).
    Workspace() { fit_pending = false; }
    // These three wrappers are the calls the tests exercise. A rebuild makes the whole graph from
    // the scene, an apply writes the graph back into the scene's objects, and a push writes a
    // single object into its mirror node.
    void rebuild() { shell.rebuild_sim_graph_from_scene(); }
    void apply() { shell.apply_sim_graph_to_scene(); }
    void push(const SceneObject& object) { shell.sync_object_to_graph(object); }
};

// Names are returned in graph order, and the tests compare that order too.
std::vector<std::string> node_names(const nodes::SimGraph& graph) {
    std::vector<std::string> names;
    for (const SimNode& n : graph.nodes) names.push_back(n.name);
    return names;
}

// Links as (from type, to type), sorted: comparable between two builds of one set-up.
std::vector<std::pair<int, int>> typed_links(const nodes::SimGraph& graph) {
    // Node ids differ between two builds, so each link is recorded by the types of its two ends.
    // Every link must name nodes that exist in the graph, because find_node's result is
    // dereferenced directly.
    std::vector<std::pair<int, int>> links;
    for (const nodes::SimLink& l : graph.links) {
        links.emplace_back(int(graph.find_node(l.from_node)->type), int(graph.find_node(l.to_node)->type));
    }
    // Sorting makes the comparison ignore the order in which the links were added.
    std::sort(links.begin(), links.end());
    return links;
}

std::vector<int> node_types(const nodes::SimGraph& graph) {
    std::vector<int> types;
    for (const SimNode& n : graph.nodes) types.push_back(int(n.type));
    return types;
}

// The check is directional. Sources such as emitters and colliders link into the solver, while the
// cache, the surface net and the particles are linked from it.
bool linked(const nodes::SimGraph& graph, int32_t from, int32_t to) {
    return std::any_of(graph.links.begin(), graph.links.end(),
                       [&](const nodes::SimLink& l) { return l.from_node == from && l.to_node == to; });
}

TEST(GraphSync, DefaultSceneRebuildsIntoSolverObjectsAndCache) {
    // Solver, the three objects, the cache: five nodes (the default scene has no
    // modifiers); liquid mode adds the surface net.
    Workspace w;
    // A rebuild of the default scene puts the solver first. The objects follow in scene order, and
    // the cache comes last.
    w.rebuild();
    EXPECT_EQ(node_names(w.graph), (std::vector<std::string>{"Pyro Solver", "Sparse Domain", "Smoke Emitter",
                                                             "Sphere Collider", "OpenVDB Cache"}));
    EXPECT_EQ(node_types(w.graph), (std::vector<int>{10, 0, 1, 3, 14}));
    const int32_t solver = w.graph.nodes[0].id;
    // The solver's id is 1. Later tests rely on this when they check links against the literal 1.
    EXPECT_EQ(solver, 1);
    // Object i mirrors node i + 1, and each of these nodes feeds the solver. Together with the
    // solver-to-cache link, that makes the four links checked below.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(w.scene.objects[i].graph_node_id, w.graph.nodes[i + 1].id);
        EXPECT_TRUE(linked(w.graph, w.graph.nodes[i + 1].id, solver));
    }
    EXPECT_TRUE(linked(w.graph, solver, w.graph.nodes[4].id));
    EXPECT_EQ(w.graph.links.size(), 4u);
    // In pyro mode the solver node's generic strength, secondary and param_c slots carry buoyancy,
    // vorticity and turbulence. In liquid mode they carry gravity, viscosity and surface tension.
    EXPECT_EQ(w.graph.nodes[0].strength, w.pyro_params.buoyancy);
    EXPECT_EQ(w.graph.nodes[0].secondary, w.pyro_params.vorticity);
    EXPECT_EQ(w.graph.nodes[0].param_c, w.pyro_params.turbulence);
    EXPECT_TRUE(w.fit_pending);
    // Laid out: the solver's column lies right of its sources.
    EXPECT_GT(w.graph.nodes[0].editor_pos.x, w.graph.nodes[1].editor_pos.x);

    // Mode 1 is the liquid solver. It adds the surface net, which the solver (id 1) feeds at index
    // 4, before the cache.
    w.solver_mode = 1;
    w.rebuild();
    EXPECT_EQ(node_names(w.graph), (std::vector<std::string>{"Liquid Solver", "Sparse Domain", "Smoke Emitter",
                                                             "Sphere Collider", "Surface Net", "OpenVDB Cache"}));
    EXPECT_EQ(w.graph.nodes[0].strength, w.liquid_params.gravity);
    EXPECT_EQ(w.graph.nodes[0].secondary, w.liquid_params.viscosity);
    EXPECT_EQ(w.graph.nodes[0].param_c, w.liquid_params.surface_tension);
    EXPECT_TRUE(linked(w.graph, 1, w.graph.nodes[4].id));
}

TEST(GraphSync, ObjectAndModifierTypeMaps) {
    struct Case {
        SceneObjectKind kind;
        int32_t force_type;
        SimNodeType type;
    };
    const Case cases[] = {
        {SceneObjectKind::SparseDomain, 0, SimNodeType::Domain},
        {SceneObjectKind::SmokeEmitter, 0, SimNodeType::PrimitiveEmitter},
        {SceneObjectKind::LiquidEmitter, 0, SimNodeType::PrimitiveEmitter},
        {SceneObjectKind::BoxCollider, 0, SimNodeType::PrimitiveCollider},
        {SceneObjectKind::SphereCollider, 0, SimNodeType::PrimitiveCollider},
        {SceneObjectKind::ForceField, 0, SimNodeType::WindForce},
        {SceneObjectKind::ForceField, 1, SimNodeType::VortexForce},
        {SceneObjectKind::ForceField, 2, SimNodeType::TurbulenceForce},
        {SceneObjectKind::ForceField, 3, SimNodeType::AttractorForce},
        {SceneObjectKind::ForceField, 4, SimNodeType::GravityForce},
        {SceneObjectKind::ForceField, 5, SimNodeType::DragForce},
        {SceneObjectKind::ForceField, 6, SimNodeType::TwistForce},
        {SceneObjectKind::ForceField, 7, SimNodeType::ToroidalForce},
        {SceneObjectKind::ForceField, 8, SimNodeType::LineForce},
        {SceneObjectKind::ForceField, 9, SimNodeType::VectorField},
        {SceneObjectKind::ForceField, 10, SimNodeType::KillBox},
        {SceneObjectKind::ForceField, 42, SimNodeType::KillBox},
        {SceneObjectKind::ForceField, -5, SimNodeType::WindForce},
        {SceneObjectKind::MeshCollider, 0, SimNodeType::MeshCollider},
        {SceneObjectKind::MeshEmitter, 0, SimNodeType::MeshEmitter},
        {SceneObjectKind::DirectionalLight, 0, SimNodeType::DirectionalLight},
        {SceneObjectKind::PointLight, 0, SimNodeType::PointLight},
        {SceneObjectKind::SpotLight, 0, SimNodeType::SpotLight},
        {SceneObjectKind::KillBox, 0, SimNodeType::KillBox},
        {SceneObjectKind::Camera, 0, SimNodeType::Camera},
    };
    // Each case goes through node_type_for_object. As the cases show, force types above the last
    // one fall to KillBox and negative ones fall to Wind.
    for (const Case& c : cases) {
        SceneObject o;
        o.kind = c.kind;
        o.force_type = static_cast<ForceType>(c.force_type);
        EXPECT_EQ(node_type_for_object(o), c.type) << int(c.kind) << " " << c.force_type;
    }
    // Kind 13 yields no type at all; the result tests false.
    SceneObject unknown;
    unknown.kind = static_cast<SceneObjectKind>(13);
    EXPECT_FALSE(node_type_for_object(unknown));

    const SimNodeType modifiers[] = {SimNodeType::WindForce,      SimNodeType::VortexForce,
                                     SimNodeType::TurbulenceForce, SimNodeType::AttractorForce,
                                     SimNodeType::GravityForce,   SimNodeType::MeshCollider,
                                     SimNodeType::SecondaryParticles};
    // Modifier kinds map in order onto the seven entries of the table. The loop indexes the table
    // by kind, so the kind count must not exceed its length.
    for (int32_t k = 0; k < kSceneModifierKindCount; ++k) {
        EXPECT_EQ(node_type_for_modifier(static_cast<SceneModifierKind>(k)), modifiers[k]);
    }
    // Kind 7, one past the table, yields no type.
    EXPECT_FALSE(node_type_for_modifier(static_cast<SceneModifierKind>(7)));
}

// One object of each kind with values away from the defaults, for the round trip.
SceneObject sample_object(SceneObjectKind kind, int32_t force_type = 0) {
    // Every field is set away from its default, so that a field dropped by the round trip shows up
    // as a mismatch. For example, visible is 0 and grid_resolution is 2.
    SceneObject o;
    o.kind = kind;
    o.name = std::string(object_kind_name(kind)) + " X";
    o.location = {0.5f, -1.5f, 2.5f};
    o.rotation = {10.0f, 20.0f, 30.0f};
    o.scale = {1.5f, 2.5f, 3.5f};
    o.visible = 0;
    o.initial_velocity = {0.1f, 0.2f, 3.0f};
    o.density_rate = 2.1f;
    o.temperature = 1.3f;
    o.fuel_rate = 0.4f;
    o.noise_mask = 0.6f;
    o.volume_shape = 3;
    o.smoke_tint = {0.2f, 0.3f, 0.4f};
    o.tint_mix = 0.45f;
    o.force_type = static_cast<ForceType>(force_type);
    o.strength = 7.5f;
    o.radius = 3.25f;
    o.falloff = 0.75f;
    o.frequency = 2.25f;
    o.swirl_lift = 0.125f;
    o.direction = {0.0f, 0.6f, 0.8f};
    o.light_color = {0.9f, 0.5f, 0.25f};
    o.intensity = 6.5f;
    o.range = 12.0f;
    o.inner_cone = 30.0f;
    o.outer_cone = 50.0f;
    o.shadow_weight = 0.4f;
    o.mesh_shape = 3;
    o.mesh_path = "meshes/prop.glb";
    o.grid_resolution = 2;
    return o;
}

// Vectors are compared within 1e-5 to allow for float rounding in the mapping, which for example
// turns a collider's scale into half-extents.
void expect_vec3_near(const glm::vec3& a, const glm::vec3& b, const char* what) {
    EXPECT_NEAR(a.x, b.x, 1e-5f) << what;
    EXPECT_NEAR(a.y, b.y, 1e-5f) << what;
    EXPECT_NEAR(a.z, b.z, 1e-5f) << what;
}

void expect_emitter_fields(const SceneObject& a, const SceneObject& b) {
    expect_vec3_near(a.initial_velocity, b.initial_velocity, "velocity");
    EXPECT_EQ(a.density_rate, b.density_rate);
    EXPECT_EQ(a.temperature, b.temperature);
    EXPECT_EQ(a.fuel_rate, b.fuel_rate);
    EXPECT_EQ(a.noise_mask, b.noise_mask);
    expect_vec3_near(a.smoke_tint, b.smoke_tint, "tint");
    EXPECT_EQ(a.tint_mix, b.tint_mix);
}

TEST(GraphSync, SceneToGraphToSceneKeepsTheMirroredFieldsOfEveryKind) {
    struct Case {
        SceneObjectKind kind;
        int32_t force_type;
        bool liquid;
    };
    const Case cases[] = {
        {SceneObjectKind::SparseDomain, 0, false},    {SceneObjectKind::SmokeEmitter, 0, false},
        {SceneObjectKind::LiquidEmitter, 0, true},    {SceneObjectKind::BoxCollider, 0, false},
        {SceneObjectKind::SphereCollider, 0, false},  {SceneObjectKind::ForceField, 0, false},
        {SceneObjectKind::ForceField, 5, false},      {SceneObjectKind::ForceField, 9, false},
        {SceneObjectKind::MeshCollider, 0, false},    {SceneObjectKind::MeshEmitter, 0, false},
        {SceneObjectKind::DirectionalLight, 0, false}, {SceneObjectKind::PointLight, 0, false},
        {SceneObjectKind::SpotLight, 0, false},       {SceneObjectKind::KillBox, 10, false},
        {SceneObjectKind::Camera, 0, false},
    };
    // Each case starts from a fresh workspace whose scene holds the default domain followed by the
    // sample object.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(object_kind_name(c.kind)) + " " + std::to_string(c.force_type));
        Workspace w;
        w.solver_mode = c.liquid ? 1 : 0;
        // closed_walls is false at the rebuild and true before the apply. Expecting false
        // afterwards shows that the value comes back from the domain node, not from the live
        // setting.
        w.liquid_params.closed_walls = false;
        const SceneObject original = sample_object(c.kind, c.force_type);
        w.scene.objects = {Scene().objects[0], original};
        w.rebuild();
        w.liquid_params.closed_walls = true;  // the domain node carries the switch back
        w.apply();

        ASSERT_EQ(w.scene.objects.size(), 2u);
        const SceneObject& back = w.scene.objects[1];
        EXPECT_EQ(back.kind, original.kind);
        EXPECT_EQ(back.name, original.name);
        EXPECT_EQ(back.visible, original.visible);
        expect_vec3_near(back.location, original.location, "location");
        expect_vec3_near(back.rotation, original.rotation, "rotation");
        // The solver mode survives the round trip. In the liquid case it is carried by the liquid
        // emitter under mode 1.
        EXPECT_EQ(w.solver_mode, c.liquid ? 1 : 0);
        EXPECT_FALSE(w.liquid_params.closed_walls);

        switch (c.kind) {
            case SceneObjectKind::SparseDomain:
                expect_vec3_near(back.scale, original.scale, "scale");
                // The sample's grid_resolution of 2 comes back through the domain node.
                EXPECT_EQ(back.grid_resolution, 2);
                break;
            case SceneObjectKind::SmokeEmitter:
            case SceneObjectKind::LiquidEmitter:
                expect_vec3_near(back.scale, original.scale, "scale");
                EXPECT_EQ(back.volume_shape, original.volume_shape);
                expect_emitter_fields(back, original);
                break;
            case SceneObjectKind::BoxCollider:
            case SceneObjectKind::SphereCollider:
            case SceneObjectKind::Camera:
                expect_vec3_near(back.scale, original.scale, "scale");
                break;
            case SceneObjectKind::ForceField:
                EXPECT_EQ(back.force_type, original.force_type);
                EXPECT_EQ(back.radius, original.radius);
                expect_vec3_near(back.direction, original.direction, "direction");
                EXPECT_EQ(back.strength, original.strength);
                EXPECT_EQ(back.falloff, original.falloff);
                EXPECT_EQ(back.frequency, original.frequency);
                EXPECT_EQ(back.swirl_lift, original.swirl_lift);
                break;
            case SceneObjectKind::MeshCollider:
            case SceneObjectKind::MeshEmitter:
                expect_vec3_near(back.scale, original.scale, "scale");
                EXPECT_EQ(back.mesh_shape, original.mesh_shape);
                EXPECT_EQ(back.mesh_path, original.mesh_path);
                if (c.kind == SceneObjectKind::MeshEmitter) expect_emitter_fields(back, original);
                break;
            // The sample gives the kill box force type 10. It comes back as KillBox whatever the
            // object held.
            case SceneObjectKind::KillBox:
                expect_vec3_near(back.scale, original.scale, "scale");
                EXPECT_EQ(back.force_type, ForceType::KillBox);
                break;
            // The node stores range and cones scaled, as the next test shows, so after the
            // division and multiplication they are compared to within a few float steps.
            default:  // lights
                expect_vec3_near(back.light_color, original.light_color, "colour");
                EXPECT_EQ(back.intensity, original.intensity);
                EXPECT_EQ(back.shadow_weight, original.shadow_weight);
                EXPECT_FLOAT_EQ(back.range, original.range);
                EXPECT_FLOAT_EQ(back.inner_cone, original.inner_cone);
                EXPECT_FLOAT_EQ(back.outer_cone, original.outer_cone);
                break;
        }
    }
}

TEST(GraphSync, NodeFieldsFollowTheMappingTable) {
    // Values the round trip cannot show: what the node itself holds.
    SimNode node;
    // For the spot light the sample's range of 12 becomes extents of 3 (range / 4). The inner cone
    // of 30 becomes param_c 1.5 (divided by 20), the outer cone of 50 becomes param_d 50 / 35, and
    // the direction ends up at unit length.
    write_object_to_node(sample_object(SceneObjectKind::SpotLight), false, node);
    EXPECT_EQ(node.extents, glm::vec3(3.0f));  // range / 4
    EXPECT_EQ(node.tint_alpha, 1.0f);
    EXPECT_FLOAT_EQ(node.param_c, 1.5f);         // 30 / 20
    EXPECT_FLOAT_EQ(node.param_d, 50.0f / 35.0f);
    EXPECT_NEAR(glm::length(node.direction), 1.0f, 1e-6f);

    SceneObject light = sample_object(SceneObjectKind::PointLight);
    // A range of 0.4 would give 0.1, but the extents come out as 0.25, so the extents have a floor
    // there.
    light.range = 0.4f;
    write_object_to_node(light, false, node);
    EXPECT_EQ(node.extents, glm::vec3(0.25f));

    SceneObject kill = sample_object(SceneObjectKind::KillBox);
    kill.scale = {0.1f, 1.0f, 4.0f};
    // The kill box's extents are half its scale: 1 becomes 0.5 and 4 becomes 2. The x axis would
    // be 0.05 but stays at 0.1, so this axis has a floor as well. The strength is set to 1
    // whatever the object held.
    write_object_to_node(kill, false, node);
    EXPECT_EQ(node.extents, glm::vec3(0.1f, 0.5f, 2.0f));
    EXPECT_EQ(node.strength, 1.0f);

    // With the liquid flag set, the domain node gets mode 1, and choice holds the grid resolution,
    // 2. The extents here are the full scale (1.5, 2.5, 3.5), not half of it.
    write_object_to_node(sample_object(SceneObjectKind::SparseDomain), true, node);
    EXPECT_EQ(node.mode, 1);
    EXPECT_EQ(node.choice, 2);
    EXPECT_EQ(node.extents, glm::vec3(1.5f, 2.5f, 3.5f));

    // A box collider gets mode 1 and half its scale as extents: (1.5, 2.5, 3.5) becomes (0.75,
    // 1.25, 1.75).
    write_object_to_node(sample_object(SceneObjectKind::BoxCollider), false, node);
    EXPECT_EQ(node.mode, 1);
    EXPECT_EQ(node.extents, glm::vec3(0.75f, 1.25f, 1.75f));
}

TEST(GraphSync, ApplyClampsWhatAGraphHolds) {
    struct DomainCase {
        glm::vec3 extents, position;
        glm::vec3 location, scale;
    };
    // A domain node with small extents (length sqrt 3 or less in these cases) comes back at
    // location (0, 5, 2) with scale 4, whatever its position. Extents of length 3 sqrt 3 or sqrt 6
    // keep both their position and their extents.
    const DomainCase domains[] = {
        {{1, 1, 1}, {3, 5, 7}, {0, 5, 2}, {4, 4, 4}},
        {{0.2f, 0.5f, 0.1f}, {3, 5, 7}, {0, 5, 2}, {4, 4, 4}},
        {{3, 3, 3}, {3, 5, 7}, {3, 5, 7}, {3, 3, 3}},
        {{0.5f, 2.0f, 0.5f}, {3, 5, 7}, {3, 5, 7}, {1, 2, 1}},  // length sqrt 6: kept
    };
    for (const DomainCase& c : domains) {
        SimNode node;
        node.type = SimNodeType::Domain;
        node.extents = c.extents;
        node.position = c.position;
        SceneObject o;
        ASSERT_TRUE(node_to_object(node, false, o, nullptr));
        expect_vec3_near(o.location, c.location, "domain location");
        expect_vec3_near(o.scale, c.scale, "domain scale");
    }

    struct SpotCase {
        float param_c, param_d, inner, outer;
    };
    // The inner cone is param_c × 20, held to [5, 75]. The outer cone is param_d × 35, held to at
    // least inner + 8 and at most 89. So 1.1 and 0.5 give 22 and 30 (not 17.5); 0.1 and 0.1 give 5
    // and 13; 9 and 9 give 75 and 89. The range of 0.1 × 4 rises to 1, and the scale is a fixed
    // 0.45.
    for (const SpotCase& c : {SpotCase{1.1f, 1.0f, 22.0f, 35.0f}, SpotCase{1.1f, 0.5f, 22.0f, 30.0f},
                              SpotCase{0.1f, 0.1f, 5.0f, 13.0f}, SpotCase{9.0f, 9.0f, 75.0f, 89.0f}}) {
        SimNode node;
        node.type = SimNodeType::SpotLight;
        node.param_c = c.param_c;
        node.param_d = c.param_d;
        node.extents = glm::vec3(0.1f);
        SceneObject o;
        ASSERT_TRUE(node_to_object(node, false, o, nullptr));
        EXPECT_FLOAT_EQ(o.inner_cone, c.inner);
        EXPECT_FLOAT_EQ(o.outer_cone, c.outer);
        EXPECT_EQ(o.range, 1.0f);
        EXPECT_EQ(o.scale, glm::vec3(0.45f));
    }

    SimNode force;
    force.type = SimNodeType::DragForce;
    force.extents = glm::vec3(0.05f);
    force.secondary = -1.0f;
    force.param_c = 0.0f;
    SceneObject o;
    // Out-of-range values on a drag node come back limited: a radius of 0.2 from extents 0.05, a
    // falloff of 0 from secondary -1, a frequency of 0.1 from param_c 0, and a scale of 0.35. With
    // extents of 10 the scale stops at 1.5.
    ASSERT_TRUE(node_to_object(force, false, o, nullptr));
    EXPECT_EQ(o.kind, SceneObjectKind::ForceField);
    EXPECT_EQ(o.force_type, ForceType::Drag);
    EXPECT_EQ(o.radius, 0.2f);
    EXPECT_EQ(o.falloff, 0.0f);
    EXPECT_EQ(o.frequency, 0.1f);
    EXPECT_EQ(o.scale, glm::vec3(0.35f));
    force.extents = glm::vec3(10.0f);
    ASSERT_TRUE(node_to_object(force, false, o, nullptr));
    EXPECT_EQ(o.scale, glm::vec3(1.5f));

    // These look and output nodes have no scene object, so node_to_object reports false for each
    // of them.
    for (SimNodeType type : {SimNodeType::SecondaryParticles, SimNodeType::ExportVdb, SimNodeType::ShapeNoise,
                             SimNodeType::Shading, SimNodeType::SkyboxHdri}) {
        SimNode look;
        look.type = type;
        EXPECT_FALSE(node_to_object(look, false, o, nullptr)) << int(type);
    }
}

TEST(GraphSync, GraphWithoutADomainGetsOneInFront) {
    Workspace w;
    // The graph holds only a solver and an emitter linked into it, and next_object_id is 2 before
    // the apply.
    w.graph.clear();
    const int32_t solver = w.graph.add_node(SimNodeType::PyroSolver, "Pyro", {});
    const int32_t emitter = w.graph.add_node(SimNodeType::PrimitiveEmitter, "Jet", {});
    w.graph.connect(emitter, solver, 0, 0);
    w.scene.next_object_id = 2;
    w.apply();
    ASSERT_EQ(w.scene.objects.size(), 2u);
    // The apply puts a default domain in front, at (0, 0, 2) with scale 4. Its graph_node_id is 0
    // because no node mirrors it.
    const SceneObject& domain = w.scene.objects[0];
    EXPECT_EQ(domain.name, "Sparse Domain");
    EXPECT_EQ(domain.kind, SceneObjectKind::SparseDomain);
    EXPECT_EQ(domain.location, glm::vec3(0.0f, 0.0f, 2.0f));
    EXPECT_EQ(domain.scale, glm::vec3(4.0f));
    EXPECT_EQ(domain.graph_node_id, 0);
    EXPECT_EQ(w.scene.objects[1].name, "Jet");
    EXPECT_EQ(w.scene.objects[1].kind, SceneObjectKind::SmokeEmitter);
    // Ids are fresh and unique, and objects added later do not repeat them.
    EXPECT_EQ(w.scene.objects[1].id, 1);
    EXPECT_EQ(domain.id, 2);
    EXPECT_GE(w.scene.next_object_id, 3);
    const int32_t added = w.scene.add_object(SceneObjectKind::Camera);
    EXPECT_NE(added, 1);
    EXPECT_NE(added, 2);
}

TEST(GraphSync, WindModifierBecomesANodeAndComesBackAsAForceFieldWhileTheModifierStays) {
    Workspace w;
    SceneModifier wind;
    wind.id = 7;
    wind.name = "Gust";
    wind.kind = SceneModifierKind::WindForce;
    wind.position = {1.0f, 2.0f, 3.0f};
    wind.radius = 1.75f;
    wind.strength = 5.0f;
    w.scene.modifiers.push_back(wind);
    SceneModifier sparks;
    sparks.name = "Sparks";
    sparks.kind = SceneModifierKind::SecondaryParticles;
    sparks.emit_rate = 900.0f;
    w.scene.modifiers.push_back(sparks);
    SceneModifier sdf;
    sdf.name = "Blade";
    sdf.kind = SceneModifierKind::MeshSdfCollider;
    sdf.scale = {2.0f, 2.0f, 2.0f};
    sdf.mesh_shape = 1;
    w.scene.modifiers.push_back(sdf);
    // The three modifiers follow the solver and the default three objects, so their nodes sit at
    // indices 4, 5 and 6.
    w.rebuild();

    const SimNode& gust = w.graph.nodes[4];
    EXPECT_EQ(gust.name, "Gust");
    EXPECT_EQ(gust.type, SimNodeType::WindForce);
    EXPECT_EQ(gust.position, wind.position);
    // The wind modifier's radius fills all three extents, 1.75, and its node feeds the solver.
    EXPECT_EQ(gust.extents, glm::vec3(1.75f));
    EXPECT_EQ(gust.strength, 5.0f);
    EXPECT_TRUE(linked(w.graph, gust.id, 1));
    const SimNode& particles = w.graph.nodes[5];
    EXPECT_EQ(particles.type, SimNodeType::SecondaryParticles);
    // The particles' emit rate of 900 becomes the node's strength. The secondary, param_c and mode
    // values are not set on the modifier, so these are the values the node gets when they are left
    // unset. The solver feeds this node, not the other way round.
    EXPECT_EQ(particles.strength, 900.0f);
    EXPECT_EQ(particles.secondary, 0.025f);
    EXPECT_EQ(particles.param_c, 1.6f);
    EXPECT_EQ(particles.mode, 0);
    EXPECT_TRUE(linked(w.graph, 1, particles.id));
    const SimNode& blade = w.graph.nodes[6];
    EXPECT_EQ(blade.type, SimNodeType::MeshCollider);
    EXPECT_EQ(blade.extents, glm::vec3(2.0f));
    EXPECT_EQ(blade.mesh_shape, 1);
    EXPECT_TRUE(linked(w.graph, blade.id, 1));

    w.apply();
    // The three objects, a Force Field and a Mesh Collider from the modifier nodes;
    // the particles have no object. The modifiers are untouched.
    ASSERT_EQ(w.scene.objects.size(), 5u);
    EXPECT_EQ(w.scene.objects[3].kind, SceneObjectKind::ForceField);
    EXPECT_EQ(w.scene.objects[3].name, "Gust");
    EXPECT_EQ(w.scene.objects[3].force_type, ForceType::Wind);
    EXPECT_EQ(w.scene.objects[4].kind, SceneObjectKind::MeshCollider);
    ASSERT_EQ(w.scene.modifiers.size(), 3u);
    EXPECT_EQ(w.scene.modifiers[0].id, 7);
}

TEST(GraphSync, PushWritesTheMirrorNodeOrAddsItWhenItIsGone) {
    Workspace w;
    // The object added here is the last in the scene, and the rebuild gives it a node. The node
    // count is recorded as the reference for the rest of the test.
    w.scene.add_object(SceneObjectKind::ForceField, 1);
    w.rebuild();
    const size_t nodes_before = w.graph.nodes.size();
    SceneObject& field = w.scene.objects.back();
    field.strength = 11.0f;
    field.force_type = ForceType::Drag;
    field.location = {9.0f, 9.0f, 9.0f};
    // Changing the force type to Drag changes the node's type on push. The node is written in
    // place, and no node is added.
    w.push(field);
    const SimNode* node = w.graph.find_node(field.graph_node_id);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->type, SimNodeType::DragForce);  // the type follows the force type
    EXPECT_EQ(node->strength, 11.0f);
    EXPECT_EQ(node->position, glm::vec3(9.0f));
    EXPECT_EQ(w.graph.nodes.size(), nodes_before);

    // The node was deleted in the editor: the object's node joins the graph again,
    // linked with the solver, and the other nodes keep their keys.
    w.graph.find_node(w.scene.objects[1].graph_node_id)->get_or_add_track("strength")->set_key(0.5f, 3.0f, 0);
    w.graph.remove_node(field.graph_node_id);
    const int32_t stale = field.graph_node_id;
    // After the removal, the push adds a fresh node with a new id, linked into the solver, and the
    // node count returns to what it was before.
    w.push(field);
    EXPECT_EQ(w.graph.nodes.size(), nodes_before);
    EXPECT_NE(field.graph_node_id, stale);
    const SimNode* rejoined = w.graph.find_node(field.graph_node_id);
    ASSERT_NE(rejoined, nullptr);
    EXPECT_EQ(rejoined->type, SimNodeType::DragForce);
    EXPECT_EQ(rejoined->strength, 11.0f);
    EXPECT_TRUE(linked(w.graph, rejoined->id, 1));
    EXPECT_EQ(w.graph.find_node(w.scene.objects[1].graph_node_id)->find_track("strength")->keys.size(), 1u);

    // This copy is renamed and has no node id. The push must add no node for it, so the count
    // stays the same.
    SceneObject orphan = w.scene.objects[1];
    orphan.graph_node_id = 0;
    orphan.name = "Renamed";
    w.push(orphan);  // not in the scene: nothing joins
    EXPECT_EQ(w.graph.nodes.size(), nodes_before);
}

// Everything of a node a structural edit must leave as it was.
struct NodeState {
    std::string name;
    SimNodeType type;
    glm::vec3 position;
    float strength;
    glm::vec2 editor_pos;
    std::vector<std::pair<std::string, std::vector<std::tuple<float, float, int>>>> tracks;
    bool operator==(const NodeState&) const = default;
};

// Keys are reduced to (time, value, interpolation), so two sets of keys compare equal exactly when
// these match.
std::vector<std::tuple<float, float, int>> keys_of(const nodes::KeyframeTrack& track) {
    std::vector<std::tuple<float, float, int>> keys;
    for (const nodes::Keyframe& k : track.keys) keys.emplace_back(k.time, k.value, k.interpolation);
    return keys;
}

// States are keyed by node id, so a later comparison can find each node whatever its position in
// the list.
std::map<int32_t, NodeState> node_states(const nodes::SimGraph& graph) {
    std::map<int32_t, NodeState> states;
    for (const SimNode& n : graph.nodes) {
        NodeState state{n.name, n.type, n.position, n.strength, n.editor_pos, {}};
        for (const nodes::KeyframeTrack& track : n.tracks) state.tracks.emplace_back(track.param, keys_of(track));
        states[n.id] = state;
    }
    return states;
}

std::vector<std::pair<int32_t, int32_t>> link_ends(const nodes::SimGraph& graph) {
    std::vector<std::pair<int32_t, int32_t>> ends;
    for (const nodes::SimLink& l : graph.links) ends.emplace_back(l.from_node, l.to_node);
    std::sort(ends.begin(), ends.end());
    return ends;
}

// 0 means no such node, as graph_node_id 0 does for the inserted domain above. The tests assert
// that the result is not 0.
int32_t node_named(const nodes::SimGraph& graph, const std::string& name) {
    for (const SimNode& n : graph.nodes) {
        if (n.name == name) return n.id;
    }
    return 0;
}

// The new node's box keeps clear of every other node's (the fixed sizes stand in
// without a Dear ImGui context: 186 or wider by 76).
bool placed_clear_of_the_others(const nodes::SimGraph& graph, int32_t id) {
    const SimNode& placed = *graph.find_node(id);
    for (const SimNode& n : graph.nodes) {
        if (n.id == id) continue;
        const bool apart = std::fabs(n.editor_pos.x - placed.editor_pos.x) >= 186.0f ||
                           std::fabs(n.editor_pos.y - placed.editor_pos.y) >= 76.0f;
        if (!apart) return false;
    }
    return true;
}

TEST(GraphSync, AddingDuplicatingAndDeletingObjectsKeepsTheGraphsKeysLinksAndLayout) {
    Workspace w;
    // With drive_from_sim_graph set, the apply builds the scene from preset 0. The snapshots taken
    // below hold every preset node's state and every preset link.
    w.graph.build_preset(0);  // Vortex Fire Tornado: keyed emitter and vortex
    w.shell.drive_from_sim_graph = true;
    w.apply();
    const int32_t solver = node_named(w.graph, "Pyro Solver");
    const int32_t emitter = node_named(w.graph, "Fire Base Ring");
    ASSERT_NE(solver, 0);
    ASSERT_NE(emitter, 0);
    // A key of the user's own.
    w.graph.find_node(emitter)->find_track("pos_x")->set_key(3.3f, 0.4f, nodes::kKeyLinear);
    const std::map<int32_t, NodeState> preset_nodes = node_states(w.graph);
    const auto preset_links = link_ends(w.graph);

    // Every recorded node must still exist with an equal state, and every recorded link must still
    // exist. Nodes and links added after the snapshot are allowed.
    const auto expect_kept = [&](const std::map<int32_t, NodeState>& nodes,
                                 const std::vector<std::pair<int32_t, int32_t>>& links) {
        const std::map<int32_t, NodeState> now = node_states(w.graph);
        for (const auto& [id, state] : nodes) {
            SCOPED_TRACE(state.name);
            ASSERT_TRUE(now.count(id));
            EXPECT_TRUE(now.at(id) == state);
        }
        const auto ends = link_ends(w.graph);
        for (const auto& link : links) EXPECT_TRUE(std::binary_search(ends.begin(), ends.end(), link));
    };

    // Add: the collider's node joins, linked with the solver, clear of the others.
    const int32_t sphere_id = w.shell.add_scene_object(SceneObjectKind::SphereCollider);
    expect_kept(preset_nodes, preset_links);
    const SceneObject& sphere = w.scene.objects.back();
    ASSERT_EQ(sphere.id, sphere_id);
    const SimNode* sphere_node = w.graph.find_node(sphere.graph_node_id);
    ASSERT_NE(sphere_node, nullptr);
    EXPECT_EQ(sphere_node->type, SimNodeType::PrimitiveCollider);
    EXPECT_EQ(sphere_node->name, sphere.name);
    EXPECT_TRUE(linked(w.graph, sphere_node->id, solver));
    EXPECT_TRUE(placed_clear_of_the_others(w.graph, sphere_node->id));
    EXPECT_EQ(w.graph.nodes.size(), preset_nodes.size() + 1);
    EXPECT_FALSE(w.fit_pending) << "the canvas keeps its view";
    const std::map<int32_t, NodeState> with_sphere = node_states(w.graph);
    const auto with_sphere_links = link_ends(w.graph);

    // Duplicate the emitter: its own node, the source's values, no keys.
    for (size_t i = 0; i < w.scene.objects.size(); ++i) {
        if (w.scene.objects[i].graph_node_id == emitter) w.scene.selected = int32_t(i);
    }
    w.selected_sim_node = emitter;  // as selecting it in the outliner does
    ASSERT_NE(w.shell.duplicate_selected_object(), 0);
    expect_kept(with_sphere, with_sphere_links);
    const SceneObject& copy = w.scene.objects.back();
    ASSERT_NE(copy.graph_node_id, emitter);
    const SimNode* copy_node = w.graph.find_node(copy.graph_node_id);
    ASSERT_NE(copy_node, nullptr);
    EXPECT_EQ(copy_node->name, "Fire Base Ring Copy");
    EXPECT_EQ(copy_node->type, SimNodeType::PrimitiveEmitter);
    // The copy takes the source node's values (strength 1.35, param_c 0.55) and the copied
    // object's location, but none of its keyframe tracks.
    EXPECT_EQ(copy_node->strength, 1.35f);
    EXPECT_EQ(copy_node->param_c, 0.55f);
    EXPECT_EQ(copy_node->position, copy.location);
    EXPECT_TRUE(copy_node->tracks.empty());
    EXPECT_TRUE(linked(w.graph, copy_node->id, solver));
    EXPECT_TRUE(placed_clear_of_the_others(w.graph, copy_node->id));
    EXPECT_EQ(w.selected_sim_node, emitter) << "the selected node stays while it exists";

    // Delete the copy: its node goes with its link, the rest is as before the copy.
    const int32_t copy_node_id = copy_node->id;
    // Deleting the copy returns the graph exactly to the state recorded with the sphere, with no
    // leftover links.
    ASSERT_TRUE(w.shell.delete_selected_object());
    EXPECT_EQ(w.graph.find_node(copy_node_id), nullptr);
    EXPECT_TRUE(node_states(w.graph) == with_sphere);
    EXPECT_EQ(link_ends(w.graph), with_sphere_links);

    // Deleting an object of the preset takes its node and links only.
    for (size_t i = 0; i < w.scene.objects.size(); ++i) {
        if (w.scene.objects[i].name == "Shear Turbulence") w.scene.selected = int32_t(i);
    }
    const int32_t turbulence = node_named(w.graph, "Shear Turbulence");
    ASSERT_TRUE(w.shell.delete_selected_object());
    EXPECT_EQ(w.graph.find_node(turbulence), nullptr);
    EXPECT_FALSE(linked(w.graph, turbulence, solver));
    EXPECT_EQ(w.graph.nodes.size(), with_sphere.size() - 1);
    // The emitter's own key is still in place. The comparison takes the preset snapshot's first
    // track, so pos_x must be the emitter's first track.
    EXPECT_EQ(keys_of(*w.graph.find_node(emitter)->find_track("pos_x")), preset_nodes.at(emitter).tracks[0].second);
}

TEST(GraphSync, ModifierCardsAddCopyEditAndRemoveTheirOwnNodes) {
    Workspace w;
    w.graph.build_preset(0);
    w.shell.drive_from_sim_graph = true;
    w.apply();
    const int32_t solver = node_named(w.graph, "Pyro Solver");
    const std::map<int32_t, NodeState> preset_nodes = node_states(w.graph);

    // The wind node feeds the solver, and the solver feeds the sparks node, the same directions a
    // rebuild gives.
    const int32_t wind_id = w.shell.add_scene_modifier(SceneModifierKind::WindForce);
    const int32_t sparks_id = w.shell.add_scene_modifier(SceneModifierKind::SecondaryParticles);
    SceneModifier& wind = w.scene.modifiers[0];
    ASSERT_EQ(wind.id, wind_id);
    const SimNode* wind_node = w.graph.find_node(wind.graph_node_id);
    ASSERT_NE(wind_node, nullptr);
    EXPECT_EQ(wind_node->type, SimNodeType::WindForce);
    EXPECT_TRUE(linked(w.graph, wind_node->id, solver));
    const int32_t sparks_node = w.scene.modifiers[1].graph_node_id;
    EXPECT_TRUE(linked(w.graph, solver, sparks_node)) << "the solver feeds the particles";
    EXPECT_EQ(w.scene.modifiers[1].id, sparks_id);

    // A card's edit reaches its node alone.
    wind.strength = 9.5f;
    // Syncing one modifier writes only that modifier's node.
    w.shell.sync_modifier_to_graph(wind);
    EXPECT_EQ(w.graph.find_node(wind.graph_node_id)->strength, 9.5f);

    // Copy and remove, as the card's buttons do.
    const std::vector<int32_t> before_copy = w.shell.mirrored_sim_nodes();
    ASSERT_NE(w.scene.duplicate_modifier(wind_id), 0);
    w.shell.sync_sim_graph_structure(before_copy);
    const SceneModifier& wind_copy = w.scene.modifiers[1];
    EXPECT_NE(wind_copy.graph_node_id, w.scene.modifiers[0].graph_node_id);
    EXPECT_EQ(w.graph.find_node(wind_copy.graph_node_id)->strength, 9.5f);
    const int32_t copy_node = wind_copy.graph_node_id;
    const std::vector<int32_t> before_remove = w.shell.mirrored_sim_nodes();
    ASSERT_TRUE(w.scene.remove_modifier(wind_copy.id));
    w.shell.sync_sim_graph_structure(before_remove);
    EXPECT_EQ(w.graph.find_node(copy_node), nullptr);
    // After the copy is removed, the graph holds the preset plus the wind and sparks nodes, and
    // every preset node is unchanged.
    EXPECT_EQ(w.graph.nodes.size(), preset_nodes.size() + 2);
    const std::map<int32_t, NodeState> now = node_states(w.graph);
    for (const auto& [id, state] : preset_nodes) EXPECT_TRUE(now.at(id) == state) << state.name;

    // Another graph preset replaces the graph: a modifier removed afterwards takes
    // none of the new graph's nodes with it, whatever ids they reuse (the other
    // modifier, mirrored by no node of the new graph, joins it).
    w.shell.apply_sim_graph_preset(1);
    const std::map<int32_t, NodeState> preset_one = node_states(w.graph);
    const std::vector<int32_t> before = w.shell.mirrored_sim_nodes();
    ASSERT_TRUE(w.scene.remove_modifier(wind_id));
    w.shell.sync_sim_graph_structure(before);
    EXPECT_EQ(w.graph.nodes.size(), preset_one.size() + 1);
    const std::map<int32_t, NodeState> after = node_states(w.graph);
    for (const auto& [id, state] : preset_one) EXPECT_TRUE(after.count(id) && after.at(id) == state) << state.name;
    const SimNode* sparks = w.graph.find_node(w.scene.modifiers[0].graph_node_id);
    ASSERT_NE(sparks, nullptr);
    EXPECT_EQ(sparks->type, SimNodeType::SecondaryParticles);
}

TEST(GraphSync, SelectionSurvivesRebuildAndApplication) {
    Workspace w;
    // Index 2 of the default scene is the sphere collider. A selection of -1 on the graph side is
    // replaced by that object's node.
    w.scene.selected = 2;  // the sphere collider
    w.selected_sim_node = -1;
    w.rebuild();
    EXPECT_EQ(w.selected_sim_node, w.scene.objects[2].graph_node_id);

    // A graph selection that names no node after the rebuild falls back to the selected object's
    // node. With no object selected either, it falls to the solver, id 1.
    w.selected_sim_node = 99;  // a node that will not exist: falls to the selected object's
    w.rebuild();
    EXPECT_EQ(w.selected_sim_node, w.scene.objects[2].graph_node_id);

    w.scene.selected = -1;
    w.selected_sim_node = 99;
    w.rebuild();
    EXPECT_EQ(w.selected_sim_node, 1);  // the solver

    // Rebuilding the same scene keeps the node ids, so a valid graph selection stays as it is.
    const int32_t emitter_node = w.graph.nodes[2].id;  // still there after a rebuild of the same scene
    w.selected_sim_node = emitter_node;
    w.rebuild();
    EXPECT_EQ(w.selected_sim_node, emitter_node);

    // Application: the selected graph node picks the object.
    w.selected_sim_node = w.scene.objects[1].graph_node_id;
    w.apply();
    EXPECT_EQ(w.scene.selected, 1);
    w.selected_sim_node = -1;
    w.scene.selected = 2;
    w.apply();
    EXPECT_EQ(w.scene.selected, 2);  // the remembered object's node
    w.selected_sim_node = 1;        // the solver: no object carries it
    w.apply();
    EXPECT_EQ(w.scene.selected, 0);
}

TEST(GraphSync, EveryGraphPresetSettlesAfterOneApplyAndRebuild) {
    for (int preset = 0; preset < nodes::kSimGraphPresetCount; ++preset) {
        SCOPED_TRACE(nodes::sim_graph_preset_name(preset));
        Workspace w;
        w.graph.build_preset(preset);
        // A preset counts as liquid when it has a LiquidFlipSolver node, and the apply must then
        // set solver mode 1.
        const bool liquid_preset = std::any_of(w.graph.nodes.begin(), w.graph.nodes.end(), [](const SimNode& n) {
            return n.type == SimNodeType::LiquidFlipSolver;
        });
        w.apply();
        EXPECT_EQ(w.solver_mode, liquid_preset ? 1 : 0);
        EXPECT_EQ(w.scene.objects[0].kind, SceneObjectKind::SparseDomain);
        w.rebuild();
        const std::vector<int> types = node_types(w.graph);
        const auto links = typed_links(w.graph);
        const std::vector<SceneObject> objects = w.scene.objects;

        // The first apply and rebuild settle the graph. A second pair must reproduce the same node
        // types, typed links, and each object's kind, name and location.
        w.apply();
        w.rebuild();
        EXPECT_EQ(node_types(w.graph), types);
        EXPECT_EQ(typed_links(w.graph), links);
        ASSERT_EQ(w.scene.objects.size(), objects.size());
        for (size_t i = 0; i < objects.size(); ++i) {
            EXPECT_EQ(w.scene.objects[i].kind, objects[i].kind);
            EXPECT_EQ(w.scene.objects[i].name, objects[i].name);
            EXPECT_EQ(w.scene.objects[i].location, objects[i].location);
        }
    }
}

}  // namespace
}  // namespace qh::ui
