// Contents
//   1. The member table
//   2. Defaults and the style block
//   3. Location
//   4. Reading: key lookup and values
//   5. Writing: text form and the file

#include "app/settings.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <locale>
#include <sstream>

#include "io/codec/classic_numbers.h"
#include "io/file_replace.h"
#include "io/regular_file.h"
#include "ui/translations.h"

namespace qh::ui {

namespace fs = std::filesystem;

// ---- 1. The member table -------------------------------------------------------------

namespace {

// Selects how read_member parses a row and how to_json writes it: boolean as the words true/false,
// integer read as 64 bits and then clamped into an int32_t member, real as a float clamped in
// float.
enum class Kind { boolean, integer, real };

// One scalar member of the file, in file order. `language` and the bindings have
// rules of their own and are handled apart.
struct MemberRow {
    // The key in the file, produced by QH_MEMBER's stringizing, so it is always the member's own
    // name.
    const char* key;
    Kind kind;
    // Byte offset from offsetof; member<T> adds it to the object's address, so T must be the
    // member's real type: bool for boolean, int32_t for integer, float for real.
    size_t offset;
    // Inclusive range applied only when reading; to_json writes whatever the member holds. Boolean
    // rows carry 0..1 but never use it.
    double low;
    double high;
};

// Because the key is #name, renaming a member also renames its key, and a file that still has the
// old key reads back the default for it.
#define QH_MEMBER(name, kind, low, high) {#name, kind, offsetof(AppSettings, name), low, high}
// Row order is the order to_json writes the keys; reading looks up each key on its own, so the
// order of keys in a file does not matter.
const MemberRow kMembers[] = {
    QH_MEMBER(default_backend, Kind::integer, 0, 1),
    QH_MEMBER(auto_save_minutes, Kind::integer, 0, 60),
    QH_MEMBER(show_hud, Kind::boolean, 0, 1),
    QH_MEMBER(show_grid, Kind::boolean, 0, 1),
    QH_MEMBER(show_gizmos, Kind::boolean, 0, 1),
    QH_MEMBER(live_paused_lookdev, Kind::boolean, 0, 1),
    QH_MEMBER(auto_pause_unfocused, Kind::boolean, 0, 1),
    QH_MEMBER(viewport_res_scale, Kind::real, 0.5, 1.25),
    QH_MEMBER(vsync, Kind::boolean, 0, 1),
    QH_MEMBER(fps_cap, Kind::integer, 0, 240),
    QH_MEMBER(raymarch_quality, Kind::real, 0.4, 1.6),
    QH_MEMBER(deep_shadows, Kind::boolean, 0, 1),
    QH_MEMBER(default_shading_mode, Kind::integer, 0, 3),
    QH_MEMBER(default_view_transform, Kind::integer, 0, 3),
    QH_MEMBER(camera_orbit_sens, Kind::real, 0.25, 3.0),
    QH_MEMBER(camera_pan_sens, Kind::real, 0.25, 3.0),
    QH_MEMBER(camera_zoom_sens, Kind::real, 0.25, 3.0),
    QH_MEMBER(invert_orbit_y, Kind::boolean, 0, 1),
    QH_MEMBER(gizmo_scale, Kind::real, 0.5, 2.0),
    QH_MEMBER(ui_scale, Kind::real, 0.75, 2.5),
    QH_MEMBER(font_scale, Kind::real, 0.85, 1.6),
    QH_MEMBER(reduced_motion, Kind::boolean, 0, 1),
    QH_MEMBER(high_contrast_borders, Kind::boolean, 0, 1),
    QH_MEMBER(wcag_aaa_text, Kind::boolean, 0, 1),
    QH_MEMBER(colorblind_mode, Kind::integer, 0, 3),
    QH_MEMBER(dyslexia_spacing, Kind::boolean, 0, 1),
    QH_MEMBER(thick_focus_rings, Kind::boolean, 0, 1),
    QH_MEMBER(large_hit_targets, Kind::boolean, 0, 1),
    QH_MEMBER(verbose_tooltips, Kind::boolean, 0, 1),
    QH_MEMBER(heatmap_palette, Kind::integer, 0, 1),
    QH_MEMBER(default_grid_preset, Kind::integer, 0, 2),
    QH_MEMBER(default_substeps, Kind::integer, 1, 6),
    QH_MEMBER(cpu_threads_override, Kind::integer, 0, 64),
};
#undef QH_MEMBER

// Used with T picked from row.kind, as read_member and to_json do.
template <typename T>
T& member(AppSettings& settings, const MemberRow& row) {
    return *reinterpret_cast<T*>(reinterpret_cast<char*>(&settings) + row.offset);
}
template <typename T>
const T& member(const AppSettings& settings, const MemberRow& row) {
    return *reinterpret_cast<const T*>(reinterpret_cast<const char*>(&settings) + row.offset);
}

}  // namespace

// ---- 2. Defaults and the style block ---------------------------------------------------

AppSettings::AppSettings() { reset_to_defaults(); }

// Assigns from the DefaultsTag constructor rather than the default one, which calls this function,
// so there is no recursion; the defaults then take keybind preset 0's bindings.
void AppSettings::reset_to_defaults() {
    *this = AppSettings(DefaultsTag{});
    apply_keybind_preset(0);
}

namespace {

// The style block's fields, which the settings and the style options name alike.
template <class From, class To>
void copy_style_fields(const From& from, To& to) {
    // The same template copies in both directions because both types name these fields alike; a
    // new style field must be added here to travel either way.
    to.ui_scale = from.ui_scale;
    to.font_scale = from.font_scale;
    to.reduced_motion = from.reduced_motion;
    to.high_contrast_borders = from.high_contrast_borders;
    to.wcag_aaa_text = from.wcag_aaa_text;
    to.colorblind_mode = from.colorblind_mode;
    to.dyslexia_spacing = from.dyslexia_spacing;
    to.thick_focus_rings = from.thick_focus_rings;
    to.large_hit_targets = from.large_hit_targets;
    to.verbose_tooltips = from.verbose_tooltips;
    to.heatmap_palette = from.heatmap_palette;
}

}  // namespace

void copy_style_block(const AppSettings& from, UiStyleOptions& to) { copy_style_fields(from, to); }

void copy_style_block(const UiStyleOptions& from, AppSettings& to) { copy_style_fields(from, to); }

// ---- 3. Location -------------------------------------------------------------------------

namespace {

// The length Windows gives a text: UTF-16 code units, so characters beyond the
// basic plane count twice; bytes that are not UTF-8 count one each.
size_t utf16_length(std::string_view text) {
    // Counts one UTF-16 unit per code point and two for a four-byte one. For example "é" (C3 A9)
    // gives 1, a character that needs four bytes gives 2, and a stray 0x80 gives 1.
    size_t units = 0;
    for (size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        size_t length = 1;
        if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
        } else if (lead >= 0xE0) {
            length = 3;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        }
        // A sequence that runs past the end, or a following byte that is not 10xxxxxx, falls back
        // to length 1, so counting resumes at the very next byte.
        bool well_formed = i + length <= text.size();
        for (size_t k = 1; well_formed && k < length; ++k) {
            well_formed = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        }
        if (!well_formed) length = 1;
        units += (length == 4) ? 2 : 1;
        i += length;
    }
    return units;
}

}  // namespace

