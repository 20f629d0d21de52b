#pragma once
// Small file helpers shared by the mesh format tests.

#include <gtest/gtest.h>

#include "testing/file_contents.h"
#include "testing/scratch_dir.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace qh::io::test {

// Scratch folders and whole-file reads and writes come from the shared test support.
using test_support::read_file;
using test_support::ScratchDir;
using test_support::write_file;

// Little-endian byte builders for hand-made binary fixtures.
inline void put_u32(std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }
inline void put_u64(std::string& out, uint64_t v) { out.append(reinterpret_cast<const char*>(&v), 8); }
inline void put_f32(std::string& out, float v) { out.append(reinterpret_cast<const char*>(&v), 4); }
inline uint64_t get_u64(const std::string& bytes, size_t at) {
    uint64_t v;
    std::memcpy(&v, bytes.data() + at, 8);
    return v;
}
inline uint32_t get_u32(const std::string& bytes, size_t at) {
    uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

// Positions recorded next to a Blender fixture: "x y z" lines; '#' lines are comments;
// "frame <n> <time>" lines start a new frame (the positions before the first belong to
// frame 0 of a static fixture).
struct RecordedFrames {
    std::vector<int> frame_numbers;
    std::vector<float> frame_times;
    std::vector<std::vector<float>> positions;  // x, y, z per vertex, per frame
    int triangles = -1;
};

inline RecordedFrames read_recorded(const std::filesystem::path& path) {
    RecordedFrames rec;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty()) continue;
        std::istringstream in(line);
        in.imbue(std::locale::classic());
        if (line.rfind("# triangles", 0) == 0) {
            std::string hash, word;
            in >> hash >> word >> rec.triangles;
            continue;
        }
        if (line[0] == '#') continue;
        if (line.rfind("frame", 0) == 0) {
            std::string word;
            int number;
            float time;
            in >> word >> number >> time;
            rec.frame_numbers.push_back(number);
            rec.frame_times.push_back(time);
            rec.positions.emplace_back();
            continue;
        }
        if (rec.positions.empty()) rec.positions.emplace_back();
        float x, y, z;
        in >> x >> y >> z;
        rec.positions.back().insert(rec.positions.back().end(), {x, y, z});
    }
    return rec;
}

}  // namespace qh::io::test

namespace qh::io::test {

// A GLB file around a JSON text and a BIN chunk (both padded to 4 bytes as writers do).
inline std::string make_glb(std::string json, std::string bin, uint32_t version = 2) {
    while (json.size() % 4) json += ' ';
    while (bin.size() % 4) bin += '\0';
    std::string out;
    put_u32(out, 0x46546C67);
    put_u32(out, version);
    put_u32(out, uint32_t(28 + json.size() + bin.size()));
    put_u32(out, uint32_t(json.size()));
    put_u32(out, 0x4E4F534A);
    out += json;
    put_u32(out, uint32_t(bin.size()));
    put_u32(out, 0x004E4942);
    out += bin;
    return out;
}

inline std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

}  // namespace qh::io::test
