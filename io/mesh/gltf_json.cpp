/*
 * Finds keys in glTF JSON text by scanning bytes rather than building a tree, in two families that
 * share skip_space, read_int and quoted. The glb_json_* lookups take the first quoted occurrence
 * of a key and the first colon after it. The gltf_json_* lookups go through gltf_json_value, which
 * needs a colon right after the key and cuts out the whole value with value_end. The int, string,
 * number-array and object-array readers then parse that cut text. gltf_json_root_object_array
 * walks the root object's members with the same value cutting and falls back to the plain search.
 */
#include "io/mesh/gltf_json.h"

#include "io/codec/classic_numbers.h"

#include <algorithm>
#include <limits>

namespace qh::io {
namespace {

constexpr size_t npos = std::string::npos;

// isspace in the classic locale.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

size_t skip_space(const std::string& text, size_t pos) {
    while (pos < text.size() && is_space(text[pos])) ++pos;
    return pos;
}

// strtol in base 10 from pos, saturated to the 32-bit range.
bool read_int(const std::string& text, size_t pos, int32_t& out) {
    // Reads from the byte at pos to the end of the text. When no digits are read, end equals start
    // and out is left untouched. Out-of-range values saturate, so "4000000000" gives 2147483647.
    const char* start = text.c_str() + pos;
    char* end = nullptr;
    const long value = classic_strtol(start, &end);
    if (end == start) return false;
    out = int32_t(std::clamp<long>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    return true;
}

std::string quoted(const std::string& key) {
    return '"' + key + '"';
}

// Position of the first byte of the value after the first occurrence of the key and
// the first colon anywhere after it, or npos.
size_t glb_value_start(const std::string& text, const std::string& key) {
    const std::string needle = quoted(key);
    if (text.size() < needle.size()) return npos;
    const size_t found = text.find(needle);
    if (found == npos) return npos;
    const size_t after = found + needle.size();
    // A key that ends the text has no room for a colon or a value.
    if (after >= text.size()) return npos;
    const size_t colon = text.find(':', after);
    if (colon == npos) return npos;
    // Only white space after the colon also gives npos.
    const size_t value = skip_space(text, colon + 1);
    return value < text.size() ? value : npos;
}

}  // namespace

// ---- Static GLB reader family --------------------------------------------------------

bool glb_json_int(const std::string& text, const std::string& key, int32_t& out) {
    const size_t value = glb_value_start(text, key);
    return value != npos && read_int(text, value, out);
}

bool glb_json_string(const std::string& text, const std::string& key, std::string& out) {
    const size_t value = glb_value_start(text, key);
    // The value must open with a quote and have at least one byte after it. For "name": "ab", out
    // becomes ab.
    if (value == npos || text[value] != '"' || value + 1 >= text.size()) return false;
    const size_t close = text.find('"', value + 1);
    if (close == npos) return false;
    out = text.substr(value + 1, close - value - 1);
    return true;
}

size_t glb_json_match_bracket(const std::string& text, size_t pos, char open, char close) {
    if (pos >= text.size()) return npos;
    int64_t depth = 0;
    bool in_string = false;
    for (size_t i = pos; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            size_t backslashes = 0;
            // Counts the backslashes just before the quote. An even count, such as two, means the
            // quote is not escaped and so toggles string state.
            for (size_t j = i; j > 0 && text[j - 1] == '\\'; --j) ++backslashes;
            if (backslashes % 2 == 0) in_string = !in_string;
            continue;
        }
        if (in_string) continue;
        if (c == open) {
            ++depth;
        } else if (c == close) {
            if (--depth == 0) return i;
        }
    }
    return npos;
}

std::vector<std::string> glb_json_object_array(const std::string& text, const std::string& key) {
    std::vector<std::string> objects;
    const std::string needle = quoted(key);
    const size_t found = text.find(needle);
    // Also fails when the key is the last thing in the text, since no array can follow.
    if (found == npos || found + needle.size() >= text.size()) return objects;
    const size_t open = text.find('[', found + needle.size());
    if (open == npos) return objects;
    const size_t close = glb_json_match_bracket(text, open, '[', ']');
    if (close == npos) return objects;
    size_t cursor = open + 1;
    while (cursor < close) {
        const size_t brace = text.find('{', cursor);
        // Objects past the array's closing bracket are not taken, so the scan stays inside this
        // array.
        if (brace == npos || brace >= close) break;
        const size_t end = glb_json_match_bracket(text, brace, '{', '}');
        if (end == npos || end > close) break;
        // The cut text includes both braces, so callers can search it as one object.
        objects.push_back(text.substr(brace, end - brace + 1));
        cursor = end + 1;
    }
    return objects;
}

// ---- Animated reader family ----------------------------------------------------------

size_t gltf_json_match_bracket(const std::string& text, size_t pos, char open, char close) {
    if (pos >= text.size()) return npos;
    int64_t depth = 0;
    bool in_string = false;
    for (size_t i = pos; i < text.size(); ++i) {
        const char c = text[i];
        // A backslash skips the next byte even outside a string, so an escaped quote never toggles
        // string state.
        if (c == '\\') {
            ++i;  // the escaped byte is not inspected
            continue;
        }
        if (c == '"') {
            in_string = !in_string;
            continue;
        }
        if (in_string) continue;
        if (c == open) {
            ++depth;
        } else if (c == close) {
            if (--depth == 0) return i;
        }
    }
    return npos;
}

namespace {

// The end (one past the last byte) of the value starting at pos, by the cutting rules
// of gltf_json_value; npos when it does not end.
size_t value_end(const std::string& text, size_t pos) {
    // Callers pass pos < text.size(). The first byte decides the cutting rule.
    const char first = text[pos];
    if (first == '{' || first == '[') {
        const size_t close = gltf_json_match_bracket(text, pos, first, first == '{' ? '}' : ']');
        return close == npos ? npos : close + 1;
    }
    if (first == '"') {
        for (size_t i = pos + 1; i < text.size(); ++i) {
            if (text[i] == '\\') {
                ++i;
                continue;
            }
            if (text[i] == '"') return i + 1;
        }
        return npos;
    }
    // A bare word ends at a comma, a closing bracket or white space, so "12, " gives "12". A value
    // starting with a comma gives end == pos, an empty value.
    size_t end = pos;
    while (end < text.size() && text[end] != ',' && text[end] != '}' && text[end] != ']' && !is_space(text[end])) ++end;
    return end;
}

}  // namespace

std::string gltf_json_value(const std::string& text, const std::string& key) {
    const std::string needle = quoted(key);
    size_t found = text.find(needle);
    size_t colon = npos;
    // Skips occurrences with no colon after them, such as the key's name sitting in a string
    // array. The next search starts one byte later.
    while (found != npos) {
        const size_t after = skip_space(text, found + needle.size());
        if (after < text.size() && text[after] == ':') {
            colon = after;
            break;
        }
        found = text.find(needle, found + 1);
    }
    if (colon == npos) return {};
    const size_t start = skip_space(text, colon + 1);
    if (start >= text.size()) return {};
    const size_t end = value_end(text, start);
    // An unterminated object, array or string gives an empty result, which callers treat as not
    // found.
    return end == npos ? std::string() : text.substr(start, end - start);
}

bool gltf_json_int(const std::string& text, const std::string& key, int32_t& out) {
    const std::string value = gltf_json_value(text, key);
    // A bare word such as true has no digits, so the lookup fails and out keeps its value.
    return !value.empty() && read_int(value, 0, out);
}

bool gltf_json_string(const std::string& text, const std::string& key, std::string& out) {
    const std::string value = gltf_json_value(text, key);
    // The quotes are stripped but escapes inside are kept as written.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return false;
    out = value.substr(1, value.size() - 2);
    return true;
}

namespace {

// Walks the numbers of an array value; read(cursor, &end) converts one.
template <typename T, typename Read>
std::vector<T> number_array(const std::string& value, Read read) {
    std::vector<T> numbers;
    // Accepts only a value that opens with '[' and has more than that one byte.
    if (value.size() <= 1 || value[0] != '[') return numbers;
    size_t pos = 1;
    while (true) {
        // Commas and space, tab, newline and carriage return are separators. Any other byte that
        // does not start a number ends the list, so "[1, 2, x]" gives {1, 2} and "[[1]]" gives
        // nothing.
        while (pos < value.size() &&
               (value[pos] == ' ' || value[pos] == '\t' || value[pos] == '\n' || value[pos] == '\r' || value[pos] == ',')) {
            ++pos;
        }
        if (pos >= value.size() || value[pos] == ']') break;
        const char* start = value.c_str() + pos;
        char* end = nullptr;
        const T number = read(start, &end);
        if (end == start) break;
        numbers.push_back(number);
        // Moves past exactly the bytes the conversion used.
        pos += size_t(end - start);
    }
    return numbers;
}

}  // namespace

std::vector<float> gltf_json_float_array(const std::string& text, const std::string& key) {
    return number_array<float>(gltf_json_value(text, key), [](const char* s, char** end) { return classic_strtof(s, end); });
}

std::vector<int32_t> gltf_json_int_array(const std::string& text, const std::string& key) {
    return number_array<int32_t>(gltf_json_value(text, key), [](const char* s, char** end) {
        const long value = classic_strtol(s, end);
        // Saturates the same way read_int does.
        return int32_t(std::clamp<long>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    });
}

namespace {

// The objects inside an array value text, by the rules of gltf_json_object_array.
std::vector<std::string> split_object_array(const std::string& value) {
    std::vector<std::string> objects;
    if (value.size() <= 1 || value[0] != '[') return objects;
    // last is the index of the closing ']', so objects are looked for only inside the array.
    const size_t last = value.size() - 1;
    size_t pos = 1;
    while (pos < last) {
        if (value[pos] != '{') {
            ++pos;
            continue;
        }
        const size_t end = gltf_json_match_bracket(value, pos, '{', '}');
        if (end == npos) break;
        objects.push_back(value.substr(pos, end - pos + 1));
        pos = end + 1;
        // Stops once the cursor reaches the closing bracket.
        if (pos >= last) break;
    }
    return objects;
}

}  // namespace

std::vector<std::string> gltf_json_object_array(const std::string& text, const std::string& key) {
    return split_object_array(gltf_json_value(text, key));
}

namespace {

// The value text of the root object's member `key`. walked is false when the root could
// not be walked as an object (the caller then falls back to the plain search).
std::string root_member(const std::string& text, const std::string& key, bool& walked) {
    // Stays false on every malformed path. Only the closing brace and a matched member set it
    // true.
    walked = false;
    size_t pos = skip_space(text, 0);
    if (pos >= text.size() || text[pos] != '{') return {};
    pos = skip_space(text, pos + 1);
    while (pos < text.size()) {
        if (text[pos] == '}') {
            walked = true;
            return {};
        }
        if (text[pos] != '"') return {};
        const size_t name_end = value_end(text, pos);
        if (name_end == npos) return {};
        // The name length leaves out both quotes, so for "nodes" five bytes are compared. Escaped
        // names are compared byte for byte as written.
        const bool match = text.compare(pos + 1, name_end - pos - 2, key) == 0;
        pos = skip_space(text, name_end);
        if (pos >= text.size() || text[pos] != ':') return {};
        pos = skip_space(text, pos + 1);
        if (pos >= text.size()) return {};
        const size_t end = value_end(text, pos);
        // An empty bare value, as in "a": , means the root cannot be walked.
        if (end == npos || end == pos) return {};
        if (match) {
            walked = true;
            return text.substr(pos, end - pos);
        }
        pos = skip_space(text, end);
        // The comma is optional, so members separated only by white space are also walked.
        if (pos < text.size() && text[pos] == ',') pos = skip_space(text, pos + 1);
    }
    // Text that ends before the root's closing brace leaves walked false, and the caller falls
    // back to the plain search.
    return {};
}

}  // namespace

std::vector<std::string> gltf_json_root_object_array(const std::string& text, const std::string& key) {
    bool walked = false;
    const std::string value = root_member(text, key, walked);
    if (!walked) return gltf_json_object_array(text, key);
    // When the root was walked but has no such member, the value is empty and the result is an
    // empty list. It never falls back to a nested list such as a scene's "nodes".
    return split_object_array(value);
}

}  // namespace qh::io
