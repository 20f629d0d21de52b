/*
 * Implements the simulation graph declared in sim_graph.h: fixed name tables for types and
 * categories, keyframe tracks and their evaluation, copying a node's values, and the editing
 * operations on nodes and links. One counter, next_id, hands out ids to both nodes and links, so
 * node ids and link ids never collide but a run of node ids can have gaps. connect depends on
 * has_path to refuse links that would close a cycle, which keeps topological_order able to place
 * every node. has_path picks a direct id-indexed search when ids are compact and falls back to a
 * hashed search otherwise.
 */
#include "nodes/sim_graph.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <unordered_map>

namespace qh::nodes {

// ---- Node types and categories -----------------------------------------------

namespace {

// Indexed by the SimNodeType value, so the order here must follow the enum from 0 to 49.
const char* const kTypeNames[kSimNodeTypeCount] = {
    "Domain", "Primitive Emitter", "Mesh Emitter", "Primitive Collider", "Mesh Collider",
    "Gravity Force", "Wind Force", "Vortex Force", "Turbulence Force", "Attractor Force",
    "Pyro Solver", "Liquid FLIP Solver", "Secondary Particles", "Surface Mesher", "Export VDB",
    "Export Mesh", "Export Flipbook", "Shape Primitive", "Shape Noise", "Shape Blend",
    "Shape Spline", "Shape Particles", "Shape Text", "Drag Force", "Twist Force",
    "Toroidal Force", "Line Force", "Vector Field", "Kill Box", "Scene",
    "Ground", "Camera", "Capture", "Directional Light", "Ambient Light",
    "Point Light", "Spot Light", "Skybox HDRI", "Shading", "Volume",
    "Volume Post", "Volume Mask", "Constant Mod", "Curve Mod", "Color Ramp",
    "Noise Mod", "Math Mod", "Time Control", "Export Image", "Export Particles",
};

// Index 0 is both the "Simulation" category and the fallback for any index outside 1..7.
const char* const kCategoryNames[kSimNodeCategoryCount] = {
    "Simulation", "Shapes", "Emitters & Colliders", "Forces",
    "Lighting & Scene", "Shading & Volume", "Modulation", "Export",
};

// Compares only up to the first NUL, so a std::string holding an embedded NUL can match a shorter
// name.
bool same_name(const std::string& a, const char* b) { return std::strcmp(a.c_str(), b) == 0; }

bool usable_name(const char* name) { return name != nullptr && name[0] != '\0'; }

}  // namespace

const char* sim_node_type_name(SimNodeType type) {
    // The enum's underlying type is uint8_t, so v is never negative and only the upper bound needs
    // a check.
    const int v = static_cast<int>(type);
    return v < kSimNodeTypeCount ? kTypeNames[v] : "Sim Node";
}

int sim_node_category(SimNodeType type) {
    const int v = static_cast<int>(type);
    // Ranges follow enum values: 17..22 are the Shape types, 23..28 (Drag Force to Kill Box) join
    // 5..9 as forces. Domain and 10..13 (the solvers, Secondary Particles, Surface Mesher) fall
    // through to 0. For example, Time Control (47) lands in 6.
    if (v >= 17 && v <= 22) return 1;
    if (v >= 1 && v <= 4) return 2;
    if ((v >= 5 && v <= 9) || (v >= 23 && v <= 28)) return 3;
    if (v >= 29 && v <= 37) return 4;
    if (v >= 38 && v <= 41) return 5;
    if (v >= 42 && v <= 47) return 6;
    if ((v >= 14 && v <= 16) || v == 48 || v == 49) return 7;
    return 0;
}

const char* sim_node_category_name(int category) {
    if (category < 1 || category >= kSimNodeCategoryCount) return kCategoryNames[0];
    return kCategoryNames[category];
}

// ---- Keyframes and tracks ------------------------------------------------------

void KeyframeTrack::set_key(float time, float value, uint8_t interpolation) {
    // Without this guard a NaN time would compare false everywhere and be pushed, leaving the sort
    // order undefined.
    if (!std::isfinite(time) || !std::isfinite(value)) return;
    for (Keyframe& key : keys) {
        // For example, with a key at 1.0, set_key(1.00005, ...) overwrites that key's value and
        // interpolation but leaves its time at 1.0.
        if (std::fabs(key.time - time) <= 1e-4f) {
            key.value = value;
            key.interpolation = interpolation;
            return;
        }
    }
    keys.push_back({time, value, interpolation});
    // Keeps keys ordered by time, which evaluate_track relies on. The stable sort leaves keys with
    // equal times in insertion order.
    std::stable_sort(keys.begin(), keys.end(),
                     [](const Keyframe& a, const Keyframe& b) { return a.time < b.time; });
}

KeyframeTrack* SimNode::get_or_add_track(const char* param) {
    if (!usable_name(param)) return nullptr;
    // Reusing an existing track keeps the rule of at most one track per parameter name.
    if (KeyframeTrack* track = find_track(param)) return track;
    // push_back may reallocate, which invalidates every earlier track pointer from this node.
    tracks.push_back({param, {}});
    return &tracks.back();
}

KeyframeTrack* SimNode::find_track(const char* param) {
    // Delegates to the const overload so both overloads share one search.
    return const_cast<KeyframeTrack*>(static_cast<const SimNode*>(this)->find_track(param));
}

const KeyframeTrack* SimNode::find_track(const char* param) const {
    if (!usable_name(param)) return nullptr;
    for (const KeyframeTrack& track : tracks) {
        if (same_name(track.param, param)) return &track;
    }
    return nullptr;
}

float SimNode::evaluate_track(const char* param, float t, float fallback) const {
    const KeyframeTrack* track = find_track(param);
    if (track == nullptr || track->keys.empty() || !std::isfinite(t)) return fallback;
    const std::vector<Keyframe>& keys = track->keys;
    // Times before the first key clamp to its value, and so does any t on a single-key track.
    if (t <= keys.front().time || keys.size() == 1) return keys.front().value;
    if (t >= keys.back().time) return keys.back().value;

    for (size_t i = 0; i + 1 < keys.size(); ++i) {
        const Keyframe& k0 = keys[i];
        const Keyframe& k1 = keys[i + 1];
        if (!(k0.time <= t && t <= k1.time)) continue;
        // A step segment holds k0's value until t reaches k1's time exactly, where k1's value
        // takes over.
        if (k0.interpolation == kKeyStep) return t < k1.time ? k0.value : k1.value;
        // The max only matters for two keys at the same time, which set_key never produces but
        // outside edits can. Example with keys (0, 0) and (2, 10): t = 0.5 gives u = 0.25, so
        // linear returns 2.5. Smooth cubic eases u to 0.25·0.25·(3 − 0.5) = 0.15625 and returns
        // 1.5625.
        float u = (t - k0.time) / std::max(k1.time - k0.time, 1e-6f);
        u = std::clamp(u, 0.0f, 1.0f);
        if (k0.interpolation == kKeySmoothCubic) u = u * u * (3.0f - 2.0f * u);
        return k0.value + (k1.value - k0.value) * u;
    }
    // Keys out of order (edited from outside) leave no bracketing pair.
    return keys.back().value;
}

// id, name, editor_pos, curve, ramp, use_ramp and tracks are left as the copy already had them.
void copy_sim_node_values(const SimNode& source, SimNode& copy) {
    copy.type = source.type;
    copy.enabled = source.enabled;
    copy.position = source.position;
    copy.rotation = source.rotation;
    copy.extents = source.extents;
    copy.direction = source.direction;
    copy.mode = source.mode;
    copy.strength = source.strength;
    copy.secondary = source.secondary;
    copy.param_c = source.param_c;
    copy.param_d = source.param_d;
    copy.color = source.color;
    copy.tint_alpha = source.tint_alpha;
    copy.choice = source.choice;
    copy.file_path = source.file_path;
    copy.mesh_shape = source.mesh_shape;
    copy.mesh_path = source.mesh_path;
}

// ---- The graph ------------------------------------------------------------------

SimGraph::SimGraph() { build_preset(0); }

int32_t SimGraph::add_node(SimNodeType type, const std::string& name, glm::vec2 editor_pos) {
    SimNode node;
    // Taken from the counter links also use, so consecutive nodes can get non-consecutive ids.
    node.id = next_id++;
    node.type = type;
    node.name = name;
    node.editor_pos = editor_pos;
    // Only these types change the member defaults of SimNode; every other type keeps them as
    // declared.
    switch (type) {
    case SimNodeType::MeshEmitter:
    case SimNodeType::MeshCollider:
        node.extents = glm::vec3(1.0f);
        break;
    case SimNodeType::AmbientLight:
        node.color = {0.28f, 0.34f, 0.44f};
        node.tint_alpha = 1.0f;
        node.strength = 1.0f;
        break;
    case SimNodeType::Shading:
        node.color = glm::vec3(1.0f);
        node.strength = 2.6f;
        node.secondary = 0.75f;
        node.param_c = 8.5f;
        node.param_d = 0.62f;
        break;
    case SimNodeType::Volume:
        node.color = glm::vec3(1.0f);
        node.tint_alpha = 1.0f;
        node.strength = 1.0f;
        node.secondary = 1.0f;
        node.param_c = 1.0f;
        break;
    case SimNodeType::VolumePost:
        node.strength = 1.0f;
        node.secondary = 1.0f;
        node.param_c = 1.0f;
        node.mode = 0;
        break;
    case SimNodeType::ColorRamp:
        node.use_ramp = true;
        break;
    default:
        break;
    }
    nodes.push_back(std::move(node));
    return nodes.back().id;
}

bool SimGraph::connect(int32_t from_node, int32_t to_node, int32_t from_socket, int32_t to_socket) {
    // Cheap rejections come first; the reachability search runs only for links that could be
    // added.
    if (from_node == to_node) return false;
    if (find_node(from_node) == nullptr || find_node(to_node) == nullptr) return false;
    for (const SimLink& link : links) {
        // All four fields must match, so two links between the same nodes on different sockets are
        // both allowed.
        if (link.from_node == from_node && link.to_node == to_node && link.from_socket == from_socket &&
            link.to_socket == to_socket) {
            return false;
        }
    }
    // If from_node is already reachable from to_node, the new link from_node → to_node would close
    // a loop.
    if (has_path(to_node, from_node)) return false;
    // The braces follow SimLink's field order: id, from_node, to_node, from_socket, to_socket.
    links.push_back({next_id++, from_node, to_node, from_socket, to_socket});
    return true;
}

void SimGraph::remove_node(int32_t id) {
    // Removes every node with that id and does nothing when none exists. The links are then
    // dropped so none refers to a missing node.
    std::erase_if(nodes, [id](const SimNode& n) { return n.id == id; });
    std::erase_if(links, [id](const SimLink& l) { return l.from_node == id || l.to_node == id; });
}

void SimGraph::clear() {
    nodes.clear();
    links.clear();
    // preset is left untouched, so it still names the last preset built.
    next_id = 1;
}

SimNode* SimGraph::find_node(int32_t id) {
    return const_cast<SimNode*>(static_cast<const SimGraph*>(this)->find_node(id));
}

const SimNode* SimGraph::find_node(int32_t id) const {
    for (const SimNode& node : nodes) {
        if (node.id == id) return &node;
    }
    return nullptr;
}

namespace {

// Reachability over links whose ids are spread out (negative, or far above the ids the
// graph hands out): the ids are mapped to dense rows first.
bool has_path_sparse(const std::vector<SimLink>& links, int32_t from, int32_t to) {
    std::unordered_map<int32_t, int32_t> row_of;
    // Gives each distinct id the next dense row on first sight. The start gets row 0 and the
    // target row 1, because has_path already returned for from == to.
    auto row = [&row_of](int32_t id) { return row_of.try_emplace(id, int32_t(row_of.size())).first->second; };
    const int32_t start = row(from);
    const int32_t target = row(to);
    std::vector<std::vector<int32_t>> adjacent;
    for (const SimLink& link : links) {
        const int32_t a = row(link.from_node);
        const int32_t b = row(link.to_node);
        // row() may just have added rows for this link's ends, so the adjacency grows before it is
        // indexed.
        if (adjacent.size() < row_of.size()) adjacent.resize(row_of.size());
        adjacent[size_t(a)].push_back(b);
    }
    // Covers rows that were added but never used as a source, such as a target with no outgoing
    // link.
    adjacent.resize(row_of.size());
    std::vector<uint8_t> visited(row_of.size(), 0);
    std::vector<int32_t> queue{start};
    visited[size_t(start)] = 1;
    for (size_t head = 0; head < queue.size(); ++head) {
        for (int32_t next : adjacent[size_t(queue[head])]) {
            if (visited[size_t(next)]) continue;
            if (next == target) return true;
            visited[size_t(next)] = 1;
            queue.push_back(next);
        }
    }
    return false;
}

// Per-thread arrays of the search, indexed by id and kept between calls in their
// cleared state, so a call costs the links and the nodes it visits, not the id range.
struct PathScratch {
    std::vector<int32_t> first_link;  // per id: its most recent outgoing link, or -1
    std::vector<int32_t> next_link;   // per link: the previous link of the same node, or -1
    std::vector<uint8_t> visited;     // per id
    std::vector<int32_t> queue;
};

}  // namespace

bool SimGraph::has_path(int32_t from, int32_t to) const {
    if (from == to) return true;
    // The links are chained per node once per call, so the search is linear in the
    // graph's size (a scan of every link per visited node made connecting thousands of
    // links take minutes). Ids as compact as the graph makes them index the arrays
    // directly; any other id takes the mapped search.
    const int64_t id_limit = next_id;
    // Example: 10 nodes and 20 links give 4·30 + 64 = 184, so a graph whose next_id is at most 184
    // uses the direct arrays.
    const int64_t size_limit = 4 * int64_t(nodes.size() + links.size()) + 64;
    auto compact_id = [id_limit](int32_t id) { return id >= 0 && id < id_limit; };
    bool compact = id_limit <= size_limit && compact_id(from) && compact_id(to);
    for (size_t i = 0; compact && i < links.size(); ++i)
        compact = compact_id(links[i].from_node) && compact_id(links[i].to_node);
    if (!compact) return has_path_sparse(links, from, to);

    // Each thread gets its own scratch, so concurrent searches on different threads share no
    // arrays.
    thread_local PathScratch scratch;
    // The arrays only ever grow. Entries past the old size start cleared (-1 and 0), matching the
    // state every call restores.
    if (scratch.first_link.size() < size_t(id_limit)) {
        scratch.first_link.resize(size_t(id_limit), -1);
        scratch.visited.resize(size_t(id_limit), 0);
    }
    scratch.next_link.resize(links.size());
    // Builds a singly linked list of outgoing links per source id; later links go to the front, so
    // they are visited first.
    for (size_t i = 0; i < links.size(); ++i) {
        int32_t& first = scratch.first_link[size_t(links[i].from_node)];
        scratch.next_link[i] = first;
        first = int32_t(i);
    }

    bool found = false;
    scratch.queue.assign(1, from);
    scratch.visited[size_t(from)] = 1;
    for (size_t head = 0; head < scratch.queue.size() && !found; ++head) {
        for (int32_t i = scratch.first_link[size_t(scratch.queue[head])]; i != -1; i = scratch.next_link[size_t(i)]) {
            const int32_t next = links[size_t(i)].to_node;
            if (scratch.visited[size_t(next)]) continue;
            // The target is never marked visited, so the cleanup below only has to reset ids that
            // were queued.
            if (next == to) {
                found = true;
                break;
            }
            scratch.visited[size_t(next)] = 1;
            scratch.queue.push_back(next);
        }
    }

    // Resets just the entries this call touched, which keeps the arrays cleared for the next call
    // without touching the whole id range.
    for (const SimLink& link : links) scratch.first_link[size_t(link.from_node)] = -1;
    for (int32_t id : scratch.queue) scratch.visited[size_t(id)] = 0;
    return found;
}

bool SimGraph::topological_order(std::vector<int32_t>& order) const {
    order.clear();
    // In-degrees are kept per id; with duplicated ids the count below is still taken
    // over the node array, so such a graph may report failure.
    std::unordered_map<int32_t, int32_t> in_degree;
    in_degree.reserve(nodes.size());
    // Nodes sharing an id collapse into one entry here.
    for (const SimNode& node : nodes) in_degree[node.id] = 0;
    for (const SimLink& link : links) {
        // Links whose ends are not in the node array add nothing to any in-degree.
        if (in_degree.count(link.from_node) != 0) {
            auto target = in_degree.find(link.to_node);
            if (target != in_degree.end()) ++target->second;
        }
    }

    std::deque<int32_t> queue;
    for (const SimNode& node : nodes) {
        if (in_degree[node.id] == 0) queue.push_back(node.id);
    }
    while (!queue.empty()) {
        const int32_t current = queue.front();
        queue.pop_front();
        order.push_back(current);
        // Each dequeued node scans the whole link list, so this pass costs nodes × links.
        for (const SimLink& link : links) {
            if (link.from_node != current) continue;
            auto target = in_degree.find(link.to_node);
            if (target == in_degree.end() || target->second <= 0) continue;
            if (--target->second == 0) queue.push_back(link.to_node);
        }
    }
    // Nodes on a cycle never reach in-degree 0 and are never placed. The shorter order still holds
    // every node that could be placed.
    return order.size() == nodes.size();
}

}  // namespace qh::nodes
