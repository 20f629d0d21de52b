// The four starter graphs. They are built only through add_node, connect,
// get_or_add_track and set_key, so they obey every rule of the graph model.

#include <cstring>

#include "nodes/sim_graph.h"

namespace qh::nodes {
namespace {

const char* const kPresetNames[kSimGraphPresetCount] = {
    "Vortex Fire Tornado", "Animated Mesh Slash", "Fuel Shockwave Burst", "Liquid Vortex Basin"};
const char* const kPresetKeys[kSimGraphPresetCount] = {"vortex_fire", "mesh_slash", "fuel_shockwave",
                                                       "liquid_vortex"};

constexpr uint8_t L = kKeyLinear;
constexpr uint8_t S = kKeyStep;
constexpr uint8_t C = kKeySmoothCubic;

void key(SimNode& node, const char* param, float time, float value, uint8_t interpolation) {
    node.get_or_add_track(param)->set_key(time, value, interpolation);
}

// Node references are taken only after a preset's last add_node: adding may move
// the array.
SimNode& node_at(SimGraph& graph, int32_t id) { return *graph.find_node(id); }

void link(SimGraph& graph, int32_t from, int32_t to) { graph.connect(from, to, 0, 0); }

void build_vortex_fire(SimGraph& g, int32_t domain) {
    const int32_t ring = g.add_node(SimNodeType::PrimitiveEmitter, "Fire Base Ring", {220, 40});
    const int32_t vortex = g.add_node(SimNodeType::VortexForce, "Tornado Vortex", {220, 175});
    const int32_t shear = g.add_node(SimNodeType::TurbulenceForce, "Shear Turbulence", {220, 305});
    const int32_t solver = g.add_node(SimNodeType::PyroSolver, "Pyro Solver", {450, 140});
    const int32_t sparks = g.add_node(SimNodeType::SecondaryParticles, "Rising Sparks", {670, 220});
    const int32_t vdb = g.add_node(SimNodeType::ExportVdb, "VDB Sequence", {670, 70});

    SimNode& r = node_at(g, ring);
    r.position = {0.0f, 0.0f, 0.34f};
    r.extents = {0.32f, 0.32f, 0.18f};
    r.direction = {0.0f, 0.0f, 3.4f};
    r.strength = 1.35f;
    r.secondary = 2.1f;
    r.param_c = 0.55f;
    key(r, "pos_x", 0.0f, -0.22f, C);
    key(r, "pos_x", 0.75f, 0.22f, C);
    key(r, "pos_x", 1.5f, -0.1f, C);

    SimNode& v = node_at(g, vortex);
    v.position = {0.0f, 0.0f, 1.45f};
    v.extents = glm::vec3(1.55f);
    v.direction = {0.0f, 0.0f, 1.0f};
    v.strength = 17.5f;
    v.param_c = 0.85f;
    v.param_d = 0.48f;
    key(v, "strength", 0.0f, 14.0f, C);
    key(v, "strength", 0.8f, 20.0f, C);

    SimNode& t = node_at(g, shear);
    t.position = {0.0f, 0.0f, 1.4f};
    t.extents = glm::vec3(2.2f);
    t.strength = 4.2f;
    t.param_c = 1.6f;

    SimNode& s = node_at(g, solver);
    s.strength = 5.4f;
    s.secondary = 3.0f;
    s.param_c = 1.8f;

    SimNode& p = node_at(g, sparks);
    p.strength = 1500.0f;
    p.secondary = 0.019f;
    p.param_c = 1.75f;
    p.mode = 0;

    link(g, domain, solver);
    link(g, ring, solver);
    link(g, vortex, solver);
    link(g, shear, solver);
    link(g, solver, sparks);
    link(g, solver, vdb);
}

void build_mesh_slash(SimGraph& g, int32_t domain) {
    const int32_t jet = g.add_node(SimNodeType::PrimitiveEmitter, "Jet Plume", {220, 40});
    const int32_t blade = g.add_node(SimNodeType::MeshCollider, "Spinning Blade Mesh", {220, 175});
    const int32_t wind = g.add_node(SimNodeType::WindForce, "Crosswind", {220, 305});
    const int32_t solver = g.add_node(SimNodeType::PyroSolver, "Pyro Solver", {450, 140});
    const int32_t sparks = g.add_node(SimNodeType::SecondaryParticles, "Blade Sparks", {670, 200});

    SimNode& j = node_at(g, jet);
    j.position = {0.0f, 0.0f, 0.36f};
    j.extents = {0.34f, 0.34f, 0.22f};
    j.direction = {0.0f, 0.0f, 4.2f};
    j.strength = 1.45f;
    j.secondary = 2.15f;

    SimNode& b = node_at(g, blade);
    b.position = {0.0f, 0.0f, 0.92f};
    b.rotation = {14.0f, 0.0f, 0.0f};
    b.mesh_shape = 0;
    key(b, "rot_z", 0.0f, 0.0f, L);
    key(b, "rot_z", 2.0f, 420.0f, L);
    key(b, "pos_x", 0.0f, -0.22f, C);
    key(b, "pos_x", 0.9f, 0.22f, C);
    key(b, "pos_x", 1.8f, -0.22f, C);

    SimNode& w = node_at(g, wind);
    w.extents = glm::vec3(60.0f);
    w.direction = {1.0f, 0.15f, 0.0f};
    w.strength = 0.7f;
    key(w, "strength", 0.0f, 0.4f, C);
    key(w, "strength", 1.0f, 1.1f, C);

    SimNode& p = node_at(g, sparks);
    p.strength = 1900.0f;
    p.secondary = 0.02f;
    p.param_c = 1.75f;
    p.mode = 0;

    link(g, domain, solver);
    link(g, jet, solver);
    link(g, blade, solver);
    link(g, wind, solver);
    link(g, solver, sparks);
}

void build_fuel_shockwave(SimGraph& g, int32_t domain) {
    const int32_t fuel = g.add_node(SimNodeType::PrimitiveEmitter, "Fuel Charge", {220, 40});
    const int32_t shock = g.add_node(SimNodeType::AttractorForce, "Shockwave Radial", {220, 175});
    const int32_t curl = g.add_node(SimNodeType::TurbulenceForce, "Blast Curl", {220, 305});
    const int32_t solver = g.add_node(SimNodeType::PyroSolver, "Pyro Solver", {450, 140});
    const int32_t sparks = g.add_node(SimNodeType::SecondaryParticles, "Shockwave Sparks", {670, 200});
    const int32_t sheet = g.add_node(SimNodeType::ExportFlipbook, "Flipbook Sheet", {670, 70});

    SimNode& f = node_at(g, fuel);
    f.position = {0.0f, 0.0f, 0.65f};
    f.extents = {0.42f, 0.42f, 0.35f};
    f.direction = {0.0f, 0.0f, 2.2f};
    f.strength = 2.0f;
    f.secondary = 3.0f;
    key(f, "strength", 0.0f, 2.2f, S);
    key(f, "strength", 0.45f, 0.5f, C);
    key(f, "strength", 1.1f, 2.1f, L);

    SimNode& a = node_at(g, shock);
    a.position = {0.0f, 0.0f, 0.85f};
    a.extents = glm::vec3(2.4f);
    key(a, "strength", 0.0f, 14.0f, C);
    key(a, "strength", 0.4f, -28.0f, S);
    key(a, "strength", 0.95f, -4.0f, C);

    SimNode& c = node_at(g, curl);
    c.position = {0.0f, 0.0f, 1.1f};
    c.extents = glm::vec3(2.5f);
    c.strength = 9.0f;
    c.param_c = 1.65f;

    SimNode& p = node_at(g, sparks);
    p.strength = 3200.0f;
    p.secondary = 0.025f;
    p.param_c = 1.5f;

    link(g, domain, solver);
    link(g, fuel, solver);
    link(g, shock, solver);
    link(g, curl, solver);
    link(g, solver, sparks);
    link(g, solver, sheet);
}

void build_liquid_vortex(SimGraph& g, int32_t domain) {
    node_at(g, domain).mode = 1;  // closed walls

    const int32_t torus = g.add_node(SimNodeType::MeshCollider, "Stirring Torus", {220, 50});
    const int32_t vortex = g.add_node(SimNodeType::VortexForce, "Basin Vortex", {220, 190});
    const int32_t solver = g.add_node(SimNodeType::LiquidFlipSolver, "Liquid FLIP", {450, 140});
    const int32_t mesher = g.add_node(SimNodeType::SurfaceMesher, "Surface Net", {670, 90});
    const int32_t motes = g.add_node(SimNodeType::SecondaryParticles, "Splash Motes", {670, 230});

    SimNode& t = node_at(g, torus);
    t.position = {0.0f, 0.0f, 1.25f};
    t.rotation = {42.0f, 0.0f, 0.0f};
    t.mesh_shape = 1;
    key(t, "rot_z", 0.0f, 0.0f, L);
    key(t, "rot_z", 2.0f, 360.0f, L);

    SimNode& v = node_at(g, vortex);
    v.position = {0.0f, 0.0f, 0.65f};
    v.extents = glm::vec3(2.2f);
    v.direction = {0.0f, 0.0f, 1.0f};
    v.strength = 12.0f;
    v.param_c = 0.8f;
    v.param_d = 0.08f;

    SimNode& s = node_at(g, solver);
    s.strength = -9.81f;
    s.secondary = 0.002f;
    s.param_c = 0.04f;

    SimNode& p = node_at(g, motes);
    p.strength = 0.0f;
    p.secondary = 0.016f;
    p.param_c = 1.25f;
    p.mode = 1;

    link(g, domain, solver);
    link(g, torus, solver);
    link(g, vortex, solver);
    link(g, solver, mesher);
    link(g, solver, motes);
}

}  // namespace

const char* sim_graph_preset_name(int preset) {
    if (preset < 0 || preset >= kSimGraphPresetCount) return "Simulation Preset";
    return kPresetNames[preset];
}

const char* sim_graph_preset_key(int preset) {
    if (preset < 0 || preset >= kSimGraphPresetCount) return nullptr;
    return kPresetKeys[preset];
}

int sim_graph_preset_from_key(const char* key) {
    if (key == nullptr) return -1;
    for (int i = 0; i < kSimGraphPresetCount; ++i) {
        if (std::strcmp(key, kPresetKeys[i]) == 0) return i;
    }
    return -1;
}

void SimGraph::build_preset(int index) {
    clear();
    preset = index;
    const int32_t domain = add_node(SimNodeType::Domain, "Domain", {20, 140});
    switch (index) {
    case 0: build_vortex_fire(*this, domain); break;
    case 1: build_mesh_slash(*this, domain); break;
    case 2: build_fuel_shockwave(*this, domain); break;
    default: build_liquid_vortex(*this, domain); break;
    }
}

}  // namespace qh::nodes
