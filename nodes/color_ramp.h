#pragma once
// A colour ramp: colour stops over the unit interval that give an RGBA colour for
// any t. Artists edit it as a gradient bar; the volume renderer reads it baked into
// a 64-entry table.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <glm/vec4.hpp>

namespace qh::nodes {

struct ColorStop {
    float position = 0.0f;  // 0..1
    glm::vec4 color{0.0f};  // red, green, blue, alpha, each 0..1
};

inline constexpr int kColorRampPresetCount = 5;
inline constexpr int kColorRampTableSize = 64;

struct ColorRamp {
    // Starts as preset 0, "Blackbody Fire".
    ColorRamp();

    // Clamps positions and channels to [0,1] (NaN becomes 0) and stable-sorts the
    // stops by position, so equal positions keep their previous order.
    void normalize();

    // Appends a stop (clamped), normalises, and returns the index of the stop whose
    // position is nearest the requested one (the first wins a tie): the handle the
    // editor selects.
    uint64_t add_stop(float position, const glm::vec4& color);

    // Erases a stop unless that would leave fewer than two or the index is out of range.
    void remove_stop(uint64_t index);

    // Colour at t; white for an empty ramp.
    glm::vec4 evaluate(float t) const;

    // Writes the colour at i / 63 into table[i] for i = 0..63; null writes nothing.
    void bake(glm::vec4* table) const;

    // Replaces the stops by preset 0..4; other indexes leave the ramp unchanged.
    void apply_preset(int preset);

    std::vector<ColorStop> stops;
};

// Name the editor shows for preset 0..4 ("Blackbody Fire", ...); null outside.
const char* color_ramp_preset_name(int preset);

}  // namespace qh::nodes
