/*
 * Exercises PresetJsonReader, which parses one top-level JSON object into a PresetJsonObject of
 * kind-tagged values, together with the json_get_* getters and escape_json_string. A table of
 * inputs pins each failure to its exact message, so rewording a message in the reader breaks these
 * tests. The remaining tests show four more rules. Repeated keys keep the last value. A failed
 * parse leaves only the members read before the fault, with the cursor at the offending token. The
 * getters raise one shared bad flag that nothing clears. Escaping then parsing returns all 256
 * byte values unchanged.
 */
#include "io/project/preset_json.h"

#include <gtest/gtest.h>

#include <string>

namespace qh::io {
namespace {

// Wraps inner in depth brackets under key a. For example, depth 2 with inner 1 gives {"a":[[1]]}.
std::string nested_arrays(int depth, const std::string& inner) {
    return "{\"a\":" + std::string(depth, '[') + inner + std::string(depth, ']') + "}";
}

// UTF-8 byte-order mark. The cases show it skipped before the opening brace, kept inside strings
// and rejected where a value belongs.
const std::string kBom = "\xEF\xBB\xBF";

// One table row. what labels any failure output.
struct ParseCase {
    const char* what;
    std::string text;
    std::string error;  // empty: the parse succeeds
};

TEST(PresetJsonReader, ParsesOrFailsWithItsMessage) {
    const ParseCase cases[] = {
        {"empty object with whitespace", " \t\r\n{ }\n", ""},
        {"empty text", "", "Expected '{' at start of JSON object"},
        {"top level array", "[]", "Expected '{' at start of JSON object"},
        {"empty object then a byte", "{} x", "Unexpected trailing data after JSON object"},
        {"object then a byte", "{\"a\":1} x", "Unexpected trailing characters after JSON object"},
        {"comma after the last member", "{\"a\":1,}", "Expected JSON string"},
        {"opening brace alone", "{", "Expected JSON string"},
        {"form feed is not whitespace", "{\f}", "Expected JSON string"},
        {"vertical tab is not whitespace", "{\v}", "Expected JSON string"},
        {"key without colon", "{\"a\" 1}", "Expected ':' after JSON key 'a'"},
        {"key at the end", "{\"a\"", "Expected ':' after JSON key 'a'"},
        {"control bytes in the key are shown, not sent", "{\"\\u001b[2J\\u007f\\u0000\" 1}",
         "Expected ':' after JSON key '\\u001b[2J\\u007f\\u0000'"},
        {"value missing at the end", "{\"a\":", "Unexpected end of JSON"},
        {"unterminated object", "{\"a\":1", "Unterminated JSON object"},
        {"bad separator", "{\"a\":1;}", "Expected ',' or '}' in JSON object"},
        {"word after true", "{\"a\":trueish}", "Expected ',' or '}' in JSON object"},
        {"unknown word", "{\"a\":nul}", "Unexpected JSON token"},
        {"byte-order mark where a value belongs", "{\"a\":" + kBom + "1}", "Unexpected JSON token"},
        {"byte-order mark then empty object", kBom + "{}", ""},
        {"byte-order mark inside a string", "{\"a\":\"" + kBom + "\"}", ""},
        {"array of arrays", "{\"a\":[[1, 2], [], [\"x\", {\"k\": null}]]}", ""},
        {"32 nested arrays", nested_arrays(32, "1"), ""},
        {"33 nested arrays", nested_arrays(33, "1"), "JSON nesting too deep"},
        {"33 nested arrays, innermost empty", nested_arrays(33, ""), ""},
        {"unterminated array", "{\"a\":[1", "Unterminated JSON array"},
        {"array separator", "{\"a\":[1 2]}", "Expected ',' or ']' in JSON array"},
        {"nested object without colon", "{\"a\":{\"b\" 1}}", "Expected ':' in nested JSON object"},
        {"nested object at the end", "{\"a\":{\"b\"", "Expected ':' in nested JSON object"},
        {"unterminated nested object", "{\"a\":{\"b\":1", "Unterminated nested JSON object"},
        {"nested object separator", "{\"a\":{\"b\":1 2}}", "Expected ',' or '}' in nested JSON object"},
        {"nested object trailing comma", "{\"a\":{\"b\":1,}}", "Expected JSON string"},
        {"leading zero ends the number", "{\"a\":012}", "Expected ',' or '}' in JSON object"},
        {"lone minus", "{\"a\":-}", "Invalid JSON number"},
        {"minus at the end", "{\"a\":-", "Invalid JSON number"},
        {"minus then letter", "{\"a\":-x}", "Invalid JSON number"},
        {"dot and nothing else", "{\"a\":1.}", "Invalid fractional JSON number"},
        {"exponent sign and nothing else", "{\"a\":1e+}", "Invalid exponent in JSON number"},
        {"exponent at the end", "{\"a\":1E", "Invalid exponent in JSON number"},
        {"overflow", "{\"a\":1e999}", "Non-finite or out-of-range JSON number"},
        {"negative overflow", "{\"a\":-1e999}", "Non-finite or out-of-range JSON number"},
        // glibc reports a subnormal result as a range error.
        {"subnormal", "{\"a\":1e-310}", "Non-finite or out-of-range JSON number"},
        {"smallest normal double", "{\"a\":2.3e-308}", ""},
        {"raw control byte in a string", "{\"a\":\"x\ty\"}", "Unescaped control character in JSON string"},
        {"unterminated string", "{\"a\":\"abc", "Unterminated JSON string"},
        {"backslash at the end", "{\"a\":\"\\", "Truncated escape sequence in JSON string"},
        {"short \\u escape", "{\"a\":\"\\u12", "Truncated \\uXXXX escape in JSON string"},
        {"bad hex digit", "{\"a\":\"\\u12G4\"}", "Invalid hex digit in \\uXXXX escape"},
        {"unknown escape", "{\"a\":\"\\x\"}", "Invalid escape sequence in JSON string"},
        {"key not a string", "{a:1}", "Expected JSON string"},
    };
    // Each case gets a fresh object and reader, so no state carries between rows.
    for (const ParseCase& c : cases) {
        PresetJsonObject object;
        std::string error;
        PresetJsonReader reader(c.text);
        const bool ok = reader.parse_object(object, error);
        // On success the error string is not checked, only that parse_object returned true.
        EXPECT_EQ(ok, c.error.empty()) << c.what;
        if (!c.error.empty()) {
            EXPECT_EQ(error, c.error) << c.what;
        }
    }
}

TEST(PresetJsonReader, StoresEachKindAndTheLastOfRepeatedKeys) {
    const std::string text =
        "{\"s\":\"a\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\u0000\\ud83d\\ude00\xC3\xA9\", \"n\":-12.5e1, \"z\":0,"
        " \"t\":true, \"f\":false, \"null\":null, \"c\":[1,{\"x\":[]}], \"o\":{}, \"k\":1, \"k\":\"later\"}";
    PresetJsonObject object;
    std::string error;
    PresetJsonReader reader(text);
    ASSERT_TRUE(reader.parse_object(object, error)) << error;
    // Ten members with k twice leave nine entries.
    EXPECT_EQ(object.size(), 9u);

    EXPECT_EQ(object["s"].kind, PresetJsonKind::String);
    // \u escapes become UTF-8 one code unit at a time: surrogate halves stay apart.
    const std::string expected_string = std::string("a\"\\/\b\f\n\r\t\xC3\xA9") + '\0' +
                                        "\xED\xA0\xBD\xED\xB8\x80\xC3\xA9";
    // The NUL is appended as a char because a string literal would end there. Each surrogate half
    // becomes its own three-byte sequence.
    EXPECT_EQ(object["s"].text, expected_string);
    EXPECT_EQ(object["n"].kind, PresetJsonKind::Number);
    // -12.5e1 is exactly -125, so exact equality on the double holds.
    EXPECT_EQ(object["n"].number, -125.0);
    EXPECT_EQ(object["z"].number, 0.0);
    EXPECT_EQ(object["t"].kind, PresetJsonKind::Bool);
    EXPECT_TRUE(object["t"].flag);
    EXPECT_FALSE(object["f"].flag);
    EXPECT_EQ(object["null"].kind, PresetJsonKind::Null);
    // Arrays and nested objects are both stored as Composite. Their contents are not in any field
    // checked here.
    EXPECT_EQ(object["c"].kind, PresetJsonKind::Composite);
    EXPECT_EQ(object["o"].kind, PresetJsonKind::Composite);
    EXPECT_EQ(object["k"].kind, PresetJsonKind::String);
    // The later k replaces the earlier one, kind included: Number becomes String.
    EXPECT_EQ(object["k"].text, "later");
}

TEST(PresetJsonReader, FailedParseKeepsTheMembersBeforeTheFault) {
    const std::string text = "{\"a\":1, \"b\":2 \"c\":3}";
    PresetJsonObject object;
    // Seeded before the parse to show that the object's earlier contents do not survive it.
    object["stale"] = PresetJsonValue{};
    std::string error;
    PresetJsonReader reader(text);
    EXPECT_FALSE(reader.parse_object(object, error));
    EXPECT_EQ(error, "Expected ',' or '}' in JSON object");
    // a and b were stored before the missing comma was found.
    EXPECT_EQ(object.size(), 2u);
    EXPECT_EQ(object.count("stale"), 0u);
    // The cursor stops at the token that broke the rule, after whitespace is skipped. Here that is
    // offset 14, the quote opening c.
    EXPECT_EQ(reader.cursor, text.find("\"c\""));
}

TEST(PresetJsonGetters, ReadTheirKindAndShareOneBadFlag) {
    PresetJsonObject object;
    std::string error;
    const std::string text =
        "{\"s\":\"text\", \"b\":true, \"n\":2.5, \"big\":1e39, \"max\":3.4028234e38, \"null\":null}";
    PresetJsonReader reader(text);
    ASSERT_TRUE(reader.parse_object(object, error)) << error;

    // Sentinel starting values, so untouched outputs can be told apart.
    bool bad = false;
    std::string s = "old";
    bool b = false;
    float f = -1.0f;
    // Absent keys touch nothing.
    EXPECT_FALSE(json_get_string(object, "missing", s, bad));
    EXPECT_FALSE(json_get_bool(object, "missing", b, bad));
    EXPECT_FALSE(json_get_float(object, "missing", f, bad));
    EXPECT_FALSE(bad);
    EXPECT_EQ(s, "old");

    EXPECT_TRUE(json_get_string(object, "s", s, bad));
    EXPECT_TRUE(json_get_bool(object, "b", b, bad));
    EXPECT_TRUE(json_get_float(object, "n", f, bad));
    // 3.4028234e38 is just under the float maximum, so it still converts.
    EXPECT_TRUE(json_get_float(object, "max", f, bad));
    EXPECT_EQ(f, 3.4028234e38f);
    // Restores 2.5 for the checks below.
    EXPECT_TRUE(json_get_float(object, "n", f, bad));
    EXPECT_FALSE(bad);
    EXPECT_EQ(s, "text");
    EXPECT_TRUE(b);
    EXPECT_EQ(f, 2.5f);

    // Each wrong kind raises the flag and leaves the output; nothing clears it.
    const char* wrong_for_string[] = {"b", "n", "null"};
    // bad is reset before each key, so each wrong kind is shown to raise it on its own.
    for (const char* key : wrong_for_string) {
        bad = false;
        EXPECT_FALSE(json_get_string(object, key, s, bad)) << key;
        EXPECT_TRUE(bad) << key;
        EXPECT_EQ(s, "text");
    }
    bad = false;
    EXPECT_FALSE(json_get_bool(object, "s", b, bad));
    EXPECT_TRUE(bad);
    // A later success returns true but leaves bad raised. The flag is sticky, and only the caller
    // resets it.
    EXPECT_TRUE(json_get_float(object, "n", f, bad));
    EXPECT_TRUE(bad);

    // 1e39 is a finite double but no float.
    bad = false;
    // 1e39 is above the float maximum of about 3.4028235e38, so the getter fails and f keeps 2.5.
    EXPECT_FALSE(json_get_float(object, "big", f, bad));
    EXPECT_TRUE(bad);
    EXPECT_EQ(f, 2.5f);
    bad = false;
    // A string where a float is asked for also counts as a wrong kind.
    EXPECT_FALSE(json_get_float(object, "s", f, bad));
    EXPECT_TRUE(bad);
}

TEST(PresetJsonEscape, EveryByteReadsBackUnchanged) {
    std::string all;
    // Every byte value, including NUL and 0x80 to 0xFF.
    for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
    const std::string escaped = escape_json_string(all);
    // The cast to unsigned char keeps bytes above 0x7F from reading as negative where char is
    // signed.
    for (char c : escaped) EXPECT_GE(static_cast<unsigned char>(c), 0x20u) << "raw control byte in the output";
    EXPECT_NE(escaped.find("\\b\\t\\n\\u000b\\f\\r\\u000e"), std::string::npos);
    EXPECT_EQ(escaped.substr(0, 6), "\\u0000");

    const std::string text = "{\"k\":\"" + escaped + "\"}";
    PresetJsonObject object;
    std::string error;
    PresetJsonReader reader(text);
    ASSERT_TRUE(reader.parse_object(object, error)) << error;
    // Parsing the escaped text must give back all 256 bytes in order.
    EXPECT_EQ(object["k"].text, all);
    // In plain text, only the quote and the backslash are escaped.
    EXPECT_EQ(escape_json_string("plain \"q\" \\"), "plain \\\"q\\\" \\\\");
}

}  // namespace
}  // namespace qh::io