// With APPDATA null or empty, an empty working_directory gives the relative path "Quellhaven".
fs::path settings_folder_for(const char* appdata, const fs::path& working_directory) {
    // The settings folder follows APPDATA exactly; a value Windows would not fit in
    // its 260-unit buffer counts as missing.
    if (appdata == nullptr || appdata[0] == '\0' || utf16_length(appdata) >= 260) {
        return working_directory / "Quellhaven";
    }
    return fs::path(appdata) / "Quellhaven";
}

fs::path settings_file_path() {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    // If current_path fails, the fallback folder becomes relative and resolves against whatever
    // the working directory is when the file is opened.
    return settings_folder_for(std::getenv("APPDATA"), ec ? fs::path() : cwd) / "settings.json";
}

// ---- 4. Reading: key lookup and values ---------------------------------------------------

namespace {

constexpr std::string_view::size_type npos = std::string_view::npos;

// Where the value of `"key":` starts in `text`, or npos. Only the first occurrence of
// the quoted key counts; blanks after the colon are skipped (for integers also line
// ends).
size_t value_position(std::string_view text, std::string_view key, bool skip_line_ends) {
    // The key is matched with its quotes, so "k" never matches inside "keybinds". Only the first
    // match counts, even when it lies inside a nested object.
    std::string pattern;
    pattern.reserve(key.size() + 2);
    pattern += '"';
    pattern += key;
    pattern += '"';
    const size_t at = text.find(pattern);
    // A key at the very end of the text has no room for a value.
    if (at == npos || at + pattern.size() >= text.size()) return npos;
    // Takes the first colon after the key, whatever lies between them.
    const size_t colon = text.find(':', at + pattern.size());
    if (colon == npos || colon + 1 >= text.size()) return npos;
    size_t p = colon + 1;
    while (p < text.size()) {
        const char c = text[p];
        const bool blank = c == ' ' || c == '\t' || (skip_line_ends && (c == '\r' || c == '\n'));
        if (!blank) break;
        ++p;
    }
    // Returning npos for a position at the end lets every caller index text[p] without a bounds
    // check.
    return p < text.size() ? p : npos;
}

bool read_bool(std::string_view text, std::string_view key, bool& out) {
    const size_t p = value_position(text, key, false);
    if (p == npos) return false;
    // Matches a prefix only, so "trueish" reads as true. Any other value returns false and leaves
    // out unchanged.
    if (text.substr(p, 4) == "true") {
        out = true;
        return true;
    }
    if (text.substr(p, 5) == "false") {
        out = false;
        return true;
    }
    return false;
}

bool read_float(std::string_view text, std::string_view key, float& out) {
    const size_t p = value_position(text, key, false);
    if (p == npos) return false;
    const char first = text[p];
    // A leading '+' or a quoted number is rejected, and the member keeps its value.
    if (!(std::isdigit(static_cast<unsigned char>(first)) || first == '-' || first == '.')) return false;
    // Copies at most 32 characters into a null-terminated string, since the view need not end in
    // one and the parse must stop inside the text.
    const std::string number(text.substr(p, 32));
    char* end = nullptr;
    const float value = io::classic_strtof(number.c_str(), &end);
    // When nothing is parsed, or the result is NaN or infinite, the value is dropped.
    if (end == number.c_str() || !std::isfinite(value)) return false;
    out = value;
    return true;
}

// The value as a 64-bit integer, so that clamping happens before any narrowing.
bool read_integer(std::string_view text, std::string_view key, int64_t& out) {
    // Parsing stops at the first non-digit, so "1.5" reads 1.
    const size_t p = value_position(text, key, true);
    if (p == npos) return false;
    const char first = text[p];
    if (!(std::isdigit(static_cast<unsigned char>(first)) || first == '-')) return false;
    const std::string number(text.substr(p, 32));
    char* end = nullptr;
    const long value = io::classic_strtol(number.c_str(), &end);
    if (end == number.c_str()) return false;
    out = static_cast<int64_t>(value);
    return true;
}

// A quoted value with backslashes taking the next character literally.
bool read_string(std::string_view text, std::string_view key, std::string& out) {
    const size_t p = value_position(text, key, false);
    if (p == npos || text[p] != '"') return false;
    std::string value;
    for (size_t i = p + 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            if (++i >= text.size()) return false;
            value += text[i];
        } else if (text[i] == '"') {
            out = std::move(value);
            return true;
        } else {
            value += text[i];
        }
    }
    return false;
}

