#include "io/codec/half_float.h"

#include <cstring>

namespace qh::io {

float half_to_float(uint16_t bits) {
    const uint32_t sign = static_cast<uint32_t>(bits & 0x8000u) << 16;
    uint32_t exponent = (bits >> 10) & 0x1Fu;
    uint32_t mantissa = bits & 0x3FFu;
    uint32_t out;
    if (exponent == 31) {
        out = sign | 0x7F800000u | (mantissa << 13);
    } else if (exponent != 0) {
        out = sign | ((exponent + 112) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        out = sign;
    } else {
        // Subnormal: normalise so the leading one becomes the implicit bit.
        exponent = 113;
        while ((mantissa & 0x400u) == 0) {
            mantissa <<= 1;
            --exponent;
        }
        mantissa &= 0x3FFu;
        out = sign | (exponent << 23) | (mantissa << 13);
    }
    float value;
    std::memcpy(&value, &out, sizeof(value));
    return value;
}

uint16_t float_to_half(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    const uint32_t sign = (bits >> 16) & 0x8000u;
    int32_t exponent = static_cast<int32_t>((bits >> 23) & 0xFFu) - 112;
    uint32_t mantissa = bits & 0x7FFFFFu;

    if (exponent <= 0) {
        // Below 2^-25 nothing survives the shift; the rounding below may still
        // carry a large subnormal up into the smallest normal.
        if (exponent < -10) return static_cast<uint16_t>(sign);
        mantissa = (mantissa | 0x800000u) >> (1 - exponent);
        if (mantissa & 0x1000u) mantissa += 0x2000u;
        return static_cast<uint16_t>(sign | (mantissa >> 13));
    }
    if (exponent == 143) {
        if (mantissa == 0) return static_cast<uint16_t>(sign | 0x7C00u);
        // A NaN whose payload lives only in the dropped bits must not turn into
        // infinity.
        uint32_t payload = mantissa >> 13;
        if (payload == 0) payload = 1;
        return static_cast<uint16_t>(sign | 0x7C00u | payload);
    }
    if (mantissa & 0x1000u) {
        mantissa += 0x2000u;
        if (mantissa & 0x800000u) {
            mantissa = 0;
            exponent += 1;
        }
    }
    if (exponent > 30) return static_cast<uint16_t>(sign | 0x7C00u);
    return static_cast<uint16_t>(sign | (static_cast<uint32_t>(exponent) << 10) | (mantissa >> 13));
}

}  // namespace qh::io
