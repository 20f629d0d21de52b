#include "io/image/exr_writer.h"

#include <bit>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

#include "io/file_replace.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

namespace qh::io {
namespace {

constexpr uint32_t kMaxImageSide = 16384;
constexpr uint64_t kMaxImagePixels = 0x4000000;  // 64M pixels
constexpr uint64_t kExrHeaderSize = 331;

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
// zero). It works on the float's bits without branches so that four components
// go through at once below; the tests hold it equal to the clamp followed by
// float_to_half.
//
// Half subnormals (below 2^-14) are |v| x 2^24 rounded half away from zero:
// the scaling is exact, and adding 0.5 before truncating cannot cross an
// integer in float arithmetic for these magnitudes. Below 2^-25 the result is 0.
inline uint16_t to_stored_half(float value) {
    const uint32_t bits = std::bit_cast<uint32_t>(value);
    const uint32_t sign = (bits >> 16) & 0x8000u;
    const uint32_t raw = bits & 0x7FFFFFFFu;
    const uint32_t magnitude = raw > 0x477FE000u ? 0x477FE000u : raw;  // 65504
    // Rebias the exponent and round on the first dropped bit; a mantissa carry
    // moves into the exponent by itself.
    const uint32_t normal = (magnitude - 0x38000000u + 0x1000u) >> 13;
    const float scaled = std::bit_cast<float>(magnitude < 0x38800000u ? magnitude : 0x38800000u) * 16777216.0f;
    const uint32_t subnormal = static_cast<uint32_t>(static_cast<int32_t>(scaled + 0.5f));
    uint32_t half = magnitude >= 0x38800000u ? normal : subnormal;
    half = magnitude < 0x33000000u ? 0u : half;
    half |= sign;
    return static_cast<uint16_t>(raw >= 0x7F800000u ? 0u : half);
}

#if defined(__SSE2__)
inline __m128i select_bits(__m128i mask, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// to_stored_half on four floats; each result is sign-extended from 16 bits so a
// signed pack keeps it unchanged.
inline __m128i to_stored_half4(__m128 value) {
    const __m128i bits = _mm_castps_si128(value);
    const __m128i sign = _mm_and_si128(_mm_srli_epi32(bits, 16), _mm_set1_epi32(0x8000));
    const __m128i raw = _mm_and_si128(bits, _mm_set1_epi32(0x7FFFFFFF));
    const __m128i magnitude =
        select_bits(_mm_cmpgt_epi32(raw, _mm_set1_epi32(0x477FE000)), _mm_set1_epi32(0x477FE000), raw);
    const __m128i normal = _mm_srli_epi32(_mm_add_epi32(magnitude, _mm_set1_epi32(0x1000 - 0x38000000)), 13);
    const __m128i is_normal = _mm_cmpgt_epi32(magnitude, _mm_set1_epi32(0x387FFFFF));
    const __m128 scaled = _mm_mul_ps(_mm_castsi128_ps(select_bits(is_normal, _mm_set1_epi32(0x38800000), magnitude)),
                                     _mm_set1_ps(16777216.0f));
    const __m128i subnormal = _mm_cvttps_epi32(_mm_add_ps(scaled, _mm_set1_ps(0.5f)));
    __m128i half = select_bits(is_normal, normal, subnormal);
    half = _mm_andnot_si128(_mm_cmplt_epi32(magnitude, _mm_set1_epi32(0x33000000)), half);
    half = _mm_or_si128(half, sign);
    half = _mm_andnot_si128(_mm_cmpgt_epi32(raw, _mm_set1_epi32(0x7F7FFFFF)), half);
    return _mm_srai_epi32(_mm_slli_epi32(half, 16), 16);
}
#endif

// Converts one row of RGBA floats into the line block's planes A, B, G, R (host
// order, which is little-endian here).
void convert_row(const float* row, uint32_t width, uint16_t* plane_a) {
    static_assert(std::endian::native == std::endian::little, "the EXR planes are written in host order");
    uint16_t* plane_b = plane_a + width;
    uint16_t* plane_g = plane_b + width;
    uint16_t* plane_r = plane_g + width;
    uint32_t x = 0;
#if defined(__SSE2__)
    for (; x + 4 <= width; x += 4) {
        const float* p = row + uint64_t{x} * 4;
        __m128 r = _mm_loadu_ps(p);  // pixel x, transposed below into channel R
        __m128 g = _mm_loadu_ps(p + 4);
        __m128 b = _mm_loadu_ps(p + 8);
        __m128 a = _mm_loadu_ps(p + 12);
        _MM_TRANSPOSE4_PS(r, g, b, a);
        const __m128i rg = _mm_packs_epi32(to_stored_half4(r), to_stored_half4(g));
        const __m128i ba = _mm_packs_epi32(to_stored_half4(b), to_stored_half4(a));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(plane_r + x), rg);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(plane_g + x), _mm_unpackhi_epi64(rg, rg));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(plane_b + x), ba);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(plane_a + x), _mm_unpackhi_epi64(ba, ba));
    }
#endif
    for (; x < width; ++x) {
        const float* p = row + uint64_t{x} * 4;
        plane_r[x] = to_stored_half(p[0]);
        plane_g[x] = to_stored_half(p[1]);
        plane_b[x] = to_stored_half(p[2]);
        plane_a[x] = to_stored_half(p[3]);
    }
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
    // Written beside the target and renamed over it once complete: a full disk or a
    // killed process leaves an older image as it was.
    ReplacingFile file;
    if (!file.open(path)) {
        if (error) *error = "Failed opening EXR output: " + path.string();
        return false;
    }
    std::ofstream& stream = file.stream;

    const std::vector<uint8_t> header = build_header(width, height);
    stream.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));

    // Every line block has the same size, so the offset table is known before the
    // first block and is written in place, in one go.
    const uint64_t line_block = 8 + uint64_t{width} * 8;
    {
        std::vector<uint8_t> table(uint64_t{height} * 8);
        for (uint32_t y = 0; y < height; ++y) {
            const uint64_t offset = kExrHeaderSize + uint64_t{height} * 8 + y * line_block;
            for (int i = 0; i < 8; ++i) table[y * 8 + i] = static_cast<uint8_t>(offset >> (8 * i));
        }
        stream.write(reinterpret_cast<const char*>(table.data()), static_cast<std::streamsize>(table.size()));
    }

    // One reused line buffer: memory does not grow with the height. uint16_t
    // elements keep the planes aligned for their stores.
    std::vector<uint16_t> line(line_block / 2);
    uint8_t* line_bytes = reinterpret_cast<uint8_t*>(line.data());
    for (uint32_t y = 0; y < height && stream.good(); ++y) {
        put_u32_le(line_bytes, y);
        put_u32_le(line_bytes + 4, width * 8);
        convert_row(pixels + uint64_t{y} * width * 4, width, line.data() + 4);
        stream.write(reinterpret_cast<const char*>(line_bytes), static_cast<std::streamsize>(line_block));
    }

    if (file.finish() != ReplaceFileResult::Ok) {
        if (error) *error = "Stream write error while writing EXR: " + path.string();
        return false;
    }
    return true;
}

}  // namespace qh::io
