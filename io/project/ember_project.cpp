/*
 * Builds typed properties, reads node values with fallbacks, appends nodes and links to a project,
 * and numbers socket names. Each property maker sets the key and type code, then fills only the
 * one member its type uses. The node getters look a key up with find_property and return the
 * fallback on a missing key, a wrong type or a non-finite value. add_link passes both socket names
 * through EmberSocketNames::intern, so a link stores only their numbers.
 */
#include "io/project/ember_project.h"

#include <cmath>
#include <utility>

namespace qh::io {

// ---- Properties ----------------------------------------------------------------------

namespace {

// The other members keep their zero or empty defaults, which the header's rule that unused members
// stay zero relies on.
EmberProperty make_property(std::string key, EmberPropertyType type) {
    EmberProperty property;
    property.key = std::move(key);
    property.type = ember_code(type);
    return property;
}

}  // namespace

EmberProperty make_int_property(std::string key, int64_t value) {
    EmberProperty property = make_property(std::move(key), EmberPropertyType::Integer);
    property.int_value = value;
    return property;
}

EmberProperty make_bool_property(std::string key, bool value) {
    EmberProperty property = make_property(std::move(key), EmberPropertyType::Bool);
    property.bool_value = value;
    return property;
}

EmberProperty make_number_property(std::string key, double value) {
    EmberProperty property = make_property(std::move(key), EmberPropertyType::Number);
    property.numbers[0] = value;
    return property;
}

EmberProperty make_vec3_property(std::string key, const std::array<double, 3>& value) {
    EmberProperty property = make_property(std::move(key), EmberPropertyType::Vec3);
    // The fourth slot is set to zero so a Vec3 leaves no value in the number it does not use.
    property.numbers = {value[0], value[1], value[2], 0.0};
    return property;
}

EmberProperty make_vec4_property(std::string key, const std::array<double, 4>& value) {
    EmberProperty property = make_property(std::move(key), EmberPropertyType::Vec4);
    property.numbers = value;
    return property;
}

EmberProperty make_string_property(std::string key, std::string value) {
    EmberProperty property = make_property(std::move(key), EmberPropertyType::String);
    property.string_value = std::move(value);
    return property;
}

// ---- Node accessors -----------------------------------------------------------------

const EmberProperty* EmberNode::find_property(std::string_view key) const {
    // A linear scan, so when a key repeats, the earliest entry is returned.
    for (const EmberProperty& property : properties) {
        if (property.key == key) return &property;
    }
    return nullptr;
}

double EmberNode::get_number(std::string_view key, double fallback) const {
    const EmberProperty* property = find_property(key);
    if (property == nullptr) return fallback;
    if (property->type == ember_code(EmberPropertyType::Number))
        return std::isfinite(property->numbers[0]) ? property->numbers[0] : fallback;
    if (property->type == ember_code(EmberPropertyType::Integer)) return double(property->int_value);
    return fallback;
}

std::string EmberNode::get_string(std::string_view key, const std::string& fallback) const {
    const EmberProperty* property = find_property(key);
    // An empty String counts as absent, so "" never replaces the fallback.
    if (property != nullptr && property->type == ember_code(EmberPropertyType::String) &&
        !property->string_value.empty())
        return property->string_value;
    return fallback;
}

std::array<double, 3> EmberNode::get_vec3(std::string_view key, const std::array<double, 3>& fallback) const {
    const EmberProperty* property = find_property(key);
    if (property == nullptr) return fallback;
    // A Vec4 is accepted too; its fourth number is ignored.
    if (property->type != ember_code(EmberPropertyType::Vec3) && property->type != ember_code(EmberPropertyType::Vec4))
        return fallback;
    const std::array<double, 4>& n = property->numbers;
    if (!std::isfinite(n[0]) || !std::isfinite(n[1]) || !std::isfinite(n[2])) return fallback;
    return {n[0], n[1], n[2]};
}

// ---- The project -------------------------------------------------------------------

EmberNode& EmberProject::add_node(std::string type) {
    EmberNode node;
    // For example, the third node added gets id 3.
    node.id = uint32_t(nodes.size() + 1);
    node.type = std::move(type);
    nodes.push_back(std::move(node));
    return nodes.back();
}

void EmberProject::add_link(uint32_t from_node, std::string_view from_socket, uint32_t to_node,
                            std::string_view to_socket) {
    links.push_back({from_node, socket_names.intern(from_socket), to_node, socket_names.intern(to_socket)});
}

// ---- Socket names ---------------------------------------------------------------------

uint32_t EmberSocketNames::intern(std::string_view name) {
    // Entry 0 of names_ is the empty string from its initializer, so numbers_ never needs an entry
    // for it.
    if (name.empty()) return 0;
    // The transparent Hash and std::equal_to<> let the lookup take the view without building a
    // std::string.
    if (const auto found = numbers_.find(name); found != numbers_.end()) return found->second;
    // The new number is the current table size. For example, with "" and "Out" held, "In" becomes
    // 2.
    const uint32_t number = uint32_t(names_.size());
    names_.emplace_back(name);
    numbers_.emplace(std::string(name), number);
    return number;
}

}  // namespace qh::io
