#include "io/image/radiance_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

namespace qh::io {
namespace {

// Header text: lines end at LF, CR bytes are dropped, the last line may end with
// the buffer.
struct LineReader {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;

    bool next(std::string& line) {
        if (pos >= size) return false;
        line.clear();
        while (pos < size && data[pos] != '\n') {
            if (data[pos] != '\r') line.push_back(static_cast<char>(data[pos]));
            ++pos;
        }
        if (pos < size) ++pos;  // the LF
        return true;
    }
};

bool starts_with(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// "[blanks] (+|-)(Y|y) [spaces] digits [blanks] (+|-)(X|x) [spaces] digits [blanks]"
bool parse_resolution(const std::string& line, bool& y_down, bool& x_right, uint32_t& width, uint32_t& height) {
    size_t i = 0;
    auto skip_blanks = [&] {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    };
    auto axis = [&](char upper, bool& positive) {
        if (i + 1 >= line.size() || (line[i] != '+' && line[i] != '-')) return false;
        if (line[i + 1] != upper && line[i + 1] != upper - 'A' + 'a') return false;
        positive = line[i] == '+';
        i += 2;
        return true;
    };
    auto number = [&](uint32_t& value) {
        while (i < line.size() && line[i] == ' ') ++i;
        uint64_t v = 0;
        size_t digits = 0;
        while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
            if (v <= kHdriMaxSide) v = v * 10 + static_cast<uint64_t>(line[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0 || v < 1 || v > kHdriMaxSide) return false;
        value = static_cast<uint32_t>(v);
        return true;
    };
    bool y_positive = false, x_positive = false;
    skip_blanks();
    if (!axis('Y', y_positive) || !number(height)) return false;
    skip_blanks();
    if (!axis('X', x_positive) || !number(width)) return false;
    skip_blanks();
    if (i != line.size()) return false;
    y_down = !y_positive;  // -Y: the first scanline is the top row
    x_right = x_positive;
    return true;
}

// Fills one plane of `width` bytes (stride 4 in the scanline) from runs.
const char* read_rle_plane(const uint8_t* data, size_t size, size_t& pos, uint8_t* plane, uint32_t width) {
    uint32_t x = 0;
    while (x < width) {
        if (pos >= size) return "Truncated HDR RLE channel run.";
        const uint32_t count = data[pos++];
        if (count <= 128) {
            if (count == 0 || count > width - x || count > size - pos) return "Invalid HDR RLE literal run.";
            for (uint32_t k = 0; k < count; ++k) plane[(x + k) * 4] = data[pos + k];
            pos += count;
            x += count;
        } else {
            const uint32_t repeat = count - 128;
            if (pos >= size || repeat > width - x) return "Invalid HDR RLE repeat run.";
            const uint8_t value = data[pos++];
            for (uint32_t k = 0; k < repeat; ++k) plane[(x + k) * 4] = value;
            x += repeat;
        }
    }
    return nullptr;
}

// One scanline of `width` RGBE pixels, run-length encoded or flat, starting at pos
// (at least four bytes remain); the message of the fault, or null.
const char* read_scanline(const uint8_t* data, size_t size, size_t& pos, uint32_t width, uint8_t* scanline) {
    const uint8_t* p = data + pos;
    const bool rle = width >= 8 && p[0] == 2 && p[1] == 2 && ((static_cast<uint32_t>(p[2]) << 8) | p[3]) == width;
    if (rle) {
        pos += 4;
        for (int c = 0; c < 4; ++c) {
            if (const char* message = read_rle_plane(data, size, pos, scanline + c, width)) return message;
        }
        return nullptr;
    }
    // Old-style repeat pixels are not interpreted.
    const size_t bytes = static_cast<size_t>(width) * 4;
    if (size - pos < bytes) return "Truncated uncompressed HDR scanline.";
    std::memcpy(scanline, p, bytes);
    pos += bytes;
    return nullptr;
}

// The fewest bytes that can hold the pixel data: a run-length scanline (widths of 8
// and up) needs its 4-byte header and, per channel, at least 2 bytes for every 128
// pixels; a flat scanline needs 4 bytes a pixel.
uint64_t smallest_pixel_data_bytes(uint32_t width, uint32_t height) {
    const uint64_t flat = uint64_t{width} * 4;
    const uint64_t run_length = 4 + 4 * 2 * ((uint64_t{width} + 127) / 128);
    return uint64_t{height} * (width >= 8 ? std::min(flat, run_length) : flat);
}

void store_scanline(const uint8_t* scanline, uint32_t width, bool x_right, float* out_row) {
    for (uint32_t x = 0; x < width; ++x) {
        const uint8_t* rgbe = scanline + x * 4;
        float* px = out_row + static_cast<size_t>(x_right ? x : width - 1 - x) * 4;
        if (rgbe[3] == 0) {
            px[0] = px[1] = px[2] = 0.0f;
        } else {
            const float f = static_cast<float>(std::ldexp(1.0, static_cast<int>(rgbe[3]) - 136));
            px[0] = static_cast<float>(rgbe[0]) * f;
            px[1] = static_cast<float>(rgbe[1]) * f;
            px[2] = static_cast<float>(rgbe[2]) * f;
        }
        px[3] = 1.0f;
    }
}

}  // namespace

bool decode_radiance_hdri(const uint8_t* data, size_t size, HdriImage& image, std::string* error) {
    auto fail = [&](const char* message) {
        if (error) *error = message;
        return false;
    };
    if (data == nullptr || size < 16) return fail("HDR buffer too small.");

    LineReader lines{data, size};
    std::string line;
    if (!lines.next(line) || !(starts_with(line, "#?RADIANCE") || starts_with(line, "#?RGBE")))
        return fail("Invalid Radiance HDR signature.");
    // Header variables (FORMAT, EXPOSURE, ...) do not change the decoding.
    for (;;) {
        if (!lines.next(line)) return fail("HDR missing resolution line.");
        if (line.empty()) break;
    }
    if (!lines.next(line)) return fail("HDR missing resolution line.");
    bool y_down = true, x_right = true;
    uint32_t width = 0, height = 0;
    if (!parse_resolution(line, y_down, x_right, width, height)) return fail("Unsupported or invalid HDR dimensions.");
    const uint64_t pixel_count = static_cast<uint64_t>(width) * height;
    if (!hdri_pixels_within_budget(pixel_count, size)) return fail("Unsupported or invalid HDR dimensions.");
    // Refused before allocating: dimensions whose smallest encoding is longer than the
    // rest of the file cannot be filled, so a short file never claims a large image.
    if (smallest_pixel_data_bytes(width, height) > size - lines.pos) {
        return fail("Unsupported or invalid HDR dimensions.");
    }

    HdriImage decoded;
    decoded.width = width;
    decoded.height = height;
    decoded.pixels.assign(pixel_count * 4, 1.0f);
    std::vector<uint8_t> scanline(static_cast<size_t>(width) * 4);

    size_t pos = lines.pos;
    for (uint32_t k = 0; k < height; ++k) {
        if (size - pos < 4) return fail("Truncated HDR scanline data.");
        if (const char* message = read_scanline(data, size, pos, width, scanline.data())) return fail(message);
        const uint32_t row = y_down ? k : height - 1 - k;
        store_scanline(scanline.data(), width, x_right, decoded.pixels.data() + static_cast<size_t>(row) * width * 4);
    }
    image = std::move(decoded);
    return true;
}

}  // namespace qh::io
