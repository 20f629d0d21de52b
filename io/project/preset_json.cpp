/*
 * Parses the text of a scene preset as one strict JSON object and reads typed members from the
 * result. PresetJsonReader walks a single cursor through the borrowed text. parse_object handles
 * the top level and calls parse_string for keys and parse_value for values; parse_value recurses
 * into arrays and nested objects only to check their syntax. Each parse step starts at the cursor
 * and leaves it just past what it consumed, so callers skip whitespace between steps. The getters
 * look members up in the finished map and report a wrong kind through a shared flag, while
 * escape_json_string serves the writing side.
 */
#include "io/project/preset_json.h"

#include <cerrno>
#include <cfloat>
#include <cmath>

#include "io/codec/classic_numbers.h"
#include "io/codec/json_escape.h"

namespace qh::io {
namespace {

// Deepest depth parse_value accepts. A value at depth 33 fails at once, before its text is read,
// so a long run of '[' stops after 34 nested calls.
constexpr int32_t kMaxNestingDepth = 32;

// Stores the message and returns false, so each parse step can end with a single return fail(...).
bool fail(std::string& error, const char* message) {
    error = message;
    return false;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Value of one hexadecimal digit in either case, or -1 for any other byte; parse_string treats -1
// as an invalid escape.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Encodes a code unit below 0x10000 as one to three UTF-8 bytes; four hex digits cannot exceed
// 0xFFFF, so no four-byte form is needed. For example, 0xE9 takes the two-byte branch and gives
// 0xC0|3 = 0xC3 and then 0x80|0x29 = 0xA9.
void append_utf8(std::string& out, uint32_t unit) {
    if (unit < 0x80) {
        out += static_cast<char>(unit);
    } else if (unit < 0x800) {
        out += static_cast<char>(0xC0 | (unit >> 6));
        out += static_cast<char>(0x80 | (unit & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (unit >> 12));
        out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (unit & 0x3F));
    }
}

// The key as it may appear in a message: the message reaches logs and the status
// line, so control bytes (terminal escapes among them) are shown, not sent.
std::string printable_key(const std::string& key) {
    static const char kHex[] = "0123456789abcdef";
    std::string shown;
    shown.reserve(key.size());
    for (char c : key) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            shown += "\\u00";
            shown += kHex[u >> 4];
            shown += kHex[u & 0xF];
        } else {
            shown += c;
        }
    }
    return shown;
}

// True when `word` of `length` bytes begins at `at`. The size check comes first, so compare never
// reads past the end. It assumes `at` is not beyond the text, which parse_value ensures by
// checking the cursor first.
bool starts_with_at(const std::string& text, size_t at, const char* word, size_t length) {
    return text.size() - at >= length && text.compare(at, length, word) == 0;
}

}  // namespace

void PresetJsonReader::skip_whitespace() {
    while (cursor < text.size()) {
        const char c = text[cursor];
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return;
        ++cursor;
    }
}

// Resets the cursor and clears the map, so the same reader can parse its text again from the
// start.
bool PresetJsonReader::parse_object(PresetJsonObject& out, std::string& error) {
    out.clear();
    cursor = 0;
    // A three-byte UTF-8 byte-order mark is stepped over only when it sits exactly at offset 0.
    if (text.size() > 2 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
        cursor = 3;
    }
    skip_whitespace();
    if (cursor >= text.size() || text[cursor] != '{') return fail(error, "Expected '{' at start of JSON object");
    ++cursor;
    skip_whitespace();
    // An empty top-level object is accepted only as {} followed by nothing but whitespace.
    if (cursor < text.size() && text[cursor] == '}') {
        ++cursor;
        skip_whitespace();
        if (cursor == text.size()) return true;
        return fail(error, "Unexpected trailing data after JSON object");
    }
    // Each round reads a key, a colon and a value, then ends on '}' or continues after ','. A
    // comma followed by '}' fails in parse_string, so trailing commas are refused.
    for (;;) {
        skip_whitespace();
        std::string key;
        if (!parse_string(key, error)) return false;
        skip_whitespace();
        if (cursor >= text.size() || text[cursor] != ':') {
            error = "Expected ':' after JSON key '" + printable_key(key) + "'";
            return false;
        }
        ++cursor;
        skip_whitespace();
        PresetJsonValue value;
        // Member values start at depth 0, and containers inside them count up from there.
        if (!parse_value(value, error, 0)) return false;
        out.insert_or_assign(std::move(key), std::move(value));

        skip_whitespace();
        if (cursor >= text.size()) return fail(error, "Unterminated JSON object");
        const char c = text[cursor];
        if (c == '}') {
            ++cursor;
            skip_whitespace();
            // Anything but whitespace after the closing brace fails, so a text holding two objects
            // is refused.
            if (cursor == text.size()) return true;
            return fail(error, "Unexpected trailing characters after JSON object");
        }
        if (c != ',') return fail(error, "Expected ',' or '}' in JSON object");
        ++cursor;
    }
}