// For example auto_save_minutes at 1000000000000 becomes 60 and -5 becomes 0; the narrowing to
// int32_t comes only after the clamp, so it cannot overflow for these ranges.
int32_t clamp_to(int64_t value, double low, double high) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(value, static_cast<int64_t>(low), static_cast<int64_t>(high)));
}

// A missing or malformed key leaves the member as it was; after parse_json's reset, that is its
// default.
void read_member(std::string_view text, const MemberRow& row, AppSettings& settings) {
    switch (row.kind) {
        case Kind::boolean: {
            bool value = false;
            if (read_bool(text, row.key, value)) member<bool>(settings, row) = value;
            break;
        }
        case Kind::integer: {
            int64_t value = 0;
            if (read_integer(text, row.key, value)) {
                member<int32_t>(settings, row) = clamp_to(value, row.low, row.high);
            }
            break;
        }
        case Kind::real: {
            float value = 0.0f;
            if (read_float(text, row.key, value)) {
                member<float>(settings, row) = std::clamp(value, static_cast<float>(row.low),
                                                          static_cast<float>(row.high));
            }
            break;
        }
    }
}

// The "keybinds" object: per action the first entry at or after the object's key,
// "k" a key code 0..666 and "m" the modifier bits (1 Ctrl, 2 Shift, 4 Alt).
void read_keybinds(std::string_view text, AppSettings& settings) {
    // Ten is the length of "\"keybinds\"" with its quotes, so shorter text cannot hold it.
    if (text.size() < 10) return;
    const size_t start = text.find("\"keybinds\"");
    if (start == npos) return;
    for (int32_t action = 0; action < KEY_ACTION_COUNT; ++action) {
        const std::string pattern = std::string("\"") + keybind_action_id(action) + "\"";
        if (text.size() - start < pattern.size()) continue;
        // Searching starts at the keybinds key. An action without an entry keeps the preset's
        // binding.
        const size_t at = text.find(pattern, start);
        if (at == npos) continue;
        // The entry ends at the first '}' after the id, so "k" and "m" are looked up only inside
        // this action's braces.
        const size_t close = text.find('}', at + pattern.size());
        if (close == npos) continue;
        const std::string_view entry = text.substr(at, close - at + 1);
        KeyBinding& binding = settings.keybinds[static_cast<size_t>(action)];
        int64_t value = 0;
        // A key code outside 0..666 keeps the current key, while "m" is still applied.
        if (read_integer(entry, "k", value) && value >= 0 && value <= 666) {
            binding.key = static_cast<int32_t>(value);
        }
        // Only the three low bits count; for example m = 5 sets Ctrl and Alt and clears Shift.
        if (read_integer(entry, "m", value)) {
            binding.ctrl = (value & 1) != 0;
            binding.shift = (value & 2) != 0;
            binding.alt = (value & 4) != 0;
        }
    }
}

}  // namespace

