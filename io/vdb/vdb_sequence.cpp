/*
 * Finds the sibling frames of a numbered .vdb file by splitting its stem at the last run of digits
 * and matching every .vdb file in the same folder against the same prefix and suffix. It then
 * sorts the matches by their parsed frame number. Grid names are mapped to atlas channels by
 * ordered substring tests and exact-name tests. A file summary comes from running the full reader
 * and copying a few figures from each grid. The lowercasing helper touches only ASCII letters, and
 * nothing here keeps state between calls.
 */
#include "io/vdb/vdb_sequence.h"

#include "io/vdb/vdb_reader.h"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <utility>

namespace qh::io {

namespace {

// Only A to Z change; every other byte passes through unchanged, so the result does not depend on
// the locale.
std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return lower;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The frame number of a file name in the sequence, or false when it is none.
bool frame_of(const std::string& stem, const std::string& prefix, const std::string& suffix, int64_t& frame) {
    // At least one character must sit between prefix and suffix. With prefix "smoke_" and suffix
    // "", the stem "smoke_" fails here.
    if (stem.size() < prefix.size() + suffix.size() + 1) return false;
    if (stem.compare(0, prefix.size(), prefix) != 0) return false;
    if (stem.compare(stem.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
    const char* first = stem.data() + prefix.size();
    const char* last = stem.data() + stem.size() - suffix.size();
    // from_chars alone would accept a leading minus sign, so this digit check rejects stems such
    // as "smoke_-3".
    if (!std::all_of(first, last, is_digit)) return false;
    // With prefix "smoke_" and suffix "", the stem "smoke_0042" gives 42. "smoke_42" also gives
    // 42; the two tie and are then ordered by path.
    const auto [end, result] = std::from_chars(first, last, frame);
    return result == std::errc() && end == last;  // too long for i64: not a frame
}

}  // namespace

std::vector<std::filesystem::path> scan_vdb_sequence(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (path.empty() || !fs::exists(path, ec) || ec) return {};
    const std::string stem = path.stem().string();
    // An existing file without a .vdb extension is returned alone, and no folder scan is done.
    if (ascii_lower(path.extension().string()) != ".vdb") return {path};

    // For "cache_0010" the run is "0010", the prefix is "cache_" and the suffix is empty. For
    // "fire.0012_v2" the last run is the "2", so the prefix becomes "fire.0012_v".
    const size_t last_digit = stem.find_last_of("0123456789");
    if (last_digit == std::string::npos) return {path};
    size_t run_start = last_digit;
    while (run_start > 0 && is_digit(stem[run_start - 1])) --run_start;
    const std::string prefix = stem.substr(0, run_start);
    const std::string suffix = stem.substr(last_digit + 1);

    // A bare file name is looked up in the current directory.
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::vector<std::pair<int64_t, fs::path>> found;
    fs::directory_iterator it(folder, ec);
    // A listing error sets ec, which ends the loop and keeps the entries already found.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        std::error_code type_error;
        // Entries whose type cannot be read are skipped, as are entries that are not regular
        // files.
        if (!entry.is_regular_file(type_error) || type_error) continue;
        const fs::path& candidate = entry.path();
        if (ascii_lower(candidate.extension().string()) != ".vdb") continue;
        int64_t frame = 0;
        if (frame_of(candidate.stem().string(), prefix, suffix, frame)) found.emplace_back(frame, candidate);
    }
    if (found.empty()) return {path};
    // Pairs compare frame first and path second, which gives the tie order.
    std::sort(found.begin(), found.end());
    std::vector<fs::path> paths;
    paths.reserve(found.size());
    for (auto& [frame, p] : found) paths.push_back(std::move(p));
    return paths;
}

VdbChannel classify_vdb_grid_name(std::string_view name) {
    const std::string n = ascii_lower(name);
    const auto has = [&](std::initializer_list<const char*> parts) {
        return std::any_of(parts.begin(), parts.end(), [&](const char* p) { return n.find(p) != std::string::npos; });
    };
    const auto is = [&](std::initializer_list<const char*> names) {
        return std::any_of(names.begin(), names.end(), [&](const char* p) { return n == p; });
    };
    // Velocity components are tested first, so "vel.x" never reaches the broader tests below.
    // Exact names such as "vx" stop "vortex"-like names from matching as substrings.
    if (has({"vel.x", "velocity.x"}) || is({"vx", "v.x"})) return VdbChannel::VelocityX;
    if (has({"vel.y", "velocity.y"}) || is({"vy", "v.y"})) return VdbChannel::VelocityY;
    if (has({"vel.z", "velocity.z"}) || is({"vz", "v.z"})) return VdbChannel::VelocityZ;
    // Order decides mixed names: "fuel_temp" contains "temp" and becomes Temperature before the
    // Fuel test is reached.
    if (has({"flame", "temp", "heat", "fire"})) return VdbChannel::Temperature;
    if (has({"fuel"})) return VdbChannel::Fuel;
    if (has({"dens", "smoke", "surface"})) return VdbChannel::Density;
    // "phi" must match the whole name, so "graphics" does not count as Density.
    if (n == "phi") return VdbChannel::Density;
    return VdbChannel::None;
}

bool read_vdb_summary(const std::filesystem::path& path, VdbFileSummary& summary, std::string* error) {
    // Resetting first means a failed read leaves an empty summary, not the one from the previous
    // call.
    summary.file_version = 0;
    summary.library_major = 0;
    summary.library_minor = 0;
    summary.grids.clear();
    VdbVolume volume;
    // The whole file is decoded, voxel data included, under the default read limits.
    if (!read_vdb(path, volume, error)) return false;
    summary.file_version = volume.file_version;
    summary.library_major = volume.library_major;
    summary.library_minor = volume.library_minor;
    summary.grids.reserve(volume.grids.size());
    for (const VdbGrid& grid : volume.grids)
        summary.grids.push_back({grid.name, grid.type_name, int32_t(grid.leaves.size()), grid.active_voxel_count,
                                 grid.max_abs_value, grid.voxel_size});
    return true;
}

}  // namespace qh::io
