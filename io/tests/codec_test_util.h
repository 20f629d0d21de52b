#pragma once
// Helpers shared by the codec tests: test data, a bit writer for crafting streams,
// and running /usr/bin/python3 as an outside reference.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "testing/file_contents.h"

namespace qh::io::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& v : b) v = static_cast<uint8_t>(rng());
    return b;
}

// Smooth float field with noise in the low mantissa bits, like a simulation leaf.
inline Bytes float_field_bytes(size_t float_count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-0.01f, 0.01f);
    std::vector<float> f(float_count);
    for (size_t i = 0; i < float_count; ++i) {
        const float x = static_cast<float>(i % 512) / 64.0f;
        f[i] = (i % 7 == 0) ? 0.0f : std::sin(x) * 0.5f + 0.5f + noise(rng);
    }
    Bytes b(float_count * 4);
    std::memcpy(b.data(), f.data(), b.size());
    return b;
}

// Text-like data with repeats at near and far distances.
inline Bytes structured_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    static const char* words[] = {"smoke ", "fire ", "density ", "temperature ", "velocity ", "brick ",
                                  "voxel ", "0.125 ", "\n", "liquid ", "ocean "};
    Bytes b;
    b.reserve(n);
    while (b.size() < n) {
        const uint32_t r = rng() % 100;
        if (r < 70 || b.size() < 64) {
            const char* w = words[rng() % 11];
            while (*w && b.size() < n) b.push_back(static_cast<uint8_t>(*w++));
        } else if (r < 85) {
            b.push_back(static_cast<uint8_t>(rng()));
        } else {
            // Copy an earlier stretch, sometimes from far back.
            const size_t back = 1 + rng() % std::min<size_t>(b.size(), (r < 95) ? 4096 : 70000);
            const size_t len = 3 + rng() % 300;
            const size_t from = b.size() - back;
            for (size_t k = 0; k < len && b.size() < n; ++k) b.push_back(b[from + k]);
        }
    }
    return b;
}

// Writes fields least significant bit first and Huffman codes most significant bit
// first, as DEFLATE packs them.
struct StreamBits {
    Bytes bytes;
    unsigned used = 0;  // bits used in the last byte
    void put(uint32_t value, unsigned n) {
        for (unsigned i = 0; i < n; ++i) bit((value >> i) & 1u);
    }
    void code(uint32_t code, unsigned n) {
        for (unsigned i = n; i-- > 0;) bit((code >> i) & 1u);
    }
    void bit(uint32_t b) {
        if (used == 0) bytes.push_back(0);
        bytes.back() |= static_cast<uint8_t>(b << used);
        used = (used + 1) & 7u;
    }
    // Fixed-code literal/length symbol.
    void fixed_symbol(uint32_t s) {
        if (s < 144) code(0x30 + s, 8);
        else if (s < 256) code(0x190 + s - 144, 9);
        else if (s < 280) code(s - 256, 7);
        else code(0xC0 + s - 280, 8);
    }
};

inline bool python_available() { return access("/usr/bin/python3", X_OK) == 0; }

inline std::filesystem::path make_temp_dir(const char* tag) {
    std::string templ = (std::filesystem::temp_directory_path() / (std::string("qh_") + tag + "_XXXXXX")).string();
    if (!mkdtemp(templ.data())) return {};
    return templ;
}

inline bool write_file(const std::filesystem::path& p, const Bytes& b) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return static_cast<bool>(f);
}

inline Bytes read_file(const std::filesystem::path& p) { return test_support::read_bytes(p); }

// Runs a Python script (written to a file in dir) with the given arguments; the
// exit code of the interpreter.
inline int run_python(const std::filesystem::path& dir, const std::string& script, const std::string& args) {
    const auto script_path = dir / "script.py";
    std::ofstream(script_path) << script;
    const std::string cmd = "/usr/bin/python3 '" + script_path.string() + "' " + args;
    return std::system(cmd.c_str());
}

}  // namespace qh::io::testing