// Text without any '{' returns false and changes nothing. Otherwise every setting resets first, so
// keys the text lacks fall back to defaults, not to earlier values.
bool AppSettings::parse_json(std::string_view text) {
    if (text.empty() || text.find('{') == npos) return false;
    reset_to_defaults();
    std::string code;
    if (read_string(text, "language", code)) language = language_from_code(code.c_str());
    int64_t preset = 0;
    // The preset runs before read_keybinds, so per-action entries in the file override the
    // preset's bindings. Its value is clamped to 0..2.
    if (read_integer(text, "keybind_preset", preset)) apply_keybind_preset(clamp_to(preset, 0, 2));
    for (const MemberRow& row : kMembers) read_member(text, row, *this);
    read_keybinds(text, *this);
    return true;
}

bool AppSettings::load(const fs::path& path) {
    // A regular file only: a FIFO in its place would hold start-up until a writer came.
    uint64_t size = 0;
    std::ifstream file;
    // The file is opened only when regular_file_size succeeds. On any failure load returns false
    // and the settings stay as they were, because parse_json never runs.
    if (io::regular_file_size(path, size)) file.open(path, std::ios::binary);
    if (!file.is_open()) return false;
    std::ostringstream content;
    content << file.rdbuf();
    // A read error discards the partial content instead of parsing it.
    if (file.bad()) return false;
    return parse_json(content.str());
}

// ---- 5. Writing: text form and the file ---------------------------------------------------

std::string AppSettings::to_json() const {
    std::ostringstream out;
    // The classic locale writes '.' decimals and no digit grouping, the only form read_float and
    // read_integer accept.
    out.imbue(std::locale::classic());
    out << "{\n";
    out << "  \"language\": \"" << language_code(language) << "\",\n";
    out << "  \"keybind_preset\": " << keybind_preset << ",\n";
    // Every member line ends in a comma, because the keybinds object always follows.
    for (const MemberRow& row : kMembers) {
        out << "  \"" << row.key << "\": ";
        switch (row.kind) {
            case Kind::boolean: out << (member<bool>(*this, row) ? "true" : "false"); break;
            case Kind::integer: out << member<int32_t>(*this, row); break;
            case Kind::real: out << member<float>(*this, row); break;
        }
        out << ",\n";
    }
    out << "  \"keybinds\": {\n";
    for (int32_t action = 0; action < KEY_ACTION_COUNT; ++action) {
        const KeyBinding& b = keybinds[static_cast<size_t>(action)];
        // This is the inverse of read_keybinds' bits, so a save and a load give back the same
        // flags.
        const int mask = (b.ctrl ? 1 : 0) + (b.shift ? 2 : 0) + (b.alt ? 4 : 0);
        // The last action is written without a trailing comma.
        out << "    \"" << keybind_action_id(action) << "\": {\"k\": " << b.key
            << ", \"m\": " << mask << "}" << (action + 1 < KEY_ACTION_COUNT ? ",\n" : "\n");
    }
    out << "  }\n}\n";
    return out.str();
}

bool write_settings_file(const fs::path& path, const std::string& text,
                         const SettingsTextWriter& write) {
    std::error_code ec;
    const fs::path folder = path.parent_path();
    // A failure to create the folder is ignored; the open that follows then fails and the function
    // returns false.
    if (!folder.empty()) fs::create_directories(folder, ec);
    // A save that a kill cut short in an earlier run left its temporary behind.
    io::remove_stale_temporaries(path);
    io::ReplacingFile file;
    if (!file.open(path)) return false;
    write(file.stream, text);
    // The result is true only when finish reports Ok; the writer callback itself reports nothing.
    return file.finish() == io::ReplaceFileResult::Ok;
}

bool AppSettings::save(const fs::path& path) const {
    // Sends the whole text unchanged; the callback parameter lets write_settings_file be given
    // another writer.
    return write_settings_file(path, to_json(),
                               [](std::ostream& out, const std::string& text) { out << text; });
}

}  // namespace qh::ui
