#include "io/exr_writer.h"

#include <bit>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>


namespace qh::io {
namespace {

constexpr uint32_t kMaxImageSide = 16384;
constexpr uint64_t kMaxImagePixels = 0x4000000;  // 64M pixels
constexpr uint64_t kHeaderSize = 331;

// Little-endian byte builder for the fixed header.
struct Bytes {
    std::vector<uint8_t> data;

    void text(const char* s) { data.insert(data.end(), s, s + std::strlen(s) + 1); }
    void u8(uint8_t v) { data.push_back(v); }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) data.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
    void f32(float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        u32(bits);
    }
    void attribute(const char* name, const char* type, uint32_t size) {
        text(name);
        text(type);
        u32(size);
    }
};

std::vector<uint8_t> build_header(uint32_t width, uint32_t height) {
    Bytes h;
    h.u32(20000630);  // magic
    h.u32(2);         // version 2, single part, scanlines

    h.attribute("channels", "chlist", 73);
    for (const char* name : {"A", "B", "G", "R"}) {  // sorted by name, as readers expect
        h.text(name);
        h.i32(1);  // HALF
        h.u8(0);   // pLinear
        h.u8(0);
        h.u8(0);
        h.u8(0);
        h.i32(1);  // x sampling
        h.i32(1);  // y sampling
    }
    h.u8(0);

    h.attribute("compression", "compression", 1);
    h.u8(0);  // none

    const int32_t max_x = static_cast<int32_t>(width - 1);
    const int32_t max_y = static_cast<int32_t>(height - 1);
    for (const char* name : {"dataWindow", "displayWindow"}) {
        h.attribute(name, "box2i", 16);
        h.i32(0);
        h.i32(0);
        h.i32(max_x);
        h.i32(max_y);
    }

    h.attribute("lineOrder", "lineOrder", 1);
    h.u8(0);  // increasing y
    h.attribute("pixelAspectRatio", "float", 4);
    h.f32(1.0f);
    h.attribute("screenWindowCenter", "v2f", 8);
    h.f32(0.0f);
    h.f32(0.0f);
    h.attribute("screenWindowWidth", "float", 4);
    h.f32(1.0f);
    h.u8(0);  // end of header
    return std::move(h.data);
}

// The writer's conversion of one component: infinity and NaN become 0, finite
// values are clamped to +-65504 and rounded like float_to_half (ties away from
// zero). Written out on the float's bits so the per-pixel loop stays free of
// calls; the tests hold it equal to the clamp followed by float_to_half.
inline uint16_t to_stored_half(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    const uint32_t sign = (bits >> 16) & 0x8000u;
    uint32_t magnitude = bits & 0x7FFFFFFFu;
    if (magnitude >= 0x7F800000u) return 0;                   // infinity or NaN
    if (magnitude > 0x477FE000u) magnitude = 0x477FE000u;     // 65504
    if (magnitude >= 0x38800000u) {                           // normal half (2^-14 and up)
        // Rebias the exponent and round on the first dropped bit; a mantissa
        // carry moves into the exponent by itself.
        return static_cast<uint16_t>(sign | ((magnitude - 0x38000000u + 0x1000u) >> 13));
    }
    if (magnitude < 0x33000000u) return static_cast<uint16_t>(sign);  // below 2^-25
    const uint32_t exponent = magnitude >> 23;                        // 102..112
    const uint32_t mantissa = ((magnitude & 0x7FFFFFu) | 0x800000u) >> (113 - exponent);
    return static_cast<uint16_t>(sign | ((mantissa + 0x1000u) >> 13));
}

void put_u16_le(uint8_t* out, uint16_t v) {
    static_assert(std::endian::native == std::endian::little, "the EXR planes are written in host order");
    std::memcpy(out, &v, 2);
}

void put_u32_le(uint8_t* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

bool write_exr_rgba_half(const std::filesystem::path& path, uint32_t width, uint32_t height, const float* pixels,
                         std::string* error) {
    if (width == 0 || height == 0 || width > kMaxImageSide || height > kMaxImageSide ||
        uint64_t{width} * height > kMaxImagePixels || pixels == nullptr) {
        if (error) *error = "Invalid OpenEXR dimensions or source pointer.";
        return false;
    }
    if (path.has_parent_path()) {
        std::error_code ignored;  // a failure shows up as the open failure below
        std::filesystem::create_directories(path.parent_path(), ignored);
    }
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    if (!stream) {
        if (error) *error = "Failed opening EXR output: " + path.string();
        return false;
    }

    const std::vector<uint8_t> header = build_header(width, height);
    stream.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));

    // Every line block has the same size, so the offset table is known before the
    // first block and is written in place, in one go.
    const uint64_t line_block = 8 + uint64_t{width} * 8;
    {
        std::vector<uint8_t> table(uint64_t{height} * 8);
        for (uint32_t y = 0; y < height; ++y) {
            const uint64_t offset = kHeaderSize + uint64_t{height} * 8 + y * line_block;
            for (int i = 0; i < 8; ++i) table[y * 8 + i] = static_cast<uint8_t>(offset >> (8 * i));
        }
        stream.write(reinterpret_cast<const char*>(table.data()), static_cast<std::streamsize>(table.size()));
    }

    // One reused line buffer: memory does not grow with the height.
    std::vector<uint8_t> line(line_block);
    uint8_t* plane_a = line.data() + 8;
    uint8_t* plane_b = plane_a + uint64_t{width} * 2;
    uint8_t* plane_g = plane_b + uint64_t{width} * 2;
    uint8_t* plane_r = plane_g + uint64_t{width} * 2;
    for (uint32_t y = 0; y < height && stream.good(); ++y) {
        put_u32_le(line.data(), y);
        put_u32_le(line.data() + 4, width * 8);
        const float* row = pixels + uint64_t{y} * width * 4;
        for (uint32_t x = 0; x < width; ++x) {
            const float* p = row + uint64_t{x} * 4;
            put_u16_le(plane_r + x * 2, to_stored_half(p[0]));
            put_u16_le(plane_g + x * 2, to_stored_half(p[1]));
            put_u16_le(plane_b + x * 2, to_stored_half(p[2]));
            put_u16_le(plane_a + x * 2, to_stored_half(p[3]));
        }
        stream.write(reinterpret_cast<const char*>(line.data()), static_cast<std::streamsize>(line.size()));
    }

    stream.close();
    if (stream.fail()) {
        if (error) *error = "Stream write error while writing EXR: " + path.string();
        return false;
    }
    return true;
}

}  // namespace qh::io
