#pragma once
// A strict JSON reader for scene preset files: the one top-level object becomes a map
// from key to value. Arrays and nested objects are checked for syntax and then
// dropped (kind Composite), since no preset key holds a container. Three typed
// getters read the map and raise one shared bad flag when a key holds the wrong kind
// of value, so a loader can make every call first and judge once.
//
// The reader works on bytes: it decodes nothing except \u escapes, which it turns
// into UTF-8 one code unit at a time (surrogate halves are never joined). Nesting is
// bounded at 32 levels below a member value. It never throws for malformed input:
// every failure is false plus one fixed English message without a position.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace qh::io {

enum class PresetJsonKind : int32_t {
    String = 0,
    Number = 1,
    Bool = 2,
    Null = 3,
    Composite = 4,  // an array or a nested object; its contents are not kept
};

struct PresetJsonValue {
    PresetJsonKind kind = PresetJsonKind::Null;
    std::string text;     // set for String
    double number = 0.0;  // set for Number
    bool flag = false;    // set for Bool
};

// Storing a key again replaces its value: the last of several equal keys wins.
using PresetJsonObject = std::unordered_map<std::string, PresetJsonValue>;

struct PresetJsonReader {
    explicit PresetJsonReader(const std::string& input) : text(input) {}

    // Parses the whole text as one object, after an optional UTF-8 byte-order mark.
    // On failure the map holds the members stored so far and the cursor sits where
    // the fault was found.
    bool parse_object(PresetJsonObject& out, std::string& error);
    // depth counts the containers around this value below the member value (0 for a
    // member value itself); 33 and more is refused before looking at the text.
    bool parse_value(PresetJsonValue& out, std::string& error, int32_t depth);
    bool parse_string(std::string& out, std::string& error);
    bool parse_number(double& out, std::string& error);
    // Space, tab, carriage return and line feed only (a form feed is not whitespace).
    void skip_whitespace();

    const std::string& text;
    size_t cursor = 0;
};

// Getters: a key that is absent leaves `out` and `bad` alone and gives false; a key
// of the wrong kind sets `bad` and gives false with `out` untouched. They never
// clear `bad`. json_get_float also refuses a number beyond the float range.
bool json_get_string(const PresetJsonObject& object, const char* key, std::string& out, bool& bad);
bool json_get_bool(const PresetJsonObject& object, const char* key, bool& out, bool& bad);
bool json_get_float(const PresetJsonObject& object, const char* key, float& out, bool& bad);

// The text to put between double quotes so that a JSON reader gives back `text`
// byte for byte: quote, backslash and every control byte are escaped (see
// io/codec/json_escape.h); bytes of 0x80 and above pass unchanged.
std::string escape_json_string(const std::string& text);

}  // namespace qh::io