bool PresetJsonReader::parse_value(PresetJsonValue& out, std::string& error, int32_t depth) {
    if (depth > kMaxNestingDepth) return fail(error, "JSON nesting too deep");
    skip_whitespace();
    if (cursor >= text.size()) return fail(error, "Unexpected end of JSON");
    const char c = text[cursor];
    if (c == '"') {
        out.kind = PresetJsonKind::String;
        return parse_string(out.text, error);
    }
    if (c == '-' || is_digit(c)) {
        out.kind = PresetJsonKind::Number;
        return parse_number(out.number, error);
    }
    // Only the letters are compared: what follows them is the caller's to judge.
    if (starts_with_at(text, cursor, "true", 4)) {
        out.kind = PresetJsonKind::Bool;
        out.flag = true;
        cursor += 4;
        return true;
    }
    if (starts_with_at(text, cursor, "false", 5)) {
        out.kind = PresetJsonKind::Bool;
        out.flag = false;
        cursor += 5;
        return true;
    }
    if (starts_with_at(text, cursor, "null", 4)) {
        out.kind = PresetJsonKind::Null;
        cursor += 4;
        return true;
    }
    // Array elements are parsed into a local value and dropped; only the syntax and the depth
    // limit are enforced.
    if (c == '[') {
        out.kind = PresetJsonKind::Composite;
        ++cursor;
        skip_whitespace();
        if (cursor < text.size() && text[cursor] == ']') {
            ++cursor;
            return true;
        }
        // Empty arrays are handled above. A ',' followed by ']' therefore reaches parse_value for
        // a new element and fails as an unexpected token.
        for (;;) {
            PresetJsonValue element;
            if (!parse_value(element, error, depth + 1)) return false;
            skip_whitespace();
            if (cursor >= text.size()) return fail(error, "Unterminated JSON array");
            if (text[cursor] == ']') {
                ++cursor;
                return true;
            }
            if (text[cursor] != ',') return fail(error, "Expected ',' or ']' in JSON array");
            ++cursor;
        }
    }
    if (c == '{') {
        out.kind = PresetJsonKind::Composite;
        ++cursor;
        skip_whitespace();
        if (cursor < text.size() && text[cursor] == '}') {
            ++cursor;
            return true;
        }
        // Keys of a nested object are read into one reused string and discarded, so duplicate keys
        // there go unnoticed because nothing is stored.
        skip_whitespace();
        std::string key;
        if (!parse_string(key, error)) return false;
        for (;;) {
            skip_whitespace();
            if (cursor >= text.size() || text[cursor] != ':') return fail(error, "Expected ':' in nested JSON object");
            ++cursor;
            PresetJsonValue member;
            if (!parse_value(member, error, depth + 1)) return false;
            skip_whitespace();
            if (cursor >= text.size()) return fail(error, "Unterminated nested JSON object");
            if (text[cursor] == '}') {
                ++cursor;
                return true;
            }
            if (text[cursor] != ',') return fail(error, "Expected ',' or '}' in nested JSON object");
            ++cursor;
            skip_whitespace();
            if (!parse_string(key, error)) return false;
        }
    }
    // Reached for any other first byte, such as a '+' sign, a leading '.', or a bare word other
    // than true, false or null.
    return fail(error, "Unexpected JSON token");
}

// On success the cursor sits past the closing quote and `out` holds the decoded bytes. On failure
// `out` keeps what was decoded so far.
bool PresetJsonReader::parse_string(std::string& out, std::string& error) {
    if (cursor >= text.size() || text[cursor] != '"') return fail(error, "Expected JSON string");
    ++cursor;
    out.clear();
    for (;;) {
        if (cursor >= text.size()) return fail(error, "Unterminated JSON string");
        const char c = text[cursor++];
        if (c == '"') return true;
        // Raw bytes below 0x20 are refused, but DEL and bytes of 0x80 and above are copied
        // unchanged, since no UTF-8 check is made.
        if (static_cast<unsigned char>(c) < 0x20) return fail(error, "Unescaped control character in JSON string");
        if (c != '\\') {
            out += c;
            continue;
        }
        if (cursor >= text.size()) return fail(error, "Truncated escape sequence in JSON string");
        const char letter = text[cursor++];
        switch (letter) {
            case '"':
            case '/':
            case '\\': out += letter; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                if (text.size() - cursor < 4) return fail(error, "Truncated \\uXXXX escape in JSON string");
                uint32_t unit = 0;
                for (int i = 0; i < 4; ++i) {
                    const int digit = hex_value(text[cursor++]);
                    if (digit < 0) return fail(error, "Invalid hex digit in \\uXXXX escape");
                    unit = unit << 4 | static_cast<uint32_t>(digit);
                }
                append_utf8(out, unit);
                break;
            }
            default: return fail(error, "Invalid escape sequence in JSON string");
        }
    }
}

