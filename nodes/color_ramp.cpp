/*
 * Keeps the stops of a colour ramp in a vector that normalize() leaves clamped and sorted by
 * position, and turns them into colours by linear blending between neighbouring stops. The
 * constructor and apply_preset copy stops from a fixed table of five presets. add_stop appends,
 * re-sorts and then searches for the index the editor should select. evaluate depends on the
 * sorted order; bake samples it 64 times into the renderer's table.
 */
#include "nodes/color_ramp.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace qh::nodes {
namespace {

// Maps NaN to 0 as well: std::clamp passes NaN through, and a NaN key would break
// the strict weak order the sort needs.
float clamp_unit(float v) {
    // The negated test is true for negatives and for NaN alike, so one branch maps both to 0.
    if (!(v >= 0.0f)) return 0.0f;
    return v > 1.0f ? 1.0f : v;
}

// stops has room for five; count says how many apply_preset copies, so four-stop presets leave the
// fifth entry unused.
struct RampPreset {
    const char* name;
    int count;
    ColorStop stops[5];
};

const RampPreset kRampPresets[kColorRampPresetCount] = {
    {"Blackbody Fire", 4,
     {{0.0f, {0.05f, 0.01f, 0.0f, 0.05f}},
      {0.28f, {0.85f, 0.16f, 0.02f, 0.55f}},
      {0.62f, {1.0f, 0.58f, 0.1f, 0.88f}},
      {1.0f, {1.0f, 0.96f, 0.86f, 1.0f}}}},
    {"Arcane Plasma", 4,
     {{0.0f, {0.03f, 0.02f, 0.14f, 0.05f}},
      {0.34f, {0.28f, 0.12f, 0.82f, 0.6f}},
      {0.68f, {0.18f, 0.72f, 1.0f, 0.9f}},
      {1.0f, {0.88f, 0.98f, 1.0f, 1.0f}}}},
    {"Toxic Acid", 4,
     {{0.0f, {0.02f, 0.06f, 0.02f, 0.05f}},
      {0.35f, {0.14f, 0.58f, 0.08f, 0.62f}},
      {0.72f, {0.62f, 0.95f, 0.18f, 0.92f}},
      {1.0f, {0.92f, 1.0f, 0.65f, 1.0f}}}},
    {"Dense Smoke", 4,
     {{0.0f, {0.08f, 0.09f, 0.1f, 0.1f}},
      {0.45f, {0.32f, 0.34f, 0.38f, 0.65f}},
      {0.8f, {0.66f, 0.68f, 0.72f, 0.92f}},
      {1.0f, {0.88f, 0.9f, 0.94f, 1.0f}}}},
    {"Explosion Core", 5,
     {{0.0f, {0.1f, 0.03f, 0.02f, 0.15f}},
      {0.25f, {0.65f, 0.1f, 0.02f, 0.7f}},
      {0.55f, {1.0f, 0.42f, 0.04f, 0.95f}},
      {0.85f, {1.0f, 0.85f, 0.45f, 1.0f}},
      {1.0f, {1.0f, 1.0f, 0.98f, 1.0f}}}},
};

}  // namespace

ColorRamp::ColorRamp() { apply_preset(0); }

void ColorRamp::normalize() {
    for (ColorStop& stop : stops) {
        stop.position = clamp_unit(stop.position);
        for (int c = 0; c < 4; ++c) stop.color[c] = clamp_unit(stop.color[c]);
    }
    // A strict less-than on clamped positions is a valid order because no position can be NaN by
    // this point.
    std::stable_sort(stops.begin(), stops.end(),
                     [](const ColorStop& a, const ColorStop& b) { return a.position < b.position; });
}

uint64_t ColorRamp::add_stop(float position, const glm::vec4& color) {
    ColorStop stop;
    stop.position = clamp_unit(position);
    for (int c = 0; c < 4; ++c) stop.color[c] = clamp_unit(color[c]);
    stops.push_back(stop);
    normalize();

    // A NaN request would be nearest to nothing; measure from where it was stored.
    const float wanted = std::isnan(position) ? stop.position : position;
    // The strict less-than keeps the earliest index on a tie. Adding 0.5 to a ramp that already
    // has a stop at 0.5 shows it: the stable sort puts the new stop after the old one, and the
    // index returned is the old stop's.
    uint64_t best = 0;
    float best_distance = 1e9f;
    for (size_t i = 0; i < stops.size(); ++i) {
        const float d = std::fabs(stops[i].position - wanted);
        if (d < best_distance) {
            best_distance = d;
            best = i;
        }
    }
    return best;
}

void ColorRamp::remove_stop(uint64_t index) {
    // Ramps of two or fewer stops are never shortened, and an index past the end is ignored.
    if (stops.size() > 2 && index < stops.size()) stops.erase(stops.begin() + static_cast<ptrdiff_t>(index));
}

glm::vec4 ColorRamp::evaluate(float t) const {
    if (stops.empty()) return glm::vec4(1.0f);
    if (stops.size() == 1) return stops[0].color;
    t = clamp_unit(t);
    // At or before the first stop, and at or after the last, the end colour is held rather than
    // extrapolated.
    if (stops.front().position >= t) return stops.front().color;
    if (t >= stops.back().position) return stops.back().color;
    for (size_t i = 0; i + 1 < stops.size(); ++i) {
        const ColorStop& a = stops[i];
        const ColorStop& b = stops[i + 1];
        if (t <= b.position) {
            // The 1e-6 floor keeps the division finite when two stops share a position. Stops at
            // 0.2 and 0.6 with t = 0.5 give f = 0.3 / 0.4 = 0.75, three quarters of the way toward
            // the second colour.
            float f = (t - a.position) / std::max(b.position - a.position, 1e-6f);
            f = std::clamp(f, 0.0f, 1.0f);
            return a.color * (1.0f - f) + b.color * f;
        }
    }
    return stops.back().color;
}

void ColorRamp::bake(glm::vec4* table) const {
    if (table == nullptr) return;
    for (int i = 0; i < kColorRampTableSize; ++i) {
        // The divisor is 63, not 64, so entry 0 samples t = 0 and entry 63 samples t = 1 exactly.
        table[i] = evaluate(static_cast<float>(i) / static_cast<float>(kColorRampTableSize - 1));
    }
}

void ColorRamp::apply_preset(int preset) {
    if (preset < 0 || preset >= kColorRampPresetCount) return;
    const RampPreset& p = kRampPresets[preset];
    // Only the first count entries are copied, and every earlier stop is discarded.
    stops.assign(p.stops, p.stops + p.count);
}

const char* color_ramp_preset_name(int preset) {
    if (preset < 0 || preset >= kColorRampPresetCount) return nullptr;
    return kRampPresets[preset].name;
}

}  // namespace qh::nodes
