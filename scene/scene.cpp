/*
 * Implements the Scene editing operations and the kind-to-name lookups. Selection-based operations
 * read the object at index selected through valid_index, so an out-of-range selection makes them
 * do nothing. add_object builds an object in several steps: it names the object from the kind
 * table, or from the force type for a force field, adds a count suffix, then applies per-kind
 * placement and settings before appending and selecting it. Objects and modifiers take ids from
 * their own counters, and each creation increments the matching counter. Modifier operations find
 * their target by id rather than by position in the stack.
 */
#include "scene/scene.h"

#include <glm/geometric.hpp>

#include <algorithm>

namespace qh {

// The table index equals the SceneObjectKind value, so the entries must stay in enum order. For
// example, kind 11 gives "Kill Box", while -1 or 13 gives "Object".
const char* object_kind_name(int32_t kind) {
    constexpr const char* kNames[kSceneObjectKindCount] = {
        "Sparse Domain",     "Smoke Emitter", "Liquid Emitter", "Box Collider", "Sphere Collider",
        "Force Field",       "Mesh Collider", "Mesh Emitter",   "Directional Light",
        "Point Light",       "Spot Light",    "Kill Box",       "Camera",
    };
    return (kind >= 0 && kind < kSceneObjectKindCount) ? kNames[kind] : "Object";
}

// Forwards to the integer overload so both share one range check.
const char* object_kind_name(SceneObjectKind kind) { return object_kind_name(static_cast<int32_t>(kind)); }

// The table index equals the SceneModifierKind value. For example, 4 gives "Gravity Override", and
// anything outside 0..6 gives "Modifier".
const char* modifier_kind_name(int32_t kind) {
    constexpr const char* kNames[kSceneModifierKindCount] = {
        "Wind Force",       "Vortex Force",      "Curl Turbulence",     "Attractor Force",
        "Gravity Override", "Mesh SDF Collider", "Secondary Particles",
    };
    return (kind >= 0 && kind < kSceneModifierKindCount) ? kNames[kind] : "Modifier";
}

const char* modifier_kind_name(SceneModifierKind kind) { return modifier_kind_name(static_cast<int32_t>(kind)); }

namespace {

// Only location and scale are written, so rotation keeps whatever the object already has, which is
// zero for a freshly built SceneObject.
void place(SceneObject& object, glm::vec3 location, glm::vec3 scale) {
    object.location = location;
    object.scale = scale;
}

// Per-kind location, scale and settings of a new object.
void apply_kind_defaults(SceneObject& object) {
    switch (object.kind) {
        case SceneObjectKind::SparseDomain:
            place(object, {0.0f, 0.0f, 2.0f}, {4.0f, 4.0f, 4.0f});
            break;
        case SceneObjectKind::LiquidEmitter:
            place(object, {-1.1f, 0.0f, 2.2f}, {0.6f, 0.8f, 0.45f});
            object.initial_velocity = {2.4f, 0.0f, -0.8f};
            break;
        case SceneObjectKind::ForceField:
            // A kill-box force field gets its own placement and strength. The break inside the if
            // leaves the outer switch, so the shared force-field placement below is skipped.
            if (object.force_type == ForceType::KillBox) {
                place(object, {0.0f, 0.0f, 2.8f}, {1.5f, 1.5f, 0.8f});
                object.strength = 1.0f;
                break;
            }
            place(object, {0.0f, 0.0f, 1.2f}, {0.75f, 0.75f, 0.75f});
            // The axis-based forces point up +Z and gravity points down -Z at 9.81. Drag only
            // changes strength. Every other type keeps the struct defaults (direction +X, strength
            // 4).
            switch (object.force_type) {
                case ForceType::Vortex:
                case ForceType::Twist:
                case ForceType::Toroidal:
                    object.direction = {0.0f, 0.0f, 1.0f};
                    object.strength = 5.5f;
                    break;
                case ForceType::Gravity:
                    object.direction = {0.0f, 0.0f, -1.0f};
                    object.strength = 9.81f;
                    break;
                case ForceType::Drag:
                    object.strength = 3.2f;
                    break;
                default:
                    break;
            }
            break;
        case SceneObjectKind::MeshCollider:
        case SceneObjectKind::MeshEmitter:
            place(object, {0.0f, 0.0f, 1.35f}, {1.0f, 1.0f, 1.0f});
            break;
        case SceneObjectKind::DirectionalLight:
            place(object, {2.2f, -2.0f, 3.2f}, {0.55f, 0.55f, 0.55f});
            // The direction is stored as a unit vector. This input has length about 1.012, so
            // normalize only rescales it slightly.
            object.direction = glm::normalize(glm::vec3(0.55f, -0.45f, 0.72f));
            object.light_color = {1.0f, 0.94f, 0.85f};
            object.intensity = 2.6f;
            break;
        case SceneObjectKind::PointLight:
            place(object, {1.1f, -0.9f, 1.6f}, {0.45f, 0.45f, 0.45f});
            object.light_color = {0.35f, 0.72f, 1.0f};
            object.intensity = 5.5f;
            object.range = 6.5f;
            break;
        case SceneObjectKind::SpotLight:
            place(object, {-1.5f, -1.2f, 2.8f}, {0.5f, 0.5f, 0.5f});
            object.direction = glm::normalize(glm::vec3(0.55f, 0.45f, -0.65f));
            object.light_color = {1.0f, 0.65f, 0.3f};
            object.intensity = 7.0f;
            object.range = 9.0f;
            break;
        case SceneObjectKind::KillBox:
            place(object, {0.0f, 0.0f, 2.9f}, {1.5f, 1.5f, 0.75f});
            break;
        case SceneObjectKind::Camera:
            place(object, {0.0f, -6.5f, 2.2f}, {0.6f, 0.6f, 0.6f});
            break;
        default:  // smoke emitter, box and sphere colliders, unknown kinds
            place(object, {0.0f, 0.0f, 1.2f}, {0.75f, 0.75f, 0.75f});
            break;
    }
}

// A negative index is rejected before the cast, and any index at or beyond count fails. With count
// 0 the result is always false.
bool valid_index(int32_t index, size_t count) { return index >= 0 && static_cast<size_t>(index) < count; }

}  // namespace

// Each entry draws the next id, so a new scene holds ids 1, 2 and 3 and next_object_id is 4.
// Selection stays at 0, the domain. Names carry no number suffix, and apply_kind_defaults is not
// used because each entry sets its own location and scale.
Scene::Scene() {
    struct Initial {
        SceneObjectKind kind;
        glm::vec3 location;
        glm::vec3 scale;
    };
    const Initial initial[] = {
        {SceneObjectKind::SparseDomain, {0.0f, 0.0f, 2.0f}, {4.0f, 4.0f, 4.0f}},
        {SceneObjectKind::SmokeEmitter, {0.0f, 0.0f, 0.55f}, {0.7f, 0.7f, 0.5f}},
        {SceneObjectKind::SphereCollider, {0.35f, 0.0f, 2.2f}, {0.9f, 0.9f, 0.9f}},
    };
    for (const Initial& entry : initial) {
        SceneObject object;
        object.id = next_object_id++;
        object.kind = entry.kind;
        object.name = object_kind_name(entry.kind);
        object.location = entry.location;
        object.scale = entry.scale;
        objects.push_back(std::move(object));
    }
}

// Returns null when selected is out of range. The pointer refers into objects, so any later
// push_back or erase can invalidate it.
SceneObject* Scene::selected_object() {
    return valid_index(selected, objects.size()) ? &objects[static_cast<size_t>(selected)] : nullptr;
}

const SceneObject* Scene::selected_object() const {
    return valid_index(selected, objects.size()) ? &objects[static_cast<size_t>(selected)] : nullptr;
}

// Returns the first sparse domain in outliner order, or null once every domain has been deleted.
SceneObject* Scene::find_domain() {
    for (SceneObject& object : objects) {
        if (object.kind == SceneObjectKind::SparseDomain) return &object;
    }
    return nullptr;
}

// Casts away const only to reuse the non-const search, which modifies nothing.
const SceneObject* Scene::find_domain() const { return const_cast<Scene*>(this)->find_domain(); }

// The count is taken before the new object is appended. With two smoke emitters already present,
// the new one is named "Smoke Emitter 3". Because the count is by kind and not by name, deletions
// can make names repeat.
int32_t Scene::add_object(SceneObjectKind kind, int32_t force_sub_type) {
    // Every force field counts towards the number, whatever its sub-type.
    const auto same_kind = std::count_if(objects.begin(), objects.end(),
                                         [kind](const SceneObject& o) { return o.kind == kind; });

    SceneObject object;
    object.id = next_object_id++;
    object.kind = kind;
    object.name = object_kind_name(kind);
    // An out-of-range sub-type clamps to the last force type, so 99 becomes kForceTypeCount - 1. A
    // negative sub-type keeps the default Wind type and the name "Force Field".
    if (kind == SceneObjectKind::ForceField && force_sub_type >= 0) {
        const int32_t type = std::min(force_sub_type, kForceTypeCount - 1);
        object.force_type = static_cast<ForceType>(type);
        object.name = force_type_name(type);
    }
    if (same_kind > 0) object.name += " " + std::to_string(same_kind + 1);
    // This must run after force_type is set, because the force-field branch chooses placement and
    // strength from it.
    apply_kind_defaults(object);

    objects.push_back(std::move(object));
    // The new object becomes the selection.
    selected = static_cast<int32_t>(objects.size()) - 1;
    return objects.back().id;
}

// Returns 0 for no selection, which never clashes with a real id because ids start at 1. The copy
// keeps every field, including graph_node_id and visibility. It is taken before push_back, because
// push_back may reallocate objects and leave source dangling.
int32_t Scene::duplicate_selected_object() {
    const SceneObject* source = selected_object();
    if (!source) return 0;
    SceneObject copy = *source;
    copy.id = next_object_id++;
    copy.name += " Copy";
    copy.location += glm::vec3(0.45f, 0.0f, 0.0f);
    objects.push_back(std::move(copy));
    selected = static_cast<int32_t>(objects.size()) - 1;
    return objects.back().id;
}

// Refusing below two objects means this call can never empty the scene. After erasing, the same
// index points at the following object. If the last object was erased, selection moves to the new
// last, so with three objects and selected 2, selected becomes 1.
bool Scene::delete_selected_object() {
    if (objects.size() < 2 || !valid_index(selected, objects.size())) return false;
    objects.erase(objects.begin() + selected);
    if (!valid_index(selected, objects.size())) selected = static_cast<int32_t>(objects.size()) - 1;
    return true;
}

void Scene::reset_selected_transform(bool location, bool rotation, bool scale) {
    SceneObject* object = selected_object();
    if (!object) return;
    const bool domain = object->kind == SceneObjectKind::SparseDomain;
    // These reset values match the constructor's domain (centre 0,0,2, size 4) or a plain unit
    // transform for other kinds. They are not the per-kind defaults from apply_kind_defaults.
    if (location) object->location = domain ? glm::vec3(0.0f, 0.0f, 2.0f) : glm::vec3(0.0f, 0.0f, 1.0f);
    if (rotation) object->rotation = glm::vec3(0.0f);
    if (scale) object->scale = domain ? glm::vec3(4.0f) : glm::vec3(1.0f);
}

void Scene::toggle_selected_visibility() {
    // The flag is kept strictly 0 or 1.
    if (SceneObject* object = selected_object()) object->visible = object->visible ? 0 : 1;
}

void Scene::unhide_all() {
    for (SceneObject& object : objects) object.visible = 1;
}

// A new modifier is appended to the end of the stack without changing the object selection. Wind,
// attractor and secondary-particle modifiers keep the struct defaults.
int32_t Scene::add_modifier(SceneModifierKind kind) {
    SceneModifier modifier;
    modifier.id = next_modifier_id++;
    modifier.kind = kind;
    modifier.name = modifier_kind_name(kind);
    switch (kind) {
        case SceneModifierKind::VortexForce:
            modifier.direction = {0.0f, 0.0f, 1.0f};
            modifier.strength = 5.5f;
            modifier.radius = 2.4f;
            break;
        case SceneModifierKind::CurlTurbulence:
            modifier.strength = 3.2f;
            modifier.frequency = 1.8f;
            break;
        case SceneModifierKind::GravityOverride:
            modifier.direction = {0.0f, 0.0f, -1.0f};
            modifier.strength = 9.81f;
            modifier.radius = 8.0f;
            break;
        case SceneModifierKind::MeshSdfCollider:
            modifier.position = {0.0f, 0.0f, 1.35f};
            modifier.scale = {1.0f, 1.0f, 1.0f};
            modifier.spin = 90.0f;
            break;
        default:
            break;
    }
    modifiers.push_back(std::move(modifier));
    return modifiers.back().id;
}

namespace {

// Returns the first modifier with the id, or end() when none has it.
std::vector<SceneModifier>::iterator find_modifier(std::vector<SceneModifier>& modifiers, int32_t id) {
    return std::find_if(modifiers.begin(), modifiers.end(), [id](const SceneModifier& m) { return m.id == id; });
}

}  // namespace

// new_id is read before the insert, because insert may invalidate it and the copy is moved out.
// The copy sits directly after its original in the stack.
int32_t Scene::duplicate_modifier(int32_t id) {
    auto it = find_modifier(modifiers, id);
    if (it == modifiers.end()) return 0;
    SceneModifier copy = *it;
    copy.id = next_modifier_id++;
    copy.name += " Copy";
    const int32_t new_id = copy.id;
    modifiers.insert(it + 1, std::move(copy));
    return new_id;
}

bool Scene::remove_modifier(int32_t id) {
    const size_t before = modifiers.size();
    // Removes every match, so the size comparison reports whether at least one was found.
    std::erase_if(modifiers, [id](const SceneModifier& m) { return m.id == id; });
    return modifiers.size() != before;
}

// This is a single swap, not a shift. An offset of 2 exchanges the modifier with the one two
// places away, and the modifier between them stays put. For example, in a stack of three, the
// first modifier with offset -1 targets -1 and returns false.
bool Scene::move_modifier(int32_t id, int32_t offset) {
    auto it = find_modifier(modifiers, id);
    if (it == modifiers.end()) return false;
    // 64-bit so an extreme offset cannot wrap into the valid range.
    const int64_t target = static_cast<int64_t>(it - modifiers.begin()) + offset;
    if (target < 0 || target >= static_cast<int64_t>(modifiers.size())) return false;
    std::swap(*it, modifiers[static_cast<size_t>(target)]);
    return true;
}

}  // namespace qh