// Checks the JSON number grammar by hand before converting. Forms that strtod would accept, such
// as a leading '+', hex digits, inf or nan, therefore never reach the conversion.
bool PresetJsonReader::parse_number(double& out, std::string& error) {
    const size_t start = cursor;
    const auto digit_here = [&] { return cursor < text.size() && is_digit(text[cursor]); };
    const auto skip_digits = [&] {
        while (digit_here()) ++cursor;
    };
    // A lone '-' fails, as does '-' followed by a non-digit such as '-.5'.
    if (cursor < text.size() && text[cursor] == '-') ++cursor;
    if (cursor >= text.size()) return fail(error, "Invalid JSON number");
    if (text[cursor] == '0') {
        ++cursor;  // a leading zero stands alone: "012" is the number 0 and then "12"
    } else if (text[cursor] >= '1' && text[cursor] <= '9') {
        skip_digits();
    } else {
        return fail(error, "Invalid JSON number");
    }
    // A fraction needs at least one digit: 1. fails while 1.0 passes.
    if (cursor < text.size() && text[cursor] == '.') {
        ++cursor;
        if (!digit_here()) return fail(error, "Invalid fractional JSON number");
        skip_digits();
    }
    // The exponent takes an optional sign and at least one digit. The text -0.5e+3 is read through
    // all three parts and converts to -500.
    if (cursor < text.size() && (text[cursor] == 'e' || text[cursor] == 'E')) {
        ++cursor;
        if (cursor < text.size() && (text[cursor] == '+' || text[cursor] == '-')) ++cursor;
        if (!digit_here()) return fail(error, "Invalid exponent in JSON number");
        skip_digits();
    }
    // Converting a copy of exactly the number's bytes: converting in place would let
    // strtod run on past the grammar's end (it would read "012" as twelve).
    const std::string digits = text.substr(start, cursor - start);
    char* end = nullptr;
    const double value = classic_strtod(digits.c_str(), &end);
    // A range error includes subnormal results such as 1e-310, which glibc reports
    // as an underflow: those fail too.
    if (end != digits.c_str() + digits.size() || errno == ERANGE || !std::isfinite(value)) {
        return fail(error, "Non-finite or out-of-range JSON number");
    }
    // `out` is written only after every check passes, so a failed number leaves it as it was.
    out = value;
    return true;
}

namespace {

// Gives a pointer into the map, which stays valid while the map is not modified.
const PresetJsonValue* find_value(const PresetJsonObject& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &found->second;
}

}  // namespace

// A present string is copied into `out`. A present value of any other kind only raises `bad`, so
// the caller can collect all kind errors before judging.
bool json_get_string(const PresetJsonObject& object, const char* key, std::string& out, bool& bad) {
    const PresetJsonValue* value = find_value(object, key);
    if (!value) return false;
    if (value->kind != PresetJsonKind::String) {
        bad = true;
        return false;
    }
    out = value->text;
    return true;
}

bool json_get_bool(const PresetJsonObject& object, const char* key, bool& out, bool& bad) {
    const PresetJsonValue* value = find_value(object, key);
    if (!value) return false;
    if (value->kind != PresetJsonKind::Bool) {
        bad = true;
        return false;
    }
    out = value->flag;
    return true;
}

bool json_get_float(const PresetJsonObject& object, const char* key, float& out, bool& bad) {
    const PresetJsonValue* value = find_value(object, key);
    if (!value) return false;
    // Doubles below this bound round to a finite float; from it on they round to an
    // infinity (half a float ulp above FLT_MAX, where ties go up).
    const double float_limit = static_cast<double>(FLT_MAX) + std::ldexp(1.0, 103);
    // NaN also fails the `<` test, so it is refused along with the out-of-range numbers. For
    // example, 3.5e38 lies above the limit and sets bad.
    if (value->kind != PresetJsonKind::Number || !(std::fabs(value->number) < float_limit)) {
        bad = true;
        return false;
    }
    // Values between FLT_MAX and the limit are brought down to FLT_MAX before the cast, keeping
    // their sign, so the stored float is always finite.
    const double magnitude = std::fmin(std::fabs(value->number), static_cast<double>(FLT_MAX));
    out = static_cast<float>(std::copysign(magnitude, value->number));
    return true;
}

// Reserves a little extra room for escapes. Each byte goes through append_json_escaped_byte, which
// decides how it is written.
std::string escape_json_string(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size() + 8);
    for (char c : text) append_json_escaped_byte(escaped, c);
    return escaped;
}

}  // namespace qh::io
