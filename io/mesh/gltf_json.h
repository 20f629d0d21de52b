#pragma once
// Key scanning in glTF JSON text, without building a tree.
//
// Two families, one per reader, with rules of their own that the readers depend on:
//  - glb_json_*  (static GLB reader): a key counts at its first quoted occurrence even
//    inside a string value, the colon is the first one anywhere after it, and a
//    backslash never escapes a closing quote of a string value.
//  - gltf_json_* (animated reader): an occurrence counts only when a colon follows it
//    after white space; values are cut out whole (objects, arrays, strings with
//    backslash escapes, bare words), and a backslash skips the byte after it.
// Neither validates JSON nor decodes escapes; "not found" is the only failure, and a
// failed lookup leaves its output argument as it was. Nesting is never considered when
// a key is located: callers narrow a lookup by passing one object's text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qh::io {

// Static GLB reader family.
bool glb_json_int(const std::string& text, const std::string& key, int32_t& out);
bool glb_json_string(const std::string& text, const std::string& key, std::string& out);
size_t glb_json_match_bracket(const std::string& text, size_t pos, char open, char close);
std::vector<std::string> glb_json_object_array(const std::string& text, const std::string& key);

// Animated reader family.
std::string gltf_json_value(const std::string& text, const std::string& key);
size_t gltf_json_match_bracket(const std::string& text, size_t pos, char open, char close);
bool gltf_json_int(const std::string& text, const std::string& key, int32_t& out);
bool gltf_json_string(const std::string& text, const std::string& key, std::string& out);
std::vector<float> gltf_json_float_array(const std::string& text, const std::string& key);
std::vector<int32_t> gltf_json_int_array(const std::string& text, const std::string& key);
std::vector<std::string> gltf_json_object_array(const std::string& text, const std::string& key);

// The objects of the array that the root object's own member `key` holds. Exporters
// write "scenes":[{"nodes":[...]}] before the top-level "nodes", so a plain search would
// find the scene's list; this walks the root object's members instead. A text whose
// root cannot be walked as an object falls back to gltf_json_object_array.
std::vector<std::string> gltf_json_root_object_array(const std::string& text, const std::string& key);

}  // namespace qh::io
