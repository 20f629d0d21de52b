/*
 * Pins down the behaviour of the glb_ and gltf_ JSON scanners, which read a single member out of
 * raw JSON text without building a tree. Each call's result is turned into a string by the show
 * overloads, so one table can hold every scanner example as a call and the text it must print as.
 * Failed lookups print as "fail" and missing values print as empty text or an empty list. The
 * cases record where the two families differ: the glb string reader stops at the first quote,
 * while the gltf reader keeps escapes. They also cover how each family handles escapes inside and
 * outside strings, and how the root-level array lookup differs from the plain first-match search.
 * A separate test checks that a failed int or string lookup leaves the caller's output variable
 * untouched.
 */
#include "io/mesh/gltf_json.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

namespace qh::io {
namespace {

// Prints "fail" rather than the value when the lookup failed, so a stale output value cannot pass
// as a result.
std::string show(bool ok, int32_t value) {
    return ok ? std::to_string(value) : "fail";
}

// The angle brackets keep a found empty string distinguishable from "fail" and from an empty
// result.
std::string show(bool ok, const std::string& value) {
    return ok ? "<" + value + ">" : "fail";
}

// Joins elements with "|" inside brackets, so an empty vector prints as "[]" and {1, 2.5} as
// "[1|2.5]".
template <typename T>
std::string show(const std::vector<T>& values) {
    std::ostringstream out;
    out << '[';
    // The separator goes before every element except the first.
    for (size_t i = 0; i < values.size(); ++i) out << (i ? "|" : "") << values[i];
    out << ']';
    return out.str();
}

// Every scanner example as one table: a call and the text its result must print as.
TEST(GltfJson, ScannerExamples) {
    // The key text "count" occurs only as a string value here, which separates the glb reader
    // (expected 7, from the number after the next colon) from the gltf reader (expected fail).
    const std::string count_in_string = R"({"name":"count","other":7})";
    const std::string escaped = R"({"type":"VE\"C3"})";
    const std::string nested = R"({"a":{"s":"}"},"c":1})";
    const std::string objects = R"({"o":[{"a":1},{"b":[{"c":2}]},3]})";
    // The second object opens inside the array and never closes, so both object-array readers must
    // return nothing rather than a partial list.
    const std::string unbalanced = R"({"o":[{"a":1})";
    struct Case {
        const char* name;
        std::function<std::string()> call;
        std::string expected;
    };
    // Ints saturate: 99999999999 gives 2147483647. Reading stops at the first non-digit, so 2.9
    // gives 2 and 1e3 gives 1. Float arrays skip empty elements, stop at a string, and give
    // nothing for a nested array or a non-array value. Object arrays drop non-object elements such
    // as the 3.
    const Case cases[] = {
        {"glb int takes the key inside a string value", [&] { int32_t v = -1; const bool ok = glb_json_int(count_in_string, "count", v); return show(ok, v); }, "7"},
        {"gltf int passes over a key used as a value", [&] { int32_t v = -1; const bool ok = gltf_json_int(count_in_string, "count", v); return show(ok, v); }, "fail"},
        {"glb int with blanks", [] { int32_t v = 0; const bool ok = glb_json_int(R"({"count" : -12 ,"x":1})", "count", v); return show(ok, v); }, "-12"},
        {"glb int of a string", [] { int32_t v = 0; const bool ok = glb_json_int(R"({"count":"5"})", "count", v); return show(ok, v); }, "fail"},
        {"glb int saturates", [] { int32_t v = 0; const bool ok = glb_json_int(R"({"count":99999999999})", "count", v); return show(ok, v); }, "2147483647"},
        {"glb int reads 2.9 as 2", [] { int32_t v = 0; const bool ok = glb_json_int(R"({"n":2.9})", "n", v); return show(ok, v); }, "2"},
        {"glb int reads 1e3 as 1", [] { int32_t v = 0; const bool ok = glb_json_int(R"({"n":1e3})", "n", v); return show(ok, v); }, "1"},
        {"glb int of true", [] { int32_t v = 0; const bool ok = glb_json_int(R"({"n":true})", "n", v); return show(ok, v); }, "fail"},
        {"glb int without colon", [] { int32_t v = 0; const bool ok = glb_json_int(R"(["n"])", "n", v); return show(ok, v); }, "fail"},
        {"glb int key at end", [] { int32_t v = 0; const bool ok = glb_json_int(R"("n")", "n", v); return show(ok, v); }, "fail"},
        {"gltf int", [] { int32_t v = 0; const bool ok = gltf_json_int(R"({"n" :	-4,"m":2})", "n", v); return show(ok, v); }, "-4"},
        {"glb string stops at an escaped quote", [&] { std::string v; const bool ok = glb_json_string(escaped, "type", v); return show(ok, v); }, R"(<VE\>)"},
        {"gltf string keeps the escape", [&] { std::string v; const bool ok = gltf_json_string(escaped, "type", v); return show(ok, v); }, R"(<VE\"C3>)"},
        {"gltf string of a number", [] { std::string v; const bool ok = gltf_json_string(R"({"s":12})", "s", v); return show(ok, v); }, "fail"},
        {"gltf string unterminated", [] { std::string v; const bool ok = gltf_json_string(R"({"s":"abc)", "s", v); return show(ok, v); }, "fail"},
        {"gltf value skips a brace in a string", [&] { return gltf_json_value(nested, "a"); }, R"({"s":"}"})"},
        {"gltf value of a number", [&] { return gltf_json_value(nested, "c"); }, "1"},
        {"gltf value of a word", [] { return gltf_json_value(R"({"x": true })", "x"); }, "true"},
        {"gltf value missing", [] { return gltf_json_value(R"({"x":1})", "y"); }, ""},
        {"float array", [] { return show(gltf_json_float_array(R"({"v":[1, 2.5,-3e1]})", "v")); }, "[1|2.5|-30]"},
        {"float array empty", [] { return show(gltf_json_float_array(R"({"v":[]})", "v")); }, "[]"},
        {"float array empty element", [] { return show(gltf_json_float_array(R"({"v":[1,,2]})", "v")); }, "[1|2]"},
        {"float array stops at a string", [] { return show(gltf_json_float_array(R"({"v":[1,"a",2]})", "v")); }, "[1]"},
        {"float array of an array", [] { return show(gltf_json_float_array(R"({"v":[[1,2]]})", "v")); }, "[]"},
        {"float array of a number", [] { return show(gltf_json_float_array(R"({"v":5})", "v")); }, "[]"},
        {"int array", [] { return show(gltf_json_int_array("{\"c\":[ 3,\n-1,\r\t7 ]}", "c")); }, "[3|-1|7]"},
        {"gltf object array", [&] { return show(gltf_json_object_array(objects, "o")); }, R"([{"a":1}|{"b":[{"c":2}]}])"},
        {"gltf object array unbalanced", [&] { return show(gltf_json_object_array(unbalanced, "o")); }, "[]"},
        {"glb object array", [] { return show(glb_json_object_array(R"({"o":[{"a":1},{"b":2}]})", "o")); }, R"([{"a":1}|{"b":2}])"},
        {"glb object array unbalanced", [&] { return show(glb_json_object_array(unbalanced, "o")); }, "[]"},
        {"glb object array with a bracket in a string", [] { return show(glb_json_object_array(R"({"o":[{"s":"]"}]})", "o")); }, R"([{"s":"]"}])"},
        {"glb bracket: string ending in two backslashes", [] { return std::to_string(glb_json_match_bracket(R"(["a\\"])", 0, '[', ']')); }, "6"},
        {"glb bracket: string ending in one backslash", [] { return std::to_string(glb_json_match_bracket(R"(["a\"])", 0, '[', ']') == std::string::npos); }, "1"},
        {"glb bracket: position past the end", [] { return std::to_string(glb_json_match_bracket("[]", 2, '[', ']') == std::string::npos); }, "1"},
        {"root array: the root's own member, not a scene's list", [] { return show(gltf_json_root_object_array(R"({"scenes":[{"nodes":[3]}],"nodes":[{"a":1},{"b":2}]})", "nodes")); }, R"([{"a":1}|{"b":2}])"},
        {"plain search finds the scene's list first", [] { return show(gltf_json_object_array(R"({"scenes":[{"nodes":[3]}],"nodes":[{"a":1},{"b":2}]})", "nodes")); }, "[]"},
        {"root array: blanks and an escaped quote in a name", [] { return show(gltf_json_root_object_array(R"( { "x\"y" : 1 , "scenes":[{"nodes":[{"s":1}]}], "nodes" : [ {"a":1} ] } )", "nodes")); }, R"([{"a":1}])"},
        {"root array: only nested members", [] { return show(gltf_json_root_object_array(R"({"scenes":[{"nodes":[{"a":1}]}]})", "nodes")); }, "[]"},
        {"root array: a root that is not an object falls back", [] { return show(gltf_json_root_object_array(R"(x "nodes":[{"a":1}])", "nodes")); }, R"([{"a":1}])"},
        {"gltf bracket: backslash outside a string", [] { return std::to_string(gltf_json_match_bracket(R"([\]])", 0, '[', ']')); }, "3"},
    };
    // Streaming the case name makes a failing row report which example broke.
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.name;
}

// Each lookup fails for a different reason (missing key, string where an int is wanted, number
// where a string is wanted), and the outputs must keep 42 and "keep" throughout.
TEST(GltfJson, FailedLookupsLeaveOutputs) {
    int32_t number = 42;
    std::string text = "keep";
    EXPECT_FALSE(glb_json_int("{}", "n", number));
    EXPECT_FALSE(gltf_json_int(R"({"n":"x"})", "n", number));
    EXPECT_FALSE(glb_json_string(R"({"s":1})", "s", text));
    EXPECT_FALSE(gltf_json_string(R"({"s":1})", "s", text));
    EXPECT_EQ(number, 42);
    EXPECT_EQ(text, "keep");
}

}  // namespace
}  // namespace qh::io
