#pragma once
// IEEE 754 binary16 ("half") conversions shared by the image writers, the atlas
// upload, the environment upload and the volume readers and writers.

#include <cstdint>

namespace qh::io {

// Exact: every half value, subnormals, infinities and NaN payloads included, has
// one float that holds it.
float half_to_float(uint16_t bits);

// Rounds on the first dropped bit, so ties go away from zero (not to even).
// Values past the half range become infinity; a NaN stays a NaN and keeps the top
// ten bits of its payload.
uint16_t float_to_half(float value);

}  // namespace qh::io
